// MusicXML: the score written as MusicXML (well formed, heard by MuseScore where it is installed),
// and MusicXML and compressed .mxl files read as tunes.

#include "export/midi_file.h"
#include "export/musicxml_file.h"
#include "export/score_timeline.h"
#include "import/midi_import.h"
#include "import/musicxml_import.h"
#include "import/score_of_tune.h"
#include "notation/score_reading.h"
#include "notation/token_writer.h"
#include "tests/import/import_fixtures.h"
#include "tests/support/test_registry.h"

#include <QBuffer>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

using namespace tonmiro;
using namespace tonmiro::importing;
using namespace tonmiro::importing::tests;

namespace {

// A MusicXML document in short: its attributes ("key 5 major", "time 4/4", "div 8"), then each
// measure after "|": notes as step, alter and octave with their duration ("C#4:8"), "r:8" for a
// rest, "~" before a note whose tie stops and after one whose tie starts, "T120" for a metronome
// mark whose sound tempo agrees.
QString musicXmlSummary(const QByteArray& xml) {
    // Elements are visited in document order, each measure, attribute and note appending one
    // entry. A parse error replaces the whole result.
    QXmlStreamReader r(xml);
    QStringList out;
    // A note is assembled across its child elements, and its tie marks are kept apart so they can
    // wrap it when the note ends.
    QString note;
    QString tieStop;
    QString tieStart;
    QString perMinute;
    while (!r.atEnd()) {
        r.readNext();
        // When a note ends its text is written between its tie marks, so a note tied on both sides
        // reads "~B3:16~". A tie of type "stop" sets the leading mark and any other type the
        // trailing one.
        if (r.isEndElement() && r.name() == u"note") {
            out << tieStop + note + tieStart;
            continue;
        }
        // Text, end elements other than note, and other tokens add nothing.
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
            // The mode is added to the last entry, which is the "key" entry when mode follows
            // fifths inside key. Beat-type is added to "time" in the same way.
            out.last() += u' ' + r.readElementText();
        } else if (name == u"beats") {
            out << QStringLiteral("time ") + r.readElementText();
        } else if (name == u"beat-type") {
            out.last() += u'/' + r.readElementText();
        } else if (name == u"note") {
            // The note text and tie marks are cleared at each note's start so nothing carries over
            // from the one before.
            note.clear();
            tieStop.clear();
            tieStart.clear();
        } else if (name == u"rest") {
            note = QStringLiteral("r");
        } else if (name == u"step") {
            note = r.readElementText();
        } else if (name == u"alter") {
            // Only an alter of 1 becomes "#". Any other value, -1 included, shows as "?".
            note += r.readElementText() == u"1" ? QStringLiteral("#") : QStringLiteral("?");
        } else if (name == u"octave") {
            note += r.readElementText();
        } else if (name == u"duration") {
            note += u':' + r.readElementText();
        } else if (name == u"tie") {
            (r.attributes().value(QStringLiteral("type")) == u"stop" ? tieStop : tieStart) =
                QStringLiteral("~");
        } else if (name == u"per-minute") {
            // The last per-minute seen is kept so a later sound element's tempo can be compared
            // with it as text. A mismatch gives "T?".
            perMinute = r.readElementText();
        } else if (name == u"sound" && r.attributes().hasAttribute(QStringLiteral("tempo"))) {
            out << (r.attributes().value(QStringLiteral("tempo")) == perMinute
                        ? QStringLiteral("T") + perMinute
                        : QStringLiteral("T?"));
        }
    }
    // On a parse error the message is returned, so callers test for the "error" prefix.
    if (r.hasError()) {
        return QStringLiteral("error: ") + r.errorString();
    }
    return out.join(u' ');
}

// A partwise document around the measures of one part, and a part list naming it.
QByteArray partwise(const char* measures, const char* secondPart = nullptr) {
    // The part list always declares both P1 and P2, even when only one part follows. P1's part and
    // instrument names are what readsMusicXml checks.
    QByteArray xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<score-partwise version="4.0"><part-list>
<score-part id="P1"><part-name>Flute</part-name><score-instrument id="P1-I1"><instrument-name>Flute</instrument-name></score-instrument></score-part>
<score-part id="P2"><part-name>Bass</part-name></score-part>
</part-list><part id="P1">)";
    xml += measures;
    xml += "</part>";
    // The second part element is written only when its measures are given.
    if (secondPart != nullptr) {
        xml += QByteArray("<part id=\"P2\">") + secondPart + "</part>";
    }
    return xml + "</score-partwise>";
}

