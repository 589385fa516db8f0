// The engraver's symbols: the values a length is written as, the music read back from the glyphs
// of small readings, the header and tempo marks.

#include "engrave/engraver.h"
#include "engrave/note_values.h"
#include "tests/engrave/sheet_reader.h"
#include "tests/support/test_registry.h"

#include <QTest>

using namespace tonmiro::engrave;
using namespace tonmiro::engrave::tests;
using tonmiro::notation::ReadTempo;
using tonmiro::notation::ScoreReading;

// Registers ScoreReading with Qt's meta-type system so that addColumn<ScoreReading> and QFETCH can
// carry a whole reading as a data-driven test column.
Q_DECLARE_METATYPE(ScoreReading)

class EngraverTest : public QObject {
    Q_OBJECT
private slots:
    // Every length from every place in the beat is written as values a jianpu reader knows:
    // they add up, underlined values stay inside their beat, dashes start on a beat, and only
    // a dotted quarter standing alone on its beat runs into the next one.
    void writtenValuesAreLegal_data();
    void writtenValuesAreLegal();
    // Small readings and the music read back from the glyphs' places.
    void symbols_data();
    void symbols();
    // The same lengths from every beat offset, engraved: one digit per value, tied in a row,
    // each with its underlines under it and its dashes after it.
    void everyLengthEngraved();
    void header_data();
    void header();
    void laterTempoMarkStandsAboveItsNote();
};

// One row for each start position inside a beat, from 0 to kBeatUnits - 1, once for a note and
// once for a rest, so the lengths tried in the test meet every beat phase.
void EngraverTest::writtenValuesAreLegal_data() {
    QTest::addColumn<int>("offset");
    QTest::addColumn<bool>("rest");
    for (int offset = 0; offset < kBeatUnits; ++offset) {
        for (const bool rest : {false, true}) {
            QTest::addRow("%s from %d", rest ? "rest" : "note", offset) << offset << rest;
        }
    }
}

void EngraverTest::writtenValuesAreLegal() {
    QFETCH(int, offset);
    QFETCH(bool, rest);
    // Lengths from 1 to 40 units reach across several beats: a quarter is 8 units, so 40 units are
    // five beats.
    for (int units = 1; units <= 40; ++units) {
        const std::vector<WrittenValue> values = writtenValues(offset, units, rest);
        // `at` is the absolute position counted from the beat grid, so the beat checks see the
        // offset; `sum` counts only the written length.
        std::int64_t at = offset;
        std::int64_t sum = 0;
        for (std::size_t i = 0; i < values.size(); ++i) {
            const WrittenValue& v = values[i];
            const QByteArray where =
                QByteArray::number(units) + " units, value " + QByteArray::number(int(i));
            // The undotted length that a value's underline count implies: no line is 8 units, one
            // is 4, two are 2, and three or more are 1. A dotted one-line value is therefore 4 * 3
            // / 2 = 6.
            const std::int64_t plain = v.lines == 0 ? 8 : v.lines == 1 ? 4 : v.lines == 2 ? 2 : 1;
            if (v.dashes > 0) {
                // A value with dashes must start on a beat and carry neither an underline nor a
                // dot.
                QVERIFY2(at % kBeatUnits == 0 && v.lines == 0 && !v.dotted, where);
                QVERIFY2(!rest, "a rest with dashes: " + where);
                // n dashes hold n + 1 beats. The "half" row (16 units, read as "5 -") has one dash
                // and two beats.
                QCOMPARE(v.units, (v.dashes + 1) * kBeatUnits);
            } else {
                QCOMPARE(v.units, v.dotted ? plain * 3 / 2 : plain);
            }
            QVERIFY2(v.lines <= 3, where);
            // The value's first and last unit are compared, so one that ends exactly on a beat
            // line doesn't count as crossing. With 8-unit beats, 4 units from 4 cover units 4 to
            // 7, all in beat 0.
            const bool crosses = at / kBeatUnits != (at + v.units - 1) / kBeatUnits;
            if (crosses && v.dashes == 0) {
                // The only value without dashes that may run past a beat is a 12-unit dotted
                // quarter. It must start on a beat and must be a note.
                QVERIFY2(v.units == 12 && at % kBeatUnits == 0 && !rest, "crosses a beat: " + where);
            }
            if (rest) {
                // A rest never exceeds one beat, which is why the three-beat rest row expects "0 0
                // 0" rather than dashes.
                QVERIFY2(v.units <= kBeatUnits, where);
            }
            at += v.units;
            sum += v.units;
        }
        // Whatever the split, the values together must give back exactly the requested length.
        QCOMPARE(sum, std::int64_t{units});
    }
}

