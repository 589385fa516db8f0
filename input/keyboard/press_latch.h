#pragma once

#include "input/keyboard/key_code.h"
#include "input/keyboard/keyboard_device.h"

#include <array>
#include <bitset>

namespace tonmiro::input {

// Tells a KeyboardDevice of key presses and releases as they come, with the time each happened,
// so that every key held for at least one polling period is seen by a sample: when the UI thread
// is busy, a key's press and release can arrive together, after the moment a sample would have
// seen the key down. Such a release is held back until one sample has seen the press. A tap
// shorter than the period stays unseen, as it would if its events had come in time.
//
// A release is held back only while the press is unseen and the key was down for a whole period
// by the events' times; a second press before that sample cancels the held-back release, and
// presses of a key the device already has Pressed or Held start nothing new. Without a period
// (sampling stopped) every release goes to the device at once.
//
// Plain data, no threads: owned and used by the UI thread. The device must outlive the latch.
class PressLatch {
public:
    explicit PressLatch(KeyboardDevice& device) : m_device(device) {}

    // The polling period in milliseconds; 0 or less: none.
    void setPeriod(int milliseconds) { m_period = milliseconds; }

    // The key went down or up at the given time in milliseconds (any steady clock, the same for
    // every event: QInputEvent::timestamp()). A key event may come several times.
    void press(KeyCode code, quint64 milliseconds);
    void release(KeyCode code, quint64 milliseconds);

    // One sample of the device (KeyboardDevice::sample()); after it, the releases held back for
    // it go to the device.
    KeyChanges sample();

    // Acquires or releases the keyboard (KeyboardDevice::acquire()) and forgets every press
    // and release not yet seen.
    void acquire(bool keyboard);

private:
    static constexpr std::size_t kSlots = 256;

    KeyboardDevice& m_device;
    int m_period = 0;
    std::bitset<kSlots> m_unseen;             // pressed, and no sample has run since
    std::bitset<kSlots> m_releaseAfterSample; // released, to go up after the next sample
    std::array<quint64, kSlots> m_pressTime{};
};

} // namespace tonmiro::input
