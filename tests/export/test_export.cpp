// The whole export: empty and hostile scores, failure and cancel paths, and the format of a path.

#include "export/midi_file.h"
#include "export/score_export.h"
#include "export/score_render.h"
#include "export/score_timeline.h"
#include "sound/sample_bank.h"
#include "tests/export/export_checks.h"
#include "tests/support/test_registry.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

using namespace tonmiro;
using namespace tonmiro::exporting::tests;
using exporting::ExportFormat;
using exporting::ScoreRender;
using sound::SampleBank;

// Each private slot runs as one test. A slot ending in _data supplies the rows for the slot of the
// same name without that suffix.
class ExportTest : public QObject {
    Q_OBJECT
private slots:
    void emptyScore();
    void hostileScores_data();
    void hostileScores();
    void failureAndCancelLeaveNoFile();
    void formatOfPath_data();
    void formatOfPath();
};

// An empty score is not a failure. WAV gives a 48 kHz file with no frames, and MIDI gives a
// format-0 file with one track and no notes, tempo events or set-up messages.
void ExportTest::emptyScore() {
    QTemporaryDir dir;
    const QString wavPath = dir.filePath(QStringLiteral("empty.wav"));
    QVERIFY(exporting::exportScore(QByteArray(), 88, ExportFormat::Wav, wavPath));
    const WavFile wav = readWav(wavPath);
    QVERIFY(wav.ok);
    QCOMPARE(wav.info.frames, 0);
    QCOMPARE(wav.info.samplerate, 48000);

    const QString midiPath = dir.filePath(QStringLiteral("empty.mid"));
    QVERIFY(exporting::exportScore(QByteArray(), 88, ExportFormat::Midi, midiPath));
    const MidiFile midi = readMidi(readAll(midiPath));
    QVERIFY(midi.ok);
    QCOMPARE(midi.format, 0);
    QCOMPARE(midi.tracks, 1);
    QVERIFY(midi.notes.empty());
    QVERIFY(midi.tempos.empty());
    QVERIFY(midi.setUp.empty());

    // Rests only: silence as long as the rests, and a track of their length without notes.
    const QByteArray rests = gbkOf(withDashes(QStringLiteral("０"), 3));
    QVERIFY(exporting::exportScore(rests, 100, ExportFormat::Wav, wavPath));
    const WavFile silence = readWav(wavPath);
    // The rest and its three dashes are four units, 100 ms each at speed 100, so 400 ms × 48
    // frames per ms = 19200 frames.
    QCOMPARE(silence.info.frames, 400 * 48);
    QVERIFY(std::all_of(silence.frames.begin(), silence.frames.end(), [](std::int16_t v) { return v == 0; }));
    QVERIFY(exporting::exportScore(rests, 100, ExportFormat::Midi, midiPath));
    const MidiFile restsMidi = readMidi(readAll(midiPath));
    QVERIFY(restsMidi.notes.empty());
    // The track's length in pulses is the same four units at kPulsesPerUnit pulses each, even
    // though no note fills them.
    QCOMPARE(restsMidi.lengthPulses, 4 * exporting::midi::kPulsesPerUnit);
}

void ExportTest::hostileScores_data() {
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<bool>("tokens"); // random bytes, or a random mix of the alphabet's pieces
    // Four seeds, each giving one row of random bytes and one of random pieces, make eight rows.
    for (quint32 seed = 1; seed <= 4; ++seed) {
        QTest::addRow("random bytes %u", seed) << seed << false;
        QTest::addRow("random pieces %u", seed) << seed << true;
    }
}

void ExportTest::hostileScores() {
    QFETCH(quint32, seed);
    QFETCH(bool, tokens);
    QRandomGenerator random(seed);
    QByteArray score;
    if (tokens) {
        // Notes, silent notes, rests, dashes, dots, bar lines, markers (one negative), single
        // stray bytes and zero bytes.
        const QList<QByteArray> pieces = {gbkOf(QStringLiteral("①")),
                                          gbkOf(QStringLiteral("⑿")),
                                          gbkOf(QStringLiteral("⒗")),
                                          gbkOf(QStringLiteral("０")),
                                          gbkOf(QStringLiteral("—")),
                                          gbkOf(QStringLiteral("·")),
                                          "\r\n",
                                          "300",
                                          "-99",
                                          "200",
                                          "A",
                                          QByteArray(1, '\0'),
                                          "\xA2"};
        // Pieces are added until the score reaches 8000 bytes, so the last piece may take it a
        // little past that.
        while (score.size() < 8000) {
            score += pieces[int(random.bounded(pieces.size()))];
        }
    } else {
        // 64 KiB is a multiple of 4, so filling size / 4 random 32-bit words covers every byte.
        score.resize(qsizetype{64} * 1024);
        random.fillRange(reinterpret_cast<quint32*>(score.data()), score.size() / 4);
    }
    QTemporaryDir dir;
    // Reading must succeed whatever the bytes are, and the exports below must succeed for the same
    // score.
    const auto timeline = exporting::scoreTimeline(score, 36);
    QVERIFY(timeline);
    // The reading's timeline is the one PlaybackLoop plays.
    const auto played = playedTimeline(score, 36);
    QVERIFY(played);
    QVERIFY(describe(*timeline) == describe(*played));
    for (const ExportFormat format : {ExportFormat::Wav, ExportFormat::Midi}) {
        const QString path =
            dir.filePath(format == ExportFormat::Wav ? QStringLiteral("h.wav") : QStringLiteral("h.mid"));
        QVERIFY(exporting::exportScore(score, 36, format, path));
        if (format == ExportFormat::Wav) {
            const WavFile wav = readWav(path);
            QVERIFY(wav.ok);
            // The WAV must hold exactly the frames that a render of the same timeline over the
            // embedded samples reports.
            QCOMPARE(wav.info.frames, ScoreRender(*timeline, SampleBank::embedded()).totalFrames());
        } else {
            const MidiFile midi = readMidi(readAll(path));
            QVERIFY(midi.ok);
            // The MIDI file must hold one note for each note of the timeline, whatever the score
            // contained.
            QCOMPARE(midi.notes.size(), timeline->notes.size());
        }
    }
}

