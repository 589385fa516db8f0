#pragma once

#include <QByteArrayView>

namespace tonmiro::input {

// Where an entered note goes: a key of the keyboard, a click on the main palette and a pick in the
// pop-up all sound and write their note through it. The program implements it over the sound
// device and the score's edit box; tests record the calls. UI thread only.
class NoteEntry {
public:
    virtual ~NoteEntry() = default;
    // Starts sample 1..26 now and returns at once.
    virtual void playSample(int sample) = 0;
    // Replaces the score's selection with GBK bytes, as one undoable edit.
    virtual void replaceSelection(QByteArrayView gbkText) = 0;
    // Gives the keyboard focus back to the score, activating its window (after a pick the pop-up
    // was the active window, and the keys that follow belong to the score).
    virtual void focusScore() = 0;
};

} // namespace tonmiro::input
