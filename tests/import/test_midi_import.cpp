// Reading Standard MIDI Files: the notes of each part, refused and damaged files, the top note of
// a chord and the key found.

#include "import/midi_import.h"
#include "import/score_of_tune.h"
#include "tests/import/import_fixtures.h"
#include "tests/support/test_registry.h"

#include <QRandomGenerator>
#include <QTest>

using namespace tonmiro;
using namespace tonmiro::importing;
using namespace tonmiro::importing::tests;

class TestMidiImport : public QObject {
    Q_OBJECT
private slots:
    void readsMidi_data();
    void readsMidi();
    void refusesBadFiles_data();
    void refusesBadFiles();
    void survivesDamagedFiles();
    void keepsTopNote_data();
    void keepsTopNote();
    void findsKey_data();
    void findsKey();
};

// Each row is a file built with the fixtures, its parts as "start+length:key" in units with " | "
// between parts, and its tempos as "unit:bpm". In the first row 60000000 / 681818 µs a quarter is
// about 88 bpm, and 480 and 240 ticks are 8 and 4 units.
void TestMidiImport::readsMidi_data() {
    QTest::addColumn<QByteArray>("midi");
    QTest::addColumn<QString>("parts");
    QTest::addColumn<QString>("tempos"); // "unit:bpm" ...

    // 480 pulses to the quarter: 60 to the unit.
    QTest::newRow("format 0, note-off")
        << smf(0, 480,
               {track(tempoEvent(0, 681818) + ev(0, {0x90, 60, 100}) + ev(480, {0x80, 60, 0}) +
                      ev(0, {0x90, 62, 100}) + ev(240, {0x80, 62, 0}))})
        << "0+8:60 8+4:62"
        << "0:88";
    // The later events carry no status byte, so 0x90 is reused. At 96 ticks a quarter a unit is 12
    // ticks, so 96 ticks are 8 units and 48 are 4. Velocity 0 on keys 60 and 62 ends each note.
    QTest::newRow("running status, note-on velocity 0 ends a note")
        << smf(0, 96, {track(ev(0, {0x90, 60, 100}) + ev(96, {62, 90}) + ev(0, {60, 0}) + ev(48, {62, 0}))})
        << "0+8:60 8+4:62"
        << "";
    // At 60 ticks a unit, the on at tick 29 rounds to 0 and the off at 481 to 8. The next on at
    // 512 (8.53) rounds to 9 and its off at 513 (8.55) also to 9, so the length stays 0.
    QTest::newRow("rounded to the nearest unit")
        << smf(0, 480,
               {track(ev(29, {0x90, 64, 100}) + ev(452, {0x80, 64, 0}) + ev(31, {0x90, 65, 1}) +
                      ev(1, {0x80, 65, 0}))})
        << "0+8:64 9+0:65"
        << "";
    // 0xE7 is -25 as a signed byte and 0x28 is 40 ticks a frame, so 1000 ticks a second. With no
    // tempo event a quarter is 500 ticks and a unit 62.5, so 500 ticks give unit 8 and 250 give
    // length 4, and no tempo is listed.
    QTest::newRow("SMPTE 25 fps x 40: 1000 ticks a second, quarter notes at 120 bpm")
        << smf(0, 0xE728, {track(ev(500, {0x90, 67, 100}) + ev(250, {0x80, 67, 0}))}) << "8+4:67"
        << "";
    // The tempo of 1000000 µs a quarter is 60 bpm, so a quarter is 1000 ticks: the note starts at
    // unit 8 and lasts 8.
    QTest::newRow("SMPTE with a tempo: quarter notes at its first")
        << smf(0, 0xE728,
               {track(tempoEvent(0, 1000000) + ev(1000, {0x90, 67, 100}) + ev(1000, {0x80, 67, 0}))})
        << "8+8:67"
        << "0:60";
    // The first track gives 120 bpm at 0 and 60 bpm at tick 1920, which is unit 32. The track-name
    // meta event and program change give no notes. Status 0x99/0x89 is channel 10, and its notes
    // are dropped.
    QTest::newRow("format 1: tempo track, melody, drums on channel 10 left out")
        << smf(1, 480,
               {track(tempoEvent(0, 500000) + tempoEvent(1920, 1000000)),
                track(ev(0, {0xFF, 0x03, 4, 'L', 'e', 'a', 'd'}) + ev(0, {0xC0, 73}) + ev(0, {0x90, 72, 90}) +
                      ev(1920, {0x80, 72, 0})),
                track(ev(0, {0x99, 36, 100}) + ev(10, {0x89, 36, 0}))})
        << "0+32:72"
        << "0:120 32:60";
    // 0x90 and 0x91 differ only in channel, so the notes on key 60 and key 48 land in separate
    // parts.
    QTest::newRow("two channels in a track are two parts")
        << smf(0, 480,
               {track(ev(0, {0x90, 60, 90}) + ev(0, {0x91, 48, 90}) + ev(480, {0x80, 60, 0}) +
                      ev(0, {0x81, 48, 0}))})
        << "0+8:60 | 0+8:48"
        << "";
    // The ons come at units 0 and 4 and the offs at 8 and 16. The first off closes the note from
    // 0, giving 0+8, and the second closes the one from 4, giving 4+12.
    QTest::newRow("the same key twice: each off ends the earliest")
        << smf(0, 480,
               {track(ev(0, {0x90, 60, 90}) + ev(240, {0x90, 60, 90}) + ev(240, {0x80, 60, 0}) +
                      ev(480, {0x80, 60, 0}))})
        << "0+8:60 4+12:60"
        << "";
    // The text meta event at tick 960 is the track's last event, so the open note runs to unit 16.
    QTest::newRow("a note never ended lasts to the end of its track")
        << smf(0, 480, {track(ev(0, {0x90, 60, 90}) + ev(960, {0xFF, 0x01, 1, 'x'}))}) << "0+16:60"
        << "";
}

