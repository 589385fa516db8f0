#pragma once

#include "notation/score_reading.h"

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <vector>

namespace tonmiro::exporting {

// A note of the score: a token that sounds a sample, as playback reads it.
struct ScoreNote {
    std::chrono::nanoseconds start{}; // its time: the sum of the units before it
    int sample = 0;                   // 1..26
    std::int64_t startUnit = 0;       // the TimeUnits before it
    // Its written length in TimeUnits: its own, then one for each dash after it, and the
    // augmentation dot's run when one follows (bar lines and tempo markers do not end a note).
    std::int64_t units = 1;
};

// The length of a TimeUnit in ms (the speed slider's position) from a unit of the score on.
struct TempoChange {
    std::int64_t atUnit = 0;
    int unitMs = 0;
};

// The whole score as it plays from its first byte.
struct ScoreTimeline {
    std::vector<ScoreNote> notes; // in order of time
    // The first at unit 0 (the starting unit, or a tempo marker at the very start), then one for
    // each unit at which a tempo marker stands (the last one where several do).
    std::vector<TempoChange> tempos;
    std::chrono::nanoseconds end{}; // when the last token's time is over
    std::int64_t units = 0;         // TimeUnits in the whole score
};

// The reading's notes and tempo changes in time, with speedPosition (as the slider stores it,
// notation::storedUnit) as the unit from the start: each tempo marker sets the unit from its
// TimeUnit on, and a note tied over a bar line is one note of its whole written length. Times are
// what PlaybackLoop keeps when it plays the score from its first byte with every wait on time.
ScoreTimeline timelineOf(const notation::ScoreReading& reading, int speedPosition);

// The score read (notation::readScore) and put in time. Nothing when a stop is requested before
// it ends. Any thread.
std::optional<ScoreTimeline> scoreTimeline(const QByteArray& text, int speedPosition,
                                           const std::stop_token& stop = {});

} // namespace tonmiro::exporting