void EngraverTest::symbols_data() {
    QTest::addColumn<ScoreReading>("reading");
    QTest::addColumn<QString>("music");
    QTest::addColumn<int>("eighthLines"); // underline glyphs of level 1
    QTest::addColumn<int>("sixteenthLines");

    // A single bar holding one 8-unit quarter; readBack gives one system string that ends with the
    // final bar line.
    QTest::newRow("quarter") << reading({{{"5", 8}}}) << "5 |]" << 0 << 0;
    QTest::newRow("two eighths, one line") << reading({{{"5", 4}, {"6", 4}}}) << "5_ 6_ |]" << 1 << 0;
    QTest::newRow("four sixteenths") << reading({{{"1", 2}, {"2", 2}, {"3", 2}, {"4", 2}}})
                                     << "1__ 2__ 3__ 4__ |]" << 1 << 1;
    QTest::newRow("dotted eighth and sixteenth") << reading({{{"5", 6}, {"6", 2}}}) << "5_. 6__ |]" << 1 << 1;
    QTest::newRow("sixteenth and dotted eighth") << reading({{{"5", 2}, {"6", 6}}}) << "5__ 6_. |]" << 1 << 1;
    QTest::newRow("eighth and two sixteenths: second line under the sixteenths only")
        << reading({{{"5", 4}, {"6", 2}, {"7", 2}}}) << "5_ 6__ 7__ |]" << 1 << 1;
    QTest::newRow("lines never join across beats")
        << reading({{{"5", 4}, {"6", 4}, {"7", 4}, {"1", 4}}}) << "5_ 6_ 7_ 1_ |]" << 2 << 0;
    // 1 + 1 + 6 units fill one beat: two three-line values, then a dotted one-line value (4 * 3 /
    // 2).
    QTest::newRow("32nds") << reading({{{"5", 1}, {"6", 1}, {"5", 6}}}) << "5___ 6___ 5_. |]" << 1 << 1;
    QTest::newRow("half") << reading({{{"5", 16}}}) << "5 - |]" << 0 << 0;
    QTest::newRow("dotted half") << reading({{{"5", 24}}}) << "5 - - |]" << 0 << 0;
    QTest::newRow("whole") << reading({{{"5", 32}}}) << "5 - - - |]" << 0 << 0;
    QTest::newRow("six beats") << reading({{{"5", 48}}}) << "5 - - - - - |]" << 0 << 0;
    QTest::newRow("dotted quarter and eighth") << reading({{{"5", 12}, {"6", 4}}}) << "5. 6_ |]" << 1 << 0;
    QTest::newRow("eighth and dotted quarter: tied at the beat")
        << reading({{{"5", 4}, {"6", 12}}}) << "5_ 6_ ~6 |]" << 1 << 0;
    // Five units from the beat can't be one value, so they become a 4-unit eighth tied to a 1-unit
    // 32nd. The remaining 3 units are a dotted sixteenth (2 * 3 / 2).
    QTest::newRow("five units: eighth tied to a 32nd")
        << reading({{{"5", 5}, {"6", 3}}}) << "5_ ~5___ 6__. |]" << 1 << 1;
    // 20 units become 16, a quarter with one dash, plus a 4-unit eighth tied to it after the
    // second beat.
    QTest::newRow("two and a half beats") << reading({{{"5", 20}}}) << "5 - ~5_ |]" << 1 << 0;
    // Ten units from the beat are a plain quarter (8) tied to a sixteenth (2). The 6-unit dotted
    // eighth then closes the second beat.
    QTest::newRow("ten units") << reading({{{"5", 10}, {"6", 6}}}) << "5 ~5__ 6_. |]" << 1 << 1;
    // The 8-unit note starts at unit 4 and would cross the beat at 8, so it is split 4 + 4 with a
    // tie. The two beats each get their own underline, giving 2 level-1 lines.
    QTest::newRow("syncope: a beat from the half beat")
        << reading({{{"5", 4}, {"6", 8}, {"7", 4}}}) << "5_ 6_ ~6_ 7_ |]" << 2 << 0;
    // The 6-unit note from unit 4 is split 4 + 2 at the beat. The next 6-unit note starts at unit
    // 10 and ends at 15, so it stays a dotted eighth inside the second beat.
    QTest::newRow("dotted eighth off the beat never spills")
        << reading({{{"5", 4}, {"6", 6}, {"7", 6}}}) << "5_ 6_ ~6__ 7_. |]" << 2 << 1;
    QTest::newRow("rest of three beats: one 0 a beat") << reading({{{"0", 24}}}) << "0 0 0 |]" << 0 << 0;
    // The 12-unit rest can't be a dotted quarter, because rests don't cross beats, so it becomes a
    // beat 0 plus an eighth 0.
    QTest::newRow("rest of a beat and a half") << reading({{{"0", 12}, {"5", 4}}}) << "0 0_ 5_ |]" << 1 << 0;
    QTest::newRow("rests are underlined like notes")
        << reading({{{"0", 4}, {"5", 4}}}) << "0_ 5_ |]" << 1 << 0;
    QTest::newRow("tie at the bar line")
        << reading({{{"5", 8}, {"6", 8}}, {{"~6", 8}, {"7", 8}}}) << "5 6 | ~6 7 |]" << 0 << 0;
    QTest::newRow("long note over the bar line, restated and tied")
        << reading({{{"5", 8}, {"6", 8}}, {{"~6", 16}}}) << "5 6 | ~6 - |]" << 0 << 0;
    // A continued rest ("~0") is written as a plain 0 with no tie.
    QTest::newRow("a rest goes on over the bar line untied")
        << reading({{{"5", 8}, {"0", 8}}, {{"~0", 8}, {"1", 8}}}) << "5 0 | 0 1 |]" << 0 << 0;
    QTest::newRow("five registers") << reading({{{"1,,", 8}, {"1,", 8}, {"1", 8}, {"1'", 8}, {"1''", 8}}})
                                    << "1,, 1, 1 1' 1'' |]" << 0 << 0;
    QTest::newRow("low dots below the underlines")
        << reading({{{"5,", 2}, {"6,,", 2}, {"5,", 4}, {"3'", 4}, {"4''", 4}}})
        << "5__, 6__,, 5_, 3_' 4_'' |]" << 2 << 1;
    // Bars of 32 units make 4/4. The 16-unit note starting at unit 8 runs over the bar's middle at
    // unit 16, so it is written 8 + 8 and tied.
    QTest::newRow("4/4: a half note over the middle is split there")
        << reading({{{"1", 8}, {"2", 16}, {"3", 8}}, {{"5", 32}}}) << "1 2 ~2 3 | 5 - - - |]" << 0 << 0;
    // A 24-unit note from the bar's start is written as a half note (16) up to the middle, then
    // tied to a quarter.
    QTest::newRow("4/4: three beats from the first fill the first half and go on")
        << reading({{{"1", 24}, {"3", 8}}, {{"5", 32}}}) << "1 - ~1 3 | 5 - - - |]" << 0 << 0;
    // Bars of 24 units make 3/4, where there is no middle to split at, so the 16-unit note from
    // unit 8 stays "2 -".
    QTest::newRow("3/4: a half note on the second beat stays whole")
        << reading({{{"1", 8}, {"2", 16}}, {{"5", 24}}}) << "1 2 - | 5 - - |]" << 0 << 0;
    // Bars with no events produce no symbols and no bar lines of their own.
    QTest::newRow("empty bars take no place")
        << reading({{}, {{"5", 8}}, {}, {{"6", 8}}}) << "5 | 6 |]" << 0 << 0;
}

