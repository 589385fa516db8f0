#include "app/score_document.h"

#include "app/score_edit.h"
#include "notation/score_file.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace tonmiro::app {

namespace {

const QString kCaption = QStringLiteral("Tonmiro");
const QString kCaptionGap = QStringLiteral("    ");
// The score files' filter: one entry, shown as "txt歌词文件（*.txt）" (the dialogs hide Qt's
// pattern in parentheses), matching *.txt.
const QString kFilter = QStringLiteral("txt歌词文件（*.txt） (*.txt)");
const QString kDefaultSuffix = QStringLiteral("txt");

} // namespace

ScoreDocument::ScoreDocument(ScoreEdit& edit, QPushButton& saveButton, QWidget& window,
                             DocumentDialogs& dialogs, QObject* parent)
    : QObject(parent), m_edit(edit), m_saveButton(saveButton), m_window(window), m_dialogs(dialogs),
      m_write(&notation::writeScoreFile) {
    connect(&m_edit, &ScoreEdit::scoreChanged, this, &ScoreDocument::markModified);
    connect(&m_edit, &ScoreEdit::leftButtonReleased, this, &ScoreDocument::refreshStoredSelection);
}

bool ScoreDocument::isModified() const {
    return m_saveButton.isEnabled();
}

void ScoreDocument::markModified() {
    m_saveButton.setEnabled(true);
}

void ScoreDocument::markSaved() {
    m_saveButton.setEnabled(false);
}

void ScoreDocument::setCaption() {
    m_window.setWindowTitle(kCaption + kCaptionGap + m_path);
}

void ScoreDocument::save() {
    if (m_path.isEmpty()) {
        QString suggested;
        if (!m_importedFrom.isEmpty()) {
            const QFileInfo source(m_importedFrom);
            suggested = source.dir().filePath(source.completeBaseName() + QStringLiteral(".txt"));
        }
        if (auto chosen = m_dialogs.askSavePath(suggested)) {
            m_path = *chosen;
        }
    }
    // A cancelled dialog leaves no path: the write fails and the score stays modified.
    if (!m_path.isEmpty() && m_write(m_path, m_edit.text())) {
        markSaved();
        if (!m_importedFrom.isEmpty()) {
            m_importedFrom.clear(); // the imported tune is a score file of its own now
            setCaption();
        }
    }
}

void ScoreDocument::setImported(const QByteArray& text, const QString& source) {
    m_path.clear();
    m_importedFrom = source;
    m_window.setWindowTitle(kCaption + kCaptionGap + source + QStringLiteral(" (导入)"));
    m_edit.setText(text);
    markModified();
    m_edit.setSelectionStart(0); // playback starts at the top of the imported score
}

bool ScoreDocument::offerSave(bool needSaved) {
    if (!isModified()) {
        return true;
    }
    switch (m_dialogs.askSaveChanges()) {
    case DocumentDialogs::Answer::Cancel:
        return false;
    case DocumentDialogs::Answer::Yes:
        save();
        return !needSaved || !isModified();
    case DocumentDialogs::Answer::No:
        return true;
    }
    return false;
}

bool ScoreDocument::settleChanges() {
    return offerSave(false); // goes on whatever the save's outcome
}

void ScoreDocument::newScore() {
    if (!settleChanges()) {
        return;
    }
    const auto chosen = m_dialogs.askSavePath(m_path);
    if (!chosen) {
        return;
    }
    m_path = *chosen;
    m_importedFrom.clear();
    m_write(m_path, QByteArray()); // a new score file starts empty; its outcome is not examined
    setCaption();
    m_edit.setText(QByteArray()); // marks the score modified ...
    markSaved();                  // ... and a new score counts as saved
}

void ScoreDocument::open() {
    // Opening replaces the score, so unsaved changes are offered a save first, as for New.
    if (!settleChanges()) {
        return;
    }
    const auto chosen = m_dialogs.askOpenPath(m_path);
    if (!chosen) {
        return; // a cancel changes nothing
    }
    m_path = *chosen;
    m_importedFrom.clear();
    m_edit.setText(notation::readScoreFile(m_path));
    setCaption();
    markSaved();
    m_edit.setSelectionStart(0); // playback starts at the top of the opened score
}

bool ScoreDocument::mayClose() {
    return offerSave(true); // a failed save keeps the window, so nothing is lost unasked
}

void ScoreDocument::refreshStoredSelection() {
    // What the user selected with the mouse becomes where playback goes on from.
    const qsizetype start = m_edit.selectionStart();
    const qsizetype end = m_edit.selectionEnd();
    m_edit.setSelectionStart(start);
    m_edit.setSelectionLength(end - m_edit.selectionStart());
}

void setUpFileDialog(QFileDialog& dialog, QFileDialog::AcceptMode mode, const QStringList& filters,
                     const QString& defaultSuffix, const QString& current) {
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(defaultSuffix);
    if (!current.isEmpty()) {
        dialog.selectFile(current);
    }
}

std::optional<QString> QtDocumentDialogs::askSavePath(const QString& current) {
    QFileDialog dialog(m_parent);
    setUpFileDialog(dialog, QFileDialog::AcceptSave, {kFilter}, kDefaultSuffix, current);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().constFirst();
}

std::optional<QString> QtDocumentDialogs::askOpenPath(const QString& current) {
    QFileDialog dialog(m_parent);
    setUpFileDialog(dialog, QFileDialog::AcceptOpen, {kFilter}, kDefaultSuffix, current);
    while (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        const QString path = dialog.selectedFiles().constFirst();
        if (QFileInfo::exists(path)) {
            return path;
        }
        const auto create = QMessageBox::question(
            m_parent, dialog.windowTitle(),
            QStringLiteral("%1\n该文件不存在。\n要创建该文件吗？").arg(QFileInfo(path).fileName()),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        if (create == QMessageBox::Yes) {
            return path;
        }
    }
    return std::nullopt;
}

DocumentDialogs::Answer QtDocumentDialogs::askSaveChanges() {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("提示！"),
                    QStringLiteral("内容被改变，是否保存文件？"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, m_parent);
    box.setObjectName(QStringLiteral("saveQuestion"));
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::Cancel); // closing the box counts as Cancel
    box.setWindowModality(Qt::ApplicationModal);
    switch (box.exec()) {
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    default:
        return Answer::Cancel;
    }
}

} // namespace tonmiro::app
