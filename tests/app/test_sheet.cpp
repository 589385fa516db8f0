// The live sheet (the tab "乐谱") in the real main window: how it follows the score, the keys, a
// click and playback, and how it is drawn.

#include "app/main_window.h"
#include "app/sheet_painter.h"
#include "app/sheet_view.h"
#include "app/tab_control.h"
#include "engrave/engraver.h"
#include "notation/score_reading.h"
#include "sound/sound_device.h"
#include "tests/app/sheet_scores.h"
#include "tests/app/window_controls.h"
#include "tests/support/test_registry.h"

#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>

using tonmiro::app::MainWindow;
using tonmiro::app::ScoreEdit;
using tonmiro::app::SheetView;
using namespace tonmiro::app::tests;
using tonmiro::engrave::Glyph;

namespace {

int digitCount(const tonmiro::engrave::Sheet& sheet) {
    int n = 0;
    for (const auto& page : sheet.pages) {
        for (const Glyph& g : page.glyphs) {
            n += g.kind == Glyph::Kind::Digit ? 1 : 0;
        }
    }
    return n;
}

// Dark runs along a pixel column from y0 to y1 (exclusive).
int darkRuns(const QImage& image, int x, int y0, int y1) {
    int runs = 0;
    bool inRun = false;
    for (int y = std::max(0, y0); y < std::min(image.height(), y1); ++y) {
        const bool dark = qGray(image.pixel(x, y)) < 128;
        runs += dark && !inRun ? 1 : 0;
        inRun = dark;
    }
    return runs;
}

} // namespace

class TestSheet : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void isTheThirdPageOfTheScoreTabs();
    void showsTheScoreAndFollowsEachEdit();
    void keysGoOnToTheScore();
    // The sheet follows each edit by reading the score again only around it: after every one of
    // many edits of every kind it is the sheet of the whole text read afresh.
    void followsEditsAsAFreshReadingWould_data();
    void followsEditsAsAFreshReadingWould();
    void clickSelectsTheNotesTokens();
    void playbackSelectionIsHighlightedAndKeptInView();
    void renderShowsUnderlinesAndOctaveDots();

private: // NOLINT(readability-redundant-access-specifiers): moc's slots section ends here
    SheetView* view() const { return control<SheetView>(*m_window, "乐谱视图"); }
    void showSheet() {
        control<tonmiro::app::TabControl>(*m_window, "选择夹2")->setCurrentIndex(2);
        QCoreApplication::processEvents();
    }
    // The centre of an event's first digit on the view's viewport.
    QPoint centreOf(std::int32_t event) const {
        const auto& e = view()->sheet().events.at(std::size_t(event));
        return view()->viewportRect(e.page, e.box).center().toPoint();
    }

    tonmiro::sound::SoundDevice* m_sound = nullptr;
    MainWindow* m_window = nullptr;
};

void TestSheet::init() {
    m_sound = new tonmiro::sound::SoundDevice;
    m_window = new MainWindow(*m_sound);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    m_window->activateWindow();
}

void TestSheet::cleanup() {
    delete m_window;
    delete m_sound;
}

void TestSheet::isTheThirdPageOfTheScoreTabs() {
    auto* tabs = control<tonmiro::app::TabControl>(*m_window, "选择夹2");
    QStringList titles;
    for (int i = 0; i < tabs->tabBar()->count(); ++i) {
        titles << tabs->tabBar()->tabText(i);
    }
    QCOMPARE(titles, (QStringList{"元音代码", "简谱", "乐谱"}));
    QVERIFY(!view()->isVisible());
    auto* print = control<QPushButton>(*m_window, "按钮打印");
    QCOMPARE(print->focusPolicy(), Qt::NoFocus);
}

void TestSheet::showsTheScoreAndFollowsEachEdit() {
    ScoreEdit* edit = scoreEdit(*m_window);
    edit->setText(k1 + dashes(7) + k2 + dashes(3) + k3 + dashes(3) + kBar + k5 + dashes(15));
    showSheet();
    QVERIFY(view()->isVisible());
    QCOMPARE(digitCount(view()->sheet()), 4);
    // An edit shows at once (within the next pass of the event loop).
    edit->setSelectionStart(edit->textLength());
    edit->setSelectionLength(0);
    edit->replaceSelection(k6 + dashes(7));
    QTRY_COMPARE_WITH_TIMEOUT(digitCount(view()->sheet()), 5, 1000);
    // The page is drawn: not only grey ground and white paper.
    const QImage shot = view()->viewport()->grab().toImage();
    int dark = 0;
    for (int y = 0; y < shot.height(); y += 2) {
        for (int x = 0; x < shot.width(); x += 2) {
            dark += qGray(shot.pixel(x, y)) < 80 ? 1 : 0;
        }
    }
    QVERIFY(dark > 50);
}

