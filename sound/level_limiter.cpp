#include "sound/level_limiter.h"

namespace tonmiro::sound {

namespace {

// How far the limiter looks ahead, and how slowly its gain comes back up after a peak (the time
// constant of the release): slow enough that a passage of notes some tens of milliseconds apart
// keeps one level, quick enough that a quiet phrase after a loud one is soon heard at its own.
constexpr double kLookaheadSeconds = 0.001;
constexpr double kReleaseSeconds = 1.5;
// The rider measures the loudness over about 0.3 s, comes down over 50 ms and back up over 1 s.
constexpr double kLoudnessSeconds = 0.3;
constexpr double kRiderAttackSeconds = 0.05;
constexpr double kRiderReleaseSeconds = 1.0;

// The share of the way to its target a one-pole smoother moves per frame for a time constant.
float stepFor(double seconds, int rate) {
    return static_cast<float>(1.0 - std::exp(-1.0 / (seconds * rate)));
}

} // namespace

void LevelLimiter::prepare(int rate) {
    m_lookahead = std::clamp(static_cast<int>(std::lround(kLookaheadSeconds * rate)), 1, kMaxLookahead);
    m_releaseStep = stepFor(kReleaseSeconds, rate);
    m_loudnessStep = stepFor(kLoudnessSeconds, rate);
    m_riderDown = stepFor(kRiderAttackSeconds, rate);
    m_riderUp = stepFor(kRiderReleaseSeconds, rate);
    reset();
}

void LevelLimiter::reset() {
    m_delay.fill(0.0f);
    m_delayAt = 0;
    m_minHead = 0;
    m_minCount = 0;
    m_frame = 0;
    m_held = 1.0f;
    m_boxValues.fill(1.0f);
    m_boxSum = m_lookahead;
    m_boxAt = 0;
    m_meanSquare = 0.0f;
    m_rider = 1.0f;
    m_gain = 1.0f;
}

} // namespace tonmiro::sound
