// Where the mixer places onsets: at the frame of their request plus the fixed latency, through the stream's
// clock mapping as the callbacks come on time, late or early.

#include "mixer_run.h"
#include "tests/support/test_registry.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>

using namespace mixer_test;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(Mixer::Underflows)

class MixerTimingTest : public QObject {
    Q_OBJECT

    Fixtures m_fixtures;
    const Mixer::Clock::time_point m_t0 = Mixer::Clock::time_point(1000s);

private slots:
    // Onsets land on the frame of their request time plus the fixed latency, wherever the
    // buffer boundaries fall, and keep the spacing of the requests.
    void onsetAtTheFrameOfItsRequest_data() {
        QTest::addColumn<int>("period");
        QTest::addColumn<double>("first"); // request frames after the first render
        QTest::addColumn<double>("second");
        QTest::newRow("256, same buffer") << 256 << 10.0 << 30.0;
        QTest::newRow("256, across a boundary") << 256 << 250.0 << 262.0;
        QTest::newRow("256, on boundaries") << 256 << 256.0 << 512.0;
        QTest::newRow("256, fractional frames") << 256 << 1000.4 << 1371.6;
        QTest::newRow("64, many buffers apart") << 64 << 3.0 << 1731.0;
        QTest::newRow("100, odd period") << 100 << 99.0 << 101.0;
        QTest::newRow("441") << 441 << 440.0 << 1323.0;
        QTest::newRow("1024, larger than a chunk") << 1024 << 300.0 << 700.0;
    }
    void onsetAtTheFrameOfItsRequest() {
        QFETCH(int, period);
        QFETCH(double, first);
        QFETCH(double, second);
        Mixer mixer;
        mixer.prepare(m_fixtures.spans, kRate, kRate, period);
        double latency = std::chrono::duration<double>(mixer.latency()).count() * kRate;
        QVERIFY(std::abs(latency - 2.0 * period) < 0.01);
        latency = 2.0 * period;
        Run run{mixer, m_t0, period, {}, {}};
        run.request(1, first);
        run.request(1, second);
        run.render(int((second + latency) / period) + 4);
        const auto onsets = run.onsets();
        QCOMPARE(onsets.size(), std::size_t(2));
        QCOMPARE(onsets[0], std::size_t(std::llround(first + latency)));
        QCOMPARE(onsets[1], std::size_t(std::llround(second + latency)));
    }

    // The clock mapping: a callback that jitters by less than a period leaves onsets where the
    // stream's own clock puts them; one that comes more than a period late (the stream fell
    // behind: an underrun) moves the mapping at once, so later requests keep their latency.
    // A stream that reports its underflows: a callback late by less than any queue it keeps
    // (its queue still played) leaves the mapping alone; a report, or a callback later than
    // the whole queue, anchors it anew.
    void callbackTimingMovesTheMapping_data() {
        QTest::addColumn<Mixer::Underflows>("underflows");
        QTest::addColumn<double>("lateness"); // frames
        QTest::addColumn<bool>("reported");   // restartClock() before the late callback
        QTest::addColumn<bool>("follows");
        const auto inferred = Mixer::Underflows::Inferred;
        const auto reported = Mixer::Underflows::Reported;
        QTest::newRow("on time") << inferred << 0.0 << false << false;
        QTest::newRow("jitter late") << inferred << 100.0 << false << false;
        QTest::newRow("jitter early") << inferred << -100.0 << false << false;
        QTest::newRow("underrun") << inferred << 1000.0 << false << true;
        QTest::newRow("long stall") << inferred << 48000.0 << false << true;
        QTest::newRow("late callback, queue still playing") << reported << 700.0 << false << false;
        QTest::newRow("late callback with an underflow report") << reported << 700.0 << true << true;
        QTest::newRow("later than any queue") << reported << 4800.0 << false << true;
    }
    void callbackTimingMovesTheMapping() {
        QFETCH(Mixer::Underflows, underflows);
        QFETCH(double, lateness);
        QFETCH(bool, reported);
        QFETCH(bool, follows);
        Mixer mixer;
        mixer.prepare(m_fixtures.spans, kRate, kRate, 256, underflows);
        Run run{mixer, m_t0, 256, {}, {}};
        run.render(8);
        if (reported) {
            mixer.restartClock();
        }
        // The next callback for stream frame 2048 comes at clock frame 2048 + lateness.
        const double callAt = 2048 + lateness;
        mixer.start(1, run.frameTime(callAt - 10));
        run.out.resize(run.out.size() + std::size_t(2 * 256 * 8));
        for (std::ptrdiff_t b = 0; b < 8; ++b) {
            mixer.render(run.out.data() + 2 * (2048 + 256 * b), 256, run.frameTime(callAt + double(256 * b)));
        }
        const auto onsets = run.onsets();
        QCOMPARE(onsets.size(), std::size_t(1));
        const double expected = follows ? 2048 - 10 + 512 : callAt - 10 + 512;
        QVERIFY2(std::abs(double(onsets[0]) - expected) <= 3.0, qPrintable(QString::number(onsets[0])));
    }

