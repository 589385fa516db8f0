#pragma once

#include "notation/alphabet.h"
#include "notation/tempo.h"

#include <QByteArrayView>
#include <QtGlobal>

namespace tonmiro::notation {

// The score is read two bytes at a time from a position: one step. A step is a bar line, the
// start of a tempo marker or a two-byte piece looked up in the token-to-sample table. Playback
// (PlaybackLoop) and the reading of the whole score (readScore) both take their steps through
// readStep, so the sheet, the exports and what plays cannot read a piece of text differently.

inline constexpr qsizetype kStepBytes = 2;   // a step reads two bytes and then moves on by two
inline constexpr qsizetype kMarkerBytes = 3; // a tempo marker's bytes, passed over before that

struct Step {
    enum class Kind {
        BarLine,     // CR LF: takes no time
        TempoMarker, // a piece that reads as a number other than 0: bpm from three bytes
        Token,       // anything else, looked up byte for byte (nothing for text that is no token)
    };
    Kind kind = Kind::Token;
    int bpm = 0;     // a tempo marker's value (may be negative, or 0 only if the text changed)
    TokenInfo token; // a token's sample and time
};

inline bool isBarLine(QByteArrayView piece) {
    return piece.size() == 2 && piece[0] == kBarLine[0] && piece[1] == kBarLine[1];
}

// The step at a position. `read(length)` gives the text at the step's start, `length` bytes of it
// (kStepBytes, or kMarkerBytes for a tempo marker) or fewer at the end of the text; it is called
// once for each look the step takes, in playback's order: the piece compared with a bar line, the
// piece as a number, then either the marker's three bytes or the piece looked up as a token.
template <typename Read> Step readStep(Read&& read) {
    if (isBarLine(read(kStepBytes))) {
        return {Step::Kind::BarLine, 0, {}};
    }
    if (textToInt(read(kStepBytes)) != 0) {
        return {Step::Kind::TempoMarker, textToInt(read(kMarkerBytes)), {}};
    }
    return {Step::Kind::Token, 0, lookupToken(read(kStepBytes))};
}

// Where the step after a tempo marker at `start` is taken from, before the usual move on by two:
// its three bytes are passed over.
inline qsizetype afterMarker(qsizetype start) {
    return start + kMarkerBytes;
}

// The next step's start, from a position within the text.
inline qsizetype nextStep(qsizetype start) {
    return start + kStepBytes;
}

} // namespace tonmiro::notation
