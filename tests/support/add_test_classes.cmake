# Read by CTest (a TEST_INCLUDE_FILES script, one per test program): adds one test per test class
# of the program, named <program>.<Class>, from the names the built program lists. The variables
# are set by the file tonmiro_add_test() generates beside the program:
#   test_program      the program's path          test_name         the program's target name
#   test_labels, test_timeout, test_environment, test_directory   the tests' properties
#   test_files        the program's test files     test_cmake        CMake, to report a fault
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

# A test class in the program's files that the program does not list was left without its
# TONMIRO_TEST_CLASS line and would never run: it is a failing test of its own.
foreach(file IN LISTS test_files)
  file(READ "${file}" text)
  string(REGEX MATCHALL "class[ \t]+[A-Za-z0-9_]+[ \t]*:[ \t]*public[ \t]+QObject[ \t]*{[^};]*private slots:"
         declared "${text}")
  foreach(declaration IN LISTS declared)
    string(REGEX REPLACE "^class[ \t]+([A-Za-z0-9_]+).*" "\\1" class "${declaration}")
    list(FIND classes "${class}" listed)
    if(listed EQUAL -1)
      add_test("${test_name}.${class}.NOT_REGISTERED" "${test_cmake}" -E echo
               "${file}: the test class ${class} has no TONMIRO_TEST_CLASS line")
      set_tests_properties("${test_name}.${class}.NOT_REGISTERED" PROPERTIES
        LABELS "${test_labels}"
        FAIL_REGULAR_EXPRESSION "TONMIRO_TEST_CLASS")
    endif()
  endforeach()
endforeach()
