#pragma once

#include "export/export_progress.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <stop_token>

namespace tonmiro::exporting {

enum class ExportFormat { Wav, Midi, MusicXml };

// The format a file name asks for by its extension: .wav, .mid or .midi, or .musicxml, in any case.
std::optional<ExportFormat> formatOfPath(const QString& path);

// Writes the whole score, as it plays from its first byte with speedPosition (ms) as the
// starting unit, to path: a WAV file of what it sounds like (ScoreRender), a MIDI file
// (midiFile) or a MusicXML file (musicXmlFile). The file is written through QSaveFile, so it appears, or
// replaces the one at path, only once it is whole. False when it could not be written or a stop was
// requested: then no file is left, and a file that was at path stays as it was. progress (may be null)
// follows the work. Any thread; the program runs it off the UI thread.
bool exportScore(const QByteArray& text, int speedPosition, ExportFormat format, const QString& path,
                 ExportProgress* progress = nullptr, const std::stop_token& stop = {});

} // namespace tonmiro::exporting
