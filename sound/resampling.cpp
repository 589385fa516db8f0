/*
 * Prepares a sample's 16-bit frames for the output. The frames become floats at the device's rate,
 * with soxr doing any rate change in one call, and trailing inaudible frames are cut off.
 */
#include "sound/resampling.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tonmiro::sound {

namespace {

// Frames quieter than this (half of a 16-bit step) are inaudible; a sample ends at its last frame
// above it.
constexpr float kInaudible = 0.5f / 32768.0f;

} // namespace

std::vector<float> convertRate(std::span<const std::int16_t> in, int sourceRate, int deviceRate) {
    if (in.empty()) {
        return {};
    }
    if (sourceRate == deviceRate) {
        std::vector<float> out(in.size());
        // Dividing by 32768 maps -32768 to exactly -1 and 32767 to just under 1.
        std::transform(in.begin(), in.end(), out.begin(), [](std::int16_t v) { return v / 32768.0f; });
        return out;
    }
    // Rounded up so the buffer holds everything soxr can write: 33,404 frames from 11,025 to
    // 48,000 Hz give 145,432.38, so 145,433 frames.
    const auto outFrames =
        static_cast<std::size_t>(std::ceil(static_cast<double>(in.size()) * deviceRate / sourceRate));
    std::vector<float> out(outFrames);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    std::size_t done = 0;
    const soxr_error_t error = soxr_oneshot(sourceRate, deviceRate, 1, in.data(), in.size(), nullptr,
                                            out.data(), out.size(), &done, &io, &quality, nullptr);
    if (error != nullptr) {
        return {};
    }
    // soxr reports how many frames it wrote, and the vector is cut to that count.
    out.resize(done);
    return out;
}

void dropTrailingSilence(std::vector<float>& frames) {
    const auto last =
        std::find_if(frames.rbegin(), frames.rend(), [](float v) { return std::abs(v) >= kInaudible; });
    // `base()` of the found reverse iterator points just after the last audible frame. When no
    // frame is audible it is `begin()`, so every frame is erased.
    frames.erase(last.base(), frames.end());
}

} // namespace tonmiro::sound
