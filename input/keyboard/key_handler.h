#pragma once

#include "input/keyboard/key_code.h"

namespace tonmiro::input {

class KeyboardDevice;
class NoteEntry;
class NoteTake;

// The on-screen buttons that mirror the keyboard (KeyboardView in the program).
class KeyButtons {
public:
    virtual ~KeyButtons() = default;
    // Greys (false) or restores (true) the button that mirrors the key of that code.
    virtual void setButtonEnabled(KeyCode code, bool enabled) = 0;
};

// The handler of the device's key state changed event. Released enables the key's button;
// Pressed, unless a Ctrl key is not Idle, starts the key's sample, then greys its button, then
// writes its text (while a take records: tells the take of a note instead); Idle and Held do
// nothing.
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

    // While the take records, a note key's going down and up goes to it instead of its text to
    // the note entry, and keys without a note write nothing. nullptr: none. It must outlive this
    // handler or be unset first.
    void setTake(NoteTake* take) { m_take = take; }

private:
    bool recording() const;

    const KeyboardDevice& m_device;
    KeyButtons& m_buttons;
    NoteEntry& m_notes;
    NoteTake* m_take = nullptr;
};

} // namespace tonmiro::input
