#include "tests/support/test_registry.h"

#include <algorithm>
#include <cstring>

namespace tonmiro::tests {

namespace {

// Filled while the program's static objects are made, so it is made on first use: the order in
// which the test files' registrars run is not known.
std::vector<TestClass>& registry() {
    static std::vector<TestClass> classes;
    return classes;
}

} // namespace

TestRegistrar::TestRegistrar(const char* name, std::unique_ptr<QObject> (*make)()) {
    registry().push_back({name, make});
}

std::vector<TestClass> registeredTestClasses() {
    std::vector<TestClass> classes = registry();
    std::sort(classes.begin(), classes.end(),
              [](const TestClass& a, const TestClass& b) { return std::strcmp(a.name, b.name) < 0; });
    return classes;
}

} // namespace tonmiro::tests
