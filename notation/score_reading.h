#pragma once

#include "notation/alphabet.h"

#include <QByteArrayView>

#include <cstdint>
#include <optional>
#include <vector>

namespace tonmiro::notation {

// The score as music: what PlaybackLoop plays when it runs over the text from its first byte to
// its end, read once without a display. Playback, the exports, the engraved sheet, the importers
// (in reverse) and recording all share this one reading.

// A sounding note or a silence, with its written length.
struct ReadEvent {
    // A rest is "０" and its run, or a run of dashes and dots that follows nothing that sounds
    // (the start of the score, a silent pitch, text that is no token).
    enum class Kind { Note, Rest };
    Kind kind = Kind::Rest;
    std::optional<Pitch> pitch; // a note's pitch (always one with a sample)
    int sample = 0;             // a note's sample, 1..26; 0 for a rest
    std::int64_t start = 0;     // TimeUnits from the start of the score
    std::int64_t units = 1;     // its length in TimeUnits within this bar
    qsizetype byte = 0;         // the byte position of its first token in the text
    qsizetype byteEnd = 0;      // one past its last token's bytes (within this bar)
    // It continues the note or rest before the bar line before it (the bar began with dashes or
    // dots): written as a tie, not a new onset.
    bool tiedFromBefore = false;
};

// The bars of the score: a line break read as a bar line ends one bar. A tempo marker passes over
// the two bytes after it, so the line break after a marker is no bar line: a marker on a line of
// its own belongs to the bar it stands in with the line that follows. A bar may be empty: two bar
// lines in a row, or a bar holding only text that takes no time (a marker at the end of the score,
// silent pitches, stray bytes).
struct ReadBar {
    std::vector<ReadEvent> events;
    std::int64_t start = 0; // TimeUnits before it
    std::int64_t units = 0; // the TimeUnits its events take
    qsizetype byte = 0;     // where its first step begins
    qsizetype byteEnd = 0;  // where its bar line begins; the text's length for a last bar without one
    // False only for the last bar, when the reading ends without a bar line. A score whose last
    // step is a bar line has no empty bar after it.
    bool endsWithBarLine = false;
};

// A tempo marker as playback reads it.
struct ReadTempo {
    std::int64_t atUnit = 0; // the TimeUnit from which it holds
    int bpm = 0;             // as read from its three bytes (negative for "-12" and the like)
    int unitMs = 0;          // the slider position it sets, within 0..32767
    qsizetype byte = 0;      // where its three bytes begin
};

struct ScoreReading {
    std::vector<ReadBar> bars; // at least one
    std::vector<ReadTempo> tempos;
    std::int64_t units = 0; // TimeUnits in the whole score
};

// Reads the whole score from its first byte, exactly as PlaybackLoop steps through it (each step
// read by readStep, as playback reads it). Linear in the text's length. Any thread.
ScoreReading readScore(QByteArrayView text);

} // namespace tonmiro::notation
