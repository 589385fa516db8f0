/*
 * Exercises the MIDI and MusicXML importers, and the score writer that turns an imported tune back
 * into score text. Helpers in the anonymous namespace build inputs byte by byte or as text:
 * Standard MIDI Files, partwise MusicXML documents and zip archives. throughMusicXml and imported
 * send a score out through an exporter, then back through an importer, likelyMelody and
 * scoreOfTune. Results are compared as strings, with each part's notes written as
 * "start+units:key"; in every fixture here a quarter note is 8 units. The QtTest slots come in
 * _data and body pairs, and two tests skip themselves when xmllint or mscore3 cannot be found.
 */
#include "export/midi_file.h"
#include "export/musicxml_file.h"
#include "export/score_timeline.h"
#include "import/midi_import.h"
#include "import/musicxml_import.h"
#include "import/score_of_tune.h"
#include "import/tune_file.h"
#include "notation/gbk_codec.h"
#include "notation/score_reading.h"
#include "notation/token_writer.h"

#include <QBuffer>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

#include <vector>

using namespace tonmiro;
using namespace tonmiro::importing;

namespace {

// A Standard MIDI File built byte by byte, so each fixture shows exactly what it tests.
QByteArray be32(quint32 v) {
    // The most significant byte comes first, so 6 gives the four bytes 00 00 00 06, the header
    // length that smf writes.
    QByteArray b(4, 0);
    for (int i = 0; i < 4; ++i) {
        b[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
    }
    return b;
}

// Encodes a MIDI variable-length quantity: seven bits a byte, the most significant group first,
// with the top bit set on every byte but the last. For example, 480 = 3 × 128 + 96 gives 0x83
// 0x60, and 0 gives the single byte 0x00.
QByteArray vlq(quint32 v) {
    QByteArray b(1, static_cast<char>(v & 0x7F));
    // Each higher group is prepended with 0x80 added, so the byte written first, the low group,
    // stays last and keeps its top bit clear.
    while ((v >>= 7) != 0) {
        b.prepend(static_cast<char>(0x80 | (v & 0x7F)));
    }
    return b;
}

// Each int keeps only its low eight bits as a char, so values from 0 to 255 come out as written
// and status bytes such as 0x90 need no cast where they are used.
QByteArray bytes(std::initializer_list<int> list) {
    QByteArray b;
    for (const int v : list) {
        b += static_cast<char>(v);
    }
    return b;
}

// An event: the delta time, then its bytes as given (a running-status event leaves its status out).
QByteArray ev(quint32 delta, std::initializer_list<int> list) {
    // The delta is in ticks since the track's previous event and goes first, as a variable-length
    // quantity.
    return vlq(delta) + bytes(list);
}

QByteArray track(const QByteArray& events) {
    // Every track gets the end-of-track meta event (FF 2F 00) at delta 0, so fixtures list only
    // their own events; a note still sounding then ends with the track, as the last readsMidi row
    // expects.
    const QByteArray body = events + ev(0, {0xFF, 0x2F, 0x00});
    // The chunk length counts the body only, not the tag or the four length bytes.
    return "MTrk" + be32(static_cast<quint32>(body.size())) + body;
}

QByteArray smf(int format, quint16 division, const QList<QByteArray>& tracks) {
    // Format and track count are written as 16-bit big-endian values with a zero high byte, so
    // both must stay below 256. The division is split into its two bytes. A division with the top
    // bit set, such as 0xE728, is SMPTE time: 0xE7 read as a signed byte is −25 frames a second,
    // and 0x28 is 40 ticks a frame.
    QByteArray b = "MThd" + be32(6) +
                   bytes({0, format, 0, static_cast<int>(tracks.size()), division >> 8, division & 0xFF});
    for (const QByteArray& t : tracks) {
        b += t;
    }
    return b;
}

QByteArray tempoEvent(quint32 delta, int micros) {
    // Builds a Set Tempo meta event, whose payload is microseconds per quarter note in three
    // big-endian bytes. For example, 500000 becomes 07 A1 20: a quarter lasts half a second, which
    // is 120 bpm.
    return ev(delta, {0xFF, 0x51, 0x03, (micros >> 16) & 0xFF, (micros >> 8) & 0xFF, micros & 0xFF});
}

// A part's notes as "start+units:key", in the order read.
QString notesOf(const std::vector<TuneNote>& notes) {
    // Notes appear in vector order, not sorted, so a test also checks the order in which the
    // reader produced them.
    QStringList out;
    for (const TuneNote& n : notes) {
        out << QStringLiteral("%1+%2:%3").arg(n.start).arg(n.units).arg(n.key);
    }
    return out.join(u' ');
}

QString partsOf(const Tune& tune) {
    // Parts are joined with " | ", so a tune of two one-note parts reads "0+8:60 | 0+8:48".
    QStringList out;
    for (const TunePart& p : tune.parts) {
        out << notesOf(p.notes);
    }
    return out.join(QStringLiteral(" | "));
}

// Score text from its characters; a line break is a bar line.
QByteArray score(const char* utf8) {
    // Score files are GBK bytes, so fixtures written as UTF-8 literals are encoded before use.
    return gbk::encode(QString::fromUtf8(utf8));
}

TunePart part(std::initializer_list<TuneNote> notes) {
    // The first two members are left default-constructed; only the notes are given.
    return TunePart{{}, {}, notes};
}

QByteArray exportMidi(const QByteArray& text) {
    // Every export in this file passes 88 as the second argument. A failed timeline yields an
    // empty array, which callers test with isEmpty.
    const auto timeline = exporting::scoreTimeline(text, 88);
    return timeline ? exporting::midiFile(*timeline) : QByteArray();
}

// The text a score comes back as when exported as MusicXML and imported again.
QByteArray throughMusicXml(const QByteArray& text) {
    // The score is read, exported as MusicXML and read back. On failure the reader's reason
    // becomes the returned text, so a QCOMPARE against the score prints it.
    const TuneOrError read = readMusicXml(exporting::musicXmlFile(notation::readScore(text), 88));
    if (!read.tune) {
        return "error: " + read.error.toUtf8();
    }
    // Only the part that likelyMelody chooses is written back.
    return scoreOfTune(*read.tune, likelyMelody(*read.tune))->text;
}

// The text written for the likely melody of a MIDI file.
QByteArray imported(const QByteArray& midi, QString* report = nullptr) {
    // If the MIDI reader fails, its reason is returned as the text, just as in throughMusicXml.
    const TuneOrError read = readMidi(midi);
    if (!read.tune) {
        return "error: " + read.error.toUtf8();
    }
    const auto written = scoreOfTune(*read.tune, likelyMelody(*read.tune));
    // When a report is asked for, it is filled with what the written score says of its changes,
    // such as the chromatic notes counted in reportsChromaticNotesOnce.
    if (report != nullptr) {
        *report = written->report();
    }
    return written->text;
}

// A MusicXML document in short: its attributes ("key 5 major", "time 4/4", "div 8"), then each
// measure after "|": notes as step, alter and octave with their duration ("C#4:8"), "r:8" for a
// rest, "~" before a note whose tie stops and after one whose tie starts, "T120" for a metronome
// mark whose sound tempo agrees.
QString musicXmlSummary(const QByteArray& xml) {
    // Makes one pass with QXmlStreamReader. A note's text is built in note while its children
    // stream past, and it is emitted only at the note's end tag, with tie marks on either side.
    QXmlStreamReader r(xml);
    QStringList out;
    QString note;
    QString tieStop;
    QString tieStart;
    QString perMinute;
    while (!r.atEnd()) {
        r.readNext();
        // Emitting at the end tag lets a tie element that follows duration inside the note still
        // add its mark.
        if (r.isEndElement() && r.name() == u"note") {
            out << tieStop + note + tieStart;
            continue;
        }
        if (!r.isStartElement()) {
            continue;
        }
        const QStringView name = r.name();
        if (name == u"measure") {
            out << QStringLiteral("|");
        } else if (name == u"divisions") {
            out << QStringLiteral("div ") + r.readElementText();
        } else if (name == u"fifths") {
            out << QStringLiteral("key ") + r.readElementText();
        } else if (name == u"mode") {
            // mode follows fifths inside key, so it extends the "key" entry just added, giving for
            // example "key 5 major".
            out.last() += u' ' + r.readElementText();
        } else if (name == u"beats") {
            out << QStringLiteral("time ") + r.readElementText();
        } else if (name == u"beat-type") {
            // beat-type follows beats, so it completes the "time" entry, giving for example "time
            // 4/4".
            out.last() += u'/' + r.readElementText();
        } else if (name == u"note") {
            // Starting a new note clears what the previous note left, so an untied note gets no
            // marks.
            note.clear();
            tieStop.clear();
            tieStart.clear();
        } else if (name == u"rest") {
            note = QStringLiteral("r");
        } else if (name == u"step") {
            note = r.readElementText();
        } else if (name == u"alter") {
            // Only an alter of 1 shows as "#"; any other value shows as "?", so a flat in the
            // export shows up as a mismatch.
            note += r.readElementText() == u"1" ? QStringLiteral("#") : QStringLiteral("?");
        } else if (name == u"octave") {
            note += r.readElementText();
        } else if (name == u"duration") {
            note += u':' + r.readElementText();
        } else if (name == u"tie") {
            (r.attributes().value(QStringLiteral("type")) == u"stop" ? tieStop : tieStart) =
                QStringLiteral("~");
        } else if (name == u"per-minute") {
            // The latest metronome value is kept until a sound element with a tempo compares
            // against it.
            perMinute = r.readElementText();
        } else if (name == u"sound" && r.attributes().hasAttribute(QStringLiteral("tempo"))) {
            // An agreeing tempo prints as "T" followed by the bpm; a disagreeing one prints "T?".
            out << (r.attributes().value(QStringLiteral("tempo")) == perMinute
                        ? QStringLiteral("T") + perMinute
                        : QStringLiteral("T?"));
        }
    }
    // A parse error replaces the whole summary, and musicXmlIsWellFormed detects it by the "error"
    // prefix.
    if (r.hasError()) {
        return QStringLiteral("error: ") + r.errorString();
    }
    return out.join(u' ');
}

// A partwise document around the measures of one part, and a part list naming it.
QByteArray partwise(const char* measures, const char* secondPart = nullptr) {
    // The part list always declares both parts, even when only P1 gets measures. P1 is a Flute
    // with an instrument and P2 a Bass without one, which readsMusicXml checks on its two-part
    // row.
    QByteArray xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<score-partwise version="4.0"><part-list>
<score-part id="P1"><part-name>Flute</part-name><score-instrument id="P1-I1"><instrument-name>Flute</instrument-name></score-instrument></score-part>
<score-part id="P2"><part-name>Bass</part-name></score-part>
</part-list><part id="P1">)";
    xml += measures;
    xml += "</part>";
    if (secondPart != nullptr) {
        xml += QByteArray("<part id=\"P2\">") + secondPart + "</part>";
    }
    return xml + "</score-partwise>";
}

// A zip archive of the given files, written with QuaZip.
QByteArray zipOf(const QList<std::pair<QString, QByteArray>>& files) {
    // QuaZip writes the archive through a QBuffer into data; if anything fails to open, the result
    // is empty.
    QByteArray data;
    QBuffer buffer(&data);
    QuaZip zip(&buffer);
    if (!zip.open(QuaZip::mdCreate)) {
        return {};
    }
    for (const auto& [name, bytes] : files) {
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(name))) {
            return {};
        }
        file.write(bytes);
        file.close();
    }
    // close writes the archive's central directory at its end, so data is a complete zip only
    // after this call.
    zip.close();
    return data;
}

