/*
 * Turns a score reading into a Sheet of engraved bars and events, with collectBars as the first
 * pass. It picks the time signature from the lengths of the bars. It numbers every read event into
 * the sheet's flat event list and keeps the tempo markers. It breaks each event into written
 * values, called pieces, and ties them together, then gives each kept bar its run of pieces and
 * cells. Sheet::eventAtByte maps a byte of the score back to one of those events. engraveScore
 * hands the reading and header to an Engraving and returns what its run gives.
 */
#include "engrave/engraver.h"

#include "engrave/engraving.h"

#include <algorithm>

namespace tonmiro::engrave {

using notation::ReadBar;
using notation::ReadEvent;
using notation::Register;

// Binary search over events sorted by byte. Example: with events at [0,3) and [3,5), byte 4 lands
// on event 1, while byte 5, or any byte before the first event, gives -1.
std::int32_t Sheet::eventAtByte(qsizetype byte) const {
    // Events are in the order of their bytes.
    const auto after = std::upper_bound(events.begin(), events.end(), byte,
                                        [](qsizetype b, const EngravedEvent& e) { return b < e.byte; });
    if (after == events.begin()) {
        return -1;
    }
    const auto at = std::prev(after);
    return byte < at->byteEnd ? static_cast<std::int32_t>(at - events.begin()) : -1;
}

namespace detail {

namespace {

// Signed octave dot count, from -2 to 2, with Middle as 0. A value outside the enum falls through
// the switch to 0.
int octaveDots(Register reg) {
    switch (reg) {
    case Register::SuperLow:
        return -2;
    case Register::Low:
        return -1;
    case Register::Middle:
        return 0;
    case Register::High:
        return 1;
    case Register::SuperHigh:
        return 2;
    }
    return 0;
}

} // namespace

// Only bars with events and a positive length are engraved. The flat event list still covers every
// bar, so event numbers follow reading order.
void Engraving::collectBars() {
    std::vector<const ReadBar*> bars;
    for (const ReadBar& bar : m_reading.bars) {
        if (!bar.events.empty() && bar.units > 0) {
            bars.push_back(&bar);
        }
    }
    // A pickup is a first counted bar shorter than the second.
    const bool pickup = bars.size() >= 2 && bars[0]->units < bars[1]->units;
    // The time signature: every bar but a pickup and a shorter last bar holds n beats.
    std::size_t from = pickup ? 1 : 0;
    std::size_t to = bars.size();
    // A short last bar is left out of the check only when at least two bars remain to compare.
    if (to - from >= 2 && bars[to - 1]->units < bars[from]->units) {
        --to;
    }
    if (to > from) {
        const std::int64_t units = bars[from]->units;
        const bool same = std::all_of(bars.begin() + static_cast<std::ptrdiff_t>(from),
                                      bars.begin() + static_cast<std::ptrdiff_t>(to),
                                      [units](const ReadBar* b) { return b->units == units; });
        // The time signature is set only when every checked bar has the same whole number of
        // beats, from 1 to 12; otherwise m_beats keeps its value. Example: bars of 4*kBeatUnits
        // each give 4.
        if (same && units % kBeatUnits == 0 && units / kBeatUnits >= 1 && units / kBeatUnits <= 12) {
            m_beats = static_cast<int>(units / kBeatUnits);
        }
    }

    // The flat list of events, numbered in reading order.
    std::int32_t eventIndex = 0;
    std::vector<std::int32_t> firstEvent;
    firstEvent.reserve(m_reading.bars.size());
    std::size_t eventCount = 0;
    for (const ReadBar& bar : m_reading.bars) {
        eventCount += bar.events.size();
    }
    m_sheet.events.reserve(eventCount);
    for (const ReadBar& bar : m_reading.bars) {
        firstEvent.push_back(eventIndex);
        for (const ReadEvent& e : bar.events) {
            m_sheet.events.push_back({e.byte, e.byteEnd, -1, {}});
            ++eventIndex;
        }
    }

    // Tempo: markers before any time set the start; later ones are written at their notes.
    for (const notation::ReadTempo& t : m_reading.tempos) {
        // A marker at or after the score's end is dropped. A second marker at the same unit
        // replaces the first one's bpm.
        if (t.atUnit <= 0) {
            m_startBpm = t.bpm;
        } else if (t.atUnit < m_reading.units) {
            if (!m_tempos.empty() && m_tempos.back().first == t.atUnit) {
                m_tempos.back().second = t.bpm;
            } else {
                m_tempos.emplace_back(t.atUnit, t.bpm);
            }
        }
    }
    if (m_startBpm == 0 && m_header.unitMs > 0) {
        // Without a starting marker, the bpm comes from the unit length: a 125 ms unit gives 60.
        m_startBpm = 7500 / m_header.unitMs;
    }

    // Pieces: every event as its written values.
    int number = 0;
    m_bars.reserve(bars.size());
    m_pieces.reserve(eventCount + eventCount / 4);
    m_cells.reserve(eventCount + eventCount / 2);
    m_segments.reserve(bars.size() + bars.size() / 4);
    for (std::size_t b = 0; b < bars.size(); ++b) {
        const ReadBar& read = *bars[b];
        BarWork bar;
        bar.firstPiece = m_pieces.size();
        bar.firstCell = m_cells.size();
        bar.number = pickup && b == 0 ? 0 : ++number;
        // The pickup is shifted so that it ends on a beat. Example: with read.units = kBeatUnits +
        // 1, the shift is kBeatUnits - 1 and the bar ends at grid 2*kBeatUnits.
        const std::int64_t shift =
            pickup && b == 0 ? (kBeatUnits - read.units % kBeatUnits) % kBeatUnits : std::int64_t{0};
        // Valid because every entry of bars points into m_reading.bars.
        const auto barIndex = static_cast<std::size_t>(&read - m_reading.bars.data());
        std::int32_t event = firstEvent[barIndex];
        for (const ReadEvent& e : read.events) {
            const std::int32_t thisEvent = event++;
            // The counter has already advanced, so skipping a zero-length event keeps piece
            // numbers aligned with m_sheet.events.
            if (e.units <= 0) {
                continue;
            }
            const bool rest = e.kind == ReadEvent::Kind::Rest || !e.pitch;
            const std::int64_t gridStart = shift + (e.start - read.start);
            std::vector<WrittenValue>& values = m_values;
            values.clear();
            // In 4/4 the middle of the bar stays visible: a note over it is split there and tied,
            // unless it fills the bar.
            constexpr std::int64_t kMiddle = std::int64_t{2} * kBeatUnits;
            const std::int64_t gridEnd = gridStart + e.units;
            // Example: a note from grid kBeatUnits to 3*kBeatUnits is written as two values of
            // kBeatUnits each, tied over the middle. A note filling the whole bar stays in one
            // piece.
            if (m_beats == 4 && read.units == std::int64_t{4} * kBeatUnits && gridStart < kMiddle &&
                gridEnd > kMiddle && !(gridStart == 0 && gridEnd >= std::int64_t{4} * kBeatUnits)) {
                appendWrittenValues(static_cast<int>(gridStart % kBeatUnits), kMiddle - gridStart, rest,
                                    values);
                appendWrittenValues(0, gridEnd - kMiddle, rest, values);
            } else {
                appendWrittenValues(static_cast<int>(gridStart % kBeatUnits), e.units, rest, values);
            }
            std::int64_t at = gridStart;
            const std::size_t first = m_pieces.size();
            for (const WrittenValue& v : values) {
                Piece p;
                p.event = thisEvent;
                // Converts the grid position back to reading time, as the event's start plus the
                // offset inside it.
                p.start = e.start + (at - gridStart);
                p.grid = at;
                p.value = v;
                p.rest = rest;
                if (!rest) {
                    p.digit = static_cast<char>('0' + e.pitch->degree);
                    p.octave = octaveDots(e.pitch->reg);
                }
                at += v.units;
                m_pieces.push_back(p);
            }
            if (rest) {
                continue;
            }
            // The pieces of one note are tied in a chain. Rests never get ties.
            for (std::size_t i = first; i + 1 < m_pieces.size(); ++i) {
                m_pieces[i].tieToNext = true;
                m_pieces[i + 1].tieFromPrev = true;
            }
            if (e.tiedFromBefore && first < m_pieces.size() && first > 0) {
                // Tied to the last piece before it, in this bar or the last bar that has any.
                Piece& before = m_pieces[first - 1];
                // A tie from before is not attached to a rest.
                if (!before.rest) {
                    before.tieToNext = true;
                    m_pieces[first].tieFromPrev = true;
                }
            }
        }
        if (m_pieces.size() > bar.firstPiece) {
            addSlots(bar.firstPiece);
            m_bars.push_back(bar);
        }
    }
    // The runs, now that the lists no longer grow.
    for (std::size_t b = 0; b < m_bars.size(); ++b) {
        BarWork& bar = m_bars[b];
        const std::size_t endPiece = b + 1 < m_bars.size() ? m_bars[b + 1].firstPiece : m_pieces.size();
        const std::size_t endCell = b + 1 < m_bars.size() ? m_bars[b + 1].firstCell : m_cells.size();
        bar.pieces = std::span<Piece>(m_pieces).subspan(bar.firstPiece, endPiece - bar.firstPiece);
        bar.cells = std::span<Slot>(m_cells).subspan(bar.firstCell, endCell - bar.firstCell);
    }
}

} // namespace detail

Sheet engraveScore(const notation::ScoreReading& reading, const SheetHeader& header) {
    return detail::Engraving(reading, header).run();
}

} // namespace tonmiro::engrave
