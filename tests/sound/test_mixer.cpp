// The mixer's voice pool: overlapping voices, a full pool, the start queue, the master gains and starts from
// several threads.

#include "mixer_run.h"
#include "tests/support/test_registry.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>

using namespace mixer_test;
using namespace std::chrono_literals;

class MixerTest : public QObject {
    Q_OBJECT

    Fixtures m_fixtures;
    const Mixer::Clock::time_point m_t0 = Mixer::Clock::time_point(1000s);

private slots:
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
