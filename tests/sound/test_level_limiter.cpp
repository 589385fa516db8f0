// The output's level rider and look-ahead limiter on its own, frame by frame.

#include "sound/level_limiter.h"
#include "sound/resampling.h"
#include "sound/sample_bank.h"
#include "tests/support/test_registry.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using tonmiro::sound::convertRate;
using tonmiro::sound::dropTrailingSilence;
using tonmiro::sound::LevelLimiter;
using tonmiro::sound::SampleBank;

namespace {

constexpr int kRate = 48000;
constexpr std::size_t kSecond = kRate; // frames

// Sample 1..26 as the mixer plays it at 48 kHz (converted once).
const std::vector<float>& note(int sample) {
    static const std::vector<std::vector<float>> notes = [] {
        std::vector<std::vector<float>> all;
        for (int s = 1; s <= SampleBank::kCount; ++s) {
            all.push_back(convertRate(SampleBank::embedded().frames(s), SampleBank::kSampleRate, kRate));
            dropTrailingSilence(all.back());
        }
        return all;
    }();
    return notes[static_cast<std::size_t>(sample - 1)];
}

// Notes of the bank in random order, one every `spacing` seconds for `seconds`, summed.
std::vector<float> passage(double spacing, double seconds) {
    std::vector<float> sum(static_cast<std::size_t>(seconds * kRate), 0.0f);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pick(1, SampleBank::kCount);
    for (double at = 0.0; at < seconds; at += spacing) {
        const std::vector<float>& n = note(pick(random));
        const auto from = static_cast<std::size_t>(at * kRate);
        for (std::size_t i = 0; i < n.size() && from + i < sum.size(); ++i) {
            sum[from + i] += n[i];
        }
    }
    return sum;
}

enum class Signal { LoudestNote, QuietSine, FullScaleSquare, LoneSpike, Chord, DensePassage };

std::vector<float> signalOf(Signal signal) {
    switch (signal) {
    case Signal::LoudestNote:
        return note(22);
    case Signal::QuietSine: {
        std::vector<float> x(kRate);
        for (std::size_t i = 0; i < x.size(); ++i) {
            x[i] = 0.1f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * double(i) / kRate));
        }
        return x;
    }
    case Signal::FullScaleSquare: {
        std::vector<float> x(kRate / 2);
        for (std::size_t i = 0; i < x.size(); ++i) {
            x[i] = (i / 50) % 2 ? 1.5f : -1.5f;
        }
        return x;
    }
    case Signal::LoneSpike: {
        std::vector<float> x(kRate / 10, 0.0f);
        x[1000] = 3.0f;
        return x;
    }
    case Signal::Chord: {
        std::vector<float> x(2 * kSecond, 0.0f);
        for (int sample = 1; sample <= 20; ++sample) {
            const std::vector<float>& n = note(sample);
            for (std::size_t i = 0; i < n.size() && i < x.size(); ++i) {
                x[i] += n[i];
            }
        }
        return x;
    }
    case Signal::DensePassage:
        return passage(0.036, 12.0);
    }
    return {};
}

struct Limited {
    std::vector<float> out;   // aligned with the input: out[n] is input frame n as it leaves
    std::vector<float> gains; // the combined gain after each frame
};

Limited limit(LevelLimiter& limiter, const std::vector<float>& in) {
    Limited r;
    const auto lookahead = static_cast<std::size_t>(limiter.lookahead());
    for (std::size_t i = 0; i < in.size() + lookahead; ++i) {
        const float y = limiter.process(i < in.size() ? in[i] : 0.0f);
        r.gains.push_back(limiter.gain());
        if (i >= lookahead) {
            r.out.push_back(y);
        }
    }
    return r;
}

} // namespace

Q_DECLARE_METATYPE(Signal)

class LevelLimiterTest : public QObject {
    Q_OBJECT

private slots:
    // Whatever comes in leaves one look-ahead later: unchanged while it is neither loud nor over
    // the ceiling, never over the ceiling, its gain moving by at most the look-ahead's share
    // between two frames; a dense passage keeps one level (within `swing` dB once the rider has
    // settled).
    void shapesTheLevel_data() {
        QTest::addColumn<Signal>("signal");
        QTest::addColumn<bool>("unchanged");
        QTest::addColumn<double>("swing"); // dB; negative: not checked
        QTest::newRow("the loudest note alone") << Signal::LoudestNote << true << -1.0;
        QTest::newRow("a quiet sine") << Signal::QuietSine << true << -1.0;
        QTest::newRow("a square at 1.5") << Signal::FullScaleSquare << false << -1.0;
        QTest::newRow("one spike at 3.0") << Signal::LoneSpike << false << -1.0;
        QTest::newRow("20 notes at once") << Signal::Chord << false << -1.0;
        QTest::newRow("notes 36 ms apart") << Signal::DensePassage << false << 3.0;
    }
    void shapesTheLevel() {
        QFETCH(Signal, signal);
        QFETCH(bool, unchanged);
        QFETCH(double, swing);
        const std::vector<float> in = signalOf(signal);
        LevelLimiter limiter;
        limiter.prepare(kRate);
        QCOMPARE(limiter.lookahead(), 48);
        const Limited r = limit(limiter, in);
        QCOMPARE(r.out.size(), in.size());
        float peak = 0.0f;
        float inPeak = 0.0f;
        for (std::size_t i = 0; i < in.size(); ++i) {
            QVERIFY(std::isfinite(r.out[i]));
            peak = std::max(peak, std::abs(r.out[i]));
            inPeak = std::max(inPeak, std::abs(in[i]));
            if (unchanged) {
                QVERIFY2(r.out[i] == in[i],
                         qPrintable(QStringLiteral("frame %1: %2, not %3").arg(i).arg(r.out[i]).arg(in[i])));
            }
        }
        QVERIFY2(peak <= LevelLimiter::kCeiling, qPrintable(QString::number(peak)));
        if (!unchanged) {
            QVERIFY2(inPeak > LevelLimiter::kCeiling, "the case should need the limiter");
            QVERIFY2(peak > 0.5f * LevelLimiter::kCeiling, qPrintable(QString::number(peak)));
        }
        float lowest = 1.0f;
        float highest = 0.0f;
        for (std::size_t i = 1; i < r.gains.size(); ++i) {
            const float step = std::abs(r.gains[i] - r.gains[i - 1]);
            QVERIFY2(step <= 1.0f / 48 + 1e-3f,
                     qPrintable(QStringLiteral("frame %1: a step of %2").arg(i).arg(step)));
            if (i > 4 * kSecond) {
                lowest = std::min(lowest, r.gains[i]);
                highest = std::max(highest, r.gains[i]);
            }
        }
        if (swing >= 0.0) {
            const double db = 20.0 * std::log10(highest / lowest);
            qInfo("gain %.3f .. %.3f (%.2f dB)", lowest, highest, db);
            QVERIFY2(highest < 1.0f, "the passage should be brought down");
            QVERIFY2(db < swing, qPrintable(QString::number(db)));
        }
    }

