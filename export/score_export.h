#pragma once

#include "export/export_progress.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <stop_token>

namespace tonmiro::exporting {

// The sound of the score (WAV, MIDI), its notation (MusicXML) or its engraved sheet (PDF, PNG,
// SVG; written by the program's sheet painter, not here).
enum class ExportFormat { Wav, Midi, Pdf, Png, Svg, MusicXml };

constexpr bool isSheetFormat(ExportFormat format) {
    return format == ExportFormat::Pdf || format == ExportFormat::Png || format == ExportFormat::Svg;
}

// The format a file name asks for by its extension: .wav, .mid or .midi, .pdf, .png, .svg,
// .musicxml, in any case.
std::optional<ExportFormat> formatOfPath(const QString& path);

// Writes the whole score, as it plays from its first byte with speedPosition (ms) as the
// starting unit, to path: a WAV file of what it sounds like (ScoreRender), a MIDI file
// (midiFile) or a MusicXML file (musicXmlFile). The file is written through QSaveFile, so it
// appears, or replaces the one at path, only once it is whole. False when it could not be
// written or a stop was requested: then no file is left, and a file that was at path stays as it
// was. progress (may be null) follows the work. Any thread; the program runs it off the UI
// thread. A sheet format is not written here: false.
bool exportScore(const QByteArray& text, int speedPosition, ExportFormat format, const QString& path,
                 ExportProgress* progress = nullptr, const std::stop_token& stop = {});

} // namespace tonmiro::exporting
