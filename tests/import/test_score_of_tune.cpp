// A tune written as score text: the degrees, octaves, bars and tempo markers written, the melody
// chosen, scores exported and imported again, and tune files read from disk.

#include "export/musicxml_file.h"
#include "import/midi_import.h"
#include "import/musicxml_import.h"
#include "import/score_of_tune.h"
#include "import/tune_file.h"
#include "notation/gbk_codec.h"
#include "notation/score_reading.h"
#include "notation/token_writer.h"
#include "tests/import/import_fixtures.h"
#include "tests/support/test_registry.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace tonmiro;
using namespace tonmiro::importing;
using namespace tonmiro::importing::tests;

namespace {

// The text a score comes back as when exported as MusicXML and imported again.
QByteArray throughMusicXml(const QByteArray& text) {
    // Goes from score text to a tune through readScore, to MusicXML bytes, and back to a tune,
    // then writes the part likelyMelody picks as score text. A read failure returns "error: " and
    // the message, so the caller's comparison fails and shows the reason.
    const TuneOrError read = readMusicXml(exporting::musicXmlFile(notation::readScore(text), 88));
    if (!read.tune) {
        return "error: " + read.error.toUtf8();
    }
    return scoreOfTune(*read.tune, likelyMelody(*read.tune))->text;
}

// The text written for the likely melody of a MIDI file.
QByteArray imported(const QByteArray& midi, QString* report = nullptr) {
    // Reads the MIDI bytes into a tune and writes the part likelyMelody picks. report is filled
    // only when a pointer is given. A read failure comes back as "error: " and the message, so a
    // comparison shows it.
    const TuneOrError read = readMidi(midi);
    if (!read.tune) {
        return "error: " + read.error.toUtf8();
    }
    const auto written = scoreOfTune(*read.tune, likelyMelody(*read.tune));
    if (report != nullptr) {
        *report = written->report();
    }
    return written->text;
}

} // namespace

class TestScoreOfTune : public QObject {
    Q_OBJECT
private slots:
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
};

