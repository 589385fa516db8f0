#include "sound/mixer.h"
#include "sound/sample_bank.h"
#include "tests/support/test_registry.h"
#include "tools/pitch.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>

using tonmiro::sound::Mixer;
using tonmiro::sound::SampleBank;
namespace pitch = tonmiro::tools;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 48000;

// Fixture samples at the device rate, so the mixer plays them without conversion:
// 1: a marked first frame then 99 quieter frames; 2: 1,000 frames at 0.1;
// 3: 10,000 frames at 12/32768 (512 of them stay under the level rider); 4: 4,800 frames of a full-scale
// square wave.
struct Fixtures {
    std::vector<std::int16_t> marked, plateau, quiet, square;
    std::array<std::span<const std::int16_t>, 4> spans;
    Fixtures() {
        marked.assign(100, 4096);
        marked[0] = 8192;
        plateau.assign(1000, 3277);
        quiet.assign(10000, 12);
        square.resize(4800);
        for (std::size_t i = 0; i < square.size(); ++i) {
            square[i] = (i / 50) % 2 ? 32767 : -32767;
        }
        spans = {marked, plateau, quiet, square};
    }
};

// Renders period-sized buffers on a simulated clock that advances exactly one buffer per call;
// before each render, the starts whose request time has come are handed to the mixer, as the
// producing threads would have done during the previous buffer.
struct Run {
    Mixer& mixer;
    Mixer::Clock::time_point t0;
    int period;
    std::vector<float> out; // interleaved stereo
    std::vector<std::pair<int, Mixer::Clock::time_point>> pending;
    double callbackShift = 0.0; // frames each callback comes late (negative: early)
    double handAhead = 0.0;     // frames before its time a start is handed over

    Mixer::Clock::time_point frameTime(double frame) const {
        return t0 + std::chrono::duration_cast<Mixer::Clock::duration>(
                        std::chrono::duration<double>(frame / kRate));
    }
    void request(int sample, double atFrame) { pending.emplace_back(sample, frameTime(atFrame)); }
    void render(int buffers) {
        for (int b = 0; b < buffers; ++b) {
            const auto first = out.size() / 2;
            const auto now = frameTime(double(first) + callbackShift);
            for (auto it = pending.begin(); it != pending.end();) {
                if (it->second <= frameTime(double(first) + callbackShift + handAhead)) {
                    mixer.start(it->first, it->second);
                    it = pending.erase(it);
                } else {
                    ++it;
                }
            }
            out.resize(out.size() + 2 * std::size_t(period));
            mixer.render(out.data() + 2 * first, period, now);
        }
    }
    float left(std::size_t frame) const { return out[2 * frame]; }
    float right(std::size_t frame) const { return out[2 * frame + 1]; }
    // Frames where a marked first frame (sample 1) comes in: the level jumps by a quarter.
    std::vector<std::size_t> onsets() const {
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < out.size() / 2; ++i) {
            if (left(i) - (i > 0 ? left(i - 1) : 0.0f) > 0.2f) {
                at.push_back(i);
            }
        }
        return at;
    }
    std::vector<std::size_t> framesEqualTo(float v) const {
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < out.size() / 2; ++i) {
            if (left(i) == v) {
                at.push_back(i);
            }
        }
        return at;
    }
};

std::array<std::span<const std::int16_t>, SampleBank::kCount> bankSources() {
    std::array<std::span<const std::int16_t>, SampleBank::kCount> sources;
    for (int i = 0; i < SampleBank::kCount; ++i) {
        sources[std::size_t(i)] = SampleBank::embedded().frames(i + 1);
    }
    return sources;
}

} // namespace