// Names score/tune.musicxml as the root file. One row supplies that file and another leaves it
// out, to test the missing-file error.
const QByteArray kContainer = R"(<?xml version="1.0" encoding="UTF-8"?>
<container><rootfiles><rootfile full-path="score/tune.musicxml" media-type="application/vnd.recordare.musicxml+xml"/></rootfiles></container>)";

} // namespace

// QtTest runs every private slot. Each X_data slot fills a table whose rows X reads with QFETCH,
// one run per row.
class TestImport : public QObject {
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
    void writesScore_data();
    void writesScore();
    void reportsChromaticNotesOnce();
    void choosesMelody();
    void markerBpm_data();
    void markerBpm();
    void roundTrip_data();
    void roundTrip();
    void roundTripsRandomScores();
    void readsFilesAndStops();
    void exportsMusicXml_data();
    void exportsMusicXml();
    void musicXmlIsWellFormed();
    void museScoreHearsTheExport();
    void readsMusicXml_data();
    void readsMusicXml();
    void refusesBadMusicXml_data();
    void refusesBadMusicXml();
};

void TestImport::readsMidi_data() {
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
    // Division 96 makes 12 ticks a unit, and the events after the first leave out 0x90. Key 62
    // starts at tick 96, where 60 ends with velocity 0 after 96 ticks (8 units); 62 ends 48 ticks
    // later (4 units).
    QTest::newRow("running status, note-on velocity 0 ends a note")
        << smf(0, 96, {track(ev(0, {0x90, 60, 100}) + ev(96, {62, 90}) + ev(0, {60, 0}) + ev(48, {62, 0}))})
        << "0+8:60 8+4:62"
        << "";
    // At 60 ticks a unit, tick 29 is 0.48 units, so the first note starts at 0 and, ending at tick
    // 481, lasts 8. The second note starts at tick 512, which is 8.53 units and rounds to 9; being
    // one tick long, it lasts 0 units.
    QTest::newRow("rounded to the nearest unit")
        << smf(0, 480,
               {track(ev(29, {0x90, 64, 100}) + ev(452, {0x80, 64, 0}) + ev(31, {0x90, 65, 1}) +
                      ev(1, {0x80, 65, 0}))})
        << "0+8:64 9+0:65"
        << "";
    // At 1000 ticks a second with no tempo, a quarter is taken at 120 bpm: 500 ms, or 500 ticks,
    // is 8 units. The note therefore starts at unit 8 and its 250 ticks make 4 units.
    QTest::newRow("SMPTE 25 fps x 40: 1000 ticks a second, quarter notes at 120 bpm")
        << smf(0, 0xE728, {track(ev(500, {0x90, 67, 100}) + ev(250, {0x80, 67, 0}))}) << "8+4:67"
        << "";
    // A tempo of 1,000,000 µs is 60 bpm, so a quarter is 1000 ticks. The note starts at unit 8 and
    // lasts 8 units.
    QTest::newRow("SMPTE with a tempo: quarter notes at its first")
        << smf(0, 0xE728,
               {track(tempoEvent(0, 1000000) + ev(1000, {0x90, 67, 100}) + ev(1000, {0x80, 67, 0}))})
        << "8+8:67"
        << "0:60";
    // The tempo is 500000 µs (120 bpm) at 0, then 1000000 µs (60 bpm) at tick 1920, which is unit
    // 32. The melody track opens with a track name (FF 03) and a program change. 0x99 and 0x89 are
    // note-on and note-off on channel 10 (index 9); the reader drops them, leaving one part.
    QTest::newRow("format 1: tempo track, melody, drums on channel 10 left out")
        << smf(1, 480,
               {track(tempoEvent(0, 500000) + tempoEvent(1920, 1000000)),
                track(ev(0, {0xFF, 0x03, 4, 'L', 'e', 'a', 'd'}) + ev(0, {0xC0, 73}) + ev(0, {0x90, 72, 90}) +
                      ev(1920, {0x80, 72, 0})),
                track(ev(0, {0x99, 36, 100}) + ev(10, {0x89, 36, 0}))})
        << "0+32:72"
        << "0:120 32:60";
    // Status bytes 0x90 and 0x91 are two channels within one track, and each comes out as a part
    // of its own.
    QTest::newRow("two channels in a track are two parts")
        << smf(0, 480,
               {track(ev(0, {0x90, 60, 90}) + ev(0, {0x91, 48, 90}) + ev(480, {0x80, 60, 0}) +
                      ev(0, {0x81, 48, 0}))})
        << "0+8:60 | 0+8:48"
        << "";
    // The first note-off, at tick 480, ends the note from tick 0 (8 units). The second, at tick
    // 960, ends the note that began at tick 240: unit 4, lasting 720 ticks, which is 12 units.
    QTest::newRow("the same key twice: each off ends the earliest")
        << smf(0, 480,
               {track(ev(0, {0x90, 60, 90}) + ev(240, {0x90, 60, 90}) + ev(240, {0x80, 60, 0}) +
                      ev(480, {0x80, 60, 0}))})
        << "0+8:60 4+12:60"
        << "";
    // The text event and the appended end of track both fall at tick 960, which closes the note at
    // 16 units.
    QTest::newRow("a note never ended lasts to the end of its track")
        << smf(0, 480, {track(ev(0, {0x90, 60, 90}) + ev(960, {0xFF, 0x01, 1, 'x'}))}) << "0+16:60"
        << "";
}

