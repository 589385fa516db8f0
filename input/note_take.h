#pragma once

namespace tonmiro::input {

// A take being recorded from the keys: while it runs, a note key still sounds at once, but
// instead of writing its text the key handler tells the take when the note went down and up
// (the take writes the rhythm). Keys that write no note write nothing meanwhile. UI thread only.
class NoteTake {
public:
    virtual ~NoteTake() = default;
    virtual bool isRecording() const = 0;
    // The note of sample 1..26 went down (after it was sounded) or up.
    virtual void noteDown(int sample) = 0;
    virtual void noteUp(int sample) = 0;
};

} // namespace tonmiro::input