void ExportTest::failureAndCancelLeaveNoFile() {
    QTemporaryDir dir;
    // ① with seven dashes is 8 units, so 600 copies make 4800 units × 88 ms = 422.4 s, long enough
    // to stop the export while it renders.
    const QByteArray longScore = gbkOf(withDashes(QStringLiteral("①"), 7).repeated(600)); // 7 min at 88 ms
    const QString path = dir.filePath(QStringLiteral("tune.wav"));

    // Stopped before it starts, and while it renders: no file.
    std::stop_source stopped;
    // Asking for a stop before the call makes the export return false without creating the file.
    stopped.request_stop();
    QVERIFY(!exporting::exportScore(longScore, 88, ExportFormat::Wav, path, nullptr, stopped.get_token()));
    QVERIFY(!QFile::exists(path));

    // Runs the export on a worker thread and waits up to 60 s for progress to pass 1 %, then asks
    // for a stop and joins. A false result with progress still below 1.0 shows the stop landed
    // during rendering.
    const auto cancelWhileRendering = [&](const QString& target) {
        std::stop_source stop;
        exporting::ExportProgress progress;
        bool result = true;
        std::thread worker([&] {
            result =
                exporting::exportScore(longScore, 88, ExportFormat::Wav, target, &progress, stop.get_token());
        });
        QTRY_VERIFY_WITH_TIMEOUT(progress.fraction() > 0.01, 60000);
        stop.request_stop();
        worker.join();
        QVERIFY(!result);
        QVERIFY(progress.fraction() < 1.0);
    };
    cancelWhileRendering(path);
    QVERIFY(!QFile::exists(path));
    // Nothing at all is left in the folder, not even a hidden file.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());

    // An old file stays as it was when the export is cancelled or fails, and is replaced when it
    // succeeds.
    {
        // The inner scope closes the file, so the three bytes are on disk before the cancelled
        // export runs.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    cancelWhileRendering(path);
    QCOMPARE(readAll(path), QByteArray("old"));
    // A path inside a folder that does not exist, and a path that is itself a folder, must both
    // make the export fail.
    QVERIFY(!exporting::exportScore(longScore, 88, ExportFormat::Wav,
                                    dir.filePath(QStringLiteral("no/such/dir.wav"))));
    QVERIFY(!exporting::exportScore(longScore, 88, ExportFormat::Wav, dir.path())); // a folder
    // A successful export to the same path replaces the old bytes with a MIDI file that reads
    // back.
    QVERIFY(exporting::exportScore(gbkOf(QStringLiteral("①")), 88, ExportFormat::Midi, path));
    QVERIFY(readMidi(readAll(path)).ok);
}

// Extensions match regardless of case, and only the last suffix counts, so a.b.Midi is MIDI. Both
// mid and midi give MIDI, while an unknown suffix or no suffix at all gives nothing.
void ExportTest::formatOfPath_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("format"); // -1: none
    QTest::newRow("wav") << QStringLiteral("/tmp/a.wav") << int(ExportFormat::Wav);
    QTest::newRow("WAV") << QStringLiteral("/tmp/歌.WAV") << int(ExportFormat::Wav);
    QTest::newRow("mid") << QStringLiteral("a.mid") << int(ExportFormat::Midi);
    QTest::newRow("midi") << QStringLiteral("a.b.Midi") << int(ExportFormat::Midi);
    QTest::newRow("txt") << QStringLiteral("a.txt") << -1;
    QTest::newRow("none") << QStringLiteral("/tmp/wav") << -1;
}

// Turning the result into an int, with -1 when nothing was found, lets a single comparison cover
// both outcomes.
void ExportTest::formatOfPath() {
    QFETCH(QString, path);
    QFETCH(int, format);
    const auto found = exporting::formatOfPath(path);
    QCOMPARE(found ? int(*found) : -1, format);
}

TONMIRO_TEST_CLASS(ExportTest)

#include "test_export.moc"
