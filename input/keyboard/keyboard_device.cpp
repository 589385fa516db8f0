/*
 * Runs the per-key state machine. setKeyDown records which keys are physically down, and sample
 * steps every key from that record. It reports only the states that differ from the ones last
 * reported. acquire clears the down record and the states but not the last reported states, so a
 * reset shows up as Idle changes on the next sample.
 */
#include "input/keyboard/keyboard_device.h"

namespace tonmiro::input {

namespace {

// Pressed lasts one sample. A key down for three samples and then up reads Pressed, Held, Held,
// Released, Idle; the second Held is not reported.
KeyState step(KeyState state, bool down) {
    if (down) {
        return (state == KeyState::Idle || state == KeyState::Released) ? KeyState::Pressed : KeyState::Held;
    }
    return (state == KeyState::Pressed || state == KeyState::Held) ? KeyState::Released : KeyState::Idle;
}

} // namespace

void KeyboardDevice::setKeyDown(KeyCode code, bool down) {
    const int slot = toInt(code);
    if (!m_acquired || slot < kFirstKeyCode || slot > kLastKeyCode) {
        return;
    }
    m_down.set(static_cast<std::size_t>(slot), down);
}

void KeyboardDevice::acquire(bool keyboard) {
    m_acquired = keyboard;
    m_down.reset();
    m_state.fill(KeyState::Idle);
}

KeyState KeyboardDevice::keyState(int code) const {
    if (code < kFirstKeyCode || code > kLastKeyCode) {
        return KeyState::Idle;
    }
    return m_state[static_cast<std::size_t>(code)];
}

KeyChanges KeyboardDevice::sample() {
    if (m_acquired) {
        for (int code = kFirstKeyCode; code <= kLastKeyCode; ++code) {
            const auto slot = static_cast<std::size_t>(code);
            m_state[slot] = step(m_state[slot], m_down.test(slot));
        }
    }
    KeyChanges changes;
    for (int code = kFirstKeyCode; code <= kLastKeyCode; ++code) {
        const auto slot = static_cast<std::size_t>(code);
        if (m_state[slot] != m_reported[slot]) {
            m_reported[slot] = m_state[slot];
            changes.push({static_cast<KeyCode>(code), m_state[slot]});
        }
    }
    return changes;
}

} // namespace tonmiro::input