void TestScoreOfTune::writesScore_data() {
    QTest::addColumn<Tune>("tune");
    QTest::addColumn<QByteArray>("text");
    // Builds a tune with one part and a single key entry at time 0. Note triples are start, length
    // and pitch in units: a quarter note is 8 units and a 4/4 bar is 32, as the first row shows.
    // Meters and tempos that are left out stay empty lists.
    const auto cMajor = [](std::vector<TuneNote> notes, std::vector<TuneMeter> meters = {},
                           std::vector<TuneTempo> tempos = {}, std::int64_t end = 0) {
        Tune t;
        t.parts.push_back(TunePart{{}, {}, std::move(notes)});
        t.meters = std::move(meters);
        t.tempos = std::move(tempos);
        t.keys = {{0, 0, false}};
        t.end = end;
        return t;
    };
    QTest::newRow("quarter notes in 4/4, no tempo: 120")
        << cMajor({{0, 8, 60}, {8, 8, 62}, {16, 8, 64}, {24, 8, 65}, {32, 16, 67}})
        << score("120\n①———————②———————③———————④———————\n⑤———————————————\n");
    // 681818 µs per quarter is 60,000,000 / 681818 = 88 bpm, written as 088. The note from 4 to 40
    // first needs a 4-unit rest, then fills the bar to 32 and runs on as 8 dashes on the next
    // line. The gap from 40 to 48 becomes a rest before the 2-unit G.
    QTest::newRow("a note across the bar line: dashes on the next line; rests")
        << cMajor({{4, 36, 60}, {48, 2, 67}}, {}, {{0, 88, 681818}})
        << score("088\n０———①———————————————————————————\n————————０———————⑤—\n");
    // The end at 200 lies more than six bars out, yet only the note's own bar is padded with a
    // rest up to 32 units.
    QTest::newRow("the file's end completes the last bar only")
        << cMajor({{0, 8, 60}}, {}, {}, 200) << score("120\n①———————０———————————————————————\n");
    // 3/4 gives 24-unit bars, so the 2/4 meter at 48 starts bar 3, and bar 3 holds 16 units. The
    // tempo change at 52 falls inside bar 3, yet its 060 line is written before that bar.
    QTest::newRow("3/4, then 2/4 from bar 3; a tempo change before its bar")
        << cMajor({{0, 24, 60}, {24, 24, 62}, {48, 16, 64}, {64, 8, 65}}, {{0, 3, 4}, {48, 2, 4}},
                  {{0, 100, 600000}, {52, 60, 1000000}})
        << score(
               "100\n①———————————————————————\n②———————————————————————\n060\n③———————————————\n④———————\n");
    // The 30-unit note fills the 24-unit bar and spills 6 dashes into the next one.
    QTest::newRow("6/8: 24 units a bar")
        << cMajor({{0, 30, 67}}, {{0, 6, 8}}) << score("120\n⑤———————————————————————\n——————\n");
    // Pitches 36, 43 and 48 are raised two octaves to 60, 67 and 72, which are written as middle
    // 1, middle 5 and high 1.
    QTest::newRow("a tune in the bass: moved up to the middle register")
        << cMajor({{0, 8, 36}, {8, 8, 43}, {16, 8, 48}}) << score("120\n①———————⑤———————⑴———————\n");
    // Shifting by whole octaves puts 96 and 103 on middle 1 and middle 5, which leaves 36 as
    // super-low 1.
    QTest::newRow("a wide tune: the most sounding, then the most in the middle")
        << cMajor({{0, 8, 36}, {8, 8, 96}, {16, 8, 103}}) << score("120\n⒒———————①———————⑤———————\n");
    // With the two 60s placed in the middle register, 12 and 120 fall outside the five registers
    // and are written as super-low 1 and super-high 1.
    QTest::newRow("beyond the five registers: the outer ones")
        << cMajor({{0, 8, 12}, {8, 8, 60}, {16, 8, 60}, {24, 8, 120}})
        << score("120\n⒒———————①———————①———————⑾———————\n");
}

void TestScoreOfTune::writesScore() {
    QFETCH(Tune, tune);
    QFETCH(QByteArray, text);
    // Part 0 is passed directly instead of going through likelyMelody. Both texts are decoded
    // before comparing, so a mismatch prints glyphs rather than bytes.
    const auto written = scoreOfTune(tune, 0);
    QVERIFY(written);
    QCOMPARE(gbk::decode(written->text), gbk::decode(text));
}

void TestScoreOfTune::reportsChromaticNotesOnce() {
    // F sharp and C sharp in C major: written as F and C, two in bar 1 and one in bar 3.
    Tune t;
    t.keys = {{0, 0, false}};
    // The notes at 64 and 72 lie in bar 3 (units 64 to 95), which leaves bar 2 a whole rest. Pitch
    // 70 comes out as ⑥, the third changed note, and 72 as high 1.
    t.parts.push_back(part({{0, 8, 66}, {8, 8, 61}, {16, 8, 64}, {64, 8, 70}, {72, 8, 72}}));
    const auto written = scoreOfTune(t, 0);
    QVERIFY(written);
    QCOMPARE(gbk::decode(written->text), gbk::decode(score("120\n④———————①———————③———————０———————\n"
                                                           "０———————————————————————————————\n"
                                                           "⑥———————⑴———————\n")));
    // Three notes were changed, yet the report names bar 1 only once although it holds two of
    // them.
    QCOMPARE(written->chromaticNotes, 3);
    QCOMPARE(written->report(), QStringLiteral("有3个变化音已改为最近的音：第1、3小节"));
    // With a single natural C, nothing is changed and the report is empty.
    t.parts.front() = part({{0, 8, 60}});
    QVERIFY(scoreOfTune(t, 0)->report().isEmpty());
}

