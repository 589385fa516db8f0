// The mapping between the steady clock and an output stream's frames on its own.

#include "sound/stream_clock.h"
#include "tests/support/test_registry.h"

#include <QtTest>

#include <cmath>
#include <cstdint>

using tonmiro::sound::StreamClock;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 48000;
const StreamClock::Clock::time_point kT0 = StreamClock::Clock::time_point(500s);

// The clock's time at a (fractional) frame after kT0.
StreamClock::Clock::time_point at(double frame) {
    return kT0 + std::chrono::duration_cast<StreamClock::Clock::duration>(
                     std::chrono::duration<double>(frame / kRate));
}

} // namespace

Q_DECLARE_METATYPE(StreamClock::Underflows)

class StreamClockTest : public QObject {
    Q_OBJECT

private slots:
    // The first callback anchors the mapping: its time is its frame, later times are later
    // frames at the stream's rate, and the delay is added before rounding to the nearest frame.
    void firstCallbackAnchors_data() {
        QTest::addColumn<double>("time"); // frames after the callback
        QTest::addColumn<double>("delay");
        QTest::addColumn<qint64>("frame");
        QTest::newRow("the callback's own time") << 0.0 << 0.0 << qint64(4096);
        QTest::newRow("a second later") << 48000.0 << 0.0 << qint64(4096 + 48000);
        QTest::newRow("earlier") << -100.0 << 0.0 << qint64(3996);
        QTest::newRow("with a latency of two periods") << 10.0 << 512.0 << qint64(4096 + 522);
        QTest::newRow("rounded down") << 10.4 << 0.0 << qint64(4106);
        QTest::newRow("rounded up") << 10.3 << 0.3 << qint64(4107);
    }
    void firstCallbackAnchors() {
        QFETCH(double, time);
        QFETCH(double, delay);
        QFETCH(qint64, frame);
        StreamClock clock;
        clock.prepare(kRate, 256, StreamClock::Underflows::Inferred);
        clock.follow(4096, at(1000.0));
        QCOMPARE(clock.frameAt(at(1000.0 + time), delay), frame);
    }

    // After a steady run of callbacks, one that comes off its time by `lateness` frames: the
    // mapping is anchored anew at it (an underflow, or a stream far ahead) or left nearly alone
    // (jitter, or a late callback whose queue still played).
    void offTimeCallback_data() {
        QTest::addColumn<int>("period");
        QTest::addColumn<StreamClock::Underflows>("underflows");
        QTest::addColumn<bool>("reported"); // restart() before the callback
        QTest::addColumn<double>("lateness");
        QTest::addColumn<bool>("anchors");
        const auto inferred = StreamClock::Underflows::Inferred;
        const auto reported = StreamClock::Underflows::Reported;
        QTest::newRow("on time") << 256 << inferred << false << 0.0 << false;
        QTest::newRow("late within a period") << 256 << inferred << false << 200.0 << false;
        QTest::newRow("later than a period: an underflow") << 256 << inferred << false << 300.0 << true;
        QTest::newRow("a long stall") << 256 << inferred << false << 48000.0 << true;
        QTest::newRow("early within four periods") << 256 << inferred << false << -1000.0 << false;
        QTest::newRow("more than four periods early") << 256 << inferred << false << -1100.0 << true;
        QTest::newRow("short period counts as 64 frames") << 16 << inferred << false << 50.0 << false;
        QTest::newRow("reported: late, queue still playing") << 256 << reported << false << 700.0 << false;
        QTest::newRow("reported: later than any queue") << 256 << reported << false << 1100.0 << true;
        QTest::newRow("reported: an underflow report") << 256 << reported << true << 100.0 << true;
        QTest::newRow("reported: early stays early") << 256 << reported << false << -1000.0 << false;
    }
    void offTimeCallback() {
        QFETCH(int, period);
        QFETCH(StreamClock::Underflows, underflows);
        QFETCH(bool, reported);
        QFETCH(double, lateness);
        QFETCH(bool, anchors);
        StreamClock clock;
        clock.prepare(kRate, period, underflows);
        std::int64_t frame = 0;
        for (; frame < std::int64_t{20} * period; frame += period) {
            clock.follow(frame, at(double(frame)));
        }
        if (reported) {
            clock.restart();
        }
        const auto now = at(double(frame) + lateness);
        clock.follow(frame, now);
        const std::int64_t mapped = clock.frameAt(now, 0.0);
        if (anchors) {
            QCOMPARE(mapped, frame);
        } else {
            // The old mapping, moved by no more than a frame.
            QVERIFY2(std::abs(double(mapped) - (double(frame) + lateness)) <= 1.0,
                     qPrintable(QString::number(mapped)));
        }
    }

    // A timing error that lasts (every callback 200 frames late, within a period) is followed no
    // faster than clocks drift apart: 200 parts per million of the time passing.
    void lastingErrorIsFollowedSlowly() {
        StreamClock clock;
        clock.prepare(kRate, 256, StreamClock::Underflows::Inferred);
        clock.follow(0, at(0.0));
        std::int64_t frame = 256;
        const auto followFor = [&](double seconds) {
            for (; frame < std::int64_t(seconds * kRate); frame += 256) {
                clock.follow(frame, at(double(frame) + 200.0));
            }
            // How far the mapping has moved towards the late callbacks.
            return double(frame) + 200.0 - double(clock.frameAt(at(double(frame) + 200.0), 0.0));
        };
        // 256 frames of 20.8 us each, 200 ppm of that per callback: 0.051 frames.
        const double afterOne = followFor(1.0);
        QVERIFY2(afterOne >= 9.0 && afterOne <= 10.2, qPrintable(QString::number(afterOne)));
        const double afterTen = followFor(10.0);
        QVERIFY2(afterTen >= 95.0 && afterTen <= 96.6, qPrintable(QString::number(afterTen)));
        // In the end the mapping catches up, and stays.
        const double afterAMinute = followFor(60.0);
        QVERIFY2(std::abs(afterAMinute - 200.0) <= 0.5, qPrintable(QString::number(afterAMinute)));
    }

    // reset() forgets the mapping: the next callback anchors it, wherever it comes.
    void resetAnchorsAnew() {
        StreamClock clock;
        clock.prepare(kRate, 256, StreamClock::Underflows::Reported);
        clock.follow(0, at(0.0));
        clock.follow(256, at(256.0));
        clock.reset();
        clock.follow(0, at(90000.0));
        QCOMPARE(clock.frameAt(at(90000.0), 0.0), std::int64_t(0));
        QCOMPARE(clock.frameAt(at(90480.0), 0.0), std::int64_t(480));
    }
};

TONMIRO_TEST_CLASS(StreamClockTest)

#include "test_stream_clock.moc"
