#include "engrave/engraver.h"
#include "engrave/note_values.h"
#include "tests/engrave/sheet_reader.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>

#include <map>

using namespace tonmiro::engrave;
using namespace tonmiro::engrave::tests;
using tonmiro::notation::ReadTempo;
using tonmiro::notation::ScoreReading;

Q_DECLARE_METATYPE(ScoreReading)

namespace {

constexpr qsizetype kMiB = qsizetype{1024} * 1024;

const SheetHeader kHeader{QStringLiteral("歌"), 88};

Sheet engrave(const ScoreReading& r, const SheetHeader& header = kHeader) {
    return engraveScore(r, header);
}

// The right end of the rightmost bar line of each system of page 0, by the systems' order.
std::vector<double> systemEnds(const Sheet& sheet) {
    std::map<double, double> ends; // baseline (rounded) -> right end
    for (const Glyph& g : sheet.pages.front().glyphs) {
        if (g.kind == Glyph::Kind::BarLine || g.kind == Glyph::Kind::ThickBar) {
            double& end = ends[std::round(g.y)];
            end = std::max(end, double(g.x + g.w));
        }
    }
    std::vector<double> out;
    out.reserve(ends.size());
    for (const auto& [y, end] : ends) {
        out.push_back(end);
    }
    return out;
}

} // namespace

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
    void barNumbersAtSystemStartsSkipThePickup();
    void systemsAreFilledToTheWidth();
    void tieAcrossASystemBreakIsSplit();
    void aBarLongerThanASystemBreaksAtBeats();
    void pagesAreNumberedAndKeepTheirMargins();
    void eventsKnowTheirBytesAndPlaces();
    void randomReadingsEngrave();
    // Whatever the bytes, the sheet shows what playback plays, and comes back promptly: 1 MB of
    // random bytes, and 1 MB runs of one token without a line break.
    void anyBytesEngrave_data();
    void anyBytesEngrave();
    // Text that is not music is engraved as playback takes it: an out-of-step byte shifts the
    // tokens after it, a silent pitch leaves its dashes as a rest, a marker passes over the token
    // after it.
    void textThatIsNotMusic_data();
    void textThatIsNotMusic();
};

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
    for (int units = 1; units <= 40; ++units) {
        const std::vector<WrittenValue> values = writtenValues(offset, units, rest);
        std::int64_t at = offset;
        std::int64_t sum = 0;
        for (std::size_t i = 0; i < values.size(); ++i) {
            const WrittenValue& v = values[i];
            const QByteArray where =
                QByteArray::number(units) + " units, value " + QByteArray::number(int(i));
            const std::int64_t plain = v.lines == 0 ? 8 : v.lines == 1 ? 4 : v.lines == 2 ? 2 : 1;
            if (v.dashes > 0) {
                QVERIFY2(at % kBeatUnits == 0 && v.lines == 0 && !v.dotted, where);
                QVERIFY2(!rest, "a rest with dashes: " + where);
                QCOMPARE(v.units, (v.dashes + 1) * kBeatUnits);
            } else {
                QCOMPARE(v.units, v.dotted ? plain * 3 / 2 : plain);
            }
            QVERIFY2(v.lines <= 3, where);
            const bool crosses = at / kBeatUnits != (at + v.units - 1) / kBeatUnits;
            if (crosses && v.dashes == 0) {
                QVERIFY2(v.units == 12 && at % kBeatUnits == 0 && !rest, "crosses a beat: " + where);
            }
            if (rest) {
                QVERIFY2(v.units <= kBeatUnits, where);
            }
            at += v.units;
            sum += v.units;
        }
        QCOMPARE(sum, std::int64_t{units});
    }
}

