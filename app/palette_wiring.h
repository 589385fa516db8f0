#pragma once

#include <memory>

class QWidget;

namespace tonmiro::input {
class JianpuSheet;
class NoteEntry;
class PickerController;
class PictureGrid;
} // namespace tonmiro::input

namespace tonmiro::app {

// The glyph grids: the main palette 高级表格2 on the "鼠标输入" page, the jianpu sheet 高级表格1 on
// the "简谱" page, and the pop-up PickerWindow. A palette click and a pick sound and write their
// note through `notes`. UI thread only; the pages and `notes` must outlive it.
class PaletteWiring {
public:
    // Creates both grids on their tab pages. Called while the layout is built.
    PaletteWiring(QWidget& mouseInputPage, QWidget& sheetPage, input::NoteEntry& notes);
    ~PaletteWiring();

    // Window-created sequence, steps in this order.
    void buildPalette();
    void setSheetPictureColumns();

    // Shutdown: destroys the pop-up if it exists (never creates it).
    void destroyPicker();

private:
    input::NoteEntry& m_notes;
    input::PictureGrid* m_palette = nullptr; // owned by the "鼠标输入" page
    input::JianpuSheet* m_sheet = nullptr;   // owned by the "简谱" page
    std::unique_ptr<input::PickerController> m_picker;
};

} // namespace tonmiro::app
