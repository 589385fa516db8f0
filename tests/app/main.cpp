// The program's test program: the score edit box and its index, the document, the main window and its
// keyboard wiring, the playback bridge, the export and import commands and their background job, and
// the engraved sheet.

#include <QApplication>

int runBackgroundJobTests(int argc, char** argv);
int runKeyboardWiringTests(int argc, char** argv);
int runMainWindowTests(int argc, char** argv);
int runPlaybackBridgeTests(int argc, char** argv);
int runScoreDocumentTests(int argc, char** argv);
int runScoreEditTests(int argc, char** argv);
int runScoreExportTests(int argc, char** argv);
int runScoreImportTests(int argc, char** argv);
int runScoreIndexTests(int argc, char** argv);
int runSheetTests(int argc, char** argv);
int runTakeRecorderTests(int argc, char** argv);

// Runs every test class of the folder; the exit status is non-zero when any failed.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    int failed = 0;
    failed += runScoreExportTests(argc, argv);
    failed += runScoreImportTests(argc, argv);
    failed += runKeyboardWiringTests(argc, argv);
    failed += runMainWindowTests(argc, argv);
    failed += runPlaybackBridgeTests(argc, argv);
    failed += runScoreDocumentTests(argc, argv);
    failed += runScoreEditTests(argc, argv);
    failed += runScoreIndexTests(argc, argv);
    failed += runSheetTests(argc, argv);
    failed += runTakeRecorderTests(argc, argv);
    failed += runBackgroundJobTests(argc, argv);
    return failed == 0 ? 0 : 1;
}
