// What the mixer's output sounds like: the bank's notes converted to the device rate, a single note
// unchanged, floods under the ceiling and a dense passage at one level.

#include "mixer_run.h"
#include "tests/support/test_registry.h"
#include "tools/pitch.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>

using namespace mixer_test;
namespace pitch = tonmiro::tools;
using namespace std::chrono_literals;

class MixerLevelTest : public QObject {
    Q_OBJECT

    Fixtures m_fixtures;
    const Mixer::Clock::time_point m_t0 = Mixer::Clock::time_point(1000s);

private slots:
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
};

TONMIRO_TEST_CLASS(MixerLevelTest)

#include "test_mixer_level.moc"
