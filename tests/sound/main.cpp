// The sound subsystem's test program: the sample bank, the mixer and its parts (the stream clock,
// the level limiter), the output queue's depth, the sound device and the sound probe tool.

#include <QCoreApplication>

#if defined(__SANITIZE_THREAD__)
// Qt Test's watchdog thread: the uninstrumented Qt libraries wake, join and free it in ways
// ThreadSanitizer cannot see, so it reports races inside Qt Test that are not there.
extern "C" const char* __tsan_default_suppressions() {
    return "race:QWaitCondition::~QWaitCondition\n"
           "race:libQt6Test.so\n";
}
#endif

int runSampleBankTest(int argc, char** argv);
int runMixerTest(int argc, char** argv);
int runMixerTimingTest(int argc, char** argv);
int runMixerLevelTest(int argc, char** argv);
int runLevelLimiterTest(int argc, char** argv);
int runStreamClockTest(int argc, char** argv);
int runSoundProbeTest(int argc, char** argv);
int runQueueDepthTest(int argc, char** argv);
int runSoundDeviceTest(int argc, char** argv);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int failures = 0;
    failures += runSampleBankTest(argc, argv);
    failures += runMixerTest(argc, argv);
    failures += runMixerTimingTest(argc, argv);
    failures += runMixerLevelTest(argc, argv);
    failures += runLevelLimiterTest(argc, argv);
    failures += runStreamClockTest(argc, argv);
    failures += runQueueDepthTest(argc, argv);
    failures += runSoundDeviceTest(argc, argv);
    // Last: it starts the probe as a child process, and ThreadSanitizer stops a program that
    // starts threads after forking while other threads ran.
    failures += runSoundProbeTest(argc, argv);
    return failures == 0 ? 0 : 1;
}