void TestImport::readsMidi() {
    QFETCH(QByteArray, midi);
    QFETCH(QString, parts);
    QFETCH(QString, tempos);
    const TuneOrError read = readMidi(midi);
    QVERIFY2(read.tune, qPrintable(read.error));
    QCOMPARE(partsOf(*read.tune), parts);
    QStringList t;
    for (const TuneTempo& tempo : read.tune->tempos) {
        // Each tempo prints as its start unit and the bpm that markerBpm derives from it, the form
        // of the tempos column.
        t << QStringLiteral("%1:%2").arg(tempo.atUnit).arg(importing::markerBpm(tempo));
    }
    QCOMPARE(t.join(u' '), tempos);
}

void TestImport::refusesBadFiles_data() {
    QTest::addColumn<QByteArray>("midi");
    const QByteArray good = smf(0, 480, {track(ev(0, {0x90, 60, 90}) + ev(480, {0x80, 60, 0}))});
    QTest::newRow("empty") << QByteArray();
    // The explicit length of 16 keeps the NUL bytes, where the C-string constructor would stop.
    QTest::newRow("not MIDI") << QByteArray("RIFF\x10\0\0\0WAVEfmt ", 16);
    // The first 14 bytes are the MThd chunk alone: 8 of tag and length, then 6 of data.
    QTest::newRow("header only") << good.left(14);
    QTest::newRow("cut in the track") << good.left(good.size() - 5);
    // Bytes 18 to 21 hold the MTrk length, and 0x7FFFFF claims far more than follows.
    QTest::newRow("track longer than the file") << good.left(18) + be32(0x7FFFFF) + good.mid(22);
    // Bytes 14 to 17 are the "MTrk" tag.
    QTest::newRow("bad chunk") << good.left(14) + "XXXX" + good.mid(18);
    QTest::newRow("division 0") << smf(0, 0, {track(ev(0, {0x90, 60, 90}) + ev(480, {0x80, 60, 0}))});
    QTest::newRow("drums only") << smf(0, 480, {track(ev(0, {0x99, 36, 90}) + ev(480, {0x89, 36, 0}))});
    QTest::newRow("no notes") << smf(0, 480, {track(tempoEvent(0, 500000))});
    QTest::newRow("format 2") << smf(2, 480, {track(ev(0, {0x90, 60, 90}) + ev(480, {0x80, 60, 0}))});
    QByteArray garbage = good;
    // Index 23 is the first event's status byte (0x90), after 14 header bytes, 8 of track tag and
    // length, and one delta byte.
    garbage[23] = char(0xF4); // an undefined status byte
    QTest::newRow("undefined status") << garbage;
}

void TestImport::refusesBadFiles() {
    QFETCH(QByteArray, midi);
    const TuneOrError read = readMidi(midi);
    // A refusal must have no tune and also carry a reason.
    QVERIFY(!read.tune);
    QVERIFY(!read.error.isEmpty());
}

