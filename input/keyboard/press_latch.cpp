/*
 * Forwards key events to the device, but holds back a release whose press no sample has seen yet
 * and that came a whole period after it; sample() sends the held-back releases.
 */
#include "input/keyboard/press_latch.h"

namespace tonmiro::input {

void PressLatch::press(KeyCode code, quint64 milliseconds) {
    const auto i = static_cast<std::size_t>(toInt(code));
    const KeyState state = m_device.keyState(code);
    // Only the first unseen press records a time, so an event that comes again cannot move it
    // later.
    if (m_device.isAcquired() && state != KeyState::Pressed && state != KeyState::Held && !m_unseen.test(i)) {
        m_unseen.set(i);
        m_pressTime[i] = milliseconds;
    }
    m_releaseAfterSample.reset(i);
    m_device.setKeyDown(code, true);
}

void PressLatch::release(KeyCode code, quint64 milliseconds) {
    const auto i = static_cast<std::size_t>(toInt(code));
    // With period 10 and a press at 100, a release at 112 is held back; one at 105 goes at once.
    if (m_unseen.test(i) && m_period > 0 && milliseconds >= m_pressTime[i] + quint64(m_period)) {
        m_releaseAfterSample.set(i); // held long enough to be sampled: let one sample see it
        return;
    }
    m_unseen.reset(i);
    m_device.setKeyDown(code, false);
}

KeyChanges PressLatch::sample() {
    KeyChanges changes = m_device.sample();
    m_unseen.reset();
    // Sent after the sample, so that sample saw these keys down.
    if (m_releaseAfterSample.any()) {
        for (std::size_t i = 0; i < m_releaseAfterSample.size(); ++i) {
            if (m_releaseAfterSample.test(i)) {
                m_device.setKeyDown(KeyCode(i), false);
            }
        }
        m_releaseAfterSample.reset();
    }
    return changes;
}

void PressLatch::acquire(bool keyboard) {
    m_device.acquire(keyboard);
    m_unseen.reset();
    m_releaseAfterSample.reset();
}

} // namespace tonmiro::input
