#pragma once

#include "sound/tuning.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tonmiro::tools {

// The 26 note samples rendered from a General MIDI soundfont's acoustic grand piano with
// FluidSynth: each note tuned exactly by the synthesizer's key tuning, rendered at 44.1 kHz
// without reverb or chorus, taken from the first frame of its attack, brought to 11,025 Hz by
// soxr, faded to digital silence over its last 0.15 s and scaled so that every note has the same
// loudness over its first 300 ms. Everything is fixed, so the same library and soundfont always
// give the same frames.
namespace render {

constexpr int kSampleCount = sound::tuning::kSampleCount;
constexpr int kSampleRate = 11025;
constexpr int kFrames = 33404;
constexpr const char* kDefaultSoundfont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

// All 26 samples, S01 first, each kFrames frames. Throws std::runtime_error with a message for
// the user when the soundfont cannot be loaded or rendered.
std::vector<std::vector<std::int16_t>> renderBank(const std::string& soundfont);

// A complete RIFF WAVE image (PCM mono 16-bit at 11,025 Hz) of the frames, followed by 8 zero
// bytes that the RIFF size counts.
std::vector<std::uint8_t> waveImage(std::span<const std::int16_t> frames);

} // namespace render
} // namespace tonmiro::tools
