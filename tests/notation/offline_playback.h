#pragma once

#include "notation/playback_loop.h"

#include <QByteArray>

#include <optional>
#include <vector>

namespace tonmiro::notation::tests {

// A score played by PlaybackLoop from its first byte to its end, off any thread and display.
struct OfflinePlay {
    int unitMs = 0;                // the unit at the start: the speed position as the slider stores it
    std::vector<PlayedStep> steps; // every step the loop reported, the last one ended playback
};

// Runs PlaybackLoop over controls held in memory, as the program's edit box, slider and toggle
// keep them, with the toggle pressed at the start: a virtual clock that only the waits move, every
// start on its time (no lead, no latency). Nothing if the loop does not end within the turns a
// text of this length can take.
std::optional<OfflinePlay> playOffline(const QByteArray& text, int speedPosition);

} // namespace tonmiro::notation::tests
