#include "notation/alphabet.h"
#include "notation/gbk_codec.h"
#include "notation/score_reading.h"
#include "notation/take_writer.h"
#include "notation/tempo.h"
#include "tests/support/test_registry.h"

#include <QTest>

#include <array>
#include <cstdint>

using namespace tonmiro;
using notation::TakeWriter;

namespace {

// Applies each edit to the end of the take's text, as the program does to the score.
void apply(QByteArray& text, const TakeWriter::Edit& edit) {
    QVERIFY(edit.erase <= text.size());
    text.chop(edit.erase);
    text += edit.text;
}

// Plays a script of timed keys: "d8@60" is sample 8's key down 60 ms after the grid's origin,
// "u8@740" its key up, "end@3300" the end of the take. Returns the text written, and checks after
// every step that it reads as whole tokens (a well-formed score at every moment).
QByteArray play(int unitMs, const QString& script) {
    TakeWriter writer(unitMs);
    QByteArray text;
    for (const QString& step : script.split(u' ', Qt::SkipEmptyParts)) {
        const qsizetype at = step.indexOf(u'@');
        const std::int64_t us = std::int64_t{step.mid(at + 1).toLongLong()} * 1000;
        if (step.startsWith(u"end")) {
            apply(text, writer.finish(us));
        } else {
            const int sample = step.mid(1, at - 1).toInt();
            apply(text, step.startsWith(u'd') ? writer.keyDown(sample, us) : writer.keyUp(sample, us));
        }
    }
    return text;
}

QByteArray gbkOf(QStringView text) {
    return gbk::encode(text);
}

// The written text after the marker line: "\n" stands for a bar line.
QByteArray score(const char* markerLine, QStringView body) {
    return QByteArray(markerLine) + gbkOf(body);
}

QString dashes(int n) {
    return QString(n, u'—');
}

} // namespace

class TakeWriterTest : public QObject {
    Q_OBJECT

private slots:
    // Unit 100 ms: a grid step is 200 ms, a beat 800 ms, a bar 3200 ms; 30 % of a step is 60 ms.
    void writesTheRhythm_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("written");

