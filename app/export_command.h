#pragma once

#include "app/background_job.h"
#include "engrave/sheet.h"
#include "export/export_progress.h"
#include "export/score_export.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QProgressDialog;
class QPushButton;
class QWidget;

namespace tonmiro::app {

class ScoreDocument;
class ScoreEdit;
class SpeedSlider;

// The export's file dialog, behind an interface so tests can answer it.
class ExportDialog {
public:
    struct Target {
        QString path;
        exporting::ExportFormat format = exporting::ExportFormat::Wav;
    };
    virtual ~ExportDialog() = default;
    // The dialog in save mode with the filters "WAV音频文件（*.wav）", "MIDI文件（*.mid）",
    // "PDF乐谱（*.pdf）", "PNG图片（*.png）", "SVG图形（*.svg）" and "MusicXML文件（*.musicxml）",
    // pre-filled with current. Nothing when cancelled.
    virtual std::optional<Target> askTarget(const QString& current) = 0;
};

// Qt's file dialog, set up as the Save command's. The format is the one the chosen name's
// extension asks for, else the chosen filter's (whose extension is added to a name without one).
class QtExportDialog final : public ExportDialog {
public:
    explicit QtExportDialog(QWidget* parent) : m_parent(parent) {}
    std::optional<Target> askTarget(const QString& current) override;

private:
    QWidget* m_parent;
};

// The export command, behind the 导出 button: its file dialog, the export run as a background job
// with its progress display, and the outcome. It writes the whole score, as it plays from its first byte at
// the speed slider's position, to a WAV, MIDI or MusicXML file that the user chooses, or its engraved sheet
// to a PDF, or to PNG or SVG files (one a page). The text and the slider are read once, when the button is
// clicked; the file is written on a thread of its own, so playback and note entry go on meanwhile. An export
// that takes longer than half a second shows its progress with a Cancel button, without taking the keyboard
// from the main window. A cancelled or failed export leaves no file (and an old file as it was) and shows
// nothing else, as Save does. The keyboard focus goes back to the score after the dialog and at the end. The
// button stays disabled while an export runs. UI thread only.
class ExportCommand : public QObject {
    Q_OBJECT
public:
    // An export that takes longer than this shows its progress.
    static constexpr int kProgressDelayMs = BackgroundJob::kProgressDelayMs;

    // window: the parent of the dialogs; document: the score's path, which names the first
    // export.
    ExportCommand(QPushButton& button, ScoreEdit& edit, SpeedSlider& slider, const ScoreDocument& document,
                  QWidget& window);
    ~ExportCommand() override;

    // Where the engraved sheet comes from (the live sheet's); without one, no sheet is exported.
    using SheetSource = std::function<std::shared_ptr<const engrave::Sheet>()>;
    void setSheetSource(SheetSource source) { m_sheetSource = std::move(source); }

    // The dialog asked for the file; nullptr gives back the program's own. Tests answer it.
    void setDialog(ExportDialog* dialog);

    bool isExporting() const { return m_job.isRunning(); }
    // The progress display while it is shown, else null.
    QProgressDialog* progressDialog() const { return m_job.progressDialog(); }

    // Cancels a running export and waits for its thread to end (shutdown).
    void stop();

signals:
    // An export has ended: written is false when it failed or was cancelled.
    void finished(bool written);

private:
    void exportScore();
    void finish();

    QPushButton& m_button;
    ScoreEdit& m_edit;
    SpeedSlider& m_slider;
    const ScoreDocument& m_document;
    QWidget& m_window;
    std::unique_ptr<ExportDialog> m_ownDialog;
    ExportDialog* m_dialog = nullptr;
    SheetSource m_sheetSource;
    QString m_lastPath;

    exporting::ExportProgress m_progress;
    std::atomic<bool> m_written{false};
    BackgroundJob m_job;
};

} // namespace tonmiro::app