void TestImport::survivesDamagedFiles() {
    // A real export, damaged at random (bytes changed, cut short, bytes left out): read without a
    // fault (the sanitizer builds watch the reads), each read a tune or a reason.
    const QByteArray good = exportMidi(score("088\n①———⑤———⑴———⒂———０———⒈———②—③—④—\n⑥———————⑦———————\n"));
    QVERIFY(!good.isEmpty());
    // A fixed seed keeps the 3000 damaged files the same from run to run, so a failure can be
    // replayed.
    QRandomGenerator random(2212);
    for (int i = 0; i < 3000; ++i) {
        QByteArray bad = good;
        switch (random.bounded(3)) {
        case 0:
            // One to three bytes get random values; the upper bound of bounded is exclusive.
            for (int n = static_cast<int>(random.bounded(1, 4)); n > 0; --n) {
                bad[random.bounded(static_cast<int>(bad.size()))] = static_cast<char>(random.bounded(256));
            }
            break;
        case 1:
            // The file is cut to between 0 and size − 1 bytes, so the empty file is among the
            // cases.
            bad.truncate(random.bounded(static_cast<int>(bad.size())));
            break;
        default:
            // One to four bytes are removed from index 14 onward, which leaves the 14-byte header
            // chunk intact; remove clips a span that runs past the end.
            bad.remove(random.bounded(14, static_cast<int>(bad.size())), random.bounded(1, 5));
            break;
        }
        const TuneOrError read = readMidi(bad);
        QVERIFY(read.tune || !read.error.isEmpty());
        if (read.tune) {
            // A tune that reads must also yield a score.
            QVERIFY(scoreOfTune(*read.tune, likelyMelody(*read.tune)));
        }
    }
}

void TestImport::keepsTopNote_data() {
    QTest::addColumn<TunePart>("part");
    QTest::addColumn<QString>("melody");
    // Notes are {start, units, key}, the order that notesOf prints.
    QTest::newRow("a chord keeps its top note") << part({{0, 8, 60}, {0, 8, 67}, {0, 8, 64}}) << "0+8:67";
    QTest::newRow("a higher note cuts the one before") << part({{0, 16, 60}, {8, 8, 72}}) << "0+8:60 8+8:72";
    QTest::newRow("an inner note under a held one is dropped")
        << part({{0, 32, 72}, {8, 8, 60}, {32, 8, 74}}) << "0+32:72 32+8:74";
    QTest::newRow("a legato overlap cuts the note before")
        << part({{0, 9, 72}, {8, 8, 71}}) << "0+8:72 8+8:71";
    QTest::newRow("a zero-length note takes a unit")
        << part({{0, 0, 60}, {4, 0, 62}, {4, 4, 59}}) << "0+1:60 4+1:62";
    QTest::newRow("unsorted input") << part({{8, 8, 62}, {0, 8, 60}}) << "0+8:60 8+8:62";
}

void TestImport::keepsTopNote() {
    QFETCH(TunePart, part);
    QFETCH(QString, melody);
    QCOMPARE(notesOf(melodyOf(part)), melody);
}

void TestImport::findsKey_data() {
    QTest::addColumn<Tune>("tune");
    QTest::addColumn<int>("tonic");
    QTest::addColumn<bool>("fromSignature");
    // Each key becomes an 8-unit note right after the one before, and the signatures go into the
    // tune's keys as given.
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
    // With no signature the key comes from the notes, and this A minor tune is reported by the
    // tonic of C major, 0.
    QTest::newRow("A minor: from C major")
        << tuneOf({57, 60, 64, 69, 68, 69, 71, 72, 71, 69, 64, 57}) << 0 << false;
    // With a signature, these rows expect a tonic of 7 × fifths mod 12. Two sharps give 14 mod 12
    // = 2. Three flats give −21 mod 12 = 3, the major tonic E flat even though the minor flag is
    // set. Seven flats give −49 mod 12 = 11.
    QTest::newRow("two sharps") << tuneOf({60, 62, 64}, {{0, 2, false}}) << 2 << true;
    QTest::newRow("C minor: three flats, from E flat") << tuneOf({60, 63, 67}, {{0, -3, true}}) << 3 << true;
    QTest::newRow("seven flats") << tuneOf({60}, {{0, -7, false}}) << 11 << true;
}

void TestImport::findsKey() {
    QFETCH(Tune, tune);
    QFETCH(int, tonic);
    QFETCH(bool, fromSignature);
    const JianpuKey key = keyOf(tune, tune.parts.front());
    QCOMPARE(key.tonic, tonic);
    QCOMPARE(key.fromSignature, fromSignature);
}

void TestImport::writesScore_data() {
    QTest::addColumn<Tune>("tune");
    QTest::addColumn<QByteArray>("text");
    const auto cMajor = [](std::vector<TuneNote> notes, std::vector<TuneMeter> meters = {},
                           std::vector<TuneTempo> tempos = {}, std::int64_t end = 0) {
        Tune t;
        t.parts.push_back(TunePart{{}, {}, std::move(notes)});
        t.meters = std::move(meters);
        t.tempos = std::move(tempos);
        // Every tune here has a single key, with fifths 0 and not minor; end stays 0 unless it is
        // given.
        t.keys = {{0, 0, false}};
        t.end = end;
        return t;
    };
    // A tune with no tempo gets a tempo line of 120.
    QTest::newRow("quarter notes in 4/4, no tempo: 120")
        << cMajor({{0, 8, 60}, {8, 8, 62}, {16, 8, 64}, {24, 8, 65}, {32, 16, 67}})
        << score("120\n①———————②———————③———————④———————\n⑤———————————————\n");
    // The note from unit 4 lasts 36 units, to 40, crossing the bar line at 32. Its last 8 units
    // open the second bar, followed by a rest up to 48 and then the 2-unit note.
    QTest::newRow("a note across the bar line: dashes on the next line; rests")
        << cMajor({{4, 36, 60}, {48, 2, 67}}, {}, {{0, 88, 681818}})
        << score("088\n０———①———————————————————————————\n————————０———————⑤—\n");
    QTest::newRow("the file's end completes the last bar only")
        << cMajor({{0, 8, 60}}, {}, {}, 200) << score("120\n①———————０———————————————————————\n");
    // Meters give a start unit and then the signature; tempos give a unit, the bpm and
    // microseconds. 3/4 is 24 units, so the 2/4 from unit 48 starts bar 3. The tempo at unit 52
    // lies inside bar 3 and is written before it.
    QTest::newRow("3/4, then 2/4 from bar 3; a tempo change before its bar")
        << cMajor({{0, 24, 60}, {24, 24, 62}, {48, 16, 64}, {64, 8, 65}}, {{0, 3, 4}, {48, 2, 4}},
                  {{0, 100, 600000}, {52, 60, 1000000}})
        << score(
               "100\n①———————————————————————\n②———————————————————————\n060\n③———————————————\n④———————\n");
    // 6/8 is six eighths of 4 units each, 24 units. The 30-unit note fills the bar and carries 6
    // units into the next.
    QTest::newRow("6/8: 24 units a bar")
        << cMajor({{0, 30, 67}}, {{0, 6, 8}}) << score("120\n⑤———————————————————————\n——————\n");
    QTest::newRow("a tune in the bass: moved up to the middle register")
        << cMajor({{0, 8, 36}, {8, 8, 43}, {16, 8, 48}}) << score("120\n①———————⑤———————⑴———————\n");
    QTest::newRow("a wide tune: the most sounding, then the most in the middle")
        << cMajor({{0, 8, 36}, {8, 8, 96}, {16, 8, 103}}) << score("120\n⒒———————①———————⑤———————\n");
    QTest::newRow("beyond the five registers: the outer ones")
        << cMajor({{0, 8, 12}, {8, 8, 60}, {16, 8, 60}, {24, 8, 120}})
        << score("120\n⒒———————①———————①———————⑾———————\n");
}