void EngraverTest::symbols() {
    QFETCH(ScoreReading, reading);
    QFETCH(QString, music);
    QFETCH(int, eighthLines);
    QFETCH(int, sixteenthLines);
    // Engraved under the default test header (title 歌, tempo 88) from the shared reader helpers.
    const Sheet sheet = engrave(reading);
    QCOMPARE(readBack(sheet), QStringList{music});
    // Level 1 counts eighth underlines and level 2 counts sixteenth underlines, on every page.
    QCOMPARE(underlineCount(sheet, 1), eighthLines);
    QCOMPARE(underlineCount(sheet, 2), sixteenthLines);

    // Low dots stand below every underline of their digit, high dots above the digit.
    for (const Glyph& dot : sheet.pages.front().glyphs) {
        // Only octave dots are checked. A negative code is treated as a low dot and a positive
        // code as a high dot, matching the comparisons below.
        if (dot.kind != Glyph::Kind::OctaveDot) {
            continue;
        }
        for (const Glyph& g : sheet.pages.front().glyphs) {
            // Two glyphs are related when their horizontal ranges overlap, edges touching
            // included.
            const bool under = g.x <= dot.x + dot.w && g.x + g.w >= dot.x;
            if (!under) {
                continue;
            }
            // A low dot's top edge must be at or past the far edge (y + h) of every underline
            // above it, so it is never drawn between the lines.
            if (g.kind == Glyph::Kind::Underline && dot.code < 0) {
                QVERIFY(dot.y >= g.y + g.h);
            } else if (g.kind == Glyph::Kind::Digit && dot.code > 0) {
                // A high dot must end before the digit's top.
                QVERIFY(dot.y + dot.h <= g.y);
            } else if (g.kind == Glyph::Kind::Digit && dot.code < 0) {
                QVERIFY(dot.y >= g.y + g.h);
            }
        }
    }
}