// Each read must give a tune, and otherwise its error is printed. The tempos are written with
// markerBpm at their units, an empty string when there are none.
void TestMidiImport::readsMidi() {
    QFETCH(QByteArray, midi);
    QFETCH(QString, parts);
    QFETCH(QString, tempos);
    const TuneOrError read = readMidi(midi);
    QVERIFY2(read.tune, qPrintable(read.error));
    QCOMPARE(partsOf(*read.tune), parts);
    QStringList t;
    for (const TuneTempo& tempo : read.tune->tempos) {
        t << QStringLiteral("%1:%2").arg(tempo.atUnit).arg(importing::markerBpm(tempo));
    }
    QCOMPARE(t.join(u' '), tempos);
}

// Every row must be refused with a reason. Most rows are one good format 0 file cut short or
// overwritten in place.
void TestMidiImport::refusesBadFiles_data() {
    QTest::addColumn<QByteArray>("midi");
    const QByteArray good = smf(0, 480, {track(ev(0, {0x90, 60, 90}) + ev(480, {0x80, 60, 0}))});
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not MIDI") << QByteArray("RIFF\x10\0\0\0WAVEfmt ", 16);
    // The header chunk is the first 14 bytes (8 of id and length, 6 of data), so no track remains.
    QTest::newRow("header only") << good.left(14);
    QTest::newRow("cut in the track") << good.left(good.size() - 5);
    // Bytes 14 to 17 are the track's "MTrk" id and 18 to 21 its length, here set far past the
    // file's end.
    QTest::newRow("track longer than the file") << good.left(18) + be32(0x7FFFFF) + good.mid(22);
    // This replaces the track's chunk id and keeps its length and data.
    QTest::newRow("bad chunk") << good.left(14) + "XXXX" + good.mid(18);
    QTest::newRow("division 0") << smf(0, 0, {track(ev(0, {0x90, 60, 90}) + ev(480, {0x80, 60, 0}))});
    QTest::newRow("drums only") << smf(0, 480, {track(ev(0, {0x99, 36, 90}) + ev(480, {0x89, 36, 0}))});
    QTest::newRow("no notes") << smf(0, 480, {track(tempoEvent(0, 500000))});
    QTest::newRow("format 2") << smf(2, 480, {track(ev(0, {0x90, 60, 90}) + ev(480, {0x80, 60, 0}))});
    QByteArray garbage = good;
    // Byte 22 is the first event's delta time of 0, so byte 23 is that event's status byte.
    garbage[23] = char(0xF4); // an undefined status byte
    QTest::newRow("undefined status") << garbage;
}

// A refusal has to carry both no tune and a reason to show.
void TestMidiImport::refusesBadFiles() {
    QFETCH(QByteArray, midi);
    const TuneOrError read = readMidi(midi);
    QVERIFY(!read.tune);
    QVERIFY(!read.error.isEmpty());
}

void TestMidiImport::survivesDamagedFiles() {
    // A real export, damaged at random (bytes changed, cut short, bytes left out): read without a
    // fault (the sanitizer builds watch the reads), each read a tune or a reason.
    const QByteArray good = exportMidi(score("088\n①———⑤———⑴———⒂———０———⒈———②—③—④—\n⑥———————⑦———————\n"));
    QVERIFY(!good.isEmpty());
    // The fixed seed makes the 3000 damaged files the same on every run.
    QRandomGenerator random(2212);
    for (int i = 0; i < 3000; ++i) {
        QByteArray bad = good;
        switch (random.bounded(3)) {
        case 0:
            // bounded(1, 4) excludes 4, so 1 to 3 bytes are each set to any value 0–255.
            for (int n = static_cast<int>(random.bounded(1, 4)); n > 0; --n) {
                bad[random.bounded(static_cast<int>(bad.size()))] = static_cast<char>(random.bounded(256));
            }
            break;
        case 1:
            // The new length is 0 up to one less than the size, so the empty file is among the
            // cases.
            bad.truncate(random.bounded(static_cast<int>(bad.size())));
            break;
        default:
            // The cut starts at byte 14 or later, so the header chunk stays whole and 1 to 4 bytes
            // go from the track data.
            bad.remove(random.bounded(14, static_cast<int>(bad.size())), random.bounded(1, 5));
            break;
        }
        const TuneOrError read = readMidi(bad);
        QVERIFY(read.tune || !read.error.isEmpty());
        // A tune read from a damaged file must still become a score from its likely melody part.
        if (read.tune) {
            QVERIFY(scoreOfTune(*read.tune, likelyMelody(*read.tune)));
        }
    }
}