void TestImport::writesScore() {
    QFETCH(Tune, tune);
    QFETCH(QByteArray, text);
    // Part 0 is written directly; no melody is chosen.
    const auto written = scoreOfTune(tune, 0);
    QVERIFY(written);
    // Both sides are decoded so that a mismatch prints readable text.
    QCOMPARE(gbk::decode(written->text), gbk::decode(text));
}

void TestImport::reportsChromaticNotesOnce() {
    // F sharp and C sharp in C major: written as F and C, two in bar 1 and one in bar 3.
    Tune t;
    t.keys = {{0, 0, false}};
    // Bars are 32 units, so unit 64 opens bar 3. Keys 66 and 61 in bar 1 and 70 in bar 3 lie
    // outside C major.
    t.parts.push_back(part({{0, 8, 66}, {8, 8, 61}, {16, 8, 64}, {64, 8, 70}, {72, 8, 72}}));
    const auto written = scoreOfTune(t, 0);
    QVERIFY(written);
    QCOMPARE(gbk::decode(written->text), gbk::decode(score("120\n④———————①———————③———————０———————\n"
                                                           "０———————————————————————————————\n"
                                                           "⑥———————⑴———————\n")));
    QCOMPARE(written->chromaticNotes, 3);
    QCOMPARE(written->report(), QStringLiteral("有3个变化音已改为最近的音：第1、3小节"));
    // A tune with only a diatonic note reports nothing.
    t.parts.front() = part({{0, 8, 60}});
    QVERIFY(scoreOfTune(t, 0)->report().isEmpty());
}

void TestImport::choosesMelody() {
    // A bass line with many notes, a chord part in the middle, and a melody above: the melody.
    Tune t;
    TunePart bass;
    TunePart chords;
    TunePart melody;
    // The bass gets 16 notes from 36 to 40, the chords 32 notes (two at each step), and the melody
    // 12 notes from 72 to 75. likelyMelody must pick the highest part even though it has the
    // fewest notes.
    for (std::int64_t i = 0; i < 16; ++i) {
        bass.notes.push_back({i * 4, 4, static_cast<int>(36 + i % 5)});
        chords.notes.push_back({i * 4, 4, 55});
        chords.notes.push_back({i * 4, 4, 52});
    }
    for (std::int64_t i = 0; i < 12; ++i) {
        melody.notes.push_back({i * 5, 5, static_cast<int>(72 + i % 4)});
    }
    t.parts = {bass, chords, melody};
    QCOMPARE(likelyMelody(t), std::size_t{2});
    // summaryOf counts the bass's 16 notes, and i % 5 keeps their keys within 36 to 40.
    const PartSummary s = summaryOf(t.parts[0]);
    QCOMPARE(s.notes, 16);
    QCOMPARE(s.lowest, 36);
    QCOMPARE(s.highest, 40);
}

void TestImport::markerBpm_data() {
    QTest::addColumn<int>("micros");
    QTest::addColumn<int>("bpm");
    QTest::newRow("88 exactly") << 681818 << 88;
    QTest::newRow("rounded") << 612245 << 98; // 97.999...
    // 16,000,000 µs would be 3.75 bpm and 8000 µs would be 7500 bpm; the results are held to 10
    // and 999.
    QTest::newRow("slowest") << 16000000 << 10;
    QTest::newRow("fastest") << 8000 << 999;
    // As this program writes a marker: the quarter note is 8 units of whole milliseconds.
    QTest::newRow("120 written as 62 ms units") << 496000 << 120;
    QTest::newRow("100 written as 75 ms units") << 600000 << 100;
    QTest::newRow("88 written as 85 ms units") << 680000 << 88;
}

void TestImport::markerBpm() {
    QFETCH(int, micros);
    QFETCH(int, bpm);
    // Only the microseconds are set; the unit and the bpm are 0.
    QCOMPARE(importing::markerBpm(TuneTempo{0, 0, micros}), bpm);
}

void TestImport::roundTrip_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("musicXml");
    const QList<std::pair<const char*, QByteArray>> scores = {
        {"one bar", score("088\n①———————②———————③———————④———————\n")},
        {"all 26 sounding pitches, middle most",
         score("120\n⒈⒉⒊⒋⒌⒍⒎①①①①①①①①①①①①①①①①①①①①①①①①①\n⑴⑵⑶⑷⑸⑹⑺⑾⑿⒀⒁⒂②③④⑤⑥⑦①①①①①①①①①①①①①\n")},
        {"rests, ties over bar lines and a tempo change",
         score("100\n０———⑤———————————————————————————\n———————————⑥—⑦—０————————————⑴———\n060\n"
               "————————————————————————————————\n——————————０—————\n")},
        {"rest bars", score("200\n０———————————————————————————————\n"
                            "０———————————————————————————————\n③—\n")},
    };
    // Each score becomes two rows, one for each format.
    for (const auto& [name, text] : scores) {
        QTest::addRow("MIDI: %s", name) << text << false;
        QTest::addRow("MusicXML: %s", name) << text << true;
    }
}

void TestImport::roundTrip() {
    QFETCH(QByteArray, text);
    QFETCH(bool, musicXml);
    if (musicXml) {
        QCOMPARE(gbk::decode(throughMusicXml(text)), gbk::decode(text));
        return;
    }
    const QByteArray midi = exportMidi(text);
    QVERIFY(!midi.isEmpty());
    QCOMPARE(gbk::decode(imported(midi)), gbk::decode(text));
}

