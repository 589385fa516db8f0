// The main of every C++ test program: runs the test classes its files registered, each in turn,
// under the application object the program's tests need (TONMIRO_TEST_APPLICATION: QCoreApplication,
// QGuiApplication or QApplication).
//
//     program                        every class
//     program --class Name [args]    one class; the other arguments go to Qt Test (a test
//                                    function, -v2, -o file,format...)
//     program --list-classes         the classes' names, one a line
//
// The exit status is 0 when every test passed, 1 when one failed and 2 when the command line
// names no class of the program.

#include "tests/support/test_registry.h"

#include <QTest>

#if TONMIRO_TEST_APPLICATION == 2
#include <QApplication>
using TestApplication = QApplication;
#elif TONMIRO_TEST_APPLICATION == 1
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#if defined(__SANITIZE_THREAD__)
// Qt Test's watchdog thread: the uninstrumented Qt libraries wake, join and free it in ways
// ThreadSanitizer cannot see, so it reports races inside Qt Test that are not there.
extern "C" const char* __tsan_default_suppressions() {
    return "race:QWaitCondition::~QWaitCondition\n"
           "race:libQt6Test.so\n";
}
#endif

namespace {

using tonmiro::tests::TestClass;

const TestClass* findClass(const std::vector<TestClass>& classes, std::string_view name) {
    for (const TestClass& c : classes)
        if (name == c.name)
            return &c;
    return nullptr;
}

// Two files registering one name would make two tests that run the same class.
bool namesUnique(const std::vector<TestClass>& classes) {
    bool unique = true;
    for (std::size_t i = 1; i < classes.size(); ++i) {
        if (std::strcmp(classes[i - 1].name, classes[i].name) == 0) {
            std::fprintf(stderr, "test class %s is registered twice\n", classes[i].name);
            unique = false;
        }
    }
    return unique;
}

} // namespace

int main(int argc, char** argv) {
    // The program's own options are read before the application object is made, so the list
    // needs no display.
    std::vector<char*> testArgs{argv[0]};
    std::vector<const TestClass*> chosen;
    bool list = false;
    const std::vector<TestClass> classes = tonmiro::tests::registeredTestClasses();
    if (!namesUnique(classes))
        return 2;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--list-classes") {
            list = true;
        } else if (arg == "--class") {
            const TestClass* found = i + 1 < argc ? findClass(classes, argv[i + 1]) : nullptr;
            if (!found) {
                std::fprintf(stderr, "%s: no test class %s; the classes are:\n", argv[0],
                             i + 1 < argc ? argv[i + 1] : "(none given)");
                for (const TestClass& c : classes)
                    std::fprintf(stderr, "  %s\n", c.name);
                return 2;
            }
            chosen.push_back(found);
            ++i;
        } else {
            testArgs.push_back(argv[i]);
        }
    }
    if (list) {
        for (const TestClass& c : classes)
            std::printf("%s\n", c.name);
        return 0;
    }
    if (chosen.empty())
        for (const TestClass& c : classes)
            chosen.push_back(&c);

    int testArgc = int(testArgs.size());
    testArgs.push_back(nullptr);
    TestApplication app(testArgc, testArgs.data());
#if TONMIRO_TEST_APPLICATION != 0
    // As QTEST_MAIN does: sizes in pixels do not depend on the screen the tests run on.
    app.setAttribute(Qt::AA_Use96Dpi, true);
#endif
    int failed = 0;
    for (const TestClass* c : chosen) {
        const auto test = c->make();
        if (QTest::qExec(test.get(), testArgc, testArgs.data()) != 0)
            ++failed;
    }
    return failed == 0 ? 0 : 1;
}
