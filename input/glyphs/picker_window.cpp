/*
 * SheetPick adapts the jianpu sheet and the pop-up to PickTarget so that pickGlyph can run against
 * them. PickerWindow is the frameless-sized pop-up holding palette 高级表格2. PickerController creates
 * the window when the sheet is double-clicked, reuses it while it exists, and turns each
 * left-button release on its palette into a pick. The window deletes itself on close, so the
 * controller reaches it only through a QPointer that Qt clears on destruction.
 */
#include "input/glyphs/picker_window.h"

#include "input/glyphs/jianpu_sheet.h"
#include "input/glyphs/picture_grid.h"
#include "input/window/empty_caption.h"
#include "input/window/outer_geometry.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

namespace tonmiro::input {

namespace {

constexpr QSize kPaletteSize(595, 254);
// The frame adds 6 pixels to the width (601 - 595) and 25 to the height (279 - 254) for the title
// bar and borders.
constexpr QSize kOuterSize(601, 279); // the palette plus a classic fixed frame and title bar

// The pick's view of the sheet and the pop-up.
class SheetPick final : public PickTarget {
public:
    // SheetPick holds only references and is built on the stack for a single pick, so it never
    // outlives the objects it refers to.
    SheetPick(JianpuSheet& sheet, PickerWindow& picker) : m_sheet(sheet), m_picker(picker) {}

    GridCell paletteCurrentCell() override { return m_picker.palette()->currentCell(); }
    GridCell sheetCurrentCell() override { return m_sheet.currentCell(); }
    std::optional<QByteArray> palettePicture(GridCell cell) override {
        return m_picker.palette()->cellPicture(cell.row, cell.column);
    }
    void setSheetPicture(GridCell cell, const std::optional<QByteArray>& picture) override {
        m_sheet.setCellPicture(cell.row, cell.column, picture);
    }
    void hidePicker() override { m_picker.hide(); }

private:
    JianpuSheet& m_sheet;
    PickerWindow& m_picker;
};

} // namespace

PickerWindow::PickerWindow()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                           Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint),
      m_palette(createGlyphPalette(this)) {
    // Close deletes the window, which is why the controller must check its QPointer before every
    // use.
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_QuitOnClose, false); // the pop-up never ends the program
    setWindowTitle(QString());
    m_palette->setGeometry(QRect(QPoint(0, 0), kPaletteSize));
    buildGlyphPalette(*m_palette);
    m_outer = new OuterGeometry(*this, kOuterSize);
    clearNativeCaption(*this);
    // Created centred on the screen; opening moves it under the pointer right after showing it.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        moveOuterTo(QPoint(area.left() + (area.width() - kOuterSize.width()) / 2,
                           area.top() + (area.height() - kOuterSize.height()) / 2));
    }
}

void PickerWindow::moveOuterTo(QPoint corner) {
    m_outer->moveTo(corner);
}

void PickerWindow::keyPressEvent(QKeyEvent* event) {
    // Only a bare Esc closes the window; Esc with any modifier goes to QWidget's default handling.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

PickerController::PickerController(JianpuSheet& sheet, NoteEntry& notes, QObject* parent)
    : QObject(parent), m_sheet(sheet), m_notes(notes) {
    connect(&m_sheet, &PictureGrid::doubleClicked, this, &PickerController::open);
}

// The pop-up has no Qt parent, so nothing else deletes it when the controller goes away.
PickerController::~PickerController() {
    destroyPicker();
}

void PickerController::open() {
    // The signal is connected only when the window is created, so reopening an existing window
    // never adds a second connection.
    if (!m_picker) {
        m_picker = new PickerWindow;
        connect(m_picker->palette(), &PictureGrid::leftButtonReleased, this, &PickerController::pick);
    }
    m_picker->show();
    // Each coordinate is read from the pointer just before it is used.
    const int left = QCursor::pos().x() + PickerWindow::kOffsetFromPointer.x();
    const int top = QCursor::pos().y() + PickerWindow::kOffsetFromPointer.y();
    m_picker->moveOuterTo(QPoint(left, top));
}

void PickerController::pick() {
    // A release can arrive after the window has been closed, and closing destroys it.
    if (!m_picker)
        return;
    SheetPick target(m_sheet, *m_picker);
    pickGlyph(target, m_notes);
}

void PickerController::destroyPicker() {
    // data() is null once the window is gone, and deleting a null pointer does nothing.
    delete m_picker.data();
}

} // namespace tonmiro::input
