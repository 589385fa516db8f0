#pragma once

#include <cstdint>
#include <vector>

namespace tonmiro::sound {

// The metronome's click: a short wooden tick of our own, drawn at the note samples' rate so that
// it goes through the same mixer as the notes (and the volume with them). The accented one, for
// the first beat of a bar, is higher and louder. Neither is one of the 26 notes: nothing writes,
// plays back or exports it.
struct ClickSound {
    static constexpr int kSampleRate = 11025;
    // About 60 ms: a tick, over well before the next sixteenth at the fastest tempo (72 ms).
    static constexpr int kFrames = 660;

    // The tick's PCM frames, mono 16-bit.
    static std::vector<std::int16_t> synthesise(bool accented);
};

} // namespace tonmiro::sound
