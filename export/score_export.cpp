/*
 * Turns score text into a ScoreTimeline and writes it through a QSaveFile, so the file at path
 * changes only on commit. WAV goes through ScoreRender over the embedded sample bank and writeWav,
 * with progress and stop passed on; the MIDI bytes from midiFile are written in one call.
 */
#include "export/score_export.h"

#include "export/midi_file.h"
#include "export/score_render.h"
#include "export/score_timeline.h"
#include "sound/sample_bank.h"

#include <QFileInfo>
#include <QSaveFile>

namespace tonmiro::exporting {

std::optional<ExportFormat> formatOfPath(const QString& path) {
    // The suffix is lowercased, so "Song.WAV" gives Wav. A name with no suffix, or any other
    // suffix, gives nullopt.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("wav")) {
        return ExportFormat::Wav;
    }
    if (suffix == QLatin1String("mid") || suffix == QLatin1String("midi")) {
        return ExportFormat::Midi;
    }
    return std::nullopt;
}

bool exportScore(const QByteArray& text, int speedPosition, ExportFormat format, const QString& path,
                 ExportProgress* progress, const std::stop_token& stop) {
    const std::optional<ScoreTimeline> timeline = scoreTimeline(text, speedPosition, stop);
    // Both checks come before the save file is opened, so a failed reading, a stop during it, or
    // an empty path leaves path untouched.
    if (!timeline || path.isEmpty()) {
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    bool written = false;
    if (format == ExportFormat::Wav) {
        ScoreRender render(*timeline, sound::SampleBank::embedded());
        written = writeWav(render, file, progress, stop);
    } else {
        const QByteArray bytes = midiFile(*timeline);
        // Empty bytes mean midiFile failed, and a short write counts as a failure.
        written = !bytes.isEmpty() && file.write(bytes) == bytes.size();
    }
    // A stop that came while the last bytes were written still leaves no file.
    if (!written || stop.stop_requested()) {
        file.cancelWriting();
        return false;
    }
    // The save file is replaced only here, and a commit that fails still returns false.
    return file.commit();
}

} // namespace tonmiro::exporting
