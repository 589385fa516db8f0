#pragma once

#include <span>

namespace tonmiro::tools {

// The fundamental frequency (Hz) of a tone: the lowest strong peak of the spectrum of the
// Hann-windowed stretch of `seconds` from fromSeconds on, found on the zero-padded spectrum and
// refined to the exact maximum of the stretch's spectrum. The default stretch, 0.1 to 1.1 s of a
// note, is what is heard of its pitch; over it the slow beating of a piano's unison strings
// averages out. Returns 0 when no peak is found or the frames are too short.
double measureFundamental(std::span<const float> frames, double rate, double fromSeconds = 0.1,
                          double seconds = 1.0);

// The interval from reference to frequency in cents.
double cents(double frequency, double reference);

} // namespace tonmiro::tools
