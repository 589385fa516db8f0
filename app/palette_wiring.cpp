/*
 * Places the glyph palette and the jianpu sheet on their tab pages and sends palette clicks into
 * note entry. The constructor creates both grids as children of the pages and a picker controller
 * bound to the sheet and the notes. The window-created steps then fill the palette and set the
 * sheet's columns, and shutdown has the controller drop its pop-up.
 */
#include "app/palette_wiring.h"

#include "input/glyphs/jianpu_sheet.h"
#include "input/glyphs/palette_table.h"
#include "input/glyphs/picker_window.h"
#include "input/glyphs/picture_grid.h"

namespace tonmiro::app {

PaletteWiring::PaletteWiring(QWidget& mouseInputPage, QWidget& sheetPage, input::NoteEntry& notes)
    : m_notes(notes), m_palette(input::createGlyphPalette(&mouseInputPage)),
      m_sheet(new input::JianpuSheet(&sheetPage)),
      m_picker(std::make_unique<input::PickerController>(*m_sheet, notes)) {
    // Places within the tab pages, as laid out for the main window.
    m_palette->setGeometry(4, 23, 595, 254);
    m_sheet->setGeometry(4, 24, 862, 456);

    // The palette is the connection's context, so the connection ends when its page deletes the
    // palette.
    QObject::connect(m_palette, &input::PictureGrid::leftButtonReleased, m_palette,
                     [this] { input::clickPalette(m_palette->currentCell(), m_notes); });
}

PaletteWiring::~PaletteWiring() = default;

void PaletteWiring::buildPalette() {
    input::buildGlyphPalette(*m_palette);
}

void PaletteWiring::setSheetPictureColumns() {
    m_sheet->setPictureColumns();
}

void PaletteWiring::destroyPicker() {
    m_picker->destroyPicker();
}

} // namespace tonmiro::app
