/*
 * Checks KeyboardView against KeyTable. The view puts one KeyButton per row with a face into a
 * group box named 分组框1. The tests cover object names, geometry, fonts, where caption ink lands,
 * the one-bit glyph pictures, mouse handling, and the space bar standing in for keys without a
 * button. init builds a fresh group and view for each test function and waits until the window is
 * exposed, so grab() renders real pixels. The rendering tests compare grabs of the same button in
 * two states.
 */
#include "input/glyphs/glyph_set.h"
#include "input/keyboard/keyboard_view.h"
#include "tests/support/test_registry.h"

#include <QFontInfo>
#include <QGroupBox>
#include <QSignalSpy>
#include <QTest>

namespace tonmiro::input::tests {

namespace {

// The bounding box of the pixels where two renderings differ.
QRect differenceBox(const QImage& a, const QImage& b) {
    // An empty QRect united with a 1x1 rect gives that rect, so box grows over every differing
    // pixel and stays empty when the images match. The images must have the same size, since only
    // a's bounds are scanned.
    QRect box;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y)) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

QImage render(QWidget* w) {
    // Converting to RGB32 lets pixels be compared as plain QRgb values whatever format the grab
    // came in.
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The rows of a picture that hold ink.
QList<int> inkRows(const QImage& picture) {
    QList<int> rows;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            // Gray below 128 counts as ink. One dark pixel is enough to list the row; the scan
            // then moves on to the next row.
            if (qGray(picture.pixel(x, y)) < 128) {
                rows << y;
                break;
            }
        }
    }
    return rows;
}

QList<int> range(int from, int to) {
    QList<int> r;
    // Both ends are included, e.g. range(11, 21) has 11 values.
    for (int i = from; i <= to; ++i) {
        r << i;
    }
    return r;
}

} // namespace

class KeyboardViewTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void buttonsInTheGroup();
    void boldCaptionsInSong();
    void captionPlacement_data();
    void captionPlacement();
    void pictures_data();
    void pictures();
    void mirrorOnly();
    void keysWithoutAButtonGreyTheSpaceBar();

private: // NOLINT(readability-redundant-access-specifiers): moc's slots section ends here
    QGroupBox* m_group = nullptr;
    KeyboardView* m_view = nullptr;
};

void KeyboardViewTest::init() {
    m_group = new QGroupBox;
    m_group->setObjectName(QStringLiteral("分组框1"));
    // The same 387 x 201 rectangle the key table test uses to contain every button.
    m_group->resize(387, 201);
    m_view = new KeyboardView(m_group);
    m_group->show();
    // Without exposure, grab() would not show what is really painted.
    QVERIFY(QTest::qWaitForWindowExposed(m_group));
}

void KeyboardViewTest::cleanup() {
    // The view goes first, while its parent still exists. Deleting the group first would also
    // delete the view and leave m_view dangling.
    delete m_view;
    delete m_group;
}

void KeyboardViewTest::buttonsInTheGroup() {
    // Counts every button under the group, so a stray or missing button changes the count.
    const auto buttons = m_group->findChildren<QPushButton*>();
    QCOMPARE(buttons.size(), KeyTable::kButtonCount);
    for (const KeyRow& row : KeyTable::rows()) {
        if (row.face == KeyFace::None) {
            // Rows without a face get no button.
            QCOMPARE(m_view->button(row.code), nullptr);
            continue;
        }
        auto* b = m_group->findChild<QPushButton*>(row.buttonName().toString());
        QVERIFY2(b != nullptr, qPrintable(row.buttonName().toString()));
        QCOMPARE(b, m_view->button(row.code));
        QCOMPARE(b->parentWidget(), m_group);
        QCOMPARE(b->geometry(), row.geometry());
        QVERIFY(b->isEnabled());
        QVERIFY(b->isVisible());
        QCOMPARE(b->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(b->focusPolicy(), Qt::NoFocus);
        QCOMPARE(b->text(), row.captionText().toString());
    }
}

// 宋体 where it is installed, else a substituted Song face, never the generic sans fallback.
void KeyboardViewTest::boldCaptionsInSong() {
    // Tab has a bold caption at a 12-pixel size.
    const QFont font = m_view->button(KeyCode::Tab)->font();
    QVERIFY(font.bold());
    QCOMPARE(font.pixelSize(), 12);
    const QString family = QFontInfo(font).family();
    QVERIFY2(family == u"宋体" || family.contains(u"SimSun") || family.contains(u"UMing") ||
                 family.contains(u"Serif CJK"),
             qPrintable(family));
    // Plain captions keep the window's font.
    QCOMPARE(m_view->button(KeyCode(103))->font(), m_group->font());
}

void KeyboardViewTest::captionPlacement_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("centred");
    QTest::newRow("Tab, bold") << 9 << true;
    QTest::newRow("Ctrl, bold, low row") << 130 << true;
    QTest::newRow("Space, bold, wide") << 32 << true;
    QTest::newRow("B, plain") << 98 << false;
    QTest::newRow("G, plain, two lines") << 103 << false;
    QTest::newRow("equals, plain") << 61 << false;
}

