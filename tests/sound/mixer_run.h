#pragma once

// What the mixer's tests share: small fixture samples, the bank's samples, and a run of renders on
// a simulated clock.

#include "sound/mixer.h"
#include "sound/sample_bank.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace mixer_test {

using tonmiro::sound::Mixer;
using tonmiro::sound::SampleBank;

inline constexpr int kRate = 48000;

// Fixture samples at the device rate, so the mixer plays them without conversion:
// 1: a marked first frame then 99 quieter frames; 2: 1,000 frames at 0.1;
// 3: 10,000 frames at 12/32768 (512 of them stay under the level rider); 4: 4,800 frames of a full-scale
// square wave.
struct Fixtures {
    std::vector<std::int16_t> marked, plateau, quiet, square;
    std::array<std::span<const std::int16_t>, 4> spans;
    Fixtures() {
        marked.assign(100, 4096);
        marked[0] = 8192;
        plateau.assign(1000, 3277);
        quiet.assign(10000, 12);
        square.resize(4800);
        for (std::size_t i = 0; i < square.size(); ++i) {
            square[i] = (i / 50) % 2 ? 32767 : -32767;
        }
        spans = {marked, plateau, quiet, square};
    }
};

// Renders period-sized buffers on a simulated clock that advances exactly one buffer per call;
// before each render, the starts whose request time has come are handed to the mixer, as the
// producing threads would have done during the previous buffer.
struct Run {
    Mixer& mixer;
    Mixer::Clock::time_point t0;
    int period;
    std::vector<float> out; // interleaved stereo
    std::vector<std::pair<int, Mixer::Clock::time_point>> pending;
    double callbackShift = 0.0; // frames each callback comes late (negative: early)
    double handAhead = 0.0;     // frames before its time a start is handed over

    Mixer::Clock::time_point frameTime(double frame) const {
        return t0 + std::chrono::duration_cast<Mixer::Clock::duration>(
                        std::chrono::duration<double>(frame / kRate));
    }
    void request(int sample, double atFrame) { pending.emplace_back(sample, frameTime(atFrame)); }
    void render(int buffers) {
        for (int b = 0; b < buffers; ++b) {
            const auto first = out.size() / 2;
            const auto now = frameTime(double(first) + callbackShift);
            for (auto it = pending.begin(); it != pending.end();) {
                if (it->second <= frameTime(double(first) + callbackShift + handAhead)) {
                    mixer.start(it->first, it->second);
                    it = pending.erase(it);
                } else {
                    ++it;
                }
            }
            out.resize(out.size() + 2 * std::size_t(period));
            mixer.render(out.data() + 2 * first, period, now);
        }
    }
    float left(std::size_t frame) const { return out[2 * frame]; }
    float right(std::size_t frame) const { return out[2 * frame + 1]; }
    // Frames where a marked first frame (sample 1) comes in: the level jumps by a quarter.
    std::vector<std::size_t> onsets() const {
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < out.size() / 2; ++i) {
            if (left(i) - (i > 0 ? left(i - 1) : 0.0f) > 0.2f) {
                at.push_back(i);
            }
        }
        return at;
    }
    std::vector<std::size_t> framesEqualTo(float v) const {
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < out.size() / 2; ++i) {
            if (left(i) == v) {
                at.push_back(i);
            }
        }
        return at;
    }
};

inline std::array<std::span<const std::int16_t>, SampleBank::kCount> bankSources() {
    std::array<std::span<const std::int16_t>, SampleBank::kCount> sources;
    for (int i = 0; i < SampleBank::kCount; ++i) {
        sources[std::size_t(i)] = SampleBank::embedded().frames(i + 1);
    }
    return sources;
}

} // namespace mixer_test