void EngraverTest::everyLengthEngraved() {
    for (int offset = 0; offset < kBeatUnits; ++offset) {
        for (int units = 1; units <= 40; ++units) {
            // A rest fills the beat up to the note; the note is the second event.
            const QByteArray name = QByteArray::number(units) + " from " + QByteArray::number(offset);
            // Two bars of a 32nd after it: no pickup and no time signature, so no 4/4 middle to
            // split at.
            const ScoreReading r = offset == 0
                                       ? reading({{{"5", units}}, {{"1", 1}}, {{"1", 1}}})
                                       : reading({{{"0", offset}, {"5", units}}, {{"1", 1}}, {{"1", 1}}});
            const Sheet sheet = engrave(r);
            // The expected split of the note. Rest is false because the note is the event being
            // checked.
            const std::vector<WrittenValue> values = writtenValues(offset, units, false);
            std::vector<const Glyph*> digits;
            int dashes = 0;
            int ties = 0;
            for (const Glyph& g : sheet.pages.front().glyphs) {
                // Only glyphs of the note are gathered. It is event 0 when nothing precedes it;
                // otherwise the filling rest is event 0 and the note is event 1.
                if (g.event != (offset == 0 ? 0 : 1)) {
                    continue;
                }
                if (g.kind == Glyph::Kind::Digit) {
                    digits.push_back(&g);
                } else if (g.kind == Glyph::Kind::Dash) {
                    ++dashes;
                }
            }
            // Ties are counted over the whole page. The rest and the two single 32nd bars carry
            // none, so n written values must give exactly n - 1 ties.
            for (const Glyph& g : sheet.pages.front().glyphs) {
                ties += g.kind == Glyph::Kind::Tie ? 1 : 0;
            }
            QVERIFY2(digits.size() == values.size(), name);
            QVERIFY2(ties == int(values.size()) - 1, name);
            std::int64_t expectedDashes = 0;
            for (const WrittenValue& v : values) {
                expectedDashes += v.dashes;
            }
            QVERIFY2(dashes == expectedDashes, name);
            // The read-back digits of the note carry the values' lines and dots in order.
            const QStringList music = readBack(sheet).join(QLatin1Char(' ')).split(QLatin1Char(' '));
            QStringList noteDigits;
            for (const QString& s : music) {
                // Only symbols with digit 5 belong to the note; the filling rest is "0" and the
                // trailing notes are "1".
                if (s.contains(QLatin1Char('5'))) {
                    noteDigits.append(s);
                }
            }
            QVERIFY2(noteDigits.size() == qsizetype(values.size()), name);
            for (std::size_t i = 0; i < values.size(); ++i) {
                // Each piece after the first has the tie ending at it. With values of 0 lines and
                // then 1 line, the expected symbols are "5" and then "~5_"; lines come before the
                // dot.
                QString expected = i > 0 ? QStringLiteral("~5") : QStringLiteral("5");
                expected += QString(values[i].lines, QLatin1Char('_'));
                if (values[i].dotted) {
                    expected += QLatin1Char('.');
                }
                QVERIFY2(noteDigits[qsizetype(i)] == expected,
                         name + ": " + noteDigits[qsizetype(i)].toUtf8());
            }
        }
    }
}

