#pragma once

// The test classes of a test program. Each test file registers its class with one line,
//
//     TONMIRO_TEST_CLASS(MixerTest)
//
// written after the class, in the class's namespace. The program's shared main (test_main.cpp)
// runs every registered class, or the one named with --class, and lists them with --list-classes;
// CTest makes one test of each class from that list.

#include <QObject>

#include <memory>
#include <vector>

namespace tonmiro::tests {

struct TestClass {
    const char* name;                   // the class's name as written in the test file
    std::unique_ptr<QObject> (*make)(); // a fresh object of the class
};

// Every class registered in this program, sorted by name.
std::vector<TestClass> registeredTestClasses();

// Adds a class to the program's registry when the program starts.
class TestRegistrar {
public:
    TestRegistrar(const char* name, std::unique_ptr<QObject> (*make)());
};

} // namespace tonmiro::tests

#define TONMIRO_TEST_CLASS(Class)                                                                            \
    static const ::tonmiro::tests::TestRegistrar tonmiroTestRegistrar##Class(                                \
        #Class, []() -> std::unique_ptr<QObject> { return std::make_unique<Class>(); });
