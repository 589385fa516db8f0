#pragma once

#include <QByteArrayView>

#include <algorithm>

namespace tonmiro::notation {

// The tempo numbers: a tempo marker's text read as a number, and the TimeUnit (the speed slider's
// position, in ms) that a number of beats per minute gives.

// The longest TimeUnit in ms: the most the speed slider stores.
inline constexpr int kMaxUnitMs = 32767;

// The position the speed slider stores when `position` is written to it: held within
// 0..kMaxUnitMs.
constexpr int storedUnit(int position) {
    return std::clamp(position, 0, kMaxUnitMs);
}

// Text-to-integer conversion used for tempo markers: full-width GBK forms of ASCII (A3 A1..A3 FE)
// count as their ASCII character and the ideographic space (A1 A1) as a space; then leading white
// space is skipped, an optional sign is taken and decimal digits are read; no digits give 0.
int textToInt(QByteArrayView text);

// trunc(60000.0 / bpm / 8.0), the slider position a tempo marker asks for. Negative for a negative
// bpm (the slider then stores 0); a bpm of 0 (possible only when the text changes between two
// reads) gives the largest position instead of dividing by zero.
int unitForTempo(int bpm);

// The slider position a tempo marker leaves: storedUnit(unitForTempo(bpm)).
int storedUnitForTempo(int bpm);

} // namespace tonmiro::notation
