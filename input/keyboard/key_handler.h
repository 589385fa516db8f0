#pragma once

#include "input/keyboard/key_code.h"

namespace tonmiro::input {

class KeyboardDevice;
class NoteEntry;

// The on-screen buttons that mirror the keyboard (KeyboardView in the program).
class KeyButtons {
public:
    virtual ~KeyButtons() = default;
    // Greys (false) or restores (true) the button that mirrors the key of that code.
    virtual void setButtonEnabled(KeyCode code, bool enabled) = 0;
};

// The handler of the device's key state changed event. Released enables the key's button;
// Pressed, unless a Ctrl key is not Idle, starts the key's sample, then greys its button, then
// writes its text; Idle and Held do nothing.
//
// The Ctrl test reads the device, which has already stepped the whole sample when its events
// are raised: a key that goes down in the same sample as Ctrl, or in the sample right after
// Ctrl went up, is ignored.
//
// UI thread only. Keeps references to the device, the buttons and the note entry, which must
// outlive it.
class KeyHandler {
public:
    KeyHandler(const KeyboardDevice& device, KeyButtons& buttons, NoteEntry& notes);

    void handle(KeyChange change);

private:
    const KeyboardDevice& m_device;
    KeyButtons& m_buttons;
    NoteEntry& m_notes;
};

} // namespace tonmiro::input
