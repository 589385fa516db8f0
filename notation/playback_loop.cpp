#include "notation/playback_loop.h"

#include "notation/alphabet.h"
#include "notation/score_step.h"

#include <algorithm>

namespace tonmiro::notation {

void PlaybackLoop::turn() {
    PlaybackControls& c = m_controls;

    // 1. The toggle is the command: up means idle. Playing again starts a new grid.
    if (!c.toggleChecked()) {
        m_next.reset();
        c.idle();
        return;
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
        break;
    case Step::Kind::TempoMarker: // 4. A tempo marker sets the unit and is passed over.
        c.setSpeedPosition(unitForTempo(step.bpm));
        c.setSelectionStart(afterMarker(c.selectionStart()));
        break;
    case Step::Kind::Token:
        // 5. A token: sound its sample at its time; the wait ends one lead before the next
        //    token's time, one unit after this one's.
        if (step.token.takesTime) {
            const Clock::time_point at = tokenTime();
            if (step.token.sample != 0) {
                c.playSample(step.token.sample, at);
            }
            // A unit is at most 32767 ms: the sum cannot overflow in centuries of playing.
            const int position = std::max(c.speedPosition(), 0);
            m_next = at + std::chrono::microseconds(static_cast<qint64>(position * 1000.0));
            c.waitUntil(*m_next - c.startLead());
        }
        break;
    }

    // 6. Move on from the live start (the user may have clicked or typed during the wait), or end.
    const qsizetype length = c.textLength();
    const qsizetype start = c.selectionStart();
    if (start < length) {
        c.setSelectionStart(nextStep(start));
    } else {
        c.setToggleChecked(false);
        c.setToggleCaption(QStringLiteral("播放"));
        c.setSelectionStart(0);
        m_next.reset();
    }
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
