/*
 * Appends runs to out: a token, then units − 1 dashes, so a length of zero or less still leaves
 * the token.
 */
#include "notation/token_writer.h"

#include <algorithm>

namespace tonmiro::notation {

void writeDashes(QByteArray& out, std::int64_t units) {
    for (std::int64_t i = 0; i < units; ++i) {
        out += kDash;
    }
}

void writeRun(QByteArray& out, const char* token, std::int64_t units) {
    out += token;
    writeDashes(out, units - 1);
}

void writeNote(QByteArray& out, Pitch pitch, std::int64_t units) {
    out += tokenOf(pitch);
    writeDashes(out, units - 1);
}

void writeRest(QByteArray& out, std::int64_t units) {
    writeRun(out, kRest, units);
}

void writeBarLine(QByteArray& out) {
    out += kBarLine;
}

void writeTempoLine(QByteArray& out, int bpm) {
    // Held within the same 010..999 as tempoMarkerText, padded to three digits.
    out += QByteArray::number(std::clamp(bpm, 10, 999)).rightJustified(3, '0');
    out += kBarLine;
}

} // namespace tonmiro::notation
