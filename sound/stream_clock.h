#pragma once

#include <chrono>
#include <cstdint>

namespace tonmiro::sound {

// The mapping between times of the steady clock and frames of an output stream, so that a start
// asked for at a time can be placed at the frame where it is heard.
//
// Each callback of the stream tells the time its first frame is rendered. The first one anchors
// the mapping; after that the mapping follows the callbacks' timing slowly, so that their
// scheduling jitter does not move onsets, and no faster than two clocks drift apart, so that it
// never changes the spacing of onsets audibly. When the stream fell behind its clock (an
// underflow: the device played silence, and every frame after it is heard later) the mapping is
// anchored anew.
//
// Plain state, no locks: owned by the thread that renders the stream.
class StreamClock {
public:
    using Clock = std::chrono::steady_clock;

    // How the stream tells that it fell behind its clock. Reported: the stream calls restart(),
    // and a late callback only means the callback ran late while the queue behind it still
    // played. Inferred: the stream tells nothing, and a callback more than a period late is taken
    // as an underflow.
    enum class Underflows { Reported, Inferred };

    // The stream's rate and its period, which sets how far the callback's timing may stray before
    // the mapping is anchored anew; forgets the mapping.
    void prepare(int rate, int periodFrames, Underflows underflows);
    // Forgets the mapping and the frames followed: the next follow() anchors it.
    void reset();
    // The stream fell behind its clock: the next follow() anchors the mapping anew.
    void restart() { m_valid = false; }

    // The callback that renders from stream frame `frame` on runs at `now`.
    void follow(std::int64_t frame, Clock::time_point now);

    // The stream frame heard at `time`, plus `delayFrames`, rounded to the nearest frame. Only
    // after a follow().
    std::int64_t frameAt(Clock::time_point time, double delayFrames) const;

private:
    int m_rate = 48000;
    // The stream's period as prepared: the callback's timing may stray by this much before the
    // mapping is set anew (a stream that asks for data in smaller pieces than its period, with a
    // deeper queue behind them, is not late when one of them comes a little late).
    int m_periodFrames = 256;
    Underflows m_underflows = Underflows::Inferred;
    // The mapping is anchored at m_anchorFrame <-> m_anchorNs (ns after m_base).
    bool m_valid = false;
    Clock::time_point m_base{};
    std::int64_t m_anchorFrame = 0;
    double m_anchorNs = 0.0;
    std::int64_t m_followedFrame = 0; // the frame at the last follow()
};

} // namespace tonmiro::sound