// A zip archive of the given files, written with QuaZip.
QByteArray zipOf(const QList<std::pair<QString, QByteArray>>& files) {
    // The archive is written into data through the buffer. A failure to open the archive or an
    // entry returns an empty array.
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
    // Closing the archive writes its central directory, so data is a complete zip only after this.
    zip.close();
    return data;
}

// The container points at score/tune.musicxml. It is used once with that file in the archive and
// once without it.
const QByteArray kContainer = R"(<?xml version="1.0" encoding="UTF-8"?>
<container><rootfiles><rootfile full-path="score/tune.musicxml" media-type="application/vnd.recordare.musicxml+xml"/></rootfiles></container>)";

} // namespace

class TestMusicXml : public QObject {
    Q_OBJECT
private slots:
    void exportsMusicXml_data();
    void exportsMusicXml();
    void musicXmlIsWellFormed();
    void museScoreHearsTheExport();
    void readsMusicXml_data();
    void readsMusicXml();
    void refusesBadMusicXml_data();
    void refusesBadMusicXml();
};

// Every export expects 8 divisions and five sharps major first.
void TestMusicXml::exportsMusicXml_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("summary");
    const QString head = QStringLiteral("| div 8 key 5 major ");
    // With no tempo line the 88 ms unit sets the tempo: 60000 / (8 × 88) is about 85.2 quarters a
    // minute, written as 85.
    QTest::newRow("B major, one bar of 4/4, the slider's unit (88 ms) as the tempo")
        << score("⒈———————①———⑤———⑴———————⒂———————\n") << head + "time 4/4 T85 B2:8 B3:4 F#4:4 B4:8 F#6:8";
    // Eight notes of 1 unit make 8 units, one quarter, hence time 1/4.
    QTest::newRow("all the degrees of the middle register")
        << score("088\n①②③④⑤⑥⑦⑦\n") << head + "time 1/4 T88 B3:1 C#4:1 D#4:1 E4:1 F#4:1 G#4:1 A#4:1 A#4:1";
    // A 4/4 bar is 32 units. The first note's 12 units split 8 + 4 at the beat, the next fills the
    // bar as 4 + 16 and ties into a whole bar of 32, and the last bar is a 16-unit rest and a
    // 16-unit note.
    QTest::newRow("cut and tied at the beats and the bar line; whole and half notes")
        << score("120\n①———————————①———————————————————\n————————————————————————————————\n"
                 "０———————————————⑤———————————————\n")
        << head + "time 4/4 T120 B3:8~ ~B3:4 B3:4~ ~B3:16~ | ~B3:32 | r:16 F#4:16";
    // Seven 16ths are 14 units, 2 units each. The 5 units split 4 + 1, the rest is 2, and the last
    // 7 units split 1 + 6, a 32nd and a dotted eighth.
    QTest::newRow("5 units: an eighth and a 32nd; dotted values; rests")
        << score("100\n①————０—⑤——————\n") << head + "time 7/16 T100 B3:4~ ~B3:1 r:2 F#4:1~ ~F#4:6";
    // Bars of 8 and 16 units disagree, so no time element is written. T120 comes in the third bar,
    // where that tempo starts.
    QTest::newRow("bars that disagree: no time signature; a tempo change where it stands")
        << score("060\n①———————\n②———————————————\n120\n③———————\n")
        << head + "T60 B3:8 | C#4:16 | T120 D#4:8";
}

void TestMusicXml::exportsMusicXml() {
    QFETCH(QByteArray, text);
    QFETCH(QString, summary);
    // The score is exported with an 88 ms unit, then summarized for comparison.
    QCOMPARE(musicXmlSummary(exporting::musicXmlFile(notation::readScore(text), 88)), summary);
}