void EngraverTest::symbols_data() {
    QTest::addColumn<ScoreReading>("reading");
    QTest::addColumn<QString>("music");
    QTest::addColumn<int>("eighthLines"); // underline glyphs of level 1
    QTest::addColumn<int>("sixteenthLines");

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
    QTest::newRow("32nds") << reading({{{"5", 1}, {"6", 1}, {"5", 6}}}) << "5___ 6___ 5_. |]" << 1 << 1;
    QTest::newRow("half") << reading({{{"5", 16}}}) << "5 - |]" << 0 << 0;
    QTest::newRow("dotted half") << reading({{{"5", 24}}}) << "5 - - |]" << 0 << 0;
    QTest::newRow("whole") << reading({{{"5", 32}}}) << "5 - - - |]" << 0 << 0;
    QTest::newRow("six beats") << reading({{{"5", 48}}}) << "5 - - - - - |]" << 0 << 0;
    QTest::newRow("dotted quarter and eighth") << reading({{{"5", 12}, {"6", 4}}}) << "5. 6_ |]" << 1 << 0;
    QTest::newRow("eighth and dotted quarter: tied at the beat")
        << reading({{{"5", 4}, {"6", 12}}}) << "5_ 6_ ~6 |]" << 1 << 0;
    QTest::newRow("five units: eighth tied to a 32nd")
        << reading({{{"5", 5}, {"6", 3}}}) << "5_ ~5___ 6__. |]" << 1 << 1;
    QTest::newRow("two and a half beats") << reading({{{"5", 20}}}) << "5 - ~5_ |]" << 1 << 0;
    QTest::newRow("ten units") << reading({{{"5", 10}, {"6", 6}}}) << "5 ~5__ 6_. |]" << 1 << 1;
    QTest::newRow("syncope: a beat from the half beat")
        << reading({{{"5", 4}, {"6", 8}, {"7", 4}}}) << "5_ 6_ ~6_ 7_ |]" << 2 << 0;
    QTest::newRow("dotted eighth off the beat never spills")
        << reading({{{"5", 4}, {"6", 6}, {"7", 6}}}) << "5_ 6_ ~6__ 7_. |]" << 2 << 1;
    QTest::newRow("rest of three beats: one 0 a beat") << reading({{{"0", 24}}}) << "0 0 0 |]" << 0 << 0;
    QTest::newRow("rest of a beat and a half") << reading({{{"0", 12}, {"5", 4}}}) << "0 0_ 5_ |]" << 1 << 0;
    QTest::newRow("rests are underlined like notes")
        << reading({{{"0", 4}, {"5", 4}}}) << "0_ 5_ |]" << 1 << 0;
    QTest::newRow("tie at the bar line")
        << reading({{{"5", 8}, {"6", 8}}, {{"~6", 8}, {"7", 8}}}) << "5 6 | ~6 7 |]" << 0 << 0;
    QTest::newRow("long note over the bar line, restated and tied")
        << reading({{{"5", 8}, {"6", 8}}, {{"~6", 16}}}) << "5 6 | ~6 - |]" << 0 << 0;
    QTest::newRow("a rest goes on over the bar line untied")
        << reading({{{"5", 8}, {"0", 8}}, {{"~0", 8}, {"1", 8}}}) << "5 0 | 0 1 |]" << 0 << 0;
    QTest::newRow("five registers") << reading({{{"1,,", 8}, {"1,", 8}, {"1", 8}, {"1'", 8}, {"1''", 8}}})
                                    << "1,, 1, 1 1' 1'' |]" << 0 << 0;
    QTest::newRow("low dots below the underlines")
        << reading({{{"5,", 2}, {"6,,", 2}, {"5,", 4}, {"3'", 4}, {"4''", 4}}})
        << "5__, 6__,, 5_, 3_' 4_'' |]" << 2 << 1;
    QTest::newRow("4/4: a half note over the middle is split there")
        << reading({{{"1", 8}, {"2", 16}, {"3", 8}}, {{"5", 32}}}) << "1 2 ~2 3 | 5 - - - |]" << 0 << 0;
    QTest::newRow("4/4: three beats from the first fill the first half and go on")
        << reading({{{"1", 24}, {"3", 8}}, {{"5", 32}}}) << "1 - ~1 3 | 5 - - - |]" << 0 << 0;
    QTest::newRow("3/4: a half note on the second beat stays whole")
        << reading({{{"1", 8}, {"2", 16}}, {{"5", 24}}}) << "1 2 - | 5 - - |]" << 0 << 0;
    QTest::newRow("empty bars take no place")
        << reading({{}, {{"5", 8}}, {}, {{"6", 8}}}) << "5 | 6 |]" << 0 << 0;
}