void TestScoreOfTune::choosesMelody() {
    // A bass line with many notes, a chord part in the middle, and a melody above: the melody.
    Tune t;
    TunePart bass;
    TunePart chords;
    TunePart melody;
    // The bass has 16 notes cycling through 36 to 40 and the chords have 32 at 52 and 55. Both
    // outnumber the melody's 12 notes at 72 to 75, so the part chosen is not the one with the most
    // notes.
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
    // summaryOf counts the notes and takes the pitch range; 36 + i % 5 peaks at 40.
    const PartSummary s = summaryOf(t.parts[0]);
    QCOMPARE(s.notes, 16);
    QCOMPARE(s.lowest, 36);
    QCOMPARE(s.highest, 40);
}

void TestScoreOfTune::markerBpm_data() {
    QTest::addColumn<int>("micros");
    QTest::addColumn<int>("bpm");
    QTest::newRow("88 exactly") << 681818 << 88;
    // 60,000,000 / 612245 is 97.99998, which rounds to 98.
    QTest::newRow("rounded") << 612245 << 98; // 97.999...
    // 16,000,000 µs would be 3.75 bpm and 8000 µs would be 7500 bpm; they come back at the limits
    // 10 and 999.
    QTest::newRow("slowest") << 16000000 << 10;
    QTest::newRow("fastest") << 8000 << 999;
    // As this program writes a marker: the quarter note is 8 units of whole milliseconds.
    QTest::newRow("120 written as 62 ms units") << 496000 << 120;
    QTest::newRow("100 written as 75 ms units") << 600000 << 100;
    QTest::newRow("88 written as 85 ms units") << 680000 << 88;
}

void TestScoreOfTune::markerBpm() {
    QFETCH(int, micros);
    QFETCH(int, bpm);
    QCOMPARE(importing::markerBpm(TuneTempo{0, 0, micros}), bpm);
}

void TestScoreOfTune::roundTrip_data() {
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
    for (const auto& [name, text] : scores) {
        // Each score is checked twice, once through MIDI and once through MusicXML.
        QTest::addRow("MIDI: %s", name) << text << false;
        QTest::addRow("MusicXML: %s", name) << text << true;
    }
}

void TestScoreOfTune::roundTrip() {
    QFETCH(QByteArray, text);
    QFETCH(bool, musicXml);
    if (musicXml) {
        QCOMPARE(gbk::decode(throughMusicXml(text)), gbk::decode(text));
        return;
    }
    // exportMidi turns the score into MIDI bytes. An empty result stops the row before any import
    // is compared.
    const QByteArray midi = exportMidi(text);
    QVERIFY(!midi.isEmpty());
    QCOMPARE(gbk::decode(imported(midi)), gbk::decode(text));
}