void TestSheet::keysGoOnToTheScore() {
    ScoreEdit* edit = scoreEdit(*m_window);
    edit->setText(k1 + dashes(7) + k2 + dashes(7));
    showSheet();
    // The sheet stands in for the hidden box: it holds the keys and hands them on.
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(view()));
    edit->setSelectionStart(edit->textLength());
    edit->setSelectionLength(0);
    QTest::keyClick(view(), Qt::Key_Backspace);
    QCOMPARE(edit->text(), k1 + dashes(7) + k2 + dashes(6));
    // A click on the sheet leaves the keys there; back on the text page they are the box's.
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(view()));
    control<tonmiro::app::TabControl>(*m_window, "选择夹2")->setCurrentIndex(0);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(edit));
}

void TestSheet::followsEditsAsAFreshReadingWould_data() {
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<int>("seamBudget"); // ms for cutting long lines at once; 0 leaves them to idle time
    QTest::newRow("bars") << quarterBars(60) << 150;
    QTest::newRow("one long line, cut into blocks")
        << (k1 + dashes(3) + k2 + dashes(1) + k3 + dashes(1)).repeated(3000) << 150;
    QTest::newRow("one long line, seams moved while editing")
        << (k5 + dashes(7) + k6 + dashes(3) + QByteArray("120")).repeated(2000) << 0;
}

void TestSheet::followsEditsAsAFreshReadingWould() {
    QFETCH(QByteArray, start);
    QFETCH(int, seamBudget);
    ScoreEdit* edit = scoreEdit(*m_window);
    edit->setSeamBudget(seamBudget);
    edit->setText(start);
    showSheet();
    const QByteArray pieces[] = {k1,   k5,         kHigh5,     kLow1, dashes(1), dashes(3),
                                 kBar, "\xA3\xB0", "\xA1\xA4", "096", "x",       k2 + dashes(7)};
    QRandomGenerator random(19);
    for (int step = 0; step < 120; ++step) {
        const qsizetype length = edit->textLength();
        const qsizetype at = random.bounded(int(length) + 1);
        switch (random.bounded(5)) {
        case 0: // a note entered at a caret
        case 1:
            edit->setSelectionStart(at);
            edit->setSelectionLength(0);
            edit->replaceSelection(pieces[random.bounded(int(std::size(pieces)))]);
            break;
        case 2: // a selection replaced, as a click on a note and a key do
            edit->setSelectionStart(at);
            edit->setSelectionLength(random.bounded(40));
            edit->replaceSelection(pieces[random.bounded(int(std::size(pieces)))]);
            break;
        case 3: // Backspace or Delete, through the sheet
            edit->setSelectionStart(at);
            edit->setSelectionLength(0);
            QTest::keyClick(view(), random.bounded(2) ? Qt::Key_Backspace : Qt::Key_Delete);
            break;
        case 4: // undo
            QTest::keyClick(view(), Qt::Key_Z, Qt::ControlModifier);
            break;
        }
        QCoreApplication::processEvents();
        const QByteArray text = edit->text();
        const auto fresh = tonmiro::engrave::engraveScore(tonmiro::notation::readScore(text),
                                                          {QString(), speedSlider(*m_window)->position()});
        const auto& shown = view()->sheet();
        const QByteArray where = "step " + QByteArray::number(step);
        QVERIFY2(shown.events.size() == fresh.events.size(), where);
        for (std::size_t e = 0; e < fresh.events.size(); ++e) {
            QVERIFY2(shown.events[e].byte == fresh.events[e].byte &&
                         shown.events[e].byteEnd == fresh.events[e].byteEnd,
                     where);
        }
        QVERIFY2(shown.pages.size() == fresh.pages.size(), where);
        for (std::size_t p = 0; p < fresh.pages.size(); ++p) {
            const auto& a = shown.pages[p].glyphs;
            const auto& b = fresh.pages[p].glyphs;
            QVERIFY2(a.size() == b.size(), where);
            for (std::size_t g = 0; g < a.size(); ++g) {
                QVERIFY2(a[g].kind == b[g].kind && a[g].code == b[g].code && a[g].x == b[g].x &&
                             a[g].y == b[g].y,
                         where);
            }
        }
    }
}

void TestSheet::clickSelectsTheNotesTokens() {
    ScoreEdit* edit = scoreEdit(*m_window);
    const QByteArray text = k1 + dashes(7) + k2 + dashes(3) + k3 + dashes(3) + kBar + k5 + dashes(15);
    edit->setText(text);
    showSheet();
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, centreOf(1));
    QCOMPARE(edit->selectionStart(), 16);
    QCOMPARE(edit->selectedText(), k2 + dashes(3));
    QCOMPARE(edit->storedSelectionStart(), 16);
    QCOMPARE(edit->storedSelectionLength(), 8);
    QCOMPARE(view()->highlight(), 1);
    // The next note entered replaces it, and the sheet shows the new note.
    edit->replaceSelection(k6 + dashes(3));
    QCOMPARE(edit->text(), k1 + dashes(7) + k6 + dashes(3) + k3 + dashes(3) + kBar + k5 + dashes(15));
    QTRY_VERIFY_WITH_TIMEOUT(
        view()->sheet().pages.front().glyphs.end() !=
            std::find_if(view()->sheet().pages.front().glyphs.begin(),
                         view()->sheet().pages.front().glyphs.end(),
                         [](const Glyph& g) { return g.kind == Glyph::Kind::Digit && g.code == '6'; }),
        1000);
}

