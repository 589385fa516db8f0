#pragma once

// Entry points of the test classes that notation_tests runs, one per source file.
namespace tonmiro::notation::tests {

int runGbkCodecTests(int argc, char** argv);
int runAlphabetTests(int argc, char** argv);
int runScoreFileTests(int argc, char** argv);
int runPlaybackLoopTests(int argc, char** argv);
int runPlaybackTimingTests(int argc, char** argv);
int runPlaybackUserTests(int argc, char** argv);
int runTempoTests(int argc, char** argv);
int runScoreReadingTests(int argc, char** argv);
int runReadingUpdateTests(int argc, char** argv);
int runTakeWriterTests(int argc, char** argv);

} // namespace tonmiro::notation::tests