// Parts are given as {start, length, key} in units, and the kept melody as "start+length:key".
void TestMidiImport::keepsTopNote_data() {
    QTest::addColumn<TunePart>("part");
    QTest::addColumn<QString>("melody");
    QTest::newRow("a chord keeps its top note") << part({{0, 8, 60}, {0, 8, 67}, {0, 8, 64}}) << "0+8:67";
    QTest::newRow("a higher note cuts the one before") << part({{0, 16, 60}, {8, 8, 72}}) << "0+8:60 8+8:72";
    // The 60 starts at unit 8 under the 72 held to 32 and is lower, so it is dropped. The 74 at 32
    // follows the held note.
    QTest::newRow("an inner note under a held one is dropped")
        << part({{0, 32, 72}, {8, 8, 60}, {32, 8, 74}}) << "0+32:72 32+8:74";
    // The 72 would last to unit 9, but the 71 starts at 8, so the 72 is cut to 8 units even though
    // the 71 is lower.
    QTest::newRow("a legato overlap cuts the note before")
        << part({{0, 9, 72}, {8, 8, 71}}) << "0+8:72 8+8:71";
    // Both zero-length notes are given length 1. The 59 starts at unit 4 with the 62 and is lower,
    // so only the 62 is kept there.
    QTest::newRow("a zero-length note takes a unit")
        << part({{0, 0, 60}, {4, 0, 62}, {4, 4, 59}}) << "0+1:60 4+1:62";
    QTest::newRow("unsorted input") << part({{8, 8, 62}, {0, 8, 60}}) << "0+8:60 8+8:62";
}

// melodyOf reduces a part to a single line of notes.
void TestMidiImport::keepsTopNote() {
    QFETCH(TunePart, part);
    QFETCH(QString, melody);
    QCOMPARE(notesOf(melodyOf(part)), melody);
}

// The tonic is the major key's pitch class 0–11. fromSignature tells whether it came from a key
// signature rather than from the notes.
void TestMidiImport::findsKey_data() {
    QTest::addColumn<Tune>("tune");
    QTest::addColumn<int>("tonic");
    QTest::addColumn<bool>("fromSignature");
    // Each key becomes a note 8 units long, back to back from unit 0, in one part. The given
    // signatures become the tune's keys.
    const auto tuneOf = [](std::initializer_list<int> keys, std::initializer_list<TuneKey> signatures = {}) {
        Tune t;
        TunePart p;
        std::int64_t at = 0;
        for (const int k : keys) {
            p.notes.push_back({at, 8, k});
            at += 8;
        }
        t.parts.push_back(p);
        t.keys = signatures;
        return t;
    };
    QTest::newRow("C major scale") << tuneOf({60, 62, 64, 65, 67, 69, 71, 72, 67, 64, 60}) << 0 << false;
    QTest::newRow("G major") << tuneOf({67, 71, 74, 72, 71, 69, 66, 67, 62, 67}) << 7 << false;
    // A minor notes with no signature are reported as the relative C major, tonic 0.
    QTest::newRow("A minor: from C major")
        << tuneOf({57, 60, 64, 69, 68, 69, 71, 72, 71, 69, 64, 57}) << 0 << false;
    QTest::newRow("two sharps") << tuneOf({60, 62, 64}, {{0, 2, false}}) << 2 << true;
    // A minor signature still gives the major tonic: -3 fifths is E flat, pitch class 3.
    QTest::newRow("C minor: three flats, from E flat") << tuneOf({60, 63, 67}, {{0, -3, true}}) << 3 << true;
    // -7 fifths is C flat, reported as pitch class 11.
    QTest::newRow("seven flats") << tuneOf({60}, {{0, -7, false}}) << 11 << true;
}

void TestMidiImport::findsKey() {
    QFETCH(Tune, tune);
    QFETCH(int, tonic);
    QFETCH(bool, fromSignature);
    // The key is looked up for the tune's first part only.
    const JianpuKey key = keyOf(tune, tune.parts.front());
    QCOMPARE(key.tonic, tonic);
    QCOMPARE(key.fromSignature, fromSignature);
}

TONMIRO_TEST_CLASS(TestMidiImport)

#include "test_midi_import.moc"
