#pragma once

#include "import/tune.h"

#include <QString>

#include <stop_token>

namespace tonmiro::importing {

// The largest file taken: a tune's notes need far less.
inline constexpr qint64 kMaxFileBytes = 100LL * 1024 * 1024;

// Reads the tune in the file at path, by its content: a Standard MIDI File (.mid, .midi, .kar),
// a compressed MusicXML file (.mxl, a zip archive) or a MusicXML document (.musicxml, .xml).
// A file that cannot be read, is too large or is none of these gives a reason. Nothing when a
// stop is requested. Any thread.
TuneOrError readTuneFile(const QString& path, const std::stop_token& stop = {});

} // namespace tonmiro::importing
