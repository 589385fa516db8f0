#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tonmiro::sound {

// 16-bit frames at sourceRate as floats (full scale 1) at deviceRate: band-limited, high quality
// (soxr), as many frames as the length takes at the new rate. Empty for empty frames or when the
// conversion fails.
std::vector<float> convertRate(std::span<const std::int16_t> in, int sourceRate, int deviceRate);

// Cuts the frames after the last audible one (above half a 16-bit step): a sample's trailing
// digital silence.
void dropTrailingSilence(std::vector<float>& frames);

} // namespace tonmiro::sound