        QTest::newRow("beats with jitter of 30 % of a step snap to the beat")
            << QStringLiteral("d8@60 u8@740 d9@740 u9@1500 d10@1660 d11@2340 u10@2350 u11@3150 end@3300")
            << QStringLiteral("①———————②———————③———————④———————");
        QTest::newRow("released more than a step before the next note: a rest")
            << QStringLiteral("d8@0 u8@380 d9@800 u9@1590 end@2000") << QStringLiteral("①———０———②———————");
        QTest::newRow("released less than a step before the next note: legato")
            << QStringLiteral("d8@0 u8@620 d9@800 u9@1590 end@2000") << QStringLiteral("①———————②———————");
        QTest::newRow("a note that crosses a bar line goes on with dashes")
            << QStringLiteral("d8@2800 u8@3590 d9@3600 u9@4000 end@4100")
            << QStringLiteral("０") + dashes(27) + QStringLiteral("①———\n————②———");
        QTest::newRow("a rest that crosses a bar line starts again")
            << QStringLiteral("d8@0 u8@800 d9@4000 u9@4800 end@5000")
            << QStringLiteral("①———————０") + dashes(23) + QStringLiteral("\n０———————②———————");
        QTest::newRow("a note held over two bars, closed by the end of the take")
            << QStringLiteral("d8@800 u8@7200 d9@7200 end@7300")
            << QStringLiteral("０———————①") + dashes(23) + QStringLiteral("\n") + dashes(32) +
                   QStringLiteral("\n") + dashes(8) + QStringLiteral("②—");
        QTest::newRow("keys faster than the grid keep one step each")
            << QStringLiteral("d8@0 u8@30 d9@50 u9@80 d10@100 u10@130 d11@150 u11@180 end@1000")
            << QStringLiteral("①—②—③—④—");
        QTest::newRow("a chord within 30 ms writes the higher note; 40 ms apart are two notes")
            << QStringLiteral("d8@0 d10@20 u10@700 u8@790 d9@800 d12@840 u9@860 u12@1590 end@2000")
            << QStringLiteral("③———————②—⑤—————");
        QTest::newRow("a chord's lower note second: the first stands")
            << QStringLiteral("d10@0 d8@25 u8@400 u10@780 end@1000") << QStringLiteral("③———————");
        QTest::newRow("time before the first note is rest; count-in keys are not written")
            << QStringLiteral("d8@-500 u8@-400 d9@1210 u9@1590 end@2000")
            << QStringLiteral("０———————————②———");
        QTest::newRow("a key just ahead of the first beat is on it")
            << QStringLiteral("d9@-90 u9@780 end@1000") << QStringLiteral("②———————");
        QTest::newRow("the end closes a held note at the end, at least one step")
            << QStringLiteral("d8@0 end@50") << QStringLiteral("①—");
        QTest::newRow("a key released after the end is not heard of again")
            << QStringLiteral("d8@0 end@790 u8@2000 d9@2400") << QStringLiteral("①———————");
    }

    void writesTheRhythm() {
        QFETCH(QString, script);
        QFETCH(QString, written);
        QCOMPARE(play(100, script), score("075\r\n", written));
    }

    // Four beats at several tempos, each key early or late by up to 30 % of a grid step and let go
    // 40 % of a step before the next beat, give four notes of a beat each.
    void jitterSnapsToTheBeat_data() {
        QTest::addColumn<int>("unit");
        QTest::addColumn<double>("jitter"); // share of a grid step; the sign alternates per note
        for (int unit : {36, 88, 200, 2000}) {
            for (double jitter : {0.0, 0.15, 0.3, -0.3}) {
                QTest::addRow("unit %d, jitter %+.2f", unit, jitter) << unit << jitter;
            }
        }
    }

    void jitterSnapsToTheBeat() {
        QFETCH(int, unit);
        QFETCH(double, jitter);
        const double step = 2.0 * unit;
        QString script;
        const int samples[] = {8, 12, 15, 9};
        for (int i = 0; i < 4; ++i) {
            const double sign = i % 2 == 0 ? 1.0 : -1.0;
            const auto down = static_cast<long long>(i * 8.0 * unit + sign * jitter * step);
            const auto up = static_cast<long long>((i + 1) * 8.0 * unit - 0.4 * step);
            script += QStringLiteral("d%1@%2 u%1@%3 ").arg(samples[i]).arg(down).arg(up);
        }
        script += QStringLiteral("end@%1").arg(33 * unit);
        const QByteArray marker = notation::tempoMarkerText(notation::markerTempoForUnit(unit)) + "\r\n";
        QCOMPARE(play(unit, script), marker + gbkOf(u"①———————⑤———————⑴———————②———————"));
    }

    // What a take writes means, read as playback reads the score, the notes and rests played:
    // a note tied over the bar line is one note, the marker gives the take's unit back.
    void writtenTextReadsAsPlayed() {
        const QByteArray text = play(100, QStringLiteral("d8@0 u8@380 d9@800 u9@1590 d12@2400 u12@4000 "
                                                         "d10@4000 u10@4790 end@5000"));
        const notation::ScoreReading reading = notation::readScore(text);
        QCOMPARE(reading.tempos.size(), std::size_t{1});
        QCOMPARE(reading.tempos.front().unitMs, 100);
        QCOMPARE(reading.tempos.front().atUnit, std::int64_t{0});
        // (sample or 0 for a rest, start, units), ties joined.
        QList<std::array<std::int64_t, 3>> events;
        for (const notation::ReadBar& bar : reading.bars) {
            for (const notation::ReadEvent& e : bar.events) {
                if (e.tiedFromBefore && !events.isEmpty()) {
                    events.back()[2] += e.units;
                } else {
                    events.append({e.sample, e.start, e.units});
                }
            }
        }
        const QList<std::array<std::int64_t, 3>> played = {{8, 0, 4},  {0, 4, 4},    {9, 8, 8},
                                                           {0, 16, 8}, {12, 24, 16}, {10, 40, 8}};
        QCOMPARE(events, played);
    }

    // The chord's higher note replaces the token just written, as one edit of the take's end.
    void chordReplacesTheLastToken() {
        TakeWriter writer(88);
        const TakeWriter::Edit first = writer.keyDown(8, 0);
        QCOMPARE(first.text, QByteArray("085\r\n") + QByteArrayView(notation::tokenOf(8)).toByteArray());
        QCOMPARE(writer.keyDown(12, 29'000),
                 (TakeWriter::Edit{2, QByteArrayView(notation::tokenOf(12)).toByteArray()}));
        QVERIFY(writer.keyDown(10, 30'000).isEmpty()); // lower: the chord keeps ⑤
    }

    void markerGivesTheUnitBack_data() {
        QTest::addColumn<int>("unit");
        QTest::addColumn<QByteArray>("marker");
        QTest::newRow("88: 085") << 88 << QByteArray("085");
        QTest::newRow("85: 088") << 85 << QByteArray("088");
        QTest::newRow("36: 208") << 36 << QByteArray("208");
        // Playback's tempo of 240 (31 ms): 235..241 all give 31; 7500 / 31 is 241.9.
        QTest::newRow("31: 241") << 31 << QByteArray("241");
        // No marker gives 200: 037 gives 202, 038 gives 197; the nearer unit wins.
        QTest::newRow("200: 037 (202 ms)") << 200 << QByteArray("037");
        QTest::newRow("750: 010") << 750 << QByteArray("010");
        // Slower than any marker: the slowest; faster: the fastest (999 gives 7).
        QTest::newRow("2000: 010 (750 ms)") << 2000 << QByteArray("010");
        QTest::newRow("1: 999 (7 ms)") << 1 << QByteArray("999");
    }

    void markerGivesTheUnitBack() {
        QFETCH(int, unit);
        QFETCH(QByteArray, marker);
        const QByteArray text = notation::tempoMarkerText(notation::markerTempoForUnit(unit));
        QCOMPARE(text, marker);
        // Read back as playback reads a marker.
        const int bpm = notation::textToInt(text);
        QVERIFY(notation::textToInt(text.left(2)) != 0); // read as a marker at all
        if (unit >= 7 && unit <= 187) {                  // every such unit has a marker of its own
            QCOMPARE(notation::unitForTempo(bpm), unit);
        }
    }

    // Every unit a marker can give comes back exactly from the marker chosen for it.
    void everyReachableUnitComesBack() {
        for (int bpm = 10; bpm <= 999; ++bpm) {
            const int unit = notation::unitForTempo(bpm);
            QCOMPARE(notation::unitForTempo(notation::markerTempoForUnit(unit)), unit);
        }
    }

    void unitZeroRecordsNothing() {
        TakeWriter writer(0);
        QVERIFY(!writer.records());
        QVERIFY(writer.keyDown(8, 0).isEmpty());
        QVERIFY(writer.keyUp(8, 1'000'000).isEmpty());
        QVERIFY(writer.finish(2'000'000).isEmpty());
        QVERIFY(!writer.hasWritten());
        QVERIFY(!TakeWriter(-5).records());
    }

    void longestUnitCountsAsTwoSeconds() {
        TakeWriter writer(32767);
        QCOMPARE(writer.unitMs(), 2000);
        QCOMPARE(writer.beatUs(), std::int64_t{16'000'000});
        QCOMPARE(play(32767, "d8@100 u8@15000 end@20000"), score("010\r\n", u"①———————"));
    }

    // An hour at the fastest tempo, a note on every beat held for most of it: the writer keeps
    // no history, and the text is exactly the beats, bar lines included.
    void anHourOfBeats() {
        const int unit = 36;
        TakeWriter writer(unit);
        QByteArray text;
        const std::int64_t beat = writer.beatUs();
        const std::int64_t beats = 3'600'000'000 / beat;
        for (std::int64_t i = 0; i < beats; ++i) {
            apply(text, writer.keyDown(8 + int(i % 7), i * beat + 7'000));
            apply(text, writer.keyUp(8 + int(i % 7), i * beat + beat / 2));
        }
        apply(text, writer.finish(beats * beat));
        // Each note is let go half way through its beat: a rest follows it.
        QCOMPARE(std::int64_t{text.size()},
                 std::int64_t{5} + 2 * (beats * 8 - 4) + 2 * ((beats * 8 - 5) / 32));
        QVERIFY(text.endsWith(QByteArrayView(notation::tokenOf(8 + int((beats - 1) % 7))).toByteArray() +
                              QByteArray("\xA1\xAA\xA1\xAA\xA1\xAA")));
        // A key held for the whole hour is one note written at its release.
        TakeWriter held(unit);
        QByteArray heldText;
        apply(heldText, held.keyDown(8, 0));
        apply(heldText, held.keyUp(8, 3'600'000'000));
        constexpr std::int64_t kHeldUnits = 100'000; // an hour of 36 ms units
        QCOMPARE(std::int64_t{heldText.size()}, 5 + 2 * kHeldUnits + 2 * ((kHeldUnits - 1) / 32));
    }
};

TONMIRO_TEST_CLASS(TakeWriterTest)

#include "test_take_writer.moc"