void TestSheet::playbackSelectionIsHighlightedAndKeptInView() {
    ScoreEdit* edit = scoreEdit(*m_window);
    const QByteArray text = quarterBars(400);
    edit->setText(text);
    showSheet();
    QVERIFY(view()->sheet().pages.size() >= 3);
    QCOMPARE(view()->verticalScrollBar()->value(), 0);
    // Playback selects the two bytes it plays: a dash of the last bar's third note.
    const qsizetype at = text.size() - qsizetype{2 + 2 * 8 + 6};
    edit->setSelectionStart(at);
    edit->setSelectionLength(2);
    const std::int32_t event = view()->sheet().eventAtByte(at);
    QCOMPARE(event, std::int32_t(4 * 400 - 2));
    QCOMPARE(view()->highlight(), event);
    QVERIFY(view()->verticalScrollBar()->value() > 0);
    const QPoint centre = centreOf(event);
    QVERIFY(view()->viewport()->rect().contains(centre));
    // The highlight is drawn there: left of the digit, inside the highlight's margin.
    const auto& e = view()->sheet().events.at(std::size_t(event));
    const QPoint beside = view()
                              ->viewportRect(e.page, QRectF(e.box.left() - 1.0, e.box.center().y(), 0, 0))
                              .topLeft()
                              .toPoint();
    const QColor shown = view()->viewport()->grab().toImage().pixelColor(beside);
    const QColor wanted = tonmiro::app::SheetPainter::highlightColour();
    QVERIFY2(std::abs(shown.red() - wanted.red()) < 30 && std::abs(shown.green() - wanted.green()) < 30 &&
                 std::abs(shown.blue() - wanted.blue()) < 30,
             qPrintable(shown.name()));

    // Without a selection nothing is highlighted, and the note just written stays in view.
    edit->setSelectionStart(0);
    edit->setSelectionLength(0);
    QCOMPARE(view()->highlight(), -1);
    QCOMPARE(view()->verticalScrollBar()->value(), 0);
    edit->moveCursor(QTextCursor::End);
    edit->replaceSelection(k6 + dashes(7));
    QTRY_COMPARE_WITH_TIMEOUT(view()->sheet().events.size(), std::size_t(4 * 400 + 1), 1000);
    QVERIFY(view()->viewport()->rect().contains(centreOf(4 * 400)));
}

void TestSheet::renderShowsUnderlinesAndOctaveDots() {
    // Two eighths, four sixteenths, a high and a low quarter, low sixteenths and a low eighth.
    const QByteArray text = k5 + dashes(3) + k6 + dashes(3) + k1 + dashes(1) + k2 + dashes(1) + k3 +
                            dashes(1) + k4 + dashes(1) + kHigh5 + dashes(7) + kLow5 + dashes(7) + kLow1 +
                            dashes(1) + kLow2 + dashes(1) + kLow3 + dashes(3);
    const auto sheet =
        tonmiro::engrave::engraveScore(tonmiro::notation::readScore(text), {QStringLiteral("t"), 88});
    // What a reader counts in the column through each digit: marks below (underlines, then low
    // dots), marks above (high dots).
    const std::vector<std::pair<int, int>> expected = {{1, 0}, {1, 0}, {2, 0}, {2, 0}, {2, 0}, {2, 0},
                                                       {0, 1}, {1, 0}, {3, 0}, {3, 0}, {2, 0}};
    constexpr double kDpi = 300;
    QImage image(int(tonmiro::engrave::kPageWidth * kDpi / 72),
                 int(tonmiro::engrave::kPageHeight * kDpi / 72), QImage::Format_RGB32);
    image.setDotsPerMeterX(int(kDpi / 0.0254));
    image.setDotsPerMeterY(int(kDpi / 0.0254));
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.scale(kDpi / 72, kDpi / 72);
        tonmiro::app::SheetPainter::paintPage(painter, sheet.pages.front());
    }
    const auto px = [](double points) { return int(std::lround(points * kDpi / 72)); };
    std::vector<const Glyph*> digits;
    for (const Glyph& g : sheet.pages.front().glyphs) {
        if (g.kind == Glyph::Kind::Digit) {
            digits.push_back(&g);
        }
    }
    QCOMPARE(digits.size(), expected.size());
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const Glyph& g = *digits[i];
        const int x = px(g.x + g.w / 2);
        // The digit itself is ink in its box.
        QVERIFY(darkRuns(image, x, px(g.y), px(g.y + g.h)) >= 1);
        const int below = darkRuns(image, x, px(g.y + g.h + 0.6), px(g.y + g.h + 20));
        const int above = darkRuns(image, x, px(g.y - 12), px(g.y - 0.6));
        QVERIFY2(below == expected[i].first && above == expected[i].second,
                 qPrintable(QStringLiteral("digit %1: %2 below, %3 above").arg(i).arg(below).arg(above)));
    }
}

TONMIRO_TEST_CLASS(TestSheet)

#include "test_sheet.moc"