void TestScoreOfTune::roundTripsRandomScores() {
    // Scores in 4/4 as the importer writes them: a tempo line first, notes as a token and dashes
    // (continued over bar lines), silences as "０" and dashes, tempo changes on lines of their
    // own before a bar; sounding pitches only, the middle register at least as full as the low and
    // the high ones (else the import's octave placement moves the tune).
    QRandomGenerator random(20261213);
    // Picks a tempo from 10 to 999 and passes it through the program's own marker form: 8000 µs
    // times the whole milliseconds of 7500 / bpm. Only tempos that markerBpm reads back are used.
    // For example, 120 becomes 62 ms units, 496000 µs, and reads back as 120.
    const auto canonicalBpm = [&random] {
        const int bpm = static_cast<int>(random.bounded(10, 1000));
        return importing::markerBpm(TuneTempo{0, 0, 8000 * (7500 / bpm)});
    };
    int tried = 0;
    for (int made = 0; made < 150; ++tried) {
        QByteArray text;
        int bpm = canonicalBpm();
        notation::writeTempoLine(text, bpm);
        const int bars = static_cast<int>(random.bounded(1, 10));
        std::int64_t left = 0; // units of the note running on
        // Counts the notes written in each register index of notation::Pitch; the filter after the
        // bars uses these counts.
        int counts[5] = {};
        for (int bar = 0; bar < bars; ++bar) {
            // A tempo line appears only between bars, about once in five bars, and only when the
            // new tempo differs from the current one.
            if (const int next = canonicalBpm(); bar > 0 && random.bounded(5) == 0 && next != bpm) {
                bpm = next;
                notation::writeTempoLine(text, bpm);
            }
            std::int64_t at = 0;
            bool lastRest = false;
            while (at < 32) {
                // A note from the previous bar carries on as dashes, at most up to this bar's end.
                if (left > 0) {
                    const std::int64_t units = std::min<std::int64_t>(left, 32 - at);
                    notation::writeDashes(text, units);
                    left -= units;
                    at += units;
                    continue;
                }
                // Lengths run up to 40 units, so a note can span more than a whole bar.
                const std::int64_t units = random.bounded(1, 41);
                const bool lastBar = bar == bars - 1;
                // A rest comes one time in four. It never follows another rest, since two touching
                // silences would read back as one longer "０" and dashes. It never reaches the end
                // of the last bar, so the tune ends on a note.
                if (random.bounded(4) == 0 && !lastRest && !(lastBar && at + units >= 32)) {
                    const std::int64_t here = std::min<std::int64_t>(units, 32 - at);
                    notation::writeRest(text, here);
                    at += here;
                    lastRest = true;
                    continue;
                }
                // Samples 1 to 26 are the sounding pitches, so every note has a pitch and a
                // register.
                const int sample = static_cast<int>(random.bounded(1, 27));
                const notation::Pitch p = *notation::pitchOf(sample);
                ++counts[static_cast<int>(p.reg)];
                const std::int64_t here = std::min<std::int64_t>(units, 32 - at);
                notation::writeNote(text, p, here);
                // The part past the bar line carries into the next bar, except in the last bar,
                // where the note is cut at 32.
                left = lastBar ? 0 : units - here;
                at += here;
                lastRest = false;
                // One time in three the last bar stops after a note, leaving it short.
                if (lastBar && at < 32 && random.bounded(3) == 0) {
                    break; // a last bar that ends early
                }
            }
            notation::writeBarLine(text);
        }
        // Scores whose middle register is outnumbered are dropped and not counted toward the 150.
        if (counts[2] < counts[1] || counts[2] < counts[3] + counts[4]) {
            continue;
        }
        ++made;
        // Both paths must give back the identical bytes. The failure message shows the score and
        // what it came back as.
        for (const bool musicXml : {false, true}) {
            const QByteArray back = musicXml ? throughMusicXml(text) : imported(exportMidi(text));
            if (back != text) {
                QFAIL(qPrintable(
                    QStringLiteral("%1\n%2 imported as\n%3")
                        .arg(gbk::decode(text), musicXml ? "MusicXML" : "MIDI", gbk::decode(back))));
            }
        }
    }
    // Bounds how many generated scores the register filter threw away, so a generator that rarely
    // passes the filter fails instead of looping a long time.
    QVERIFY(tried < 2000);
}

void TestScoreOfTune::readsFilesAndStops() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tune.kar"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A format 0 file at 480 ticks per quarter, holding a lyric meta event with the text "la",
    // then middle C on and off 480 ticks later.
    file.write(smf(
        0, 480, {track(ev(0, {0xFF, 0x05, 2, 'l', 'a'}) + ev(0, {0x90, 60, 90}) + ev(480, {0x80, 60, 0}))}));
    file.close();
    const TuneOrError read = readTuneFile(path);
    QVERIFY2(read.tune, qPrintable(read.error));
    // The 480 ticks, a quarter, come back as 8 units starting at 0 with pitch 60.
    QCOMPARE(partsOf(*read.tune), QStringLiteral("0+8:60"));
    // A missing file yields no tune.
    QVERIFY(!readTuneFile(dir.filePath(QStringLiteral("missing.mid"))).tune);

    std::stop_source stopped;
    stopped.request_stop();
    // With the stop already requested, scoreOfTune gives back no score.
    QVERIFY(!scoreOfTune(*read.tune, 0, stopped.get_token()));
}

TONMIRO_TEST_CLASS(TestScoreOfTune)

#include "test_score_of_tune.moc"