void EngraverTest::header_data() {
    QTest::addColumn<ScoreReading>("reading");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("expected"); // title, key, time signature, tempo as written

    QTest::newRow("4/4 at the slider's tempo") << reading({{{"5", 32}}, {{"5", 16}, {"6", 16}}}) << "歌"
                                               << QStringList{"歌", "1=B", "4/4", "\u2669=85"};
    // The 8-unit first bar is a pickup and the 16-unit last bar is short; neither counts, and the
    // 24-unit bars between them give 3/4.
    QTest::newRow("a pickup and a short last bar: 3/4")
        << reading({{{"5", 8}}, {{"1", 24}}, {{"2", 24}}, {{"3", 16}}}) << "歌"
        << QStringList{"歌", "1=B", "3/4", "\u2669=85"};
    QTest::newRow("bars of different lengths: no time signature")
        << reading({{{"5", 32}}, {{"5", 24}}, {{"5", 32}}}) << "歌"
        << QStringList{"歌", "1=B", "", "\u2669=85"};
    QTest::newRow("bars of a beat and a half: no time signature")
        << reading({{{"5", 12}}, {{"5", 12}}}) << "歌" << QStringList{"歌", "1=B", "", "\u2669=85"};
    // The first ReadTempo field is the unit and the second is the tempo. A marker at unit 0 before
    // the first note replaces the start tempo, and an empty title is written as 未命名.
    QTest::newRow("a marker before the first note sets the start")
        << reading({{}, {{"5", 32}}}, {ReadTempo{0, 120, 62, 0}}) << ""
        << QStringList{"未命名", "1=B", "4/4", "\u2669=120"};
    // A negative tempo value leaves the tempo text empty.
    QTest::newRow("a negative marker writes no tempo")
        << reading({{{"5", 32}}}, {ReadTempo{0, -12, 0, 0}}) << "歌" << QStringList{"歌", "1=B", "4/4", ""};
}

void EngraverTest::header() {
    QFETCH(ScoreReading, reading);
    QFETCH(QString, title);
    QFETCH(QStringList, expected);
    const Sheet sheet = engrave(reading, SheetHeader{title, 88});
    QCOMPARE(texts(sheet, 0, TextItem::Role::Title), QStringList{expected[0]});
    QCOMPARE(texts(sheet, 0, TextItem::Role::Key), QStringList{expected[1]});
    // The time signature and tempo texts are joined, so when nothing is written the comparison is
    // against an empty string rather than needing an empty list.
    QCOMPARE(texts(sheet, 0, TextItem::Role::TimeSignature).join(QString()), expected[2]);
    QCOMPARE(texts(sheet, 0, TextItem::Role::Tempo).join(QString()), expected[3]);
}

void EngraverTest::laterTempoMarkStandsAboveItsNote() {
    // 100 at the start, 60 from the third note (unit 16), two markers at unit 24: the last holds.
    const ScoreReading r = reading({{{"1", 8}, {"2", 8}, {"3", 8}, {"4", 8}}},
                                   {ReadTempo{0, 100, 75, 0}, ReadTempo{16, 60, 125, 40},
                                    ReadTempo{24, 90, 83, 60}, ReadTempo{24, 72, 104, 70}});
    const Sheet sheet = engrave(r);
    // The mark of 90 at unit 24 is replaced by the 72 at the same unit, so only three marks
    // remain.
    QCOMPARE(texts(sheet, 0, TextItem::Role::Tempo), (QStringList{"\u2669=100", "\u2669=60", "\u2669=72"}));
    const Page& page = sheet.pages.front();
    for (const TextItem& t : page.texts) {
        if (t.role != TextItem::Role::Tempo || t.text == QStringLiteral("\u2669=100")) {
            continue;
        }
        // Unit 16 is the third note (event 2) and unit 24 is the fourth (event 3), since each note
        // is 8 units.
        const int event = t.text == QStringLiteral("\u2669=60") ? 2 : 3;
        const auto digit = std::find_if(page.glyphs.begin(), page.glyphs.end(), [event](const Glyph& g) {
            return g.kind == Glyph::Kind::Digit && g.event == event;
        });
        QVERIFY(digit != page.glyphs.end());
        // A later mark must be horizontally aligned with its note's digit, and its baseline must
        // be more than 10 above the digit's top.
        QVERIFY(std::abs(t.x - double(digit->x)) < 0.01);
        QVERIFY(t.baseline < digit->y - 10);
    }
}

TONMIRO_TEST_CLASS(EngraverTest)

#include "test_engraver.moc"
