/*
 * The 导出 command: a click snapshots the score text and the slider position, asks m_dialog for a
 * target, then runs the write as a BackgroundJob whose `then` is finish(). Sheet formats (PDF,
 * PNG, SVG) are engraved on the UI thread by the sheet source and written by writeSheet on the
 * job's thread; the others go through exporting::exportScore. The worker reports only through
 * m_progress, which the job's display polls, and the atomic m_written, which finish() reads after
 * the join. stop() cancels and finishes at once, so the destructor never leaves a thread running.
 */
#include "app/export_command.h"

#include "app/score_document.h"
#include "app/score_edit.h"
#include "app/sheet_output.h"
#include "app/speed_slider.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>

namespace tonmiro::app {

namespace {

using exporting::ExportFormat;

// The filters, shown by their names (the dialog hides Qt's pattern in parentheses), each with
// its format and extension.
struct Filter {
    const char* name;
    const char* suffix;
    ExportFormat format;
};
constexpr Filter kFilters[] = {
    {"WAV音频文件（*.wav）", "wav", ExportFormat::Wav},
    {"MIDI文件（*.mid）", "mid", ExportFormat::Midi},
    {"PDF乐谱（*.pdf）", "pdf", ExportFormat::Pdf},
    {"PNG图片（*.png）", "png", ExportFormat::Png},
    {"SVG图形（*.svg）", "svg", ExportFormat::Svg},
    {"MusicXML文件（*.musicxml）", "musicxml", ExportFormat::MusicXml},
};

// The table's display name alone, which the dialog may report in place of the whole filter.
QString filterName(const Filter& f) {
    return QString::fromUtf8(f.name);
}

// The name followed by Qt's pattern, e.g. the wav entry's name plus " (*.wav)"; formatOfFilter
// accepts both forms.
QString filterText(const Filter& f) {
    return filterName(f) + QStringLiteral(" (*.") + QLatin1String(f.suffix) + QLatin1Char(')');
}

// The filter of a format, of a filter as the dialog reports it (by its name, or whole).
const Filter& filterOf(ExportFormat format) {
    for (const Filter& f : kFilters) {
        if (f.format == format) {
            return f;
        }
    }
    // Every format has an entry, so this WAV fallback is reached only for a format outside the
    // table.
    return kFilters[0];
}

ExportFormat formatOfFilter(const QString& filter) {
    for (const Filter& f : kFilters) {
        if (filter == filterName(f) || filter == filterText(f)) {
            return f.format;
        }
    }
    // Text that matches no entry counts as WAV.
    return ExportFormat::Wav;
}

QString suffixOf(ExportFormat format) {
    return QLatin1String(filterOf(format).suffix);
}

// Only PNG and SVG keep their own kind; every other format maps to PDF, and it is called only for
// sheet formats.
SheetFileFormat sheetFormat(ExportFormat format) {
    return format == ExportFormat::Png   ? SheetFileFormat::Png
           : format == ExportFormat::Svg ? SheetFileFormat::Svg
                                         : SheetFileFormat::Pdf;
}

} // namespace

std::optional<ExportDialog::Target> QtExportDialog::askTarget(const QString& current) {
    // An empty or unrecognised suggestion shows WAV: "song.mid" preselects the MIDI filter and the
    // suffix "mid".
    const ExportFormat shown = exporting::formatOfPath(current).value_or(ExportFormat::Wav);
    QFileDialog dialog(m_parent);
    QStringList filters;
    for (const Filter& f : kFilters) {
        filters.append(filterText(f));
    }
    setUpFileDialog(dialog, QFileDialog::AcceptSave, filters, suffixOf(shown), current);
    dialog.selectNameFilter(filterText(filterOf(shown)));
    // The extension added to a name without one follows the filter.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
        dialog.setDefaultSuffix(suffixOf(formatOfFilter(filter)));
    });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    const QString path = dialog.selectedFiles().constFirst();
    // The chosen name's extension wins; the filter decides only when it has none that formatOfPath
    // knows: "a.pdf" chosen under the WAV filter gives PDF.
    return Target{path, exporting::formatOfPath(path).value_or(formatOfFilter(dialog.selectedNameFilter()))};
}

ExportCommand::ExportCommand(QPushButton& button, ScoreEdit& edit, SpeedSlider& slider,
                             const ScoreDocument& document, QWidget& window)
    : m_button(button), m_edit(edit), m_slider(slider), m_document(document), m_window(window),
      m_job(window,
            {QStringLiteral("正在导出……"), QStringLiteral("导出"), QStringLiteral("exportProgress")}) {
    // Installs the built-in dialog, so m_dialog is never null.
    setDialog(nullptr);
    connect(&m_button, &QPushButton::clicked, this, &ExportCommand::exportScore);
    // Read by the job's timer on the UI thread while the worker updates m_progress.
    m_job.setFraction([this] { return m_progress.fraction(); });
}

ExportCommand::~ExportCommand() {
    stop();
}

void ExportCommand::setDialog(ExportDialog* dialog) {
    // The built-in dialog is made once and reused; a dialog passed in is not owned.
    if (dialog == nullptr) {
        if (!m_ownDialog) {
            m_ownDialog = std::make_unique<QtExportDialog>(&m_window);
        }
        dialog = m_ownDialog.get();
    }
    m_dialog = dialog;
}

void ExportCommand::exportScore() {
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
        // Only the first suggestion is the score's name with ".wav"; later ones repeat the last
        // chosen path.
        suggested = score.dir().filePath(score.completeBaseName() + QStringLiteral(".wav"));
    }
    const std::optional<ExportDialog::Target> target = m_dialog->askTarget(suggested);
    m_edit.takeFocus();
    if (!target) {
        return;
    }
    m_lastPath = target->path;

    // Reset before the job starts, so the display never shows the last export's fraction and a
    // cancel before the store reports false.
    m_progress.setTotal(0);
    m_progress.setDone(0);
    m_written.store(false);
    m_button.setEnabled(false);
    // The sheet is engraved here, on the UI thread, and only read by the worker.
    std::shared_ptr<const engrave::Sheet> sheet;
    // With no sheet source, sheet stays null and the `sheet &&` below yields false without
    // writing.
    if (exporting::isSheetFormat(target->format) && m_sheetSource) {
        sheet = m_sheetSource();
    }
    const QString title = m_document.path().isEmpty() ? QStringLiteral("未命名")
                                                      : QFileInfo(m_document.path()).completeBaseName();
    m_job.start(
        [this, text, unit, sheet, title, target = *target](const std::stop_token& stop) {
            const bool written =
                exporting::isSheetFormat(target.format)
                    ? sheet && writeSheet(*sheet, sheetFormat(target.format), target.path, title, &m_progress,
                                          stop)
                    : exporting::exportScore(text, unit, target.format, target.path, &m_progress, stop);
            m_written.store(written);
        },
        [this] { finish(); });
}

void ExportCommand::finish() {
    // The cancelled flag end() returns is ignored here: m_written already holds the outcome.
    m_job.end();
    m_button.setEnabled(true);
    m_edit.takeFocus();
    emit finished(m_written.load());
}

void ExportCommand::stop() {
    if (isExporting()) {
        // finish() runs at once; the worker's queued notice later finds the job ended and does not
        // call finish() again.
        m_job.cancel();
        finish();
    }
}

} // namespace tonmiro::app
