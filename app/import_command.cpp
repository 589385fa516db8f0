/*
 * Imports a MIDI or MusicXML tune in two background jobs chained through their `then`:
 * readTuneFile fills m_read, tuneRead() picks the part and starts scoreOfTune to fill m_written,
 * and scoreWritten() puts the text into the document. Each step first calls m_job.end(), which
 * joins the worker, so m_read and m_written are read on the UI thread only after their writer has
 * finished; a false result means Cancel was pressed. The state kept between steps (m_path,
 * m_textAtStart, m_read, m_written, m_part) is cleared by end() or stop(). The dialogs sit behind
 * ImportDialogs so tests can answer them.
 */
#include "app/import_command.h"

#include "app/score_document.h"
#include "app/score_edit.h"
#include "import/tune_file.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tonmiro::app {

namespace {

const QString kMidiFilter = QStringLiteral("MIDI文件（*.mid *.midi *.kar） (*.mid *.midi *.kar)");
const QString kMusicXmlFilter =
    QStringLiteral("MusicXML文件（*.musicxml *.xml *.mxl） (*.musicxml *.xml *.mxl)");
const QString kTitle = QStringLiteral("导入");

// A MIDI note number as a pitch name: 60 is C4.
QString noteName(int key) {
    static const char* const kNames[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // The octave is key / 12 - 1 and the name comes from key % 12: 60 gives "C" and 4, "C4"; 61
    // gives "C#4".
    return QStringLiteral("%1%2").arg(QLatin1String(kNames[key % 12])).arg(key / 12 - 1);
}

} // namespace

std::optional<QString> QtImportDialogs::askImportPath(const QString& current) {
    QFileDialog dialog(m_parent);
    setUpFileDialog(dialog, QFileDialog::AcceptOpen, {kMidiFilter, kMusicXmlFilter}, QStringLiteral("mid"),
                    current);
    dialog.setFileMode(QFileDialog::ExistingFile); // a tune to import must exist
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().constFirst();
}

std::optional<std::size_t> QtImportDialogs::choosePart(const std::vector<importing::PartSummary>& parts,
                                                       std::size_t likely) {
    QDialog dialog(m_parent);
    dialog.setObjectName(QStringLiteral("partDialog"));
    dialog.setWindowTitle(QStringLiteral("选择旋律"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* list = new QTreeWidget(&dialog);
    list->setObjectName(QStringLiteral("partList"));
    list->setRootIsDecorated(false);
    list->setHeaderLabels(
        {QStringLiteral("名称"), QStringLiteral("乐器"), QStringLiteral("音符"), QStringLiteral("音域")});
    for (const importing::PartSummary& p : parts) {
        auto* item =
            new QTreeWidgetItem(list, {p.name, p.instrument, QString::number(p.notes),
                                       QStringLiteral("%1–%2").arg(noteName(p.lowest), noteName(p.highest))});
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    }
    // Items were added in the order of parts, so the row index is the part index.
    list->setCurrentItem(list->topLevelItem(static_cast<int>(likely)));
    list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(list, &QTreeWidget::itemDoubleClicked, &dialog, &QDialog::accept);
    layout->addWidget(buttons);
    dialog.resize(520, 260);
    list->setFocus();
    // Accepting with no current item counts as a cancel.
    if (dialog.exec() != QDialog::Accepted || list->currentItem() == nullptr) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(list->indexOfTopLevelItem(list->currentItem()));
}

void QtImportDialogs::showError(const QString& reason) {
    QMessageBox box(QMessageBox::Warning, kTitle, QStringLiteral("无法导入：") + reason, QMessageBox::Ok,
                    m_parent);
    box.setObjectName(QStringLiteral("importError"));
    box.exec();
}

void QtImportDialogs::showReport(const QString& report) {
    QMessageBox box(QMessageBox::Information, kTitle, report, QMessageBox::Ok, m_parent);
    box.setObjectName(QStringLiteral("importReport"));
    box.exec();
}

ImportCommand::ImportCommand(QPushButton& button, ScoreEdit& edit, ScoreDocument& document, QWidget& window)
    : m_button(button), m_edit(edit), m_document(document), m_window(window),
      // The work's length is not known in advance: the progress bar runs without a value.
      m_job(window, {QStringLiteral("正在导入……"), kTitle, QStringLiteral("importProgress")}) {
    // Installs the built-in dialogs, so m_dialogs is never null; like export, a set of dialogs
    // passed in is not owned.
    setDialogs(nullptr);
    connect(&m_button, &QPushButton::clicked, this, &ImportCommand::importTune);
}

ImportCommand::~ImportCommand() {
    stop();
}

void ImportCommand::setDialogs(ImportDialogs* dialogs) {
    if (dialogs == nullptr) {
        if (!m_ownDialogs) {
            m_ownDialogs = std::make_unique<QtImportDialogs>(&m_window);
        }
        dialogs = m_ownDialogs.get();
    }
    m_dialogs = dialogs;
}

void ImportCommand::importTune() {
    if (isImporting()) {
        return;
    }
    // Importing replaces the score, so unsaved changes are offered a save first, as for Open.
    if (!m_document.settleChanges()) {
        m_edit.setFocus(Qt::OtherFocusReason);
        return;
    }
    const std::optional<QString> path = m_dialogs->askImportPath(m_lastPath);
    m_edit.setFocus(Qt::OtherFocusReason);
    if (!path) {
        return;
    }
    m_lastPath = *path;
    m_path = *path;
    // Kept so scoreWritten() can tell whether the score was edited while the job ran.
    m_textAtStart = m_edit.text();
    m_button.setEnabled(false);
    m_job.start(
        [this, path = *path](const std::stop_token& stop) { m_read = importing::readTuneFile(path, stop); },
        [this] { tuneRead(); });
}

void ImportCommand::tuneRead() {
    // end() joins the reader before m_read is touched; false means the user cancelled.
    if (!m_job.end()) {
        end(false);
        return;
    }
    if (!m_read.tune) {
        m_dialogs->showError(m_read.error);
        end(false);
        return;
    }
    const importing::Tune& tune = *m_read.tune;
    m_part = importing::likelyMelody(tune);
    // A tune with a single part skips the chooser and uses likelyMelody's pick.
    if (tune.parts.size() > 1) {
        std::vector<importing::PartSummary> parts;
        for (const importing::TunePart& p : tune.parts) {
            parts.push_back(importing::summaryOf(p));
        }
        const std::optional<std::size_t> chosen = m_dialogs->choosePart(parts, m_part);
        // An index past the parts, possible from a test's dialogs, is treated as a cancel.
        if (!chosen || *chosen >= tune.parts.size()) {
            end(false);
            return;
        }
        m_part = *chosen;
    }
    // Starting the next job from inside the last one's `then` is allowed: the job has ended above,
    // and BackgroundJob calls a copy of `then`, so replacing it is harmless.
    m_job.start(
        [this](const std::stop_token& stop) {
            m_written = importing::scoreOfTune(*m_read.tune, m_part, stop);
        },
        [this] { scoreWritten(); });
}

void ImportCommand::scoreWritten() {
    if (!m_job.end() || !m_written) {
        end(false);
        return;
    }
    // The score was edited while the file was read: those changes are offered a save too.
    if (m_edit.text() != m_textAtStart && !m_document.settleChanges()) {
        end(false);
        return;
    }
    // The document takes the path given to the open dialog as well as the new text.
    m_document.setImported(m_written->text, m_path);
    const QString report = m_written->report();
    if (!report.isEmpty()) {
        m_dialogs->showReport(report);
    }
    end(true);
}

// The one exit of every path that began a job, so the button and the focus are always restored and
// finished is emitted exactly once.
void ImportCommand::end(bool imported) {
    m_textAtStart.clear();
    m_read = {};
    m_written.reset();
    m_button.setEnabled(true);
    m_edit.setFocus(Qt::OtherFocusReason);
    emit finished(imported);
}

// Cancels whichever step is running; the worker's queued notice then finds the job ended, so
// neither tuneRead() nor scoreWritten() runs. Unlike end(), it emits nothing and leaves the focus
// alone.
void ImportCommand::stop() {
    if (isImporting()) {
        m_job.cancel();
        m_job.end();
        m_read = {};
        m_written.reset();
        m_button.setEnabled(true);
    }
}

} // namespace tonmiro::app
