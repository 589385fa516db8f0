#pragma once

#include "notation/alphabet.h"
#include "notation/playback_controls.h"

#include <optional>
#include <stop_token>

namespace tonmiro::notation {

// What one turn of PlaybackLoop did: the step it took, as readStep read it, and where and when.
struct PlayedStep {
    using Clock = PlaybackControls::Clock;
    enum class Kind {
        Idle,        // the toggle was up: nothing was read
        BarLine,     // took no time
        TempoMarker, // set the unit and was passed over
        Token,       // a token, or text that is none (no sample, no time)
    };
    Kind kind = Kind::Idle;
    // Where the step stands in the text: the selection start the loop read for it. A marker's is
    // read before the marker is passed over; any other step's when the loop moves on, after a
    // token's wait, so a click during the wait shows here as the place playback goes on from.
    qsizetype byte = 0;
    TokenInfo token;        // a token's sample (0 for a silent one) and whether it takes time
    Clock::time_point at{}; // a token that takes time: its time, at which its sample starts
    int bpm = 0;            // a tempo marker's value
    // A tempo marker: the unit in ms it leaves in force (what it asks for, as the slider stores
    // it). A token that takes time: the unit it took (the slider's position read for its wait).
    int unitMs = 0;
    // The turn reached the end of the text: the toggle is up again and the start back at 0.
    bool ended = false;
};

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

    // One turn of the loop (steps 1 to 6), and what it did; exposed so tests and offline players
    // can drive turns one by one and follow the steps. Runs on the playback thread (from run()),
    // every control request going through PlaybackControls.
    PlayedStep turn();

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
