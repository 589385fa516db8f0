#pragma once

#include "import/tune.h"

#include <QByteArray>

#include <stop_token>

namespace tonmiro::importing {

// Reads a Standard MIDI File (format 0 or 1, and .kar files, which are MIDI files with lyrics)
// with libsmf: each track and channel with notes becomes a part, except the drums on channel 10.
// PPQ and SMPTE division; running status and note-on with velocity 0 as note-off (libsmf and
// here); a note-off ends the earliest sounding note of its key; a note still sounding at the end
// of its track ends there. Times are rounded to the nearest TimeUnit; an SMPTE file's seconds
// become quarter notes at its first tempo (120 bpm when it has none). Set Tempo, Time Signature
// and Key Signature events from every track. A file that is not MIDI, is cut short or corrupt,
// or has no notes outside the drums gives a reason instead. Nothing when a stop is requested.
// Any thread.
TuneOrError readMidi(const QByteArray& bytes, const std::stop_token& stop = {});

} // namespace tonmiro::importing