    // After a loud passage the gain comes back up slowly, and is back at 1 some seconds later:
    // a quiet phrase is then heard at its own level.
    void gainComesBackAfterALoudPassage() {
        LevelLimiter limiter;
        limiter.prepare(kRate);
        const Limited loud = limit(limiter, signalOf(Signal::Chord));
        QVERIFY(loud.gains.back() < 0.8f);
        std::vector<float> rest(static_cast<std::size_t>(0.1 * kRate), 0.0f);
        const float soon = limit(limiter, rest).gains.back();
        QVERIFY2(soon < 0.9f, qPrintable(QString::number(soon)));
        rest.assign(10 * kSecond, 0.0f);
        const float later = limit(limiter, rest).gains.back();
        QVERIFY2(later > 0.99f, qPrintable(QString::number(later)));
    }

    // A lone peak over the ceiling takes the limiter's gain down to ceiling / peak, and it goes
    // back up slowly (1.5 s time constant) instead of pumping: the quiet tone after the peak is
    // heard softer, smoothly, for a while.
    void limiterReleasesSlowly_data() {
        QTest::addColumn<double>("after"); // seconds after the peak
        QTest::addColumn<double>("lowest");
        QTest::addColumn<double>("highest");
        QTest::newRow("10 ms") << 0.01 << 0.30 << 0.32;
        QTest::newRow("1 s") << 1.0 << 0.63 << 0.66;
        QTest::newRow("10 s") << 10.0 << 0.99 << 1.0;
    }
    void limiterReleasesSlowly() {
        QFETCH(double, after);
        QFETCH(double, lowest);
        QFETCH(double, highest);
        std::vector<float> in(11 * kSecond);
        for (std::size_t i = 0; i < in.size(); ++i) {
            in[i] = 0.1f * float(std::sin(2.0 * M_PI * 440.0 * double(i) / kRate));
        }
        const std::size_t peak = kRate / 2;
        in[peak] = 2.9f; // needs a gain of about 0.307
        LevelLimiter limiter;
        limiter.prepare(kRate);
        const Limited r = limit(limiter, in);
        auto at = peak + std::size_t(after * kRate);
        while (std::abs(in[at]) < 0.05f) { // away from the tone's zero crossings
            ++at;
        }
        const double gain = r.out[at] / in[at];
        QVERIFY2(gain >= lowest && gain <= highest, qPrintable(QString::number(gain)));
        // Before the peak's look-ahead the tone passes unchanged.
        QCOMPARE(r.out[peak - 49], in[peak - 49]);
    }

    // reset() forgets a loud passage at once: the delay is empty and both gains are back at 1.
    void resetForgetsEverything() {
        LevelLimiter limiter;
        limiter.prepare(kRate);
        limit(limiter, signalOf(Signal::FullScaleSquare));
        QVERIFY(limiter.gain() < 0.7f);
        limiter.reset();
        QCOMPARE(limiter.gain(), 1.0f);
        const std::vector<float> in = signalOf(Signal::QuietSine);
        const Limited r = limit(limiter, in);
        QVERIFY(r.out == in);
    }

    // The look-ahead is 1 ms at any rate, within what the delay holds.
    void lookaheadFollowsTheRate_data() {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("lookahead");
        QTest::newRow("48 kHz") << 48000 << 48;
        QTest::newRow("44.1 kHz") << 44100 << 44;
        QTest::newRow("8 kHz") << 8000 << 8;
        QTest::newRow("300 Hz: at least a frame") << 300 << 1;
        QTest::newRow("384 kHz: the whole delay") << 384000 << LevelLimiter::kMaxLookahead;
    }
    void lookaheadFollowsTheRate() {
        QFETCH(int, rate);
        QFETCH(int, lookahead);
        LevelLimiter limiter;
        limiter.prepare(rate);
        QCOMPARE(limiter.lookahead(), lookahead);
        // A frame comes out exactly that many frames later.
        std::vector<float> in(std::size_t(3 * lookahead), 0.0f);
        in[0] = 0.5f;
        const Limited r = limit(limiter, in);
        QCOMPARE(r.out[0], 0.5f);
        QCOMPARE(std::count(r.out.begin(), r.out.end(), 0.0f), std::ptrdiff_t(in.size() - 1));
    }
};

TONMIRO_TEST_CLASS(LevelLimiterTest)

#include "test_level_limiter.moc"
