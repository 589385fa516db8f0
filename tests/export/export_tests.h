#pragma once

// Entry points of the test classes that export_tests runs, one per source file.
namespace tonmiro::exporting::tests {

int runScoreTimelineTests(int argc, char** argv);
int runScoreRenderTests(int argc, char** argv);
int runMidiFileTests(int argc, char** argv);
int runExportTests(int argc, char** argv);

} // namespace tonmiro::exporting::tests
