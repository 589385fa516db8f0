#pragma once

#include <QByteArray>
#include <QFileDialog>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QPushButton;
class QWidget;

namespace tonmiro::app {

class ScoreEdit;

// The file dialog and the save question, behind an interface so tests can answer them.
class DocumentDialogs {
public:
    enum class Answer { Yes, No, Cancel };
    virtual ~DocumentDialogs() = default;
    // The dialog in save mode (asks before replacing a file), pre-filled with current. Nothing
    // when cancelled.
    virtual std::optional<QString> askSavePath(const QString& current) = 0;
    // The dialog in open mode (offers to create a missing file), pre-filled with current.
    virtual std::optional<QString> askOpenPath(const QString& current) = 0;
    // "内容被改变，是否保存文件？" with Yes, No and Cancel; closing the box is Cancel.
    virtual Answer askSaveChanges() = 0;
};

// The one score document: New, Open, Save, the close guard, the modified flag (the enabled state
// of the save button) and the window caption. The score is the text of the edit box; the path is
// kept here and pre-fills the dialog. UI thread only.
class ScoreDocument : public QObject {
    Q_OBJECT
public:
    // Writes the whole file; false when it failed. Replaceable so tests can make writes fail.
    using Writer = std::function<bool(const QString& path, const QByteArray& bytes)>;

    ScoreDocument(ScoreEdit& edit, QPushButton& saveButton, QWidget& window, DocumentDialogs& dialogs,
                  QObject* parent = nullptr);

    void setWriter(Writer writer) { m_write = std::move(writer); }

    void newScore();
    void open();
    void save();
    // Asked before the window closes: true lets it close.
    bool mayClose();

    const QString& path() const { return m_path; }
    bool isModified() const;

    // Before the score is replaced: asks whether to save unsaved changes and saves on Yes
    // (whatever the outcome). False when the user cancelled.
    bool settleChanges();
    // The score becomes text imported from the file at source: a new score, modified, with no
    // path, so that Save asks for a .txt name (suggesting source's name with .txt) and never
    // writes over the imported file. The caption shows source and " (导入)" until it is saved.
    void setImported(const QByteArray& text, const QString& source);

private:
    // Asks whether to save unsaved changes and saves on Yes. False when the user cancelled, or
    // when needSaved and the save failed.
    bool offerSave(bool needSaved);
    void markModified();
    void markSaved();
    void refreshStoredSelection();
    void setCaption();

    ScoreEdit& m_edit;
    QPushButton& m_saveButton;
    QWidget& m_window;
    DocumentDialogs& m_dialogs;
    Writer m_write;
    QString m_path;
    QString m_importedFrom; // the file the score was imported from, until it is saved
};

// The file dialog as the program shows it in both modes: Qt's own (the same on every platform, in
// the window's language), the filters shown by their descriptions, defaultSuffix added to a name
// without an extension, pre-filled with the current path. Any name may be chosen: the save mode
// asks before replacing a file, and the open mode offers to create a missing one.
void setUpFileDialog(QFileDialog& dialog, QFileDialog::AcceptMode mode, const QStringList& filters,
                     const QString& defaultSuffix, const QString& current);

// The program's dialogs: Qt's own file dialog (the same on every platform, so it behaves the
// same everywhere) and a question box without an icon.
class QtDocumentDialogs final : public DocumentDialogs {
public:
    explicit QtDocumentDialogs(QWidget* parent) : m_parent(parent) {}
    std::optional<QString> askSavePath(const QString& current) override;
    std::optional<QString> askOpenPath(const QString& current) override;
    Answer askSaveChanges() override;

private:
    QWidget* m_parent;
};

} // namespace tonmiro::app