// Where the caption's ink lands: the difference between the button and its bare bevel.
void KeyboardViewTest::captionPlacement() {
    QFETCH(int, code);
    QFETCH(bool, centred);
    KeyButton* b = m_view->button(KeyCode(code));
    const QString caption = b->text();
    const QImage withCaption = render(b);
    // Rendering without the caption leaves only the bevel, so the difference is the caption's ink.
    // The text is then restored so later checks see the button unchanged.
    b->setText(QString());
    const QImage bare = render(b);
    b->setText(caption);
    const QRect ink = differenceBox(withCaption, bare);
    QVERIFY(!ink.isEmpty());
    QVERIFY(b->rect().contains(ink));
    if (centred) {
        // For centred captions, the ink box centre must be within 2 px of the button centre on
        // each axis.
        QVERIFY2(qAbs(ink.center().x() - b->rect().center().x()) <= 2, qPrintable(QString::number(ink.x())));
        QVERIFY2(qAbs(ink.center().y() - b->rect().center().y()) <= 2, qPrintable(QString::number(ink.y())));
    } else {
        // Plain captions start near the top left: within 6 px of the left edge and 8 of the top.
        QVERIFY2(ink.left() <= 6 && ink.top() <= 8,
                 qPrintable(QStringLiteral("%1,%2").arg(ink.x()).arg(ink.y())));
    }
    if (code == 103) { // "G", then " ０": two lines
        // Two lines must be taller than one line of the button's font.
        QVERIFY(ink.height() > QFontMetrics(b->font()).height());
    }
}

void KeyboardViewTest::pictures_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QList<int>>("rows"); // rows of the 33 that hold ink
    // Rows 11 to 21 hold every digit. Low notes add rows 23 to 26 below, high notes add 6 to 9
    // above, and super-high notes add 1 to 4 as well.
    const QList<int> digit = range(11, 21);
    QTest::newRow("A, middle 1") << 97 << digit;
    QTest::newRow("Z, low 1") << 122 << digit + range(23, 26);
    QTest::newRow("Q, high 1") << 113 << range(6, 9) + digit;
    QTest::newRow("1, super-high 1") << 49 << range(1, 4) + range(6, 9) + digit;
    QTest::newRow("full stop, low 7") << 46 << digit + range(23, 26);
    QTest::newRow("H, centre dot") << 104 << range(14, 17);
}

// A one-bit 9 x 33 picture, the top of the group-1 glyph, drawn black on white at the top left.
void KeyboardViewTest::pictures() {
    QFETCH(int, code);
    QFETCH(QList<int>, rows);
    const KeyRow* row = KeyTable::find(KeyCode(code));
    KeyButton* b = m_view->button(KeyCode(code));
    QCOMPARE(b->face(), KeyFace::Picture);
    const QImage& picture = b->picture();
    QCOMPARE(picture.size(), QSize(9, 33));
    QCOMPARE(picture.depth(), 1);
    QCOMPARE(inkRows(picture), rows);
    // The button's picture must agree, pixel by pixel, with the top-left 9 x 33 of the group-1
    // glyph, using the same 128 ink threshold.
    const QImage glyph = GlyphSet::image(1, row->glyphIndex);
    for (int y = 0; y < 33; ++y) {
        for (int x = 0; x < 9; ++x) {
            QCOMPARE(qGray(picture.pixel(x, y)) < 128, qGray(glyph.pixel(x, y)) < 128);
        }
    }
    // On screen: exactly the picture inside pictureRect, at the button's top left.
    const QRect at = b->pictureRect();
    QVERIFY(at.left() <= 4 && at.top() <= 4);
    const QImage shown = render(b);
    for (int y = 0; y < 33; ++y) {
        for (int x = 0; x < 9; ++x) {
            // Ink must show pure black and background pure white; the top byte is masked off
            // before comparing.
            const QRgb expected = qGray(picture.pixel(x, y)) < 128 ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
            QCOMPARE(shown.pixel(at.x() + x, at.y() + y) & 0xFFFFFF, expected & 0xFFFFFF);
        }
    }
    // Greyed while the key is down: the ink is no longer black.
    b->setEnabled(false);
    const QImage grey = render(b);
    b->setEnabled(true);
    QVERIFY(grey != shown);
    QVERIFY(grey.pixel(at.x() + 4, at.y() + rows.first()) != qRgb(0, 0, 0) ||
            grey.pixel(at.x() + 3, at.y() + rows.first()) != qRgb(0, 0, 0));
}

// The mouse neither presses nor clicks a key button.
void KeyboardViewTest::mirrorOnly() {
    KeyButton* b = m_view->button(KeyCode::A);
    QSignalSpy clicked(b, &QPushButton::clicked);
    QSignalSpy pressed(b, &QPushButton::pressed);
    const QImage before = render(b);
    // The press must neither set the button down nor change how it is drawn.
    QTest::mousePress(b, Qt::LeftButton);
    QVERIFY(!b->isDown());
    QCOMPARE(render(b), before);
    QTest::mouseRelease(b, Qt::LeftButton);
    QTest::mouseClick(b, Qt::LeftButton);
    QCOMPARE(clicked.size(), 0);
    QCOMPARE(pressed.size(), 0);
    QVERIFY(b->isEnabled());
}

void KeyboardViewTest::keysWithoutAButtonGreyTheSpaceBar() {
    KeyButton* space = m_view->button(KeyCode::Space);
    // keypadDigitKey(3) has no button, so greying it greys the space bar. Enabling Esc, another
    // key without a button, restores the space bar.
    m_view->setButtonEnabled(keypadDigitKey(3), false);
    QVERIFY(!space->isEnabled());
    m_view->setButtonEnabled(KeyCode::Esc, true);
    QVERIFY(space->isEnabled());
    // A key with its own button leaves the space bar alone.
    m_view->setButtonEnabled(KeyCode::A, false);
    QVERIFY(!m_view->button(KeyCode::A)->isEnabled());
    QVERIFY(space->isEnabled());
}

TONMIRO_TEST_CLASS(KeyboardViewTest)

} // namespace tonmiro::input::tests

#include "test_keyboard_view.moc"
