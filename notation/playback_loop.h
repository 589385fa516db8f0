#pragma once

#include "notation/playback_controls.h"
#include "notation/score_step.h" // textToInt, unitForTempo

#include <optional>
#include <stop_token>

namespace tonmiro::notation {

// Plays the score token by token through the controls while the toggle is down. Each step is
// read by readStep, as the reading of the whole score (readScore) reads it.
//
// It keeps time against the steady clock. The first token that takes time after playback
// starts or resumes takes one start lead after the moment its step runs as its time; each later
// one the time of the one before plus the unit read for it. A sample is started with its
// token's time, and the wait ends one start lead before the next token's time: each start is
// asked for ahead of its time, so the output places it exactly, and the time the control
// requests of a step take, and a short stall of the UI thread, never add up into the tempo. A
// step that finds itself later than its time by more than the sound output's latency (a long
// stall) starts the times anew from now: no burst of catching up, and never a start the output
// has already played past.
class PlaybackLoop {
public:
    explicit PlaybackLoop(PlaybackControls& controls) : m_controls(controls) {}

    // One turn of the loop (steps 1 to 6); exposed so tests can drive turns one by one. Runs on the
    // playback thread (from run()), every control request going through PlaybackControls.
    void turn();

    // Runs turns until a stop is requested. Runs on the playback thread.
    void run(std::stop_token stop);

private:
    using Clock = PlaybackControls::Clock;

    // The time of the token that takes time, from the grid or anew from now.
    Clock::time_point tokenTime();

    PlaybackControls& m_controls;
    // The time of the next token that takes time; none while idle, until a token has set it.
    std::optional<Clock::time_point> m_next;
};

} // namespace tonmiro::notation