void TestMusicXml::musicXmlIsWellFormed() {
    // A score of every kind of run, read by xmllint as a user's tools read it.
    QByteArray text;
    // The score opens with a tempo line of 96.
    notation::writeTempoLine(text, 96);
    QRandomGenerator random(7);
    for (int i = 0; i < 400; ++i) {
        // Kind 0 writes a bar line and kind 1 a rest, each one time in ten. Kinds 2–9 write a
        // note, eight times in ten. Lengths run 1–29 units and pitch numbers 1–26.
        const int kind = static_cast<int>(random.bounded(10));
        const std::int64_t units = random.bounded(1, 30);
        if (kind == 0) {
            notation::writeBarLine(text);
        } else if (kind == 1) {
            notation::writeRest(text, units);
        } else {
            notation::writeNote(text, *notation::pitchOf(static_cast<int>(random.bounded(1, 27))), units);
        }
    }
    const QByteArray xml = exporting::musicXmlFile(notation::readScore(text), 88);
    // This parse runs before xmllint is looked for, so well-formedness is checked even where
    // xmllint is missing.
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
    // --noout prints nothing for a good document, and --nonet keeps xmllint from fetching anything
    // over the network.
    lint.start(xmllint, {QStringLiteral("--noout"), QStringLiteral("--nonet"), file.fileName()});
    // xmllint gets 30 seconds. A nonzero exit shows its error output as the failure message.
    QVERIFY(lint.waitForFinished(30000));
    QVERIFY2(lint.exitCode() == 0, lint.readAllStandardError().constData());
}

