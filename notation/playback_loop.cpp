#include "notation/playback_loop.h"

#include "notation/score_step.h"
#include "notation/tempo.h"

#include <algorithm>

namespace tonmiro::notation {

PlayedStep PlaybackLoop::turn() {
    PlaybackControls& c = m_controls;
    PlayedStep played;

    // 1. The toggle is the command: up means idle. Playing again starts a new grid.
    if (!c.toggleChecked()) {
        m_next.reset();
        c.idle();
        return played;
    }

    // 2. Select the two bytes at the stored start; the step reads them (and a tempo marker's
    //    third byte) as the score's reading does.
    c.setSelectionLength(kStepBytes);
    qsizetype selected = kStepBytes;
    const Step step = readStep([&](qsizetype length) {
        if (length != selected) {
            c.setSelectionLength(length);
            selected = length;
        }
        return c.selectedText();
    });

    switch (step.kind) {
    case Step::Kind::BarLine: // 3. A bar line takes no time.
        played.kind = PlayedStep::Kind::BarLine;
        break;
    case Step::Kind::TempoMarker: { // 4. A tempo marker sets the unit and is passed over.
        const int unit = unitForTempo(step.bpm);
        c.setSpeedPosition(unit);
        played.kind = PlayedStep::Kind::TempoMarker;
        played.byte = c.selectionStart();
        played.bpm = step.bpm;
        played.unitMs = storedUnit(unit);
        c.setSelectionStart(afterMarker(played.byte));
        break;
    }
    case Step::Kind::Token:
        played.kind = PlayedStep::Kind::Token;
        played.token = step.token;
        // 5. A token: sound its sample at its time; the wait ends one lead before the next
        //    token's time, one unit after this one's.
        if (step.token.takesTime) {
            played.at = tokenTime();
            if (step.token.sample != 0) {
                c.playSample(step.token.sample, played.at);
            }
            // A unit is at most kMaxUnitMs: the sum cannot overflow in centuries of playing.
            played.unitMs = std::max(c.speedPosition(), 0);
            m_next = played.at + std::chrono::milliseconds(played.unitMs);
            c.waitUntil(*m_next - c.startLead());
        }
        break;
    }

    // 6. Move on from the live start (the user may have clicked or typed during the wait), or end.
    const qsizetype length = c.textLength();
    const qsizetype start = c.selectionStart();
    if (played.kind != PlayedStep::Kind::TempoMarker) {
        played.byte = start;
    }
    if (start < length) {
        c.setSelectionStart(nextStep(start));
    } else {
        c.setToggleChecked(false);
        c.setToggleCaption(QString::fromUtf8(kPlayCaption));
        c.setSelectionStart(0);
        m_next.reset();
        played.ended = true;
    }
    return played;
}

PlaybackLoop::Clock::time_point PlaybackLoop::tokenTime() {
    const Clock::time_point now = m_controls.now();
    if (!m_next || now - *m_next > m_controls.startLatency()) {
        return now + m_controls.startLead();
    }
    return *m_next;
}

// A stop token is passed by value, as std::jthread hands it over.
void PlaybackLoop::run(std::stop_token stop) { // NOLINT(performance-unnecessary-value-param)
    while (!stop.stop_requested()) {
        turn();
    }
}

} // namespace tonmiro::notation
