#include "tests/export/export_tests.h"

#include <QCoreApplication>

// Runs every test class of the export library; the exit status is non-zero when any failed.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    using namespace tonmiro::exporting::tests;
    int failed = 0;
    failed += runScoreTimelineTests(argc, argv);
    failed += runScoreRenderTests(argc, argv);
    failed += runMidiFileTests(argc, argv);
    failed += runExportTests(argc, argv);

    return failed == 0 ? 0 : 1;
}