    // A note played live sounds from the first frame of the next buffer (after the limiter's
    // look-ahead), however far the clock mapping is from the callback's time.
    void startAtOnceIgnoresTheMapping_data() {
        QTest::addColumn<double>("lateness"); // frames the callbacks come late
        QTest::newRow("on time") << 0.0;
        QTest::newRow("late, mapping not moved") << 700.0;
        QTest::newRow("early") << -700.0;
    }
    void startAtOnceIgnoresTheMapping() {
        QFETCH(double, lateness);
        Mixer mixer;
        mixer.prepare(m_fixtures.spans, kRate, kRate, 256, Mixer::Underflows::Reported);
        Run run{mixer, m_t0, 256, {}, {}};
        run.render(4);
        run.callbackShift = lateness;
        run.render(2);
        QVERIFY(mixer.startAtOnce(1));
        run.render(2);
        const auto onsets = run.onsets();
        QCOMPARE(onsets.size(), std::size_t(1));
        QCOMPARE(onsets[0], std::size_t(6 * 256 + mixer.lookaheadFrames()));
    }

    // A timing error that lasts, as when every callback comes early once the server has
    // refilled its queue after an underrun, moves the mapping no faster than clocks drift
    // apart: starts for times 88 ms apart sound 88 ms apart, to the frame. (Each is handed over
    // 20 ms ahead of its time, as playback asks for it.)
    void lastingCallbackErrorKeepsTheSpacing() {
        Mixer mixer;
        mixer.prepare(m_fixtures.spans, kRate, kRate, 256);
        Run run{mixer, m_t0, 256, {}, {}};
        run.render(1);
        run.callbackShift = -500.0; // 10.4 ms early, within the early resync
        run.handAhead = 960.0;
        constexpr double kUnit = 4224.0;
        constexpr int kStarts = 30;
        for (int k = 0; k < kStarts; ++k) {
            run.request(1, 2000.0 + k * kUnit);
        }
        run.render(int((2000.0 + kStarts * kUnit) / 256) + 4);
        const auto onsets = run.onsets();
        QCOMPARE(onsets.size(), std::size_t(kStarts));
        for (std::size_t k = 1; k < onsets.size(); ++k) {
            const double interval = double(onsets[k] - onsets[k - 1]);
            QVERIFY2(std::abs(interval - kUnit) <= 1.0,
                     qPrintable(QStringLiteral("interval %1: %2 frames").arg(k).arg(interval)));
        }
    }

    // A request older than the fixed latency sounds from the start of the next buffer, whole,
    // after the limiter's look-ahead.
    void lateStartSoundsAtOnceFromItsBeginning() {
        Mixer mixer;
        mixer.prepare(m_fixtures.spans, kRate, kRate, 256);
        QCOMPARE(mixer.lookaheadFrames(), 48);
        Run run{mixer, m_t0, 256, {}, {}};
        run.render(3);
        mixer.start(1, m_t0 - 1s);
        run.render(2);
        const std::size_t first = 768 + 48;
        QCOMPARE(run.left(first - 1), 0.0f);
        QCOMPARE(run.left(first), 8192 / 32768.0f);
        QCOMPARE(run.left(first + 99), 4096 / 32768.0f);
        QCOMPARE(run.left(first + 100), 0.0f);
    }
};

TONMIRO_TEST_CLASS(MixerTimingTest)

#include "test_mixer_timing.moc"
