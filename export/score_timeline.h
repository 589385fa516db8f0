#pragma once

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <vector>

namespace tonmiro::exporting {

// A token that sounds a sample, as playback reads the score.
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

// Reads the score exactly as playback does: PlaybackLoop runs over the text from its first byte
// to its end, with speedPosition as the starting unit (ms), every tempo marker, bar line and
// token taken as it plays them. Its waits move a virtual clock, so this takes no real time.
// Nothing when a stop is requested before it ends. Any thread.
std::optional<ScoreTimeline> readScore(const QByteArray& text, int speedPosition,
                                       const std::stop_token& stop = {});

} // namespace tonmiro::exporting
