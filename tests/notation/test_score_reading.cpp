// The score's reading: bars, notes, rests, ties and tempo markers read from the text, the event a
// byte falls in, and the reading against what PlaybackLoop plays.

#include "notation/score_reading.h"
#include "tests/notation/reading_checks.h"
#include "tests/support/test_registry.h"

#include <QRandomGenerator>
#include <QTest>

using namespace tonmiro;
using namespace tonmiro::notation::tests;
using notation::ReadEvent;
using notation::ScoreReading;

// Each test feeds bytes to readScore and compares the result with expected strings. Most also run
// the shared checks, which return an empty string when nothing is wrong.
class ScoreReadingTest : public QObject {
    Q_OBJECT

private slots:
    // Tokens span two bytes. For example, ①——② is bytes 0-8 over four units: the note with its two
    // dashes covers bytes 0-6, and the next note covers bytes 6-8. In each expected tempo, the
    // second number equals 7500 divided by the first, truncated: 120 gives 62, 40 gives 187.
    void reads_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("bars");
        QTest::addColumn<QStringList>("tempos");

        QTest::newRow("empty text: one empty bar")
            << QByteArray() << QStringList{"b0-0 u0+0: "} << QStringList{};
        QTest::newRow("a note's dashes, the next note")
            << g(u"①——②") << QStringList{"b0-8 u0+4: S08 u0+3 b0-6, S09 u3+1 b6-8"} << QStringList{};
        QTest::newRow("the dot's run belongs to the note")
            << g(u"⑤—·—⑴") << QStringList{"b0-10 u0+5: S12 u0+4 b0-8, S15 u4+1 b8-10"} << QStringList{};
        QTest::newRow("bar line, the last line without one")
            << g(u"①\n②—") << QStringList{"b0-2 u0+1: S08 u0+1 b0-2|", "~b4-8 u1+2: S09 u1+2 b4-8"}
            << QStringList{};
        QTest::newRow("a text ending with a bar line has no empty bar after it")
            << g(u"①\n") << QStringList{"b0-2 u0+1: S08 u0+1 b0-2|"} << QStringList{};
        QTest::newRow("only a bar line") << g(u"\n") << QStringList{"b0-0 u0+0: |"} << QStringList{};
        QTest::newRow("dashes after a bar line: a tie")
            << g(u"①—\n—②")
            << QStringList{"b0-4 u0+2: S08 u0+2 b0-4|", "~b6-10 u2+2: ~S08 u2+1 b6-8, S09 u3+1 b8-10"}
            << QStringList{};
        QTest::newRow("a tie over an empty bar")
            << g(u"⑤\n\n·—")
            << QStringList{"b0-2 u0+1: S12 u0+1 b0-2|", "~b4-4 u1+0: |", "~b6-10 u1+2: ~S12 u1+2 b6-10"}
            << QStringList{};
        QTest::newRow("a rest's run, tied over the bar line")
            << g(u"①０—·\n—")
            << QStringList{"b0-8 u0+4: S08 u0+1 b0-2, R u1+3 b2-8|", "~b10-12 u4+1: ~R u4+1 b10-12"}
            << QStringList{};
        QTest::newRow("dashes at the start are silence")
            << g(u"——①") << QStringList{"b0-6 u0+3: R u0+2 b0-4, S08 u2+1 b4-6"} << QStringList{};
        QTest::newRow("a bar line at the start, then dashes: silence, no tie")
            << g(u"\n—") << QStringList{"b0-0 u0+0: |", "b2-4 u0+1: R u0+1 b2-4"} << QStringList{};
        QTest::newRow("a silent pitch ends the note; its dashes are silence")
            << g(u"①—⒒——⒃—⑵")
            << QStringList{"b0-16 u0+6: S08 u0+2 b0-4, R u2+2 b6-10, R u4+1 b12-14, S16 u5+1 b14-16"}
            << QStringList{};
        QTest::newRow("dashes after a silent pitch and a bar line: new silence, no tie")
            << g(u"⒒\n—") << QStringList{"b0-2 u0+0: |", "b4-6 u0+1: R u0+1 b4-6"} << QStringList{};
        QTest::newRow("a rest ends a note")
            << g(u"⑤０—") << QStringList{"b0-6 u0+3: S12 u0+1 b0-2, R u1+2 b2-6"} << QStringList{};
        // "120\r\n" takes five bytes, so the first token starts at byte 5 and the bar spans bytes
        // 0-7.
        QTest::newRow("a marker at the start, its CR LF passed over")
            << QByteArray("120\r\n") + g(u"①") << QStringList{"b0-7 u0+1: S08 u0+1 b5-7"}
            << QStringList{"120/62 u0 b0"};
        // The marker takes bytes 4-9 after ①— and sits at unit 2. The note stays open across it,
        // ending at byte 11, and ② fills bytes 11-13.
        QTest::newRow("a marker mid-note does not end it")
            << g(u"①—") + "100\r\n" + g(u"—②") << QStringList{"b0-13 u0+4: S08 u0+3 b0-11, S09 u3+1 b11-13"}
            << QStringList{"100/75 u2 b4"};
        QTest::newRow("a marker line after a bar line belongs to the next bar")
            << g(u"①\n") + "040\r\n" + g(u"—")
            << QStringList{"b0-2 u0+1: S08 u0+1 b0-2|", "~b4-11 u1+1: ~S08 u1+1 b9-11"}
            << QStringList{"40/187 u1 b4"};
        QTest::newRow("a marker at the end: a bar with nothing that plays")
            << g(u"①\n") + "120\r\n"
            << QStringList{"b0-2 u0+1: S08 u0+1 b0-2|", "~b4-9 u1+0: "} << QStringList{"120/62 u1 b4"};
        QTest::newRow("several markers at one place")
            << QByteArray("120\r\n100\r\n") + g(u"①") << QStringList{"b0-12 u0+1: S08 u0+1 b10-12"}
            << QStringList{"120/62 u0 b0", "100/75 u0 b5"};
        QTest::newRow("a marker passes over the token after it")
            << QByteArray("120") + g(u"①②") << QStringList{"b0-7 u0+1: S09 u0+1 b5-7"}
            << QStringList{"120/62 u0 b0"};
        QTest::newRow("a negative marker stores 0")
            << QByteArray("-12\r\n") + g(u"①①") << QStringList{"b0-9 u0+2: S08 u0+1 b5-7, S08 u1+1 b7-9"}
            << QStringList{"-12/0 u0 b0"};
        // A marker still counts when the text ends before its line does. Here it is read as 12 at
        // byte 2, after the single note.
        QTest::newRow("a marker cut short by the end")
            << g(u"①") + "12" << QStringList{"b0-4 u0+1: S08 u0+1 b0-2"} << QStringList{"12/625 u1 b2"};
        QTest::newRow("full-width digits start a marker")
            << g(u"１２０") << QStringList{"b0-6 u0+0: "} << QStringList{"1/7500 u0 b0"};
        QTest::newRow("a space and a digit start a marker")
            << QByteArray(" 5\r") + g(u"①") << QStringList{"b0-5 u0+0: "} << QStringList{"5/1500 u0 b0"};
        // "00" reads as 0: no marker, no token; the third digit puts the reading out of step.
        QTest::newRow("000 is no marker")
            << QByteArray("000") + g(u"①") << QStringList{"b0-5 u0+0: "} << QStringList{};
        QTest::newRow("000 and a byte back in step")
            << QByteArray("000 ") + g(u"①") << QStringList{"b0-6 u0+1: S08 u0+1 b4-6"} << QStringList{};
        // After one stray byte, the following pairs straddle token boundaries, so neither ① nor ②
        // is recognised. Their bytes still widen the bar to 0-7.
        QTest::newRow("a stray byte puts the reading out of step")
            << g(u"⑤") + "A" + g(u"①②") << QStringList{"b0-7 u0+1: S12 u0+1 b0-2"} << QStringList{};
        // Two stray bytes keep the pairing aligned, so ①— is read from byte 2 to byte 6.
        QTest::newRow("a stray byte pair puts it back in step")
            << QByteArray("A\xA2") + g(u"①—") << QStringList{"b0-6 u0+2: S08 u0+2 b2-6"} << QStringList{};
        // The single stray byte splits CR from LF across two pairs, so no bar line is seen and ①
        // is lost as well.
        QTest::newRow("CR LF out of step is no bar line")
            << QByteArray("A\r\n") + g(u"①") << QStringList{"b0-5 u0+0: "} << QStringList{};
        QTest::newRow("a lone CR or LF is no bar line")
            << g(u"①") + "\n\r" + g(u"—") << QStringList{"b0-6 u0+2: S08 u0+1 b0-2, R u1+1 b4-6"}
            << QStringList{};
        // The trailing odd byte widens the bar to byte 5 but adds no event.
        QTest::newRow("an odd byte at the end")
            << g(u"①—") + "x" << QStringList{"b0-5 u0+2: S08 u0+2 b0-4"} << QStringList{};
    }

    void reads() {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, bars);
        QFETCH(QStringList, tempos);
        const ScoreReading r = notation::readScore(text);
        QCOMPARE(barsOf(r), bars);
        QCOMPARE(temposOf(r), tempos);
        QCOMPARE(inconsistency(r, text.size()), QString());
        QCOMPARE(differenceFromPlayback(text), QString());
    }

    // The pitch of a note is its token's; its sample is the one playback sounds.
    void pitches() {
        // Each sample's token followed by one dash must give exactly one bar with one two-unit
        // event, carrying the sample's pitch.
        for (int sample = 1; sample <= notation::kSampleCount; ++sample) {
            const ScoreReading r =
                notation::readScore(QByteArrayView(notation::tokenOf(sample)).toByteArray() + g(u"—"));
            QCOMPARE(r.bars.size(), std::size_t(1));
            QCOMPARE(r.bars[0].events.size(), std::size_t(1));
            const ReadEvent& e = r.bars[0].events[0];
            QCOMPARE(e.sample, sample);
            QCOMPARE(e.pitch, notation::pitchOf(sample));
            QCOMPARE(e.units, 2);
        }
    }

    // The event a byte falls in (what playback highlights, where a click lands), as "bar/event".
    void eventAt_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QList<int>>("bytes");
        QTest::addColumn<QStringList>("events");
        // ① 0-2, — 2-4, CR LF 4-6, — 6-8, "100" 8-11 with its CR LF 11-13, — 13-15, ② 15-17,
        // ⒒ 17-19, — 19-21: the tie after the bar line runs over the marker.
        const QByteArray text = g(u"①—\n—") + "100\r\n" + g(u"—②⒒—");
        // "-" marks a byte in no event: the CR LF at 4-5, the silent ⒒ at 17-18, the dash after it
        // at 21, and 99, past the end. Event 1/0 runs from 6 to 15 over the marker's bytes,
        // because the tie carries on through them.
        QTest::newRow("a score") << text << QList<int>{0,  1,  3,  4,  5,  6,  7,  9,  12, 13,
                                                       14, 15, 16, 17, 18, 19, 20, 21, 99}
                                 << QStringList{"0/0", "0/0", "0/0", "-",   "-",   "1/0", "1/0",
                                                "1/0", "1/0", "1/0", "1/0", "1/1", "1/1", "-",
                                                "-",   "1/2", "1/2", "-",   "-"};
        // With no bars at all, bytes before, at and after the start all find nothing.
        QTest::newRow("empty") << QByteArray() << QList<int>{-1, 0, 1} << QStringList{"-", "-", "-"};
        // The two bytes and two CR LF bar lines take bytes 0-6, so ① lies at 6-8 in bar 2 as that
        // bar's first event.
        QTest::newRow("text before the first event")
            << QByteArray("ab") + g(u"\n\n①") << QList<int>{0, 2, 4, 6, 7}
            << QStringList{"-", "-", "-", "2/0", "2/0"};
    }

    void eventAt() {
        QFETCH(QByteArray, text);
        QFETCH(QList<int>, bytes);
        QFETCH(QStringList, events);
        const ScoreReading r = notation::readScore(text);
        QStringList found;
        for (const int byte : bytes) {
            const auto at = notation::eventAt(r, byte);
            found << (at ? QStringLiteral("%1/%2").arg(at->bar).arg(at->event) : QStringLiteral("-"));
        }
        QCOMPARE(found, events);
    }

    // The reading against what PlaybackLoop does, on scores built of tokens, bar lines, digits
    // and stray bytes, and on random bytes.
    void agreesWithPlayback_data() {
        QTest::addColumn<int>("seed");
        // When true, the texts are raw random bytes; when false, they are built from score pieces.
        QTest::addColumn<bool>("bytes");
        QTest::newRow("pieces of scores 1") << 1 << false;
        QTest::newRow("pieces of scores 2") << 2 << false;
        QTest::newRow("random bytes") << 3 << true;
    }

    void agreesWithPlayback() {
        QFETCH(int, seed);
        QFETCH(bool, bytes);
        QRandomGenerator rng(static_cast<quint32>(seed));
        for (int i = 0; i < 400; ++i) {
            // The first 300 texts are under 24 bytes, so small failures show first; the last 100
            // run up to 399 bytes.
            const int size = static_cast<int>(rng.bounded(i < 300 ? 24 : 400));
            const QByteArray text = bytes ? randomBytes(rng, size) : randomScore(rng, size);
            const QString difference = differenceFromPlayback(text);
            if (!difference.isEmpty()) {
                // A failure prints the text in hex, so the exact input can be fed back into a row
                // of reads_data.
                QFAIL(qPrintable(text.toHex(' ') + ": " + difference));
            }
        }
    }

    // A megabyte of random bytes, and of score pieces, is read in one pass (the reading is linear:
    // a slow one would show as a test that takes minutes, not as a failure here).
    void readsAMegabyte() {
        // The fixed seed makes both megabyte texts the same on every run. units > 0 checks that
        // the reading found something playable in each.
        QRandomGenerator rng(7);
        for (const QByteArray& text : {randomBytes(rng, 1 << 20), randomScore(rng, 1 << 19)}) {
            const ScoreReading r = notation::readScore(text);
            QCOMPARE(inconsistency(r, text.size()), QString());
            QVERIFY(r.units > 0);
        }
    }
};

TONMIRO_TEST_CLASS(ScoreReadingTest)

#include "test_score_reading.moc"