void TestMusicXml::readsMusicXml_data() {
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
    // At 2 divisions a quarter one division is 4 units. D5 and the chord's F5 both start at 0 for
    // 8 units, the grace note is dropped, and the rest fills 8–12. B flat 4 runs 12 units, tied to
    // 8 more in bar 2, giving 12+20. The backup's voice 2 note is left out. Bar 2 starts at 24,
    // the forward moves to 40, and C sharp 4 lasts 4. A dotted quarter at 60 is 90 quarters a
    // minute.
    QTest::newRow("divisions, a chord's notes, voice 1, ties, rests, tempo")
        << partwise(measures) << "0+8:74 0+8:77 12+20:70 40+4:61"
        << "key -1/1 time 3/4 @0 T 90 @0 T 132.5 @32";
    // Divisions apply per part: 4 divisions at 1 a quarter and 16 at 4 a quarter are both 32
    // units. The container leads the reader to score/tune.musicxml.
    QTest::newRow("two parts; compressed with a container")
        << zipOf({{QStringLiteral("META-INF/container.xml"), kContainer},
                  {QStringLiteral("score/tune.musicxml"),
                   partwise(R"(<measure number="1"><attributes><divisions>1</divisions></attributes>
<note><pitch><step>E</step><octave>4</octave></pitch><duration>4</duration></note></measure>)",
                            R"(<measure number="1"><attributes><divisions>4</divisions></attributes>
<note><pitch><step>C</step><octave>2</octave></pitch><duration>16</duration></note></measure>)")}})
        << "0+32:64 | 0+32:36"
        << "";
    // The 3/4 pickup is padded to a whole 24-unit bar, so its one quarter sits at 24 - 8 = 16. Bar
    // 1 and its tempo of 90 start at 24, and its C5 lasts three quarters, 24 units.
    QTest::newRow("a pickup: a whole bar that begins with a rest")
        << partwise(R"(<measure number="0" implicit="yes"><attributes><divisions>1</divisions>
<time><beats>3</beats><beat-type>4</beat-type></time></attributes>
<note><pitch><step>G</step><octave>4</octave></pitch><duration>1</duration></note></measure>
<measure number="1"><direction><sound tempo="90"/></direction>
<note><pitch><step>C</step><octave>5</octave></pitch><duration>3</duration></note></measure>)")
        << "16+8:67 24+24:72"
        << "time 3/4 @0 T 90 @24";
    // With no container the text file is passed over and tune.xml is read.
    QTest::newRow("compressed without a container: its first score")
        << zipOf({{QStringLiteral("a.txt"), "x"},
                  {QStringLiteral("tune.xml"),
                   partwise(R"(<measure number="1"><attributes><divisions>1</divisions></attributes>
<note><pitch><step>A</step><octave>4</octave></pitch><duration>1</duration></note></measure>)")}})
        << "0+8:69"
        << "";
}

// Every zip begins with a local file header whose signature starts "PK", so that prefix picks the
// compressed reader.
void TestMusicXml::readsMusicXml() {
    QFETCH(QByteArray, file);
    QFETCH(QString, parts);
    QFETCH(QString, signatures);
    const TuneOrError read = file.startsWith("PK") ? readCompressedMusicXml(file) : readMusicXml(file);
    QVERIFY2(read.tune, qPrintable(read.error));
    QCOMPARE(partsOf(*read.tune), parts);
    QStringList s;
    for (const TuneKey& k : read.tune->keys) {
        // The minor flag is printed as 0 or 1.
        s << QStringLiteral("key %1/%2").arg(k.fifths).arg(int(k.minor));
    }
    for (const TuneMeter& m : read.tune->meters) {
        s << QStringLiteral("time %1/%2 @%3").arg(m.numerator).arg(m.denominator).arg(m.atUnit);
    }
    for (const TuneTempo& t : read.tune->tempos) {
        s << QStringLiteral("T %1 @%2").arg(t.bpm).arg(t.atUnit);
    }
    QCOMPARE(s.join(u' '), signatures);
    // Only the two-part row checks names, taken from the part list's part-name and
    // instrument-name.
    if (read.tune->parts.size() == 2) {
        QCOMPARE(read.tune->parts[0].name, QStringLiteral("Flute"));
        QCOMPARE(read.tune->parts[0].instrument, QStringLiteral("Flute"));
        QCOMPARE(read.tune->parts[1].name, QStringLiteral("Bass"));
    }
}

void TestMusicXml::refusesBadMusicXml_data() {
    QTest::addColumn<QByteArray>("file");
    // The expected reason only has to appear somewhere in the error.
    QTest::addColumn<QString>("reason"); // a part of it
    const QByteArray good =
        partwise(R"(<measure number="1"><note><pitch><step>A</step><octave>4</octave></pitch>
<duration>1</duration></note></measure>)");
    // Dropping the last 30 bytes leaves the closing tags missing.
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
    // The archive is cut to half its size.
    QByteArray cut = zipOf({{QStringLiteral("tune.musicxml"), good}});
    cut.truncate(cut.size() / 2);
    QTest::newRow("a zip cut short") << cut << "无法打开";
    // This starts with "PK", so it goes to the compressed reader, which cannot open it as an
    // archive.
    QTest::newRow("not a zip") << QByteArray("PK\x03\x04 nothing else") << "无法打开";
    // 101 MB of spaces after the score: a few hundred KB compressed.
    QTest::newRow("a zip that expands beyond 100 MB")
        << zipOf({{QStringLiteral("tune.musicxml"), good + QByteArray(qsizetype{101} * 1024 * 1024, ' ')}})
        << "100 MB";
}

void TestMusicXml::refusesBadMusicXml() {
    QFETCH(QByteArray, file);
    QFETCH(QString, reason);
    const TuneOrError read = file.startsWith("PK") ? readCompressedMusicXml(file) : readMusicXml(file);
    QVERIFY(!read.tune);
    QVERIFY2(read.error.contains(reason), qPrintable(read.error));
}

void TestMusicXml::museScoreHearsTheExport() {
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
    // The offscreen platform lets it run with no display. HOME and XDG_RUNTIME_DIR point into the
    // temporary directory, so whatever it writes under them is removed with it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    env.insert(QStringLiteral("HOME"), dir.path());
    convert.setProcessEnvironment(env);
    convert.start(mscore, {QStringLiteral("-o"), out, in.fileName()});
    // The conversion gets 120 seconds. If no MIDI file appears, its error output becomes the
    // failure message.
    QVERIFY(convert.waitForFinished(120000));
    QFile heard(out);
    QVERIFY2(heard.open(QIODevice::ReadOnly), convert.readAllStandardError().constData());
    const TuneOrError read = readMidi(heard.readAll());
    QVERIFY2(read.tune, qPrintable(read.error));
    // The heard MIDI must read as exactly one part.
    QCOMPARE(read.tune->parts.size(), std::size_t{1});

    QStringList expected;
    // The expected notes come from the score's own timeline: each sample is turned into a MIDI key
    // by noteOfSample and placed at its start unit.
    const auto timeline = exporting::scoreTimeline(text, 88);
    for (const exporting::ScoreNote& n : timeline->notes) {
        expected << QStringLiteral("%1@%2").arg(exporting::midi::noteOfSample(n.sample)).arg(n.startUnit);
    }
    QStringList notes;
    // Only the part's top line is compared, as "key@start".
    for (const TuneNote& n : melodyOf(read.tune->parts.front())) {
        notes << QStringLiteral("%1@%2").arg(n.key).arg(n.start);
    }
    QCOMPARE(notes, expected);
    QStringList tempos;
    for (const TuneTempo& t : read.tune->tempos) {
        // Each tempo is rounded to a whole bpm before comparing, giving 100 at unit 0 and 60 at
        // unit 64.
        tempos << QStringLiteral("%1@%2").arg(std::lround(t.bpm)).arg(t.atUnit);
    }
    QCOMPARE(tempos, QStringList({QStringLiteral("100@0"), QStringLiteral("60@64")}));
}

TONMIRO_TEST_CLASS(TestMusicXml)

#include "test_musicxml.moc"
