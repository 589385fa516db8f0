// The score rendered through the mixer: each note on its frame, and the WAV file it writes.

#include "export/score_export.h"
#include "export/score_render.h"
#include "export/score_timeline.h"
#include "sound/mixer.h"
#include "sound/sample_bank.h"
#include "sound/tuning.h"
#include "tests/export/export_checks.h"
#include "tests/support/test_registry.h"
#include "tools/pitch.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace tonmiro;
using namespace tonmiro::exporting::tests;
using exporting::ExportFormat;
using exporting::ScoreRender;
using sound::SampleBank;
using namespace std::chrono_literals;

class ScoreRenderTest : public QObject {
    Q_OBJECT
private slots:
    void framesOfTimes();
    void rendersEachNoteOnItsFrame();
    void writesAReadableWav();
};

void ScoreRenderTest::framesOfTimes() {
    // Every whole millisecond is a whole number of frames; a token k starts at the sum of the
    // units before it.
    QCOMPARE(ScoreRender::frameAt(0ms), 0);
    QCOMPARE(ScoreRender::frameAt(88ms), 88 * 48);
    QCOMPARE(ScoreRender::frameAt(std::chrono::hours(5) + 7ms), (5 * 3600 * 1000 + 7) * 48);
    QCOMPARE(ScoreRender::frameAt(std::chrono::nanoseconds(20'834)), 1); // the nearest frame
}

void ScoreRenderTest::rendersEachNoteOnItsFrame() {
    // The render equals the samples, as the mixer converts them, placed by hand at the frames of
    // the notes' times: 0, 45 x 88 ms, then 50 x 62 + 3 x 62 ms later. A note alone passes the
    // level rider and the limiter unchanged.
    const auto timeline = exporting::scoreTimeline(gbkOf(separatedNotes()), 88);
    QVERIFY(timeline);
    ScoreRender render(*timeline, SampleBank::embedded());
    const std::vector<std::pair<std::int64_t, int>> placed = {
        {0, 8}, {45 * 88 * 48, 19}, {(45 * 88 + 53 * 62) * 48, 1}};
    QCOMPARE(timeline->notes.size(), placed.size());

    const std::int64_t tail = (std::int64_t{SampleBank::kFrames} * 48000 + 11024) / 11025;
    QCOMPARE(render.totalFrames(), placed.back().first + tail);
    std::vector<float> expected(static_cast<std::size_t>(render.totalFrames()), 0.0f);
    for (const auto& [frame, sample] : placed) {
        const auto data = render.mixer().converted(sample);
        QVERIFY(!data.empty() && std::int64_t(data.size()) <= tail);
        for (std::size_t i = 0; i < data.size(); ++i) {
            expected[static_cast<std::size_t>(frame) + i] += data[i];
        }
    }

    std::vector<float> out(2 * expected.size());
    // In pieces of odd sizes, as a writer may ask for them.
    std::size_t done = 0;
    for (int piece = 1; done < expected.size(); piece = piece * 3 % 10007 + 1) {
        const int n = render.render(out.data() + 2 * done, piece);
        QVERIFY(n > 0);
        done += static_cast<std::size_t>(n);
    }
    QCOMPARE(render.render(out.data(), 100), 0);
    float worst = 0.0f;
    std::size_t worstAt = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        for (int c = 0; c < 2; ++c) {
            const float d = std::abs(out[2 * i + c] - expected[i]);
            if (d > worst) {
                worst = d;
                worstAt = i;
            }
        }
    }
    QVERIFY2(worst < 1e-6f, qPrintable(QStringLiteral("off by %1 at frame %2").arg(worst).arg(worstAt)));
    QCOMPARE(render.mixer().droppedStarts(), 0u);
}

void ScoreRenderTest::writesAReadableWav() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tune.wav"));
    QVERIFY(exporting::exportScore(gbkOf(separatedNotes()), 88, ExportFormat::Wav, path));
    const WavFile wav = readWav(path);
    QVERIFY(wav.ok);
    QCOMPARE(wav.info.samplerate, 48000);
    QCOMPARE(wav.info.channels, 2);
    QCOMPARE(wav.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);

    // Each note starts at its frame with its pitch; before the first frame of a note after a
    // silence there is nothing.
    const std::vector<std::pair<std::int64_t, int>> placed = {
        {0, 8}, {45 * 88 * 48, 19}, {(45 * 88 + 53 * 62) * 48, 1}};
    const std::int64_t tail = (std::int64_t{SampleBank::kFrames} * 48000 + 11024) / 11025;
    QCOMPARE(wav.info.frames, placed.back().first + tail);
    for (const auto& [frame, sample] : placed) {
        std::vector<float> left;
        for (std::int64_t i = frame;
             i < std::min<std::int64_t>(frame + std::int64_t{48000} * 2, wav.info.frames); ++i) {
            left.push_back(wav.frames[static_cast<std::size_t>(2 * i)] / 32768.0f);
            QCOMPARE(wav.frames[static_cast<std::size_t>(2 * i + 1)],
                     wav.frames[static_cast<std::size_t>(2 * i)]);
        }
        // The attack: the first 2 ms of the note carry sound from its first frames on.
        const auto attack = std::max_element(left.begin(), left.begin() + 96,
                                             [](float a, float b) { return std::abs(a) < std::abs(b); });
        QVERIFY2(std::abs(*attack) > 0.01f, qPrintable(QStringLiteral("no attack at frame %1").arg(frame)));
        if (frame > 0) {
            QCOMPARE(wav.frames[static_cast<std::size_t>(2 * (frame - 1))], 0);
        }
        const double f0 = tools::measureFundamental(left, 48000);
        const double nominal = sound::tuning::frequency(sample);
        QVERIFY2(std::abs(tools::cents(f0, nominal)) < 5.0,
                 qPrintable(QStringLiteral("S%1: %2 Hz, nominal %3 Hz").arg(sample).arg(f0).arg(nominal)));
    }
}

TONMIRO_TEST_CLASS(ScoreRenderTest)

#include "test_score_render.moc"
