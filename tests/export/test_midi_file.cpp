// The MIDI file: its notes, lengths and tempo map read back with libsmf, and the pitch of its notes.

#include "export/midi_file.h"
#include "export/score_export.h"
#include "tests/export/export_checks.h"
#include "tests/support/test_registry.h"
#include "tools/pitch.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace tonmiro;
using namespace tonmiro::exporting::tests;
using exporting::ExportFormat;

class MidiFileTest : public QObject {
    Q_OBJECT
private slots:
    void midiReadsBack_data();
    void midiReadsBack();
    void midiPitch();
};

void MidiFileTest::midiReadsBack_data() {
    QTest::addColumn<QString>("score");
    QTest::addColumn<int>("speed");
    // (sample, start unit, length in units, start ms)
    QTest::addColumn<std::vector<Note>>("notes");
    QTest::addColumn<Tempos>("tempos"); // (unit, ms per unit)

    QTest::newRow("a phrase") << QStringLiteral("⑤———⑥—⑤—③—\r\n②———①———") << 88
                              << std::vector<Note>{{12, 0, 4, 0},   {13, 4, 2, 352}, {12, 6, 2, 528},
                                                   {10, 8, 2, 704}, {9, 10, 4, 880}, {8, 14, 4, 1232}}
                              << Tempos{{0, 88}};
    QTest::newRow("markers, a dotted note, rests and a silent note")
        << QStringLiteral("100\r\n⒈———·—０—\r\n240\r\n⒃—⑾—\r\n080\r\n⒂") << 88
        << std::vector<Note>{{1, 0, 6, 0}, {22, 9, 2, 600 + 31}, {26, 11, 1, 600 + 31 * 3}}
        << Tempos{{0, 75}, {8, 31}, {11, 93}};
    QTest::newRow("a negative marker: the shortest tempo the file has")
        << QStringLiteral("①-12\r\n②") << 88 << std::vector<Note>{{8, 0, 1, 0}, {9, 1, 1, 88}}
        << Tempos{{0, 88}, {1, 0}};
}

void MidiFileTest::midiReadsBack() {
    QFETCH(QString, score);
    QFETCH(int, speed);
    QFETCH(std::vector<Note>, notes);
    QFETCH(Tempos, tempos);
    using namespace exporting::midi;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tune.mid"));
    QVERIFY(exporting::exportScore(gbkOf(score), speed, ExportFormat::Midi, path));
    const MidiFile midi = readMidi(readAll(path));
    QVERIFY(midi.ok);
    QCOMPARE(midi.format, 0);
    QCOMPARE(midi.tracks, 1);
    QCOMPARE(midi.ppqn, 480);

    QCOMPARE(midi.notes.size(), notes.size());
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const MidiNote& got = midi.notes[i];
        QCOMPARE(got.key, noteOfSample(notes[i].sample));
        QCOMPARE(got.pulse, notes[i].startUnit * kPulsesPerUnit);
        QCOMPARE(got.length, notes[i].units * kPulsesPerUnit);
        // The file's tempo map puts each note at the time playback sounds it.
        QVERIFY2(std::abs(got.seconds - notes[i].startMs / 1000.0) < 1e-4,
                 qPrintable(QStringLiteral("note %1 at %2 s").arg(i).arg(got.seconds)));
    }
    QCOMPARE(midi.tempos.size(), tempos.size());
    for (std::size_t i = 0; i < tempos.size(); ++i) {
        QCOMPARE(midi.tempos[i].first, tempos[i].first * kPulsesPerUnit);
        QCOMPARE(midi.tempos[i].second, std::max(tempos[i].second * 8000, 1));
    }
}

void MidiFileTest::midiPitch() {
    using namespace exporting::midi;
    // S01 is the tonic, 120.7 Hz: B2 (note 47) bent down by 39.3 cents; S26, degree 5 of the
    // super-high register, is 43 semitones above it.
    QCOMPARE(noteOfSample(1), 47);
    QCOMPARE(noteOfSample(8), 59);
    QCOMPARE(noteOfSample(26), 90);
    QVERIFY(std::abs(tonicOffsetCents() + 39.3) < 0.1);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pitch.mid"));
    QVERIFY(exporting::exportScore(gbkOf(QStringLiteral("⒈⑤⒂")), 88, ExportFormat::Midi, path));
    const MidiFile midi = readMidi(readAll(path));
    // The set-up: the piano, a bend range of 2 semitones, and the bend; each note's frequency
    // with the bend is 120.7 Hz x 2^(k/12).
    int range = -1;
    int bend = -1;
    int rpn = -1;
    for (const QByteArray& m : midi.setUp) {
        const auto b = [&m](int i) { return static_cast<unsigned char>(m[i]); };
        if ((b(0) & 0xF0) == 0xB0 && b(1) == 101) {
            rpn = b(2) == 0 ? 0 : -1;
        } else if ((b(0) & 0xF0) == 0xB0 && b(1) == 6 && rpn == 0) {
            range = b(2);
        } else if ((b(0) & 0xF0) == 0xE0) {
            bend = b(1) | (b(2) << 7);
        } else if ((b(0) & 0xF0) == 0xC0) {
            QCOMPARE(int(b(1)), 0);
        }
    }
    QCOMPARE(range, 2);
    QVERIFY(bend >= 0);
    for (const MidiNote& n : midi.notes) {
        const double hz = 440.0 * std::pow(2.0, (n.key - 69 + (bend - 8192) / 8192.0 * range) / 12.0);
        const int semitones = n.key - 47;
        QVERIFY2(std::abs(tools::cents(hz, 120.7 * std::pow(2.0, semitones / 12.0))) < 0.1,
                 qPrintable(QStringLiteral("key %1: %2 Hz").arg(n.key).arg(hz)));
    }
    QCOMPARE(midi.notes.size(), 3u);
}

TONMIRO_TEST_CLASS(MidiFileTest)

#include "test_midi_file.moc"
