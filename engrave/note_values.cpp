/*
 * Splits a duration into jianpu symbols, tracking with at where the next one starts in its beat.
 * On a beat it takes whole beats (one digit plus dashes), a dotted quarter for 12 to 15 units, or
 * one beat at a time for rests. Inside a beat it takes the longest table value that fits and is
 * aligned there.
 */
#include "engrave/note_values.h"

#include <algorithm>

namespace tonmiro::engrave {

namespace {

struct WithinBeat {
    int units;
    int lines;
    bool dotted;
    int alignment; // the offsets in the beat where it may start are multiples of this
};

// Longest first.
constexpr WithinBeat kWithinBeat[] = {
    {6, 1, true, 2}, {4, 1, false, 4}, {3, 2, true, 1}, {2, 2, false, 2}, {1, 3, false, 1},
};

} // namespace

std::vector<WrittenValue> writtenValues(int offset, std::int64_t units, bool rest) {
    std::vector<WrittenValue> values;
    appendWrittenValues(offset, units, rest, values);
    return values;
}

void appendWrittenValues(int offset, std::int64_t units, bool rest, std::vector<WrittenValue>& values) {
    // Puts any offset into 0..7: for example -3 becomes 5.
    int at = ((offset % kBeatUnits) + kBeatUnits) % kBeatUnits;
    while (units > 0) {
        if (at == 0 && units >= kBeatUnits) {
            if (rest) {
                values.push_back({kBeatUnits, 0, false, 0});
                units -= kBeatUnits;
                continue;
            }
            // With 14 units, a dotted quarter uses 12 and leaves at = 4, where the remaining 2
            // become a sixteenth.
            if (units >= 12 && units < std::int64_t{2} * kBeatUnits) {
                values.push_back({12, 0, true, 0});
                units -= 12;
                at = 4;
                continue;
            }
            const std::int64_t beats = units / kBeatUnits;
            // 20 units give 16 as one digit with one dash, then 4 units, an eighth, at the beat
            // start.
            values.push_back({beats * kBeatUnits, 0, false, beats - 1});
            units -= beats * kBeatUnits;
            continue;
        }
        const std::int64_t room = std::min<std::int64_t>(units, kBeatUnits - at);
        // The 1-unit entry fits any position, so each pass consumes some units. At offset 3 with 6
        // units, the values are a dotted sixteenth (3), then a sixteenth (2) at 6, then a 32nd (1)
        // at the next beat.
        for (const WithinBeat& v : kWithinBeat) {
            if (v.units <= room && at % v.alignment == 0) {
                values.push_back({v.units, v.lines, v.dotted, 0});
                units -= v.units;
                at = (at + v.units) % kBeatUnits;
                break;
            }
        }
    }
}

} // namespace tonmiro::engrave
