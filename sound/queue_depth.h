#pragma once

#include <chrono>

namespace tonmiro::sound {

// How deep the output is buffered at the sound server, where the output lets the program choose
// (the PulseAudio stream): the server keeps about the queue's frames queued and asks for more in
// pieces of requestFrames. Every frame of the queue is added to the time from a key to its
// sound, and a queue too short for the machine leaves holes of silence. So the queue starts at
// the shortest one that holds on a quiet desktop, grows a step on every underflow the server
// reports, up to the depth that rode out a loaded 2-core machine, and comes back a step after a
// quiet spell (bench/sound/output_tradeoff.py, bench/sound/key_to_sound.py).
struct OutputBuffering {
    int startFrames = 384; // 8 ms at 48 kHz
    int maxFrames = 768;   // 16 ms
    int stepFrames = 128;
    int requestFrames = 128;
    std::chrono::seconds shrinkAfter{60};
};

// The queue's depth over time: one step deeper on each underflow, up to the most, and one step
// shallower, down to the start, after shrinkAfter without an underflow or another change. A
// plain value: owned and used by the output's audio thread.
class QueueDepth {
public:
    using Clock = std::chrono::steady_clock;

    explicit QueueDepth(const OutputBuffering& buffering);

    int frames() const { return m_frames; }
    int requestFrames() const { return m_request; }

    // The server found the queue empty at the given time. True when the depth changed.
    bool underflow(Clock::time_point at);
    // Time has passed (called as often as the output likes). True when the depth changed.
    bool tick(Clock::time_point now);

private:
    int m_start;
    int m_max;
    int m_step;
    int m_request;
    Clock::duration m_shrinkAfter;
    int m_frames;
    bool m_started = false;
    Clock::time_point m_lastChange{};
};

} // namespace tonmiro::sound