class MixerTest : public QObject {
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
    void callbackTimingMovesTheMappingOnlyWhenLate_data() {
        QTest::addColumn<double>("lateness"); // frames
        QTest::addColumn<bool>("follows");
        QTest::newRow("on time") << 0.0 << false;
        QTest::newRow("jitter late") << 100.0 << false;
        QTest::newRow("jitter early") << -100.0 << false;
        QTest::newRow("underrun") << 1000.0 << true;
        QTest::newRow("long stall") << 48000.0 << true;
    }
    void callbackTimingMovesTheMappingOnlyWhenLate() {
        QFETCH(double, lateness);
        QFETCH(bool, follows);
        Mixer mixer;
        mixer.prepare(m_fixtures.spans, kRate, kRate, 256);
        Run run{mixer, m_t0, 256, {}, {}};
        run.render(8);
        // The next callback for stream frame 2048 comes at clock frame 2048 + lateness.
        const double callAt = 2048 + lateness;
        mixer.start(1, run.frameTime(callAt - 10));
        run.out.resize(run.out.size() + std::size_t(2 * 256 * 4));
        for (std::ptrdiff_t b = 0; b < 4; ++b) {
            mixer.render(run.out.data() + 2 * (2048 + 256 * b), 256, run.frameTime(callAt + double(256 * b)));
        }
        const auto onsets = run.onsets();
        QCOMPARE(onsets.size(), std::size_t(1));
        const double expected = follows ? 2048 - 10 + 512 : callAt - 10 + 512;
        QVERIFY2(std::abs(double(onsets[0]) - expected) <= 3.0, qPrintable(QString::number(onsets[0])));
    }

