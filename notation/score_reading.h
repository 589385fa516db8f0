#pragma once

#include "notation/alphabet.h"

#include <QByteArrayView>

#include <cstdint>
#include <optional>
#include <vector>

namespace tonmiro::notation {

// The score as music: what PlaybackLoop plays when it runs over the text from its first byte to
// its end, read once without a display. Playback takes the same steps (readStep, score_step.h);
// the exports, the engraved sheet, the importers (in reverse) and recording share this reading.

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
// the two bytes after it, so the line break after a marker is no bar line: the marker's line and
// the line after it are one bar. A bar may be empty: two bar lines in a row, or a bar holding only
// text that takes no time (a marker at the end of the score, silent pitches, stray bytes).
struct ReadBar {
    std::vector<ReadEvent> events;
    std::int64_t start = 0; // TimeUnits before it
    std::int64_t units = 0; // the TimeUnits its events take
    qsizetype byte = 0;     // where its first step begins
    qsizetype byteEnd = 0;  // where its bar line begins; the text's length for a last bar without one
    // False only for the last bar, when the reading ends without a bar line. A score whose last
    // step is a bar line has no empty bar after it.
    bool endsWithBarLine = false;
    // Dashes or dots at its start continue the note or rest before its bar line, as a tie: the
    // last thing read before the bar line was that note's or rest's run (not a silent pitch or
    // text that is no token, and not the start of the score).
    bool runOpenAtStart = false;
};

// A tempo marker as playback reads it.
struct ReadTempo {
    std::int64_t atUnit = 0; // the TimeUnit from which it holds
    int bpm = 0;             // as read from its three bytes (negative for "-12" and the like)
    int unitMs = 0;          // the slider position it leaves (storedUnitForTempo)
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

// Makes `reading`, the reading of a text, the reading of that text after an edit that replaced
// `removed` bytes at byte `at` with the `added` bytes now there in `text`: the same as
// readScore(text). It reads again from the start of the bar the edit begins in only up to the
// first step after the edit where the reading falls back in step with the old one: a bar line
// read at the same place in the text that follows, with the same note or rest going on after it,
// or a note or rest that both readings begin there. The rest of the old reading is kept, moved
// along by the bytes and TimeUnits the edit added (the bars after it keep their storage).
// Arguments that do not fit the text read it whole. An edit costs the bar read again up to that
// step, plus moving the events after it along.
void updateReading(ScoreReading& reading, QByteArrayView text, qsizetype at, qsizetype removed,
                   qsizetype added);

// Where an event stands in a reading: bars[bar].events[event].
struct EventIndex {
    std::size_t bar = 0;
    std::size_t event = 0;
    friend constexpr bool operator==(EventIndex, EventIndex) = default;
};

// The event whose bytes, [byte, byteEnd), hold `byte`: the note or rest of the token that playback
// has selected, or of one a click falls on (a tempo marker within a note's run belongs to it).
// Nothing for a byte in no event: a bar line, text before the first event of a bar or after its
// last one that takes no time. Logarithmic in the number of bars and events.
std::optional<EventIndex> eventAt(const ScoreReading& reading, qsizetype byte);

} // namespace tonmiro::notation
