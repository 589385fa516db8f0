// The engraver on any input: random readings, megabytes of random bytes and long runs, and text
// that is not music, engraved promptly as playback takes it.

#include "engrave/engraver.h"
#include "engrave/note_values.h"
#include "tests/engrave/sheet_reader.h"
#include "tests/support/test_registry.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>

using namespace tonmiro::engrave;
using namespace tonmiro::engrave::tests;
using tonmiro::notation::ScoreReading;

namespace {

constexpr qsizetype kMiB = qsizetype{1024} * 1024;

} // namespace

class EngraverAnyInputTest : public QObject {
    Q_OBJECT
private slots:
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

void EngraverAnyInputTest::randomReadingsEngrave() {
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

void EngraverAnyInputTest::anyBytesEngrave_data() {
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

void EngraverAnyInputTest::anyBytesEngrave() {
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

void EngraverAnyInputTest::textThatIsNotMusic_data() {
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

void EngraverAnyInputTest::textThatIsNotMusic() {
    QFETCH(QByteArray, text);
    QFETCH(QString, music);
    const Sheet sheet = engrave(tonmiro::notation::readScore(text));
    QCOMPARE(readBack(sheet).join(QLatin1Char('/')), music);
}

TONMIRO_TEST_CLASS(EngraverAnyInputTest)

#include "test_engraver_any_input.moc"
