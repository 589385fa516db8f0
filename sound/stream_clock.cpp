#include "sound/stream_clock.h"

#include <algorithm>
#include <cmath>

namespace tonmiro::sound {

namespace {

// How far the callback's clock may stray from the stream's before the mapping is set anew.
// Where the stream does not report its underflows, a callback more than a period late is taken
// to mean the stream fell behind the clock (an underrun or a stalled device: the frames now
// rendered are heard later than the old mapping says), so the mapping follows at once; where it
// reports them, a report does that, and a late callback whose queue still played (later than the
// period, earlier than the whole queue) is followed slowly like any other timing error. Early
// callbacks come in bursts while the device fills its buffer and are only followed slowly,
// unless the stream runs far ahead (a driver not paced by a clock).
constexpr double kLateResyncPeriods = 1.0;
constexpr double kEarlyResyncPeriods = 4.0;
// Share of each callback's timing error taken into the mapping.
constexpr double kClockFollow = 0.005;
// The fastest the mapping moves while it follows, as a share of the time passing: a sound
// device's clock strays from the system's by some tens of parts per million. A larger timing
// error that lasts, such as the early callbacks after the server refilled its queue, would
// otherwise stretch the spacing of onsets by up to 1 % for a second after every underrun;
// starts are asked for far enough ahead to be placed whatever that error.
constexpr double kMaxClockSlew = 200e-6;

} // namespace

void StreamClock::prepare(int rate, int periodFrames, Underflows underflows) {
    m_rate = std::max(rate, 1);
    m_periodFrames = std::max(periodFrames, 1);
    m_underflows = underflows;
    reset();
}

void StreamClock::reset() {
    m_valid = false;
    m_followedFrame = 0;
}

void StreamClock::follow(std::int64_t frame, Clock::time_point now) {
    const double nsPerFrame = 1e9 / m_rate;
    const double elapsedNs = static_cast<double>(frame - m_followedFrame) * nsPerFrame;
    m_followedFrame = frame;
    if (!m_valid) {
        m_base = now;
        m_anchorFrame = frame;
        m_anchorNs = 0.0;
        m_valid = true;
        return;
    }
    const double nowNs = std::chrono::duration<double, std::nano>(now - m_base).count();
    const double predictedNs = m_anchorNs + static_cast<double>(frame - m_anchorFrame) * nsPerFrame;
    const double error = nowNs - predictedNs;
    const double period = std::max(m_periodFrames, 64) * nsPerFrame;
    // Where underflows are reported, a callback later than any queue the stream keeps cannot
    // have had frames left to play: the stream stopped (before it first started playing, or at
    // an underflow whose report is still on its way).
    const double late = m_underflows == Underflows::Inferred ? kLateResyncPeriods : kEarlyResyncPeriods;
    if (error > late * period || error < -kEarlyResyncPeriods * period) {
        m_anchorFrame = frame;
        m_anchorNs = nowNs;
    } else {
        const double slew = kMaxClockSlew * elapsedNs;
        m_anchorNs += std::clamp(kClockFollow * error, -slew, slew);
    }
}

std::int64_t StreamClock::frameAt(Clock::time_point time, double delayFrames) const {
    const double framesPerNs = m_rate / 1e9;
    const double timeNs = std::chrono::duration<double, std::nano>(time - m_base).count();
    return m_anchorFrame + std::llround((timeNs - m_anchorNs) * framesPerNs + delayFrames);
}

} // namespace tonmiro::sound
