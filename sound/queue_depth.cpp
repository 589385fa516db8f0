/*
 * Tracks how many frames the output keeps queued. The constructor forces the configured values
 * into a consistent order (request, start, most), `underflow()` deepens the queue a step and
 * `tick()` makes it shallower again. Both stamp `m_lastChange`, and the quiet spell is counted
 * from that time.
 */
#include "sound/queue_depth.h"

#include <algorithm>

namespace tonmiro::sound {

QueueDepth::QueueDepth(const OutputBuffering& buffering)
    : m_request(std::max(buffering.requestFrames, 32)), m_shrinkAfter(buffering.shrinkAfter) {
    // The server keeps at least two requests queued, so that one is always on its way.
    m_start = std::max(buffering.startFrames, 2 * m_request);
    m_max = std::max(buffering.maxFrames, m_start);
    m_step = std::max(buffering.stepFrames, 1);
    m_frames = m_start;
}

bool QueueDepth::underflow(Clock::time_point at) {
    m_started = true;
    m_lastChange = at;
    // At the most, an underflow still restarts the quiet spell but leaves the depth. With the
    // defaults the depth goes 384, 512, 640, 768 and then stops.
    if (m_frames >= m_max) {
        return false;
    }
    m_frames = std::min(m_frames + m_step, m_max);
    return true;
}

bool QueueDepth::tick(Clock::time_point now) {
    // The first tick only starts the clock, so no shrink can happen before one full quiet spell
    // has passed.
    if (!m_started) {
        m_started = true;
        m_lastChange = now;
        return false;
    }
    if (m_frames <= m_start || now - m_lastChange < m_shrinkAfter) {
        return false;
    }
    m_frames = std::max(m_frames - m_step, m_start);
    m_lastChange = now;
    return true;
}

} // namespace tonmiro::sound