void EngraverTest::symbols() {
    QFETCH(ScoreReading, reading);
    QFETCH(QString, music);
    QFETCH(int, eighthLines);
    QFETCH(int, sixteenthLines);
    const Sheet sheet = engrave(reading);
    QCOMPARE(readBack(sheet), QStringList{music});
    QCOMPARE(underlineCount(sheet, 1), eighthLines);
    QCOMPARE(underlineCount(sheet, 2), sixteenthLines);

    // Low dots stand below every underline of their digit, high dots above the digit.
    for (const Glyph& dot : sheet.pages.front().glyphs) {
        if (dot.kind != Glyph::Kind::OctaveDot) {
            continue;
        }
        for (const Glyph& g : sheet.pages.front().glyphs) {
            const bool under = g.x <= dot.x + dot.w && g.x + g.w >= dot.x;
            if (!under) {
                continue;
            }
            if (g.kind == Glyph::Kind::Underline && dot.code < 0) {
                QVERIFY(dot.y >= g.y + g.h);
            } else if (g.kind == Glyph::Kind::Digit && dot.code > 0) {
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
            const std::vector<WrittenValue> values = writtenValues(offset, units, false);
            std::vector<const Glyph*> digits;
            int dashes = 0;
            int ties = 0;
            for (const Glyph& g : sheet.pages.front().glyphs) {
                if (g.event != (offset == 0 ? 0 : 1)) {
                    continue;
                }
                if (g.kind == Glyph::Kind::Digit) {
                    digits.push_back(&g);
                } else if (g.kind == Glyph::Kind::Dash) {
                    ++dashes;
                }
            }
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
                if (s.contains(QLatin1Char('5'))) {
                    noteDigits.append(s);
                }
            }
            QVERIFY2(noteDigits.size() == qsizetype(values.size()), name);
            for (std::size_t i = 0; i < values.size(); ++i) {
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
    QTest::newRow("a pickup and a short last bar: 3/4")
        << reading({{{"5", 8}}, {{"1", 24}}, {{"2", 24}}, {{"3", 16}}}) << "歌"
        << QStringList{"歌", "1=B", "3/4", "\u2669=85"};
    QTest::newRow("bars of different lengths: no time signature")
        << reading({{{"5", 32}}, {{"5", 24}}, {{"5", 32}}}) << "歌"
        << QStringList{"歌", "1=B", "", "\u2669=85"};
    QTest::newRow("bars of a beat and a half: no time signature")
        << reading({{{"5", 12}}, {{"5", 12}}}) << "歌" << QStringList{"歌", "1=B", "", "\u2669=85"};
    QTest::newRow("a marker before the first note sets the start")
        << reading({{}, {{"5", 32}}}, {ReadTempo{0, 120, 62, 0}}) << ""
        << QStringList{"未命名", "1=B", "4/4", "\u2669=120"};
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
    QCOMPARE(texts(sheet, 0, TextItem::Role::TimeSignature).join(QString()), expected[2]);
    QCOMPARE(texts(sheet, 0, TextItem::Role::Tempo).join(QString()), expected[3]);
}

void EngraverTest::laterTempoMarkStandsAboveItsNote() {
    // 100 at the start, 60 from the third note (unit 16), two markers at unit 24: the last holds.
    const ScoreReading r = reading({{{"1", 8}, {"2", 8}, {"3", 8}, {"4", 8}}},
                                   {ReadTempo{0, 100, 75, 0}, ReadTempo{16, 60, 125, 40},
                                    ReadTempo{24, 90, 83, 60}, ReadTempo{24, 72, 104, 70}});
    const Sheet sheet = engrave(r);
    QCOMPARE(texts(sheet, 0, TextItem::Role::Tempo), (QStringList{"\u2669=100", "\u2669=60", "\u2669=72"}));
    const Page& page = sheet.pages.front();
    for (const TextItem& t : page.texts) {
        if (t.role != TextItem::Role::Tempo || t.text == QStringLiteral("\u2669=100")) {
            continue;
        }
        const int event = t.text == QStringLiteral("\u2669=60") ? 2 : 3;
        const auto digit = std::find_if(page.glyphs.begin(), page.glyphs.end(), [event](const Glyph& g) {
            return g.kind == Glyph::Kind::Digit && g.event == event;
        });
        QVERIFY(digit != page.glyphs.end());
        QVERIFY(std::abs(t.x - double(digit->x)) < 0.01);
        QVERIFY(t.baseline < digit->y - 10);
    }
}

void EngraverTest::barNumbersAtSystemStartsSkipThePickup() {
    ScoreReading r = reading({{{"5", 8}}});
    for (int b = 0; b < 30; ++b) {
        ScoreReading more = reading({{{"1", 8}, {"2", 8}, {"3", 8}, {"4", 8}}});
        tonmiro::notation::ReadBar bar = more.bars.front();
        bar.start = r.units;
        for (auto& e : bar.events) {
            e.start += r.units;
        }
        r.units += bar.units;
        r.bars.push_back(bar);
    }
    const Sheet sheet = engrave(r);
    const QStringList systems = readBack(sheet);
    QVERIFY(systems.size() > 3);
    const QStringList numbers = texts(sheet, 0, TextItem::Role::BarNumber);
    // The first system starts with the pickup: no number; each later one with the bar after
    // the bars before it, the pickup not counted.
    QCOMPARE(numbers.size(), systems.size() - 1);
    int barsBefore = 0;
    for (qsizetype s = 0; s + 1 < systems.size(); ++s) {
        barsBefore += int(systems[s].count(QLatin1Char('|')));
        QCOMPARE(numbers[s], QString::number(barsBefore)); // bar lines before, less the pickup's, plus one
    }
}

void EngraverTest::systemsAreFilledToTheWidth() {
    ScoreReading r = reading({});
    r.bars.clear();
    for (int b = 0; b < 11; ++b) {
        ScoreReading one = reading({{{"1", 4}, {"2", 4}, {"3", 8}, {"5", 16}}});
        for (auto& e : one.bars.front().events) {
            e.start += r.units;
        }
        one.bars.front().start = r.units;
        r.units += 32;
        r.bars.push_back(one.bars.front());
    }
    const Sheet sheet = engrave(r);
    const std::vector<double> ends = systemEnds(sheet);
    QVERIFY(ends.size() >= 3);
    for (std::size_t s = 0; s + 1 < ends.size(); ++s) {
        QVERIFY2(std::abs(ends[s] - (kPageWidth - kMargin)) < 1.0, QByteArray::number(ends[s]));
    }
    // The last system holds fewer bars and keeps its natural spacing.
    QVERIFY(ends.back() < kPageWidth - kMargin - 50);
}

void EngraverTest::tieAcrossASystemBreakIsSplit() {
    // Four bars fill a system; the fourth ends with a note tied into the fifth (its first note,
    // over the middle of the bar, is split there).
    const ScoreReading r =
        reading({{{"1", 32}}, {{"2", 32}}, {{"3", 32}}, {{"4", 24}, {"6", 8}}, {{"~6", 8}, {"1", 24}}});
    const QStringList systems = readBack(engrave(r));
    QCOMPARE(systems.size(), 2);
    QVERIFY2(systems[0].endsWith(QLatin1String("4 - ~4 6 | ~>")), qPrintable(systems[0]));
    QCOMPARE(systems[1], QStringLiteral("<~6 1 ~1 - |]"));
}

void EngraverTest::aBarLongerThanASystemBreaksAtBeats() {
    // One line of text without a line break: 100 quarters in one bar.
    std::initializer_list<E> one = {{"1", 8}};
    ScoreReading r = reading({one});
    auto& bar = r.bars.front();
    for (int i = 1; i < 100; ++i) {
        auto e = bar.events.front();
        e.start = std::int64_t{8} * i;
        e.byte = 2 * e.start;
        e.byteEnd = e.byte + 16;
        bar.events.push_back(e);
    }
    bar.units = 800;
    r.units = 800;
    const QStringList systems = readBack(engrave(r));
    QVERIFY(systems.size() > 3);
    int digits = 0;
    for (qsizetype s = 0; s < systems.size(); ++s) {
        digits += int(systems[s].count(QLatin1Char('1')));
        if (s + 1 < systems.size()) {
            QVERIFY2(!systems[s].contains(QLatin1Char('|')), qPrintable(systems[s]));
        }
    }
    QCOMPARE(digits, 100);
    QVERIFY(systems.back().endsWith(QLatin1String("|]")));
}

void EngraverTest::pagesAreNumberedAndKeepTheirMargins() {
    ScoreReading r = reading({});
    r.bars.clear();
    for (int b = 0; b < 200; ++b) {
        ScoreReading one = reading({{{"1,", 2}, {"2,,", 2}, {"3", 4}, {"5''", 24}}});
        for (auto& e : one.bars.front().events) {
            e.start += r.units;
        }
        one.bars.front().start = r.units;
        r.units += 32;
        r.bars.push_back(one.bars.front());
    }
    const Sheet sheet = engrave(r);
    const int pages = int(sheet.pages.size());
    QVERIFY(pages >= 3);
    for (int p = 0; p < pages; ++p) {
        QCOMPARE(texts(sheet, p, TextItem::Role::PageNumber),
                 QStringList{QStringLiteral("%1/%2").arg(p + 1).arg(pages)});
        for (const Glyph& g : sheet.pages[std::size_t(p)].glyphs) {
            QVERIFY(g.x >= kMargin - 3 && g.x + g.w <= kPageWidth - kMargin + 3);
            QVERIFY(g.y >= kMargin && g.y + g.h <= kPageHeight - kMargin);
        }
    }
    QCOMPARE(texts(sheet, 1, TextItem::Role::Title), QStringList{});
}

void EngraverTest::eventsKnowTheirBytesAndPlaces() {
    const ScoreReading r = reading({{{"1", 8}, {"2", 20}}, {{"~2", 4}, {"0", 4}}});
    const Sheet sheet = engrave(r);
    QCOMPARE(sheet.events.size(), std::size_t{4});
    QCOMPARE(sheet.eventAtByte(0), 0);
    QCOMPARE(sheet.eventAtByte(15), 0);
    QCOMPARE(sheet.eventAtByte(16), 1);
    QCOMPARE(sheet.eventAtByte(55), 1);
    QCOMPARE(sheet.eventAtByte(56), -1); // the bar line
    QCOMPARE(sheet.eventAtByte(58), 2);
    QCOMPARE(sheet.eventAtByte(1000), -1);
    for (const EngravedEvent& e : sheet.events) {
        QCOMPARE(e.page, 0);
        QVERIFY(!e.box.isEmpty());
    }
    // The split note's box holds both its digits.
    QVERIFY(sheet.events[1].box.width() > 30);
}

void EngraverTest::randomReadingsEngrave() {
    QRandomGenerator random(19);
    const char* pitches[] = {"1,,", "2,", "3", "4'", "5''", "0", "~6", "~0", "7"};
    for (int round = 0; round < 20; ++round) {
        ScoreReading r;
        qsizetype byte = 0;
        const int bars = random.bounded(1, 400);
        for (int b = 0; b < bars; ++b) {
            tonmiro::notation::ReadBar bar;
            bar.start = r.units;
            const int events = random.bounded(0, 12);
            for (int i = 0; i < events; ++i) {
                const int units = random.bounded(1, random.bounded(2) ? 9 : 120);
                ScoreReading one = reading({{{pitches[random.bounded(9)], units}}});
                auto e = one.bars.front().events.front();
                e.start = r.units;
                e.byte = byte;
                e.byteEnd = byte += qsizetype{2} * units;
                r.units += units;
                bar.events.push_back(e);
            }
            bar.units = r.units - bar.start;
            r.bars.push_back(bar);
        }
        const Sheet sheet = engrave(r);
        QVERIFY(!sheet.pages.empty());
        std::size_t digits = 0;
        for (const Page& page : sheet.pages) {
            for (const Glyph& g : page.glyphs) {
                QVERIFY(g.x >= 0 && g.x + g.w <= kPageWidth && g.y >= 0 && g.y + g.h <= kPageHeight);
                digits += g.kind == Glyph::Kind::Digit ? 1 : 0;
            }
        }
        // A first bar shorter than the second is a pickup, whose beats count from its end.
        std::vector<const tonmiro::notation::ReadBar*> music;
        for (const auto& bar : r.bars) {
            if (!bar.events.empty()) {
                music.push_back(&bar);
            }
        }
        const bool pickup = music.size() >= 2 && music[0]->units < music[1]->units;
        std::size_t values = 0;
        for (const auto& bar : r.bars) {
            std::int64_t offset = pickup && &bar == music[0] ? (8 - bar.units % 8) % 8 : 0;
            for (const auto& e : bar.events) {
                values += writtenValues(int(offset % 8), e.units,
                                        e.kind == tonmiro::notation::ReadEvent::Kind::Rest)
                              .size();
                offset += e.units;
            }
        }
        QCOMPARE(digits, values);
    }
}

void EngraverTest::anyBytesEngrave_data() {
    QTest::addColumn<QByteArray>("text");
    QRandomGenerator random(1919);
    QByteArray bytes(kMiB, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random.bounded(256));
    }
    QTest::newRow("random bytes") << bytes;
    // Random tokens of the alphabet, line breaks and digits: a dense score of every kind of thing.
    const QByteArray pieces[] = {"\xA2\xD9", "\xA2\xC5", "\xA2\xB1", "\xA2\xBB", "\xA2\xD5",
                                 "\xA3\xB0", "\xA1\xAA", "\xA1\xAA", "\xA1\xAA", "\xA1\xA4",
                                 "\r\n",     "120",      "x"};
    QByteArray tokens;
    while (tokens.size() < kMiB) {
        tokens += pieces[random.bounded(int(std::size(pieces)))];
    }
    QTest::newRow("random tokens") << tokens;
    QTest::newRow("dashes only") << QByteArray("\xA1\xAA").repeated(kMiB / 2);
    QTest::newRow("rests only") << QByteArray("\xA3\xB0").repeated(kMiB / 2);
    QTest::newRow("32nds in one bar") << QByteArray("\xA2\xD9").repeated(kMiB / 2);
    QTest::newRow("one long note") << QByteArray("\xA2\xD9") + QByteArray("\xA1\xAA").repeated(kMiB / 2 - 1);
    QTest::newRow("line breaks only") << QByteArray("\r\n").repeated(kMiB / 2);
}

void EngraverTest::anyBytesEngrave() {
    QFETCH(QByteArray, text);
    QElapsedTimer timer;
    timer.start();
    const ScoreReading r = tonmiro::notation::readScore(text);
    const Sheet sheet = engrave(r);
    QVERIFY(!sheet.pages.empty());
    // Every event that takes time is on the sheet, where playback has it.
    std::size_t placed = 0;
    for (const EngravedEvent& e : sheet.events) {
        placed += e.page >= 0 ? 1 : 0;
        QVERIFY(e.page < int(sheet.pages.size()));
    }
    std::size_t events = 0;
    for (const auto& bar : r.bars) {
        events += bar.events.size();
    }
    QCOMPARE(sheet.events.size(), events);
    QCOMPARE(placed, events);
    for (const Page& page : sheet.pages) {
        for (const Glyph& g : page.glyphs) {
            QVERIFY(g.x >= 0 && g.x + g.w <= kPageWidth && g.y >= 0 && g.y + g.h <= kPageHeight);
        }
    }
    QVERIFY2(timer.elapsed() < 20000, "far too slow");
}

void EngraverTest::textThatIsNotMusic_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("music");
    const QByteArray one = "\xA2\xD9";
    const QByteArray two = "\xA2\xDA";
    const QByteArray dash = "\xA1\xAA";
    QTest::newRow("a beat each") << one + dash.repeated(7) + two + dash.repeated(7) << "1 2 |]";
    QTest::newRow("silent super-low pitch: its dashes are a rest")
        << one + dash.repeated(7) + QByteArray("\xA2\xBB") + dash.repeated(8) << "1 0 |]";
    QTest::newRow("a marker passes over the token after it")
        << QByteArray("120") + one + two + dash.repeated(7) << "2 |]";
    QTest::newRow("a lone byte puts the tokens out of step")
        << QByteArray("x") + one + dash.repeated(7) << "";
}

void EngraverTest::textThatIsNotMusic() {
    QFETCH(QByteArray, text);
    QFETCH(QString, music);
    const Sheet sheet = engrave(tonmiro::notation::readScore(text));
    QCOMPARE(readBack(sheet).join(QLatin1Char('/')), music);
}

QTEST_GUILESS_MAIN(EngraverTest)
#include "test_engraver.moc"
