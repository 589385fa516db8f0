#include "app/export_wiring.h"

#include "app/score_document.h"
#include "app/score_edit.h"
#include "app/speed_slider.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QProgressDialog>
#include <QPushButton>

namespace tonmiro::app {

namespace {

using exporting::ExportFormat;

// The two filters, shown by their names (the dialog hides Qt's pattern in parentheses).
const QString kWavName = QStringLiteral("WAV音频文件（*.wav）");
const QString kMidiName = QStringLiteral("MIDI文件（*.mid）");
const QString kWavFilter = kWavName + QStringLiteral(" (*.wav)");
const QString kMidiFilter = kMidiName + QStringLiteral(" (*.mid)");
const QString kMusicXmlName = QStringLiteral("MusicXML文件（*.musicxml）");
const QString kMusicXmlFilter = kMusicXmlName + QStringLiteral(" (*.musicxml)");

// The format of a filter as the dialog reports it: by its name, or whole.
ExportFormat formatOfFilter(const QString& filter) {
    if (filter == kMusicXmlName || filter == kMusicXmlFilter) {
        return ExportFormat::MusicXml;
    }
    return filter == kMidiName || filter == kMidiFilter ? ExportFormat::Midi : ExportFormat::Wav;
}

QString suffixOf(ExportFormat format) {
    switch (format) {
    case ExportFormat::Midi:
        return QStringLiteral("mid");
    case ExportFormat::MusicXml:
        return QStringLiteral("musicxml");
    case ExportFormat::Wav:
        break;
    }
    return QStringLiteral("wav");
}

QString filterOf(ExportFormat format) {
    switch (format) {
    case ExportFormat::Midi:
        return kMidiFilter;
    case ExportFormat::MusicXml:
        return kMusicXmlFilter;
    case ExportFormat::Wav:
        break;
    }
    return kWavFilter;
}

constexpr int kProgressSteps = 1000;
constexpr int kProgressPollMs = 50;

} // namespace

std::optional<ExportDialog::Target> QtExportDialog::askTarget(const QString& current) {
    const ExportFormat shown = exporting::formatOfPath(current).value_or(ExportFormat::Wav);
    QFileDialog dialog(m_parent);
    setUpFileDialog(dialog, QFileDialog::AcceptSave, {kWavFilter, kMidiFilter, kMusicXmlFilter},
                    suffixOf(shown), current);
    dialog.selectNameFilter(filterOf(shown));
    // The extension added to a name without one follows the filter.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
        dialog.setDefaultSuffix(suffixOf(formatOfFilter(filter)));
    });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    const QString path = dialog.selectedFiles().constFirst();
    return Target{path, exporting::formatOfPath(path).value_or(formatOfFilter(dialog.selectedNameFilter()))};
}

ExportWiring::ExportWiring(QPushButton& button, ScoreEdit& edit, SpeedSlider& slider,
                           const ScoreDocument& document, QWidget& window)
    : m_button(button), m_edit(edit), m_slider(slider), m_document(document), m_window(window) {
    setDialog(nullptr);
    connect(&m_button, &QPushButton::clicked, this, &ExportWiring::exportScore);
    m_progressTimer.setInterval(kProgressPollMs);
    connect(&m_progressTimer, &QTimer::timeout, this, &ExportWiring::showProgress);
}

ExportWiring::~ExportWiring() {
    stop();
}

void ExportWiring::setDialog(ExportDialog* dialog) {
    if (dialog == nullptr) {
        if (!m_ownDialog) {
            m_ownDialog = std::make_unique<QtExportDialog>(&m_window);
        }
        dialog = m_ownDialog.get();
    }
    m_dialog = dialog;
}

void ExportWiring::exportScore() {
    if (isExporting()) {
        return;
    }
    // The score and the starting unit as they stand at the click: nothing after this reads or
    // writes a control, so playback and note entry go on undisturbed.
    const QByteArray text = m_edit.text();
    const int unit = m_slider.position();

    // The first export is named after the score's file.
    QString suggested = m_lastPath;
    if (suggested.isEmpty() && !m_document.path().isEmpty()) {
        const QFileInfo score(m_document.path());
        suggested = score.dir().filePath(score.completeBaseName() + QStringLiteral(".wav"));
    }
    const std::optional<ExportDialog::Target> target = m_dialog->askTarget(suggested);
    m_edit.setFocus(Qt::OtherFocusReason);
    if (!target) {
        return;
    }
    m_lastPath = target->path;

    m_progress.setTotal(0);
    m_progress.setDone(0);
    m_written.store(false);
    m_button.setEnabled(false);
    m_elapsed.start();
    m_progressTimer.start();
    m_worker = std::jthread([this, text, unit, target = *target](const std::stop_token& stop) {
        m_written.store(exporting::exportScore(text, unit, target.format, target.path, &m_progress, stop));
        QMetaObject::invokeMethod(this, &ExportWiring::finish, Qt::QueuedConnection);
    });
}

void ExportWiring::showProgress() {
    if (!m_progressDialog) {
        if (m_elapsed.elapsed() < kProgressDelayMs) {
            return;
        }
        // Beside the main window, which keeps the keyboard: notes go on being played and entered.
        m_progressDialog = std::make_unique<QProgressDialog>(
            QStringLiteral("正在导出……"), QStringLiteral("取消"), 0, kProgressSteps, &m_window);
        m_progressDialog->setObjectName(QStringLiteral("exportProgress"));
        m_progressDialog->setWindowTitle(QStringLiteral("导出"));
        m_progressDialog->setWindowModality(Qt::NonModal);
        m_progressDialog->setAutoClose(false);
        m_progressDialog->setAutoReset(false);
        m_progressDialog->setMinimumDuration(0);
        m_progressDialog->setAttribute(Qt::WA_ShowWithoutActivating);
        m_progressDialog->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
        // Cancel hides the progress display at once: if the click had made it the active
        // window, no window of the program is active now, and the main window takes the
        // keyboard back.
        connect(m_progressDialog.get(), &QProgressDialog::canceled, this, [this] {
            m_worker.request_stop();
            const QWidget* active = QApplication::activeWindow();
            if (active == nullptr || active == m_progressDialog.get()) {
                m_window.activateWindow();
            }
        });
        m_progressDialog->show();
    }
    m_progressDialog->setValue(static_cast<int>(m_progress.fraction() * kProgressSteps));
}

void ExportWiring::finish() {
    if (!isExporting()) {
        return; // stopped already
    }
    m_worker.join();
    m_progressTimer.stop();
    if (m_progressDialog && QApplication::activeWindow() == m_progressDialog.get()) {
        m_window.activateWindow(); // the user had clicked into the progress display
    }
    m_progressDialog.reset();
    m_button.setEnabled(true);
    m_edit.setFocus(Qt::OtherFocusReason);
    emit finished(m_written.load());
}

void ExportWiring::stop() {
    if (isExporting()) {
        m_worker.request_stop();
        finish();
    }
}

} // namespace tonmiro::app
