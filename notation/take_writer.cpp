/*
 * Turns key-down and key-up times into appended score text: each event rounds its time to a grid
 * line, closes the open note with dashes or rests up to that line, then writes the new token.
 * m_written, the units written after the marker line, is what fill and barLineBefore step from, so
 * the Edits must be applied in the order they are returned.
 */
#include "notation/take_writer.h"

#include "notation/alphabet.h"
#include "notation/tempo.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tonmiro::notation {

namespace {

constexpr int kSlowestMarker = 10; // "010": two leading digits that read as a number, not "00"
constexpr int kFastestMarker = 999;

} // namespace

int markerTempoForUnit(int unitMs) {
    // The bpm whose exact position is unitMs, used only to break ties: unit 125 gives 60, and
    // marker 060 gives 125 back with no miss.
    const double ideal = 7500.0 / std::max(unitMs, 1);
    int best = kSlowestMarker;
    int bestMiss = -1;
    double bestAway = 0.0;
    // Ascending, so that on an equal miss and distance the slower marker stays.
    for (int bpm = kSlowestMarker; bpm <= kFastestMarker; ++bpm) {
        const int miss = std::abs(unitForTempo(bpm) - unitMs);
        const double away = std::abs(bpm - ideal);
        if (bestMiss < 0 || miss < bestMiss || (miss == bestMiss && away < bestAway)) {
            best = bpm;
            bestMiss = miss;
            bestAway = away;
        }
    }
    return best;
}

QByteArray tempoMarkerText(int bpm) {
    // Clamping first keeps the text at three digits: 85 gives "085", 5 gives "010".
    return QByteArray::number(std::clamp(bpm, kSlowestMarker, kFastestMarker)).rightJustified(3, '0');
}

TakeWriter::TakeWriter(int unitMs) : m_unitMs(std::clamp(unitMs, 0, kLongestUnitMs)) {}

std::int64_t TakeWriter::nearestStep(std::int64_t atUs) const {
    const std::int64_t step = stepUs();
    // Adding half a step rounds to the nearest line: with a 250 ms step, -130 ms shifts to -5 ms
    // and floors to line -1, before the origin.
    const std::int64_t shifted = atUs + step / 2;
    // Floor division: times before the origin round to negative lines.
    return shifted >= 0 ? shifted / step : -((-shifted + step - 1) / step);
}

void TakeWriter::barLineBefore(QByteArray& out) const {
    // Unit 0 gets none, since the marker line already ends with one.
    if (m_written > 0 && m_written % kUnitsPerBar == 0) {
        out += kBarLine;
    }
}

void TakeWriter::fill(QByteArray& out, std::int64_t toUnit, Fill kind) {
    const std::int64_t from = m_written;
    for (; m_written < toUnit; ++m_written) {
        barLineBefore(out);
        // Each call, and each bar, restarts a rest with its own token: a Rest fill from unit 30 to
        // 36 gives rest, dash, bar line, rest, dash, dash, dash.
        const bool restStarts = kind == Fill::Rest && (m_written == from || m_written % kUnitsPerBar == 0);
        out += restStarts ? kRest : kDash;
    }
}

void TakeWriter::closeNoteAt(QByteArray& out, std::int64_t endStep) {
    // After the token m_written is 2 × onset + 1, so the floor of onset + 1 leaves at least one
    // dash: a note at step 3 released near step 3 ends at unit 8.
    fill(out, kGridUnits * std::max(endStep, m_onsetStep + 1), Fill::Continue);
}

TakeWriter::Edit TakeWriter::keyDown(int sample, std::int64_t atUs) {
    if (!records() || m_finished || sample < 1 || sample > kSampleCount) {
        return {};
    }
    const std::uint32_t key = 1u << sample;
    if (m_noteOpen && m_keysDown != 0 && atUs - m_downUs <= kChordWindowUs) {
        // A chord: the higher note stands for it.
        m_keysDown |= key;
        if (sample <= m_sample) {
            return {};
        }
        m_sample = sample;
        // Erasing two bytes replaces the token written at the first key-down, still the end of the
        // text because no key-up has closed this note.
        return {2, QByteArrayView(tokenOf(sample)).toByteArray()};
    }

    std::int64_t step = nearestStep(atUs);
    QByteArray out;
    if (m_noteOpen) {
        // Every note keeps at least one grid step, however fast the keys came.
        step = std::max(step, m_onsetStep + 1);
        // Released more than one grid step before this key-down: keyUp already closed the note, so
        // the gap becomes a rest.
        const bool rest = m_keysDown == 0 && atUs - m_releaseUs > stepUs();
        if (!rest) {
            closeNoteAt(out, step);
        }
        fill(out, kGridUnits * step, Fill::Rest);
    } else {
        if (step < 0) {
            return {}; // played during the count-in: heard, not written
        }
        if (!m_started) {
            out += tempoMarkerText(markerTempoForUnit(m_unitMs));
            out += kBarLine;
            m_started = true;
        }
        fill(out, kGridUnits * step, Fill::Rest);
    }
    barLineBefore(out);
    out += tokenOf(sample);
    m_written = kGridUnits * step + 1;
    m_noteOpen = true;
    m_sample = sample;
    m_keysDown = key;
    m_onsetStep = step;
    m_downUs = atUs;
    return {0, out};
}

TakeWriter::Edit TakeWriter::keyUp(int sample, std::int64_t atUs) {
    if (!records() || m_finished || !m_noteOpen || sample < 1 || sample > kSampleCount) {
        return {};
    }
    const std::uint32_t key = 1u << sample;
    if ((m_keysDown & key) == 0) {
        // A key-up ignored, never unsets a bit of the current note.
        return {}; // a key of a note already closed by the next one
    }
    m_keysDown &= ~key;
    if (m_keysDown != 0) {
        return {};
    }
    m_releaseUs = atUs;
    QByteArray out;
    closeNoteAt(out, nearestStep(atUs));
    return {0, out};
}

TakeWriter::Edit TakeWriter::finish(std::int64_t atUs) {
    if (!records() || m_finished) {
        return {};
    }
    m_finished = true;
    // m_finished is set even when nothing is open, so later keys write nothing.
    if (!m_noteOpen || m_keysDown == 0) {
        return {};
    }
    m_keysDown = 0;
    QByteArray out;
    closeNoteAt(out, nearestStep(atUs));
    return {0, out};
}

} // namespace tonmiro::notation
