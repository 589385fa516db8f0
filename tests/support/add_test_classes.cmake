# Read by CTest (a TEST_INCLUDE_FILES script, one per test program): adds one test per test class
# of the program, named <program>.<Class>, from the names the built program lists. The variables
# are set by the file tonmiro_add_test() generates beside the program:
#   test_program      the program's path          test_name         the program's target name
#   test_labels, test_timeout, test_environment, test_directory   the tests' properties
if(NOT EXISTS "${test_program}")
  # Shown by ctest -N and failing when run: the classes are only known once the program is built.
  add_test("${test_name}.NOT_BUILT" "${test_program}")
  return()
endif()

execute_process(COMMAND "${test_program}" --list-classes
                OUTPUT_VARIABLE classes
                ERROR_VARIABLE error
                RESULT_VARIABLE result
                TIMEOUT 60)
if(NOT result EQUAL 0)
  message(WARNING "${test_program} --list-classes failed (${result}): ${error}")
  add_test("${test_name}.LIST_FAILED" "${test_program}" --list-classes)
  return()
endif()

string(STRIP "${classes}" classes)
string(REPLACE "\n" ";" classes "${classes}")
foreach(class IN LISTS classes)
  add_test("${test_name}.${class}" "${test_program}" --class "${class}")
  set_tests_properties("${test_name}.${class}" PROPERTIES
    LABELS "${test_labels}"
    TIMEOUT "${test_timeout}"
    ENVIRONMENT "${test_environment}"
    WORKING_DIRECTORY "${test_directory}")
endforeach()