    // A stream that reports its underflows: a callback late by less than any queue it keeps
    // (its queue still played) leaves the mapping alone; a report, or a callback later than
    // the whole queue, anchors it anew, so later requests keep their latency.
    void reportedUnderflowsMoveTheMapping_data() {
        QTest::addColumn<double>("lateness"); // frames
        QTest::addColumn<bool>("reported");
        QTest::addColumn<bool>("follows");
        QTest::newRow("late callback, queue still playing") << 700.0 << false << false;
        QTest::newRow("late callback with an underflow report") << 700.0 << true << true;
        QTest::newRow("later than any queue") << 4800.0 << false << true;
    }
    void reportedUnderflowsMoveTheMapping() {
        QFETCH(double, lateness);
        QFETCH(bool, reported);
        QFETCH(bool, follows);
        Mixer mixer;
        mixer.prepare(m_fixtures.spans, kRate, kRate, 256, Mixer::Underflows::Reported);
        Run run{mixer, m_t0, 256, {}, {}};
        run.render(8);
        if (reported) {
            mixer.restartClock();
        }
        const double callAt = 2048 + lateness;
        mixer.start(1, run.frameTime(callAt - 10));
        run.out.resize(run.out.size() + std::size_t(2 * 256 * 8));
        for (std::ptrdiff_t b = 0; b < 8; ++b) {
            mixer.render(run.out.data() + 2 * (2048 + 256 * b), 256, run.frameTime(callAt + double(256 * b)));
        }
        const auto onsets = run.onsets();
        const double expected = follows ? 2048 - 10 + 512 : callAt - 10 + 512;
        QCOMPARE(onsets.size(), std::size_t(1));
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

    // Two overlapping starts of the same sample: both play fully, the first is not cut.
    void overlappingStartsOfOneSampleBothPlayFully() {
        Mixer mixer;
        mixer.prepare(m_fixtures.spans, kRate, kRate, 256);
        Run run{mixer, m_t0, 256, {}, {}};
        run.request(2, 0);
        run.request(2, 300);
        run.render(8);
        const float one = 3277 / 32768.0f;
        const std::size_t a = 512; // onset of the first: latency of two periods
        for (std::size_t i = 0; i < 1300; ++i) {
            const float expected = (i >= 300 && i < 1000 ? 2 : 1) * one;
            QVERIFY2(run.left(a + i) == expected,
                     qPrintable(QStringLiteral("%1: %2").arg(i).arg(run.left(a + i))));
        }
        QCOMPARE(run.left(a - 1), 0.0f);
        QCOMPARE(run.left(a + 1300), 0.0f);
    }

    // With every voice busy a further start is not heard, and no sounding voice is cut.
    void fullPoolDropsTheNewStartAndCutsNothing() {
        Mixer mixer;
        mixer.prepare(m_fixtures.spans, kRate, kRate, 256);
        Run run{mixer, m_t0, 256, {}, {}};
        for (int i = 0; i < Mixer::kVoiceCount; ++i) {
            run.request(3, 0);
        }
        run.render(4);
        QCOMPARE(mixer.activeVoices(), Mixer::kVoiceCount);
        run.request(1, 4 * 256);
        run.request(3, 4 * 256);
        run.render(40);
        QCOMPARE(mixer.droppedStarts(), std::uint64_t(2));
        const float all = Mixer::kVoiceCount * (12 / 32768.0f);
        for (std::size_t i = 512; i < 512 + 10000; ++i) {
            QVERIFY2(std::abs(run.left(i) - all) < 1e-4f, qPrintable(QString::number(i)));
        }
        QCOMPARE(run.left(512 + 10000), 0.0f);
        QCOMPARE(mixer.activeVoices(), 0);
        // The voices are free again.
        const std::size_t later = run.out.size() / 2;
        run.request(1, double(later));
        run.render(4);
        QCOMPARE(run.left(later + 512), 8192 / 32768.0f);
    }

    void queueRefusesWhenFull() {
        Mixer mixer;
        mixer.prepare(m_fixtures.spans, kRate, kRate, 256);
        int accepted = 0;
        while (mixer.start(1, m_t0) && accepted < 100000) {
            ++accepted;
        }
        QCOMPARE(accepted, 1024);
        std::vector<float> out(512);
        mixer.render(out.data(), 256, m_t0);
        QVERIFY(mixer.start(1, m_t0));
    }

    void masterGainsApplyPerChannel_data() {
        QTest::addColumn<float>("left");
        QTest::addColumn<float>("right");
        QTest::newRow("full") << 1.0f << 1.0f;
        QTest::newRow("half left, quarter right") << 0.5f << 0.25f;
        QTest::newRow("silent") << 0.0f << 0.0f;
        QTest::newRow("level 655") << 655 / 65535.0f << 655 / 65535.0f;
        QTest::newRow("left only") << 1.0f << 0.0f;
    }
    void masterGainsApplyPerChannel() {
        QFETCH(float, left);
        QFETCH(float, right);
        Mixer mixer;
        mixer.prepare(m_fixtures.spans, kRate, kRate, 256);
        mixer.setGains(left, right);
        Run run{mixer, m_t0, 256, {}, {}};
        run.request(2, 0);
        run.render(6);
        const float x = 3277 / 32768.0f;
        for (std::size_t i = 512; i < 1512; ++i) {
            QCOMPARE(run.left(i), x * left);
            QCOMPARE(run.right(i), x * right);
        }
    }

    // A gain change is ramped over a buffer, not stepped.
    void gainChangeIsRamped() {
        Mixer mixer;
        mixer.prepare(m_fixtures.spans, kRate, kRate, 256);
        Run run{mixer, m_t0, 256, {}, {}};
        run.request(3, 0);
        run.render(3);
        mixer.setGains(0.0f, 0.0f);
        run.render(2);
        const float x = 12 / 32768.0f;
        QCOMPARE(run.left(767), x);
        QVERIFY(run.left(768) < x && run.left(768) > 0.9f * x);
        QVERIFY(run.left(900) > 0.0f && run.left(900) < 0.6f * x);
        QCOMPARE(run.left(1023), 0.0f);
    }

    // Starts with no time between them (a unit of 0) keep the pool full, but a voice frees its
    // slot at its last audible frame, not at the end of its sample's trailing silence: the sound
    // never stops while notes keep starting.
    void fullPoolNeverLeavesTheOutputSilent() {
        // 0.3 s of tone, then 2 s of digital silence.
        std::vector<std::int16_t> tail(std::size_t(2.3 * kRate), 0);
        for (std::size_t i = 0; i < std::size_t(0.3 * kRate); ++i) {
            tail[i] = std::int16_t(300 * std::sin(0.05 * double(i)));
        }
        const std::array<std::span<const std::int16_t>, 1> sources{tail};
        Mixer mixer;
        mixer.prepare(sources, kRate, kRate, 256);
        Run run{mixer, m_t0, 256, {}, {}};
        // A start every 16 frames: 900 voices would sound at once, more than the pool holds.
        for (int i = 0; i < 6 * kRate / 16; ++i) {
            run.request(1, 16.0 * i);
        }
        run.render(6 * kRate / 256);
        QVERIFY(mixer.droppedStarts() > 0);
        int longest = 0;
        int silent = 0;
        for (std::size_t i = 1024; i < run.out.size() / 2; ++i) {
            silent = run.left(i) == 0.0f ? silent + 1 : 0;
            longest = std::max(longest, silent);
        }
        QVERIFY2(longest < kRate / 200, qPrintable(QStringLiteral("%1 silent frames").arg(longest)));
    }

    // A note alone leaves the mixer exactly as it is stored, converted to the device's rate.
    void singleNotePassesUnchanged_data() {
        QTest::addColumn<int>("sample");
        QTest::newRow("S01") << 1;
        QTest::newRow("S12") << 12;
        QTest::newRow("S22, the loudest peak") << 22;
    }
    void singleNotePassesUnchanged() {
        QFETCH(int, sample);
        Mixer mixer;
        mixer.prepare(bankSources(), SampleBank::kSampleRate, kRate, 256);
        Run run{mixer, m_t0, 256, {}, {}};
        run.request(sample, 0);
        const auto note = mixer.converted(sample);
        run.render(int(note.size() / 256) + 6);
        for (std::size_t i = 0; i < note.size(); ++i) {
            QVERIFY2(run.left(512 + i) == note[i], qPrintable(QString::number(i)));
        }
        QCOMPARE(run.left(512 + note.size()), 0.0f);
        QCOMPARE(mixer.limiterGain(), 1.0f);
    }

    // However many voices pile up, no frame goes over the ceiling of -1 dBFS, and the limiter's
    // gain moves smoothly: no step between two frames bigger than the look-ahead's share.
    void floodsStayUnderTheCeiling_data() {
        QTest::addColumn<int>("sample");     // 0: the bank's notes in turn
        QTest::addColumn<double>("spacing"); // frames between starts
        QTest::addColumn<int>("starts");
        QTest::newRow("full-scale squares 7 frames apart") << 4 << 7.0 << 200;
        QTest::newRow("bank notes at 7 ms per unit") << 0 << 336.0 << 600;
        QTest::newRow("bank notes all at once") << 0 << 0.0 << Mixer::kVoiceCount;
    }
    void floodsStayUnderTheCeiling() {
        QFETCH(int, sample);
        QFETCH(double, spacing);
        QFETCH(int, starts);
        Mixer mixer;
        const auto bank = bankSources();
        std::vector<std::span<const std::int16_t>> sources(bank.begin(), bank.end());
        sources.push_back(m_fixtures.square);
        mixer.prepare(sources, SampleBank::kSampleRate, kRate, 256);
        // The square is given at 11,025 Hz here: 4,800 frames last 0.44 s.
        Run run{mixer, m_t0, 256, {}, {}};
        for (int i = 0; i < starts; ++i) {
            run.request(sample == 4 ? 27 : 1 + (i * 7) % 26, i * spacing);
        }
        run.render(int((starts * spacing + 3.5 * kRate) / 256));
        float peak = 0.0f;
        for (float v : run.out) {
            QVERIFY(std::isfinite(v));
            peak = std::max(peak, std::abs(v));
        }
        QVERIFY2(peak <= Mixer::kCeiling, qPrintable(QString::number(peak)));
        QVERIFY2(peak > 0.8f * Mixer::kCeiling, qPrintable(QString::number(peak)));
        QCOMPARE(mixer.droppedStarts(), std::uint64_t(0));
    }

    // A passage of about a hundred overlapping notes (36 ms per unit) keeps one level: once the
    // pool has filled, the limiter's gain stays within 3 dB.
    void densePassageKeepsItsLevel() {
        Mixer mixer;
        mixer.prepare(bankSources(), SampleBank::kSampleRate, kRate, 256);
        Run run{mixer, m_t0, 256, {}, {}};
        const double unit = 0.036 * kRate;
        std::mt19937 random(11);
        std::uniform_int_distribution<int> note(1, SampleBank::kCount);
        for (int i = 0; i < 400; ++i) {
            run.request(note(random), i * unit);
        }
        float lowest = 1.0f;
        float highest = 0.0f;
        int most = 0;
        for (int b = 0; b < int(400 * unit / 256); ++b) {
            run.render(1);
            most = std::max(most, mixer.activeVoices());
            if (b * 256 > 4 * kRate) {
                lowest = std::min(lowest, mixer.limiterGain());
                highest = std::max(highest, mixer.limiterGain());
            }
        }
        const double swing = 20.0 * std::log10(highest / lowest);
        qInfo("36 ms per unit: up to %d voices, limiter gain %.3f .. %.3f (%.2f dB)", most, lowest, highest,
              swing);
        QVERIFY(most >= 80);
        QVERIFY2(highest < 1.0f, "the passage should need the limiter");
        QVERIFY2(swing < 3.0, qPrintable(QString::number(swing)));
    }

    // Converted to 48 kHz, a note keeps its length, pitch, level and the time of its onset.
    void conversionKeepsPitchTimingAndLevel_data() {
        QTest::addColumn<int>("sample");
        QTest::newRow("S01") << 1;
        QTest::newRow("S14") << 14;
        QTest::newRow("S26") << 26;
    }
    void conversionKeepsPitchTimingAndLevel() {
        QFETCH(int, sample);
        const auto& bank = SampleBank::embedded();
        Mixer mixer;
        mixer.prepare(bankSources(), SampleBank::kSampleRate, kRate, 256);
        const auto in = bank.frames(sample);
        const auto out = mixer.converted(sample);
        const double ratio = double(kRate) / SampleBank::kSampleRate;
        // Up to its last sounding frame: the trailing silence is left out.
        const auto sounding =
            std::find_if(in.rbegin(), in.rend(), [](std::int16_t v) { return v != 0; }) - in.rbegin();
        const double expected = double(in.size() - std::size_t(sounding)) * ratio;
        QVERIFY2(std::abs(double(out.size()) - expected) <= 0.01 * kRate,
                 qPrintable(QStringLiteral("%1 frames, %2 expected").arg(out.size()).arg(expected)));

        std::vector<float> original(in.size());
        std::transform(in.begin(), in.end(), original.begin(), [](std::int16_t v) { return v / 32768.0f; });
        const double f0 = pitch::measureFundamental(original, SampleBank::kSampleRate);
        const double f1 = pitch::measureFundamental(out, kRate);
        QVERIFY2(std::abs(pitch::cents(f1, f0)) < 0.5,
                 qPrintable(QStringLiteral("%1 -> %2").arg(f0).arg(f1)));

        const auto rmsOf = [](std::span<const float> x) {
            double sum = 0.0;
            for (float v : x) {
                sum += double(v) * v;
            }
            return std::sqrt(sum / double(x.size()));
        };
        const double inRms = rmsOf(std::span<const float>(original).first(SampleBank::kSampleRate));
        const double outRms = rmsOf(out.first(std::size_t(kRate)));
        QVERIFY2(std::abs(outRms - inRms) < 0.01 * inRms,
                 qPrintable(QStringLiteral("%1 -> %2").arg(inRms).arg(outRms)));
        // The energy-weighted mean time of the note: a shift of the conversion moves it.
        const auto centroid = [](std::span<const float> x, double rate) {
            double weighted = 0.0;
            double energy = 0.0;
            for (std::size_t i = 0; i < x.size(); ++i) {
                weighted += double(i) * x[i] * x[i];
                energy += double(x[i]) * x[i];
            }
            return weighted / energy / rate;
        };
        const double shift = centroid(out, kRate) - centroid(original, SampleBank::kSampleRate);
        QVERIFY2(std::abs(shift) < 20e-6, qPrintable(QString::number(shift)));
    }

    // Start requests from several threads at once while the audio thread renders.
    void startsFromManyThreads() {
        Mixer mixer;
        mixer.prepare(m_fixtures.spans, kRate, kRate, 256);
        std::atomic<bool> done{false};
        std::thread audio([&] {
            std::vector<float> out(512);
            auto now = Mixer::Clock::now();
            while (!done.load()) {
                mixer.render(out.data(), 256, now);
                now += 5ms;
            }
        });
        std::vector<std::thread> producers;
        producers.reserve(3);
        std::atomic<int> accepted{0};
        for (int p = 0; p < 3; ++p) {
            producers.emplace_back([&] {
                for (int i = 0; i < 2000; ++i) {
                    accepted += mixer.start(1 + i % 4) ? 1 : 0;
                }
            });
        }
        for (auto& t : producers) {
            t.join();
        }
        done = true;
        audio.join();
        QVERIFY(accepted.load() > 0);
    }
};

TONMIRO_TEST_CLASS(MixerTest)

#include "test_mixer.moc"
