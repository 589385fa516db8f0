#pragma once

#include <cstdint>
#include <vector>

namespace tonmiro::engrave {

// One beat (a quarter) is eight TimeUnits.
inline constexpr int kBeatUnits = 8;

// A value jianpu can write as one symbol: a digit with 0..3 underlines (8, 4, 2, 1 units), an
// augmentation dot (12, 6, 3 units) or further beats as dashes (a whole number of beats from a
// beat's start).
struct WrittenValue {
    std::int64_t units = kBeatUnits;
    int lines = 0;           // underlines: 0 for a beat or more, 1 eighth, 2 sixteenth, 3 32nd
    bool dotted = false;     // units = 1.5 times the plain value
    std::int64_t dashes = 0; // further whole beats, each a dash "–"

    friend bool operator==(const WrittenValue&, const WrittenValue&) = default;
};

// The written values, each tied to the next, of a note (or rest) that starts offset units into
// its beat (0..7) and lasts units (> 0):
// - on a beat, a whole number of beats is one digit and a dash per further beat; 12 units are a
//   dotted quarter, which may cross into the next beat; a longer length takes its whole beats
//   first;
// - within a beat, the longest of 6, 4, 3, 2, 1 units that fits in what is left of the beat and
//   starts where such a value may (4 on the half beat, 2 and 6 on an even unit), so underlines
//   never cross a beat and a dot never spills into the next beat;
// - a rest is never prolonged by dashes or a dot of a beat or more: one 0 per beat.
std::vector<WrittenValue> writtenValues(int offset, std::int64_t units, bool rest);

// The same values appended to `out` (which keeps its storage from one note to the next).
void appendWrittenValues(int offset, std::int64_t units, bool rest, std::vector<WrittenValue>& out);

} // namespace tonmiro::engrave
