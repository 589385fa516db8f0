#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

// The tuning of the 26 note samples, for everything that sounds, renders or writes them: header
// only and free of Qt, so that the sample renderer tool can use it without linking the program's
// libraries.
namespace tonmiro::sound::tuning {

// Samples 1..26: the degrees 1..7 of the low, middle and high registers, then 1..5 of the
// super-high one.
inline constexpr int kSampleCount = 26;
// An equal-tempered major scale on this tonic (the low register's degree 1), about 39 cents below
// B2.
inline constexpr double kTonicHz = 120.7;
// Semitones of the degrees 1..7 above the tonic of their register.
inline constexpr std::array<int, 7> kScaleSteps{0, 2, 4, 5, 7, 9, 11};
// The MIDI key of the tonic's nearest equal-tempered note, B2, about 39 cents above it.
inline constexpr int kTonicMidiKey = 47;

// Semitones of sample 1..26 above the tonic: 12 per register above the low one, plus the step of
// its degree (S01 0, S02 2, ... S08 12, ... S26 43). Other numbers are taken as the nearest one.
constexpr int semitones(int sample) {
    const int index = std::clamp(sample, 1, kSampleCount) - 1;
    return 12 * (index / 7) + kScaleSteps[static_cast<std::size_t>(index % 7)];
}

// The fundamental of sample 1..26: the tonic x 2^(semitones / 12).
inline double frequency(int sample) {
    return kTonicHz * std::pow(2.0, semitones(sample) / 12.0);
}

// The nearest equal-tempered MIDI key of sample 1..26 (B2 for S01, about 39 cents above it).
constexpr int midiKey(int sample) {
    return kTonicMidiKey + semitones(sample);
}

} // namespace tonmiro::sound::tuning