void TestImport::roundTripsRandomScores() {
    // Scores in 4/4 as the importer writes them: a tempo line first, notes as a token and dashes
    // (continued over bar lines), silences as "０" and dashes, tempo changes on lines of their
    // own before a bar; sounding pitches only, the middle register at least as full as the low and
    // the high ones (else the import's octave placement moves the tune).
    QRandomGenerator random(20261213);
    // A random bpm from 10 to 999 is turned into the marker this program writes, 8 units of 7500 /
    // bpm whole milliseconds, and then read back. Only tempos that survive that trip are drawn:
    // 120 gives 62 ms, 496,000 µs, and 120 again.
    const auto canonicalBpm = [&random] {
        const int bpm = static_cast<int>(random.bounded(10, 1000));
        return importing::markerBpm(TuneTempo{0, 0, 8000 * (7500 / bpm)});
    };
    int tried = 0;
    // made counts the accepted scores, and tried counts every attempt, including those rejected
    // below; the check at the end bounds the rejections.
    for (int made = 0; made < 150; ++tried) {
        QByteArray text;
        int bpm = canonicalBpm();
        notation::writeTempoLine(text, bpm);
        const int bars = static_cast<int>(random.bounded(1, 10));
        std::int64_t left = 0; // units of the note running on
        // Counts notes per register index, for the balance check once the score is built.
        int counts[5] = {};
        for (int bar = 0; bar < bars; ++bar) {
            // A tempo change comes only before bars after the first, one time in five, and only
            // when the new bpm differs.
            if (const int next = canonicalBpm(); bar > 0 && random.bounded(5) == 0 && next != bpm) {
                bpm = next;
                notation::writeTempoLine(text, bpm);
            }
            std::int64_t at = 0;
            bool lastRest = false;
            while (at < 32) {
                if (left > 0) {
                    // A note that crossed the last bar line fills this bar with dashes up to its
                    // end, and any remainder carries further.
                    const std::int64_t units = std::min<std::int64_t>(left, 32 - at);
                    notation::writeDashes(text, units);
                    left -= units;
                    at += units;
                    continue;
                }
                // Lengths run from 1 to 40 units, so a note can be longer than a 32-unit bar.
                const std::int64_t units = random.bounded(1, 41);
                const bool lastBar = bar == bars - 1;
                // A rest comes one time in four, never right after another rest, and in the last
                // bar never one that would reach the bar's end. A rest is cut at the bar line and
                // carries nothing over.
                if (random.bounded(4) == 0 && !lastRest && !(lastBar && at + units >= 32)) {
                    const std::int64_t here = std::min<std::int64_t>(units, 32 - at);
                    notation::writeRest(text, here);
                    at += here;
                    lastRest = true;
                    continue;
                }
                // Samples run from 1 to 26, the 26 sounding pitches.
                const int sample = static_cast<int>(random.bounded(1, 27));
                const notation::Pitch p = *notation::pitchOf(sample);
                ++counts[static_cast<int>(p.reg)];
                const std::int64_t here = std::min<std::int64_t>(units, 32 - at);
                notation::writeNote(text, p, here);
                // Whatever passes the bar line carries into the next bar, except in the last bar,
                // where the note is cut.
                left = lastBar ? 0 : units - here;
                at += here;
                lastRest = false;
                if (lastBar && at < 32 && random.bounded(3) == 0) {
                    break; // a last bar that ends early
                }
            }
            notation::writeBarLine(text);
        }
        // A score is rejected unless register 2 has at least as many notes as register 1, and at
        // least as many as registers 3 and 4 together.
        if (counts[2] < counts[1] || counts[2] < counts[3] + counts[4]) {
            continue;
        }
        ++made;
        // Each accepted score must come back byte for byte through MIDI and through MusicXML, and
        // the failure message shows both texts decoded.
        for (const bool musicXml : {false, true}) {
            const QByteArray back = musicXml ? throughMusicXml(text) : imported(exportMidi(text));
            if (back != text) {
                QFAIL(qPrintable(
                    QStringLiteral("%1\n%2 imported as\n%3")
                        .arg(gbk::decode(text), musicXml ? "MusicXML" : "MIDI", gbk::decode(back))));
            }
        }
    }
    QVERIFY(tried < 2000);
}

