#pragma once

#include "notation/alphabet.h"

#include <QByteArray>

#include <cstdint>

namespace tonmiro::notation {

// Writes score text as the note-entry paths do: a token takes one TimeUnit and each dash after
// it one more. The palette, the keys and the importers write through these, so a length means
// the same run of tokens everywhere.

// A token and the dashes that make it `units` long (at least the token itself).
void writeRun(QByteArray& out, const char* token, std::int64_t units);
// The pitch's token and its dashes.
void writeNote(QByteArray& out, Pitch pitch, std::int64_t units);
// The rest "０" and its dashes.
void writeRest(QByteArray& out, std::int64_t units);
// Dashes only: what continues the note or rest before them (after a bar line, a tie).
void writeDashes(QByteArray& out, std::int64_t units);
// A bar line.
void writeBarLine(QByteArray& out);
// A tempo marker on a line of its own: three digits, bpm held within 010..999, and a line break.
void writeTempoLine(QByteArray& out, int bpm);

} // namespace tonmiro::notation
