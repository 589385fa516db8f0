#pragma once

#include "app/background_job.h"
#include "import/score_of_tune.h"
#include "import/tune.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QProgressDialog;
class QPushButton;
class QWidget;

namespace tonmiro::app {

class ScoreDocument;
class ScoreEdit;

// The import's dialogs, behind an interface so tests answer them.
class ImportDialogs {
public:
    virtual ~ImportDialogs() = default;
    // Qt's open dialog, set up as Open's, with the filters "MIDI文件（*.mid *.midi *.kar）" and
    // "MusicXML文件（*.musicxml *.xml *.mxl）", pre-filled with current. Nothing when cancelled.
    virtual std::optional<QString> askImportPath(const QString& current) = 0;
    // The parts with notes (name, instrument, notes, range), `likely` selected; OK (the default
    // button) takes the selected one. Nothing when cancelled.
    virtual std::optional<std::size_t> choosePart(const std::vector<importing::PartSummary>& parts,
                                                  std::size_t likely) = 0;
    // One message box: "无法导入：" and the reason.
    virtual void showError(const QString& reason) = 0;
    // What the import changed (the chromatic notes written as the nearest degree).
    virtual void showReport(const QString& report) = 0;
};

class QtImportDialogs final : public ImportDialogs {
public:
    explicit QtImportDialogs(QWidget* parent) : m_parent(parent) {}
    std::optional<QString> askImportPath(const QString& current) override;
    std::optional<std::size_t> choosePart(const std::vector<importing::PartSummary>& parts,
                                          std::size_t likely) override;
    void showError(const QString& reason) override;
    void showReport(const QString& report) override;

private:
    QWidget* m_parent;
};

// The import command, behind the 导入 button: its dialogs, the reading and writing run as
// background jobs with their progress display, and the outcome. After the unsaved-work question of Open and
// the open dialog, reads a MIDI or MusicXML file on a thread of its own and writes its melody as the score (a
// new, modified score with no path). The file is read, and the chosen part written as text, off the UI
// thread, so the window keeps answering keys; work that takes longer than half a second shows export's
// progress display with Cancel. A score edited meanwhile is offered a save again before it is replaced. A
// cancelled or failed import leaves the score as it was; a failure says
// why in one message box. The keyboard focus goes back to the score at the end. UI thread only.
class ImportCommand : public QObject {
    Q_OBJECT
public:
    static constexpr int kProgressDelayMs = BackgroundJob::kProgressDelayMs;

    ImportCommand(QPushButton& button, ScoreEdit& edit, ScoreDocument& document, QWidget& window);
    ~ImportCommand() override;

    // The dialogs asked; nullptr gives back the program's own. Tests answer them.
    void setDialogs(ImportDialogs* dialogs);

    bool isImporting() const { return m_job.isRunning(); }
    QProgressDialog* progressDialog() const { return m_job.progressDialog(); }

    // Cancels a running import and waits for its thread to end (shutdown).
    void stop();

signals:
    // An import has ended: imported is false when it failed or was cancelled.
    void finished(bool imported);

private:
    void importTune();
    void tuneRead();
    void scoreWritten();
    void end(bool imported);

    QPushButton& m_button;
    ScoreEdit& m_edit;
    ScoreDocument& m_document;
    QWidget& m_window;
    std::unique_ptr<ImportDialogs> m_ownDialogs;
    ImportDialogs* m_dialogs = nullptr;
    QString m_lastPath;

    QString m_path;           // the file being imported
    QByteArray m_textAtStart; // the score when the import began
    importing::TuneOrError m_read;
    std::optional<importing::ImportedScore> m_written;
    std::size_t m_part = 0;

    BackgroundJob m_job;
};

} // namespace tonmiro::app
