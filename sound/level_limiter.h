#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace tonmiro::sound {

// The output's level rider and look-ahead limiter, for one channel of frames at one rate.
//
// The rider holds the sum's loudness (its mean square over about 0.3 s) at or under that of two
// or three notes together, coming down over 50 ms and back up over 1 s, so that a dense passage
// sits at one level and its peaks rarely reach the limiter. The limiter then keeps every frame at
// or under the ceiling, -1 dBFS: the frames are delayed by the look-ahead (1 ms), and each frame
// leaves the delay with a gain that came down smoothly ahead of any peak in it and goes back up
// slowly. A single note passes both unchanged.
//
// Plain state, no allocation, no locks: process() is cheap enough to run for every frame on the
// audio thread. One thread at a time.
class LevelLimiter {
public:
    // The output's ceiling, -1 dBFS.
    static constexpr float kCeiling = 0.89f;
    static constexpr int kMaxLookahead = 256;

    LevelLimiter() { prepare(48000); }

    // Sets the time constants for frames at rate (per second) and resets.
    void prepare(int rate);
    // Forgets every frame taken: an empty delay, both gains back at 1.
    void reset();

    // How many frames a frame spends in the delay: process() returns the frame taken this many
    // calls before (silence while the delay fills).
    int lookahead() const { return m_lookahead; }

    // Takes the next frame of the sum and returns the frame leaving the delay, ridden and limited.
    float process(float in) {
        const float x = rideLevel(in);
        m_gain = limiterStep(x);
        const auto slot = static_cast<std::size_t>(m_delayAt);
        // The clamp only takes out rounding: the gain already keeps the frame under the ceiling.
        const float y = std::clamp(m_delay[slot] * m_gain, -kCeiling, kCeiling);
        m_delay[slot] = x;
        m_delayAt = m_delayAt + 1 == m_lookahead ? 0 : m_delayAt + 1;
        return y;
    }

    // The gain of the rider and the limiter together after the last frame (1 while the sum is
    // neither loud nor near the ceiling).
    float gain() const { return m_gain * m_rider; }

private:
    // The frame entering the delay, with the rider's gain applied.
    float rideLevel(float in) {
        m_meanSquare += (in * in - m_meanSquare) * m_loudnessStep;
        const float wanted =
            m_meanSquare > kLoudestRms * kLoudestRms ? kLoudestRms / std::sqrt(m_meanSquare) : 1.0f;
        m_rider += (wanted - m_rider) * (wanted < m_rider ? m_riderDown : m_riderUp);
        return in * m_rider;
    }
    // The gain for the frame leaving the delay now, given the frame entering it.
    float limiterStep(float in) {
        constexpr int kSlots = kMaxLookahead + 1;
        const float level = std::abs(in);
        const float need = level > kCeiling ? kCeiling / level : 1.0f;
        const std::int64_t frame = m_frame++;
        // The least gain needed by the frames now in the delay and the one entering it.
        while (m_minCount > 0 &&
               m_minValues[static_cast<std::size_t>((m_minHead + m_minCount - 1) % kSlots)] >= need) {
            --m_minCount;
        }
        const auto back = static_cast<std::size_t>((m_minHead + m_minCount) % kSlots);
        m_minValues[back] = need;
        m_minFrames[back] = frame;
        ++m_minCount;
        while (m_minFrames[static_cast<std::size_t>(m_minHead)] < frame - m_lookahead) {
            m_minHead = (m_minHead + 1) % kSlots;
            --m_minCount;
        }
        const float least = m_minValues[static_cast<std::size_t>(m_minHead)];
        // Down at once, back up slowly.
        m_held = least < m_held ? least : m_held + (least - m_held) * m_releaseStep;
        // Averaged over the look-ahead: every value averaged is at most the gain the frame leaving
        // the delay needs, and the average moves in steps of at most 1/lookahead.
        m_boxSum += static_cast<double>(m_held) - m_boxValues[static_cast<std::size_t>(m_boxAt)];
        m_boxValues[static_cast<std::size_t>(m_boxAt)] = m_held;
        m_boxAt = m_boxAt + 1 == m_lookahead ? 0 : m_boxAt + 1;
        return std::min(static_cast<float>(m_boxSum / m_lookahead), 1.0f);
    }

    // A note alone is at -17 dBFS RMS; the rider lets the sum reach this.
    static constexpr float kLoudestRms = 0.2f;

    // The rider's running mean square, its gain and their steps per frame.
    float m_loudnessStep = 0.0f;
    float m_riderDown = 0.0f;
    float m_riderUp = 0.0f;
    float m_meanSquare = 0.0f;
    float m_rider = 1.0f;

    // The limiter: the frames are delayed by m_lookahead. For each frame entering the delay the
    // gain it needs (1, or ceiling / level) goes into a sliding minimum over the look-ahead; that
    // minimum rises back slowly (release) and is averaged over the look-ahead, so the gain is
    // already down when a peak leaves the delay, and it never steps.
    int m_lookahead = 48;
    float m_releaseStep = 0.0f;
    std::array<float, kMaxLookahead> m_delay{};
    int m_delayAt = 0;
    std::array<float, kMaxLookahead + 1> m_minValues{}; // monotonic queue of (need, frame)
    std::array<std::int64_t, kMaxLookahead + 1> m_minFrames{};
    int m_minHead = 0;
    int m_minCount = 0;
    std::int64_t m_frame = 0;
    float m_held = 1.0f;
    std::array<float, kMaxLookahead> m_boxValues{};
    double m_boxSum = 0.0;
    int m_boxAt = 0;
    float m_gain = 1.0f;
};

} // namespace tonmiro::sound
