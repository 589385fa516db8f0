// The engraver's layout: systems filled to the width and numbered, ties and long bars across
// system breaks, pages, and where each event's glyphs are.

#include "engrave/engraver.h"
#include "tests/engrave/sheet_reader.h"
#include "tests/support/test_registry.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

using namespace tonmiro::engrave;
using namespace tonmiro::engrave::tests;
using tonmiro::notation::ScoreReading;

namespace {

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

class EngraverLayoutTest : public QObject {
    Q_OBJECT
private slots:
    void barNumbersAtSystemStartsSkipThePickup();
    void systemsAreFilledToTheWidth();
    void tieAcrossASystemBreakIsSplit();
    void aBarLongerThanASystemBreaksAtBeats();
    void pagesAreNumberedAndKeepTheirMargins();
    void eventsKnowTheirBytesAndPlaces();
};

void EngraverLayoutTest::barNumbersAtSystemStartsSkipThePickup() {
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

void EngraverLayoutTest::systemsAreFilledToTheWidth() {
    const ScoreReading r = repeatedBars({{"1", 4}, {"2", 4}, {"3", 8}, {"5", 16}}, 11);
    const Sheet sheet = engrave(r);
    const std::vector<double> ends = systemEnds(sheet);
    QVERIFY(ends.size() >= 3);
    for (std::size_t s = 0; s + 1 < ends.size(); ++s) {
        QVERIFY2(std::abs(ends[s] - (kPageWidth - kMargin)) < 1.0, QByteArray::number(ends[s]));
    }
    // The last system holds fewer bars and keeps its natural spacing.
    QVERIFY(ends.back() < kPageWidth - kMargin - 50);
}

void EngraverLayoutTest::tieAcrossASystemBreakIsSplit() {
    // Four bars fill a system; the fourth ends with a note tied into the fifth (its first note,
    // over the middle of the bar, is split there).
    const ScoreReading r =
        reading({{{"1", 32}}, {{"2", 32}}, {{"3", 32}}, {{"4", 24}, {"6", 8}}, {{"~6", 8}, {"1", 24}}});
    const QStringList systems = readBack(engrave(r));
    QCOMPARE(systems.size(), 2);
    QVERIFY2(systems[0].endsWith(QLatin1String("4 - ~4 6 | ~>")), qPrintable(systems[0]));
    QCOMPARE(systems[1], QStringLiteral("<~6 1 ~1 - |]"));
}

void EngraverLayoutTest::aBarLongerThanASystemBreaksAtBeats() {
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

void EngraverLayoutTest::pagesAreNumberedAndKeepTheirMargins() {
    const ScoreReading r = repeatedBars({{"1,", 2}, {"2,,", 2}, {"3", 4}, {"5''", 24}}, 200);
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

void EngraverLayoutTest::eventsKnowTheirBytesAndPlaces() {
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

TONMIRO_TEST_CLASS(EngraverLayoutTest)

#include "test_engraver_layout.moc"
