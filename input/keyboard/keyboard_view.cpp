/*
 * Draws the on-screen keyboard. KeyboardView makes a KeyButton, parented to the given group, for
 * each KeyTable row that has a face, and greys or restores the buttons as KeyButtons. Each
 * KeyButton lets the style paint only the bevel, then draws its own face: a one-bit glyph picture
 * or a caption. The buttons swallow every mouse event, so only the keyboard changes them.
 */
#include "input/keyboard/keyboard_view.h"

#include "input/glyphs/glyph_set.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

namespace tonmiro::input {

namespace {

constexpr int kPictureHeight = 33;
// Inside the button's two-pixel bevel, with one pixel of air.
constexpr QPoint kPictureOffset{3, 3};
// Captions start just inside the bevel: the narrow keys have little room.
constexpr int kCaptionMargin = 2;

void ensureSongSubstitution() {
    // The static local's initializer runs once, on the first call. Substitutes that already exist
    // for the family are left as they are.
    static const bool done = [] {
        // 宋体 is on every Chinese Windows; elsewhere use another Song (Ming) face.
        const QString song = QStringLiteral("宋体");
        if (QFont::substitutes(song).isEmpty()) {
            QFont::insertSubstitutions(
                song, {QStringLiteral("SimSun"), QStringLiteral("NSimSun"), QStringLiteral("AR PL UMing CN"),
                       QStringLiteral("AR PL UMing TW"), QStringLiteral("Noto Serif CJK SC")});
        }
        return true;
    }();
    Q_UNUSED(done);
}

} // namespace

// NoFocus keeps keyboard focus off the buttons, and autoDefault off stops a button from becoming a
// dialog's default button. The picture is made once here, not at each paint.
KeyButton::KeyButton(const KeyRow& row, QWidget* parent) : QPushButton(parent), m_face(row.face) {
    setObjectName(row.buttonName().toString());
    setGeometry(row.geometry());
    setText(row.captionText().toString());
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setAutoDefault(false);
    if (m_face == KeyFace::BoldCaption) {
        setFont(KeyboardView::boldCaptionFont());
    }
    if (m_face == KeyFace::Picture) {
        m_picture = KeyboardView::keyPicture(row.glyphIndex);
    }
}

QRect KeyButton::pictureRect() const {
    return {kPictureOffset, QSize(GlyphSet::kWidth, kPictureHeight)};
}

QRect KeyButton::captionRect() const {
    return rect().adjusted(kCaptionMargin, kCaptionMargin, -kCaptionMargin, -kCaptionMargin);
}

void KeyButton::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Text and icon are cleared so the style draws a bare bevel; the face is then drawn by hand at
    // fixed places.
    option.text.clear();
    option.icon = QIcon();
    style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, this);

    switch (m_face) {
    case KeyFace::Picture: {
        if (m_picture.isNull()) {
            break;
        }
        if (isEnabled()) {
            painter.drawImage(pictureRect().topLeft(), m_picture);
        } else {
            // A disabled key shows the style's greyed version of its picture, which is how the
            // handler's greying becomes visible.
            const QPixmap grey =
                style()->generatedIconPixmap(QIcon::Disabled, QPixmap::fromImage(m_picture), &option);
            painter.drawPixmap(pictureRect().topLeft(), grey);
        }
        break;
    }
    case KeyFace::BoldCaption:
        style()->drawItemText(&painter, captionRect(), Qt::AlignCenter | Qt::TextWordWrap, palette(),
                              isEnabled(), text(), QPalette::ButtonText);
        break;
    case KeyFace::Caption:
        style()->drawItemText(&painter, captionRect(), Qt::AlignLeft | Qt::AlignTop, palette(), isEnabled(),
                              text(), QPalette::ButtonText);
        break;
    case KeyFace::None:
        break;
    }
}

// The buttons only mirror the keyboard: the mouse neither presses nor clicks them.
void KeyButton::mousePressEvent(QMouseEvent* event) {
    // Accepted without calling QPushButton, so the button never shows a pressed state or emits
    // clicked, and the event does not go on to the group.
    event->accept();
}
void KeyButton::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}
void KeyButton::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
}
void KeyButton::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
}

KeyboardView::KeyboardView(QWidget* group) {
    if (group == nullptr) {
        // No button is made, and setButtonEnabled checks each button for null. Buttons that are
        // made are children of the group.
        return; // never as top-level windows
    }
    for (const KeyRow& row : KeyTable::rows()) {
        if (row.face == KeyFace::None) {
            continue;
        }
        m_buttons[toInt(row.code)] = new KeyButton(row, group);
    }
}

KeyButton* KeyboardView::button(KeyCode code) const {
    return m_buttons[toInt(code)];
}

void KeyboardView::setButtonEnabled(KeyCode code, bool enabled) {
    // The code goes through buttonOf first, so keypad digits and unlisted keys grey or restore the
    // space bar's button.
    if (KeyButton* b = button(KeyTable::buttonOf(code))) {
        b->setEnabled(enabled);
    }
}

QFont KeyboardView::songFont(int pixelSize) {
    ensureSongSubstitution();
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(pixelSize);
    return font;
}

QFont KeyboardView::boldCaptionFont() {
    QFont font = songFont(12);
    font.setBold(true);
    return font;
}

QImage KeyboardView::keyPicture(int glyphIndex) {
    const QImage glyph = GlyphSet::image(1, glyphIndex);
    if (glyph.isNull()) {
        return {};
    }
    // Crops the top-left kWidth x 33 pixels of the group 1 glyph and reduces them to one bit per
    // pixel by threshold, with no error diffusion.
    QImage picture = glyph.copy(0, 0, GlyphSet::kWidth, kPictureHeight)
                         .convertToFormat(QImage::Format_Mono, Qt::ThresholdDither | Qt::AvoidDither);
    return picture;
}

} // namespace tonmiro::input
