#pragma once

#include <QWidget>

#include <memory>

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

namespace tonmiro::sound {
class SoundDevice;
}

namespace tonmiro::app {

class ScoreEdit;
class ScoreEntry;
class KeyboardWiring;
class PaletteWiring;
class PlaybackBridge;
class DocumentDialogs;
class ExportCommand;
class PrintWiring;
class SheetView;
class SheetWiring;
class ImportCommand;
class ScoreDocument;
class SpeedSlider;
class TabControl;
class TakeRecorder;

// The main window: every control of the layout, the window-created sequence, the handlers of
// the play toggle and the sliders, and the shutdown sequence. It hands each helper the controls
// it serves (never itself); tests find the controls by their object names (编辑框1, 选择框播放, ...).
// UI thread only.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    // dialogs: the file dialog and the save question; nullptr for the program's own.
    explicit MainWindow(sound::SoundDevice& sound, DocumentDialogs* dialogs = nullptr,
                        QWidget* parent = nullptr);
    ~MainWindow() override;

    // The score's file commands, the export and the printing, which are no widgets.
    ScoreDocument& document() const { return *m_document; }
    ExportCommand& scoreExport() const { return *m_export; }
    PrintWiring& sheetPrint() const { return *m_print; }
    ImportCommand& scoreImport() const { return *m_import; }

    // The "will be destroyed" sequence: ends the playback thread, then destroys the pop-up; a
    // running export is cancelled.
    // Runs once, when a close request has been let through (and at the latest on destruction).
    void shutdown();

signals:
    // A close request was let through and the window has shut down.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildLayout();
    void windowCreated();
    // Gives the keyboard focus back to the score, as after a click on the play toggle and every
    // slider move.
    void focusScore();
    void playToggleClicked();
    void speedSliderMoved();
    void tempoChosen(int index);
    void volumeMoved();

    sound::SoundDevice& m_sound;
    bool m_shutDown = false;

    QPushButton* m_newButton = nullptr;
    QPushButton* m_openButton = nullptr;
    QPushButton* m_saveButton = nullptr;
    QPushButton* m_exportButton = nullptr;
    QPushButton* m_printButton = nullptr;
    QPushButton* m_importButton = nullptr;
    QPushButton* m_playToggle = nullptr;
    QPushButton* m_recordToggle = nullptr;
    SpeedSlider* m_speedSlider = nullptr;
    QLabel* m_speedLabel = nullptr;
    QComboBox* m_tempoList = nullptr;
    QSlider* m_volumeSlider = nullptr;
    TabControl* m_scoreTabs = nullptr;
    TabControl* m_inputTabs = nullptr;
    ScoreEdit* m_scoreEdit = nullptr;
    SheetView* m_sheetView = nullptr;

    std::unique_ptr<DocumentDialogs> m_ownDialogs;
    std::unique_ptr<ScoreDocument> m_document;
    std::unique_ptr<ExportCommand> m_export;
    std::unique_ptr<SheetWiring> m_sheet;
    std::unique_ptr<PrintWiring> m_print;
    std::unique_ptr<ImportCommand> m_import;
    // Before the entry and the keyboard, which hold it: it goes after them.
    std::unique_ptr<TakeRecorder> m_recorder;
    std::unique_ptr<ScoreEntry> m_entry; // before the wirings that enter notes through it
    std::unique_ptr<KeyboardWiring> m_keyboard;
    std::unique_ptr<PaletteWiring> m_palettes;
    std::unique_ptr<PlaybackBridge> m_playback;
};

} // namespace tonmiro::app