void TestImport::readsFilesAndStops() {
    QTemporaryDir dir;
    // The file has a .kar name and a lyric meta event (FF 05) before its note, and readTuneFile
    // must still read it as MIDI.
    const QString path = dir.filePath(QStringLiteral("tune.kar"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(smf(
        0, 480, {track(ev(0, {0xFF, 0x05, 2, 'l', 'a'}) + ev(0, {0x90, 60, 90}) + ev(480, {0x80, 60, 0}))}));
    file.close();
    const TuneOrError read = readTuneFile(path);
    QVERIFY2(read.tune, qPrintable(read.error));
    QCOMPARE(partsOf(*read.tune), QStringLiteral("0+8:60"));
    // A missing file yields no tune.
    QVERIFY(!readTuneFile(dir.filePath(QStringLiteral("missing.mid"))).tune);

    // Because the stop is requested before the call, scoreOfTune returns nothing.
    std::stop_source stopped;
    stopped.request_stop();
    QVERIFY(!scoreOfTune(*read.tune, 0, stopped.get_token()));
}

void TestImport::exportsMusicXml_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("summary");
    // Divisions of 8 a quarter make every duration equal to its units; 5 fifths is B major.
    const QString head = QStringLiteral("| div 8 key 5 major ");
    // With no tempo line, the 88 passed to musicXmlFile acts as the unit in milliseconds: a
    // quarter is 8 × 88 = 704 ms, about 85.2 bpm, marked T85.
    QTest::newRow("B major, one bar of 4/4, the slider's unit (88 ms) as the tempo")
        << score("⒈———————①———⑤———⑴———————⒂———————\n") << head + "time 4/4 T85 B2:8 B3:4 F#4:4 B4:8 F#6:8";
    // Eight one-unit notes make a bar of 8 units, which is written as 1/4.
    QTest::newRow("all the degrees of the middle register")
        << score("088\n①②③④⑤⑥⑦⑦\n") << head + "time 1/4 T88 B3:1 C#4:1 D#4:1 E4:1 F#4:1 G#4:1 A#4:1 A#4:1";
    // Notes are split at the 8-unit beats and at bar lines, with ties across the splits; a whole
    // bar of continuation is one 32-unit note.
    QTest::newRow("cut and tied at the beats and the bar line; whole and half notes")
        << score("120\n①———————————①———————————————————\n————————————————————————————————\n"
                 "０———————————————⑤———————————————\n")
        << head + "time 4/4 T120 B3:8~ ~B3:4 B3:4~ ~B3:16~ | ~B3:32 | r:16 F#4:16";
    // The bar is 14 units, seven sixteenths of 2 units each: 4 + 1 + 2 + 1 + 6.
    QTest::newRow("5 units: an eighth and a 32nd; dotted values; rests")
        << score("100\n①————０—⑤——————\n") << head + "time 7/16 T100 B3:4~ ~B3:1 r:2 F#4:1~ ~F#4:6";
    // Bars of 8, 16 and 8 units share no meter, so none is written. The tempo line before bar 3
    // becomes a marker inside that bar.
    QTest::newRow("bars that disagree: no time signature; a tempo change where it stands")
        << score("060\n①———————\n②———————————————\n120\n③———————\n")
        << head + "T60 B3:8 | C#4:16 | T120 D#4:8";
}

void TestImport::exportsMusicXml() {
    QFETCH(QByteArray, text);
    QFETCH(QString, summary);
    QCOMPARE(musicXmlSummary(exporting::musicXmlFile(notation::readScore(text), 88)), summary);
}

void TestImport::musicXmlIsWellFormed() {
    // A score of every kind of run, read by xmllint as a user's tools read it.
    QByteArray text;
    notation::writeTempoLine(text, 96);
    // Seed 7 fixes the 400 runs: a bar line one time in ten, a rest one time in ten, and otherwise
    // a note of 1 to 29 units at a random sounding pitch.
    QRandomGenerator random(7);
    for (int i = 0; i < 400; ++i) {
        const int kind = static_cast<int>(random.bounded(10));
        const std::int64_t units = random.bounded(1, 30);
        if (kind == 0) {
            notation::writeBarLine(text);
        } else if (kind == 1) {
            notation::writeRest(text, units);
        } else {
            notation::writeNote(text, *notation::pitchOf(static_cast<int>(random.bounded(1, 27))),
                                units);
        }
    }
    const QByteArray xml = exporting::musicXmlFile(notation::readScore(text), 88);
    // The Qt parse comes before the skip, so it runs even where xmllint is missing.
    QVERIFY(!musicXmlSummary(xml).startsWith(QStringLiteral("error")));
    const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    if (xmllint.isEmpty()) {
        QSKIP("xmllint is not installed");
    }
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("score.musicxml")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(xml);
    file.close();
    QProcess lint;
    // --noout prints nothing for a good file and --nonet stops xmllint fetching over the network;
    // exit code 0 means well-formed.
    lint.start(xmllint, {QStringLiteral("--noout"), QStringLiteral("--nonet"), file.fileName()});
    QVERIFY(lint.waitForFinished(30000));
    QVERIFY2(lint.exitCode() == 0, lint.readAllStandardError().constData());
}

void TestImport::readsMusicXml_data() {
    QTest::addColumn<QByteArray>("file"); // a document, or a zip archive
    QTest::addColumn<QString>("parts");
    QTest::addColumn<QString>("signatures"); // "key fifths/minor", "time n/d @unit", "T bpm @unit"
    const char* measures = R"(
<measure number="1"><attributes><divisions>2</divisions><key><fifths>-1</fifths><mode>minor</mode></key>
<time><beats>3</beats><beat-type>4</beat-type></time></attributes>
<direction><direction-type><metronome><beat-unit>quarter</beat-unit><beat-unit-dot/><per-minute>60</per-minute></metronome></direction-type></direction>
<note><pitch><step>D</step><octave>5</octave></pitch><duration>2</duration><voice>1</voice></note>
<note><chord/><pitch><step>F</step><octave>5</octave></pitch><duration>2</duration><voice>1</voice></note>
<note><grace/><pitch><step>G</step><octave>5</octave></pitch><voice>1</voice></note>
<note><rest/><duration>1</duration><voice>1</voice></note>
<note><pitch><step>B</step><alter>-1</alter><octave>4</octave></pitch><duration>3</duration><tie type="start"/><voice>1</voice></note>
<backup><duration>6</duration></backup>
<note><pitch><step>C</step><octave>3</octave></pitch><duration>6</duration><voice>2</voice></note>
</measure>
<measure number="2">
<note><pitch><step>B</step><alter>-1</alter><octave>4</octave></pitch><duration>2</duration><tie type="stop"/><voice>1</voice></note>
<direction><direction-type><words>faster</words></direction-type><sound tempo="132.5"/></direction>
<forward><duration>2</duration></forward>
<note><pitch><step>C</step><alter>1</alter><octave>4</octave></pitch><duration>1</duration></note>
</measure>)";
    // Divisions of 2 make one division 4 units. D5 (74) and the chord's F5 (77) last 2 divisions,
    // 8 units. The grace note has no duration and does not appear. The rest fills units 8 to 12. B
    // flat 4 (70) lasts 3 + 2 tied divisions, 20 units from 12. Voice 2's C3 is not read. The
    // dotted-quarter 60 is a quarter at 90. The forward skips 8 units, so C sharp 4 (61) starts at
    // 40.
    QTest::newRow("divisions, a chord's notes, voice 1, ties, rests, tempo")
        << partwise(measures) << "0+8:74 0+8:77 12+20:70 40+4:61"
        << "key -1/1 time 3/4 @0 T 90 @0 T 132.5 @32";
    // Part 1 counts 1 division a quarter and part 2 counts four, and both notes come to four
    // quarters, 32 units.
    QTest::newRow("two parts; compressed with a container")
        << zipOf({{QStringLiteral("META-INF/container.xml"), kContainer},
                  {QStringLiteral("score/tune.musicxml"),
                   partwise(R"(<measure number="1"><attributes><divisions>1</divisions></attributes>
<note><pitch><step>E</step><octave>4</octave></pitch><duration>4</duration></note></measure>)",
                            R"(<measure number="1"><attributes><divisions>4</divisions></attributes>
<note><pitch><step>C</step><octave>2</octave></pitch><duration>16</duration></note></measure>)")}})
        << "0+32:64 | 0+32:36"
        << "";
    // The pickup holds one quarter of a 3/4 bar and is placed at the end of a whole 24-unit bar.
    // So G4 (67) starts at 16, and measure 1, with its tempo, at 24.
    QTest::newRow("a pickup: a whole bar that begins with a rest")
        << partwise(R"(<measure number="0" implicit="yes"><attributes><divisions>1</divisions>
<time><beats>3</beats><beat-type>4</beat-type></time></attributes>
<note><pitch><step>G</step><octave>4</octave></pitch><duration>1</duration></note></measure>
<measure number="1"><direction><sound tempo="90"/></direction>
<note><pitch><step>C</step><octave>5</octave></pitch><duration>3</duration></note></measure>)")
        << "16+8:67 24+24:72"
        << "time 3/4 @0 T 90 @24";
    // The text file comes first in the archive; the reader passes it by and takes tune.xml.
    QTest::newRow("compressed without a container: its first score")
        << zipOf({{QStringLiteral("a.txt"), "x"},
                  {QStringLiteral("tune.xml"),
                   partwise(R"(<measure number="1"><attributes><divisions>1</divisions></attributes>
<note><pitch><step>A</step><octave>4</octave></pitch><duration>1</duration></note></measure>)")}})
        << "0+8:69"
        << "";
}

void TestImport::readsMusicXml() {
    QFETCH(QByteArray, file);
    QFETCH(QString, parts);
    QFETCH(QString, signatures);
    // A zip archive begins with the bytes "PK", which selects the compressed reader.
    const TuneOrError read = file.startsWith("PK") ? readCompressedMusicXml(file) : readMusicXml(file);
    QVERIFY2(read.tune, qPrintable(read.error));
    QCOMPARE(partsOf(*read.tune), parts);
    QStringList s;
    for (const TuneKey& k : read.tune->keys) {
        s << QStringLiteral("key %1/%2").arg(k.fifths).arg(int(k.minor));
    }
    for (const TuneMeter& m : read.tune->meters) {
        s << QStringLiteral("time %1/%2 @%3").arg(m.numerator).arg(m.denominator).arg(m.atUnit);
    }
    for (const TuneTempo& t : read.tune->tempos) {
        s << QStringLiteral("T %1 @%2").arg(t.bpm).arg(t.atUnit);
    }
    QCOMPARE(s.join(u' '), signatures);
    // Only the two-part row has part names to check.
    if (read.tune->parts.size() == 2) {
        QCOMPARE(read.tune->parts[0].name, QStringLiteral("Flute"));
        QCOMPARE(read.tune->parts[0].instrument, QStringLiteral("Flute"));
        QCOMPARE(read.tune->parts[1].name, QStringLiteral("Bass"));
    }
}

void TestImport::refusesBadMusicXml_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("reason"); // a part of it
    const QByteArray good =
        partwise(R"(<measure number="1"><note><pitch><step>A</step><octave>4</octave></pitch>
<duration>1</duration></note></measure>)");
    // Dropping the last 30 bytes cuts off the closing tags.
    QTest::newRow("not well-formed") << good.left(good.size() - 30) << "格式有误";
    QTest::newRow("mismatched tags") << QByteArray("<score-partwise><part></score-partwise>") << "格式有误";
    QTest::newRow("timewise") << QByteArray("<score-timewise/>") << "timewise";
    QTest::newRow("another document") << QByteArray("<html><body/></html>") << "不是MusicXML";
    QTest::newRow("no notes")
        << partwise(R"(<measure number="1"><note><rest/><duration>4</duration></note></measure>)")
        << "没有音符";
    QTest::newRow("a zip without a score")
        << zipOf({{QStringLiteral("readme.txt"), "hello"}}) << "没有MusicXML";
    QTest::newRow("a zip whose container names a missing file")
        << zipOf({{QStringLiteral("META-INF/container.xml"), kContainer}}) << "找不到";
    QByteArray cut = zipOf({{QStringLiteral("tune.musicxml"), good}});
    cut.truncate(cut.size() / 2);
    QTest::newRow("a zip cut short") << cut << "无法打开";
    // Begins like a zip's local header, so it goes to the compressed reader, which cannot open it.
    QTest::newRow("not a zip") << QByteArray("PK\x03\x04 nothing else") << "无法打开";
    // 101 MB of spaces after the score: a few hundred KB compressed.
    QTest::newRow("a zip that expands beyond 100 MB")
        << zipOf({{QStringLiteral("tune.musicxml"), good + QByteArray(qsizetype{101} * 1024 * 1024, ' ')}})
        << "100 MB";
}

void TestImport::refusesBadMusicXml() {
    QFETCH(QByteArray, file);
    QFETCH(QString, reason);
    const TuneOrError read = file.startsWith("PK") ? readCompressedMusicXml(file) : readMusicXml(file);
    QVERIFY(!read.tune);
    // The reason need only be contained in the error, and the error is printed when it is not.
    QVERIFY2(read.error.contains(reason), qPrintable(read.error));
}

void TestImport::museScoreHearsTheExport() {
    // MuseScore 3, headless, turns the MusicXML export into MIDI: the notes it plays are the
    // score's (the MIDI export's keys, at their units; tied notes as one) at the markers' tempos.
    const QString mscore = QStandardPaths::findExecutable(QStringLiteral("mscore3"));
    if (mscore.isEmpty()) {
        QSKIP("MuseScore 3 (mscore3) is not installed");
    }
    const QByteArray text =
        score("100\n０———⑤———————————————————————————\n———————————⑥—⑦—０————————————⑴———\n"
              "060\n————————————————————————————————\n——————————⒈—————\n");
    QTemporaryDir dir;
    QFile in(dir.filePath(QStringLiteral("score.musicxml")));
    QVERIFY(in.open(QIODevice::WriteOnly));
    in.write(exporting::musicXmlFile(notation::readScore(text), 88));
    in.close();
    const QString out = dir.filePath(QStringLiteral("heard.mid"));
    QProcess convert;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets MuseScore run without a display, and its runtime and home
    // directories point into the temporary directory.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    env.insert(QStringLiteral("HOME"), dir.path());
    convert.setProcessEnvironment(env);
    convert.start(mscore, {QStringLiteral("-o"), out, in.fileName()});
    // The conversion gets up to two minutes; if no output file appears, MuseScore's standard error
    // becomes the message.
    QVERIFY(convert.waitForFinished(120000));
    QFile heard(out);
    QVERIFY2(heard.open(QIODevice::ReadOnly), convert.readAllStandardError().constData());
    const TuneOrError read = readMidi(heard.readAll());
    QVERIFY2(read.tune, qPrintable(read.error));
    QCOMPARE(read.tune->parts.size(), std::size_t{1});

    QStringList expected;
    // Expected notes come from the export's own timeline, keyed by the MIDI export's note for each
    // sample. melodyOf reduces MuseScore's part to one note at a time for the comparison.
    const auto timeline = exporting::scoreTimeline(text, 88);
    for (const exporting::ScoreNote& n : timeline->notes) {
        expected << QStringLiteral("%1@%2").arg(exporting::midi::noteOfSample(n.sample)).arg(n.startUnit);
    }
    QStringList notes;
    for (const TuneNote& n : melodyOf(read.tune->parts.front())) {
        notes << QStringLiteral("%1@%2").arg(n.key).arg(n.start);
    }
    QCOMPARE(notes, expected);
    QStringList tempos;
    for (const TuneTempo& t : read.tune->tempos) {
        tempos << QStringLiteral("%1@%2").arg(std::lround(t.bpm)).arg(t.atUnit);
    }
    // Bars are 32 units, so the tempo line before the third bar puts 60 at unit 64; tempos are
    // compared after rounding to whole bpm.
    QCOMPARE(tempos, QStringList({QStringLiteral("100@0"), QStringLiteral("60@64")}));
}

// Runs the slots under a QCoreApplication with no GUI; the moc include follows because Q_OBJECT is
// declared in this .cpp.
QTEST_GUILESS_MAIN(TestImport)
#include "test_import.moc"
