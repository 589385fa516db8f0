/*
 * Gives each bar's pieces their horizontal slots and cuts bars too wide for a line into segments.
 * addSlots runs once per bar, after that bar's pieces are appended to m_pieces. It makes a slot
 * for each digit and one for each dash, with widths that follow duration and a fixed gap before
 * each beat. makeSegments runs after all bars and sums each segment's stretchable and fixed widths
 * for placeSystems.
 */
#include "engrave/engraving.h"

#include <algorithm>

namespace tonmiro::engrave::detail {

namespace {

std::int64_t headUnits(const WrittenValue& v) {
    // A dashed value's digit takes one beat; its further beats get dash slots of their own. For 24
    // units with 2 dashes, this gives three slots of 24 points each.
    return v.dashes > 0 ? kBeatUnits : v.units;
}

} // namespace

void Engraving::addSlots(std::size_t firstPiece) {
    // The slots of the bar whose pieces run from firstPiece to the end of the list.
    const std::size_t firstCell = m_cells.size();
    for (std::size_t i = 0; firstPiece + i < m_pieces.size(); ++i) {
        const Piece& p = m_pieces[firstPiece + i];
        const double least = p.value.dotted ? kMinDottedSlot : kMinSlot;
        // The bar's first slot gets no gap. With 3 points a unit, an eighth is 12 points, and a
        // 32nd is raised from 3 to the 11-point minimum.
        const bool onBeat = p.grid % kBeatUnits == 0 && m_cells.size() > firstCell;
        m_cells.push_back({static_cast<std::int32_t>(i), false,
                           std::max(least, static_cast<double>(headUnits(p.value)) * kUnitWidth),
                           onBeat ? kBeatGap : 0.0});
        for (std::int64_t d = 0; d < p.value.dashes; ++d) {
            // Each dash starts a beat, so each gets the beat gap.
            m_cells.push_back(
                {static_cast<std::int32_t>(i), true, std::max(kMinSlot, kBeatUnits * kUnitWidth), kBeatGap});
        }
    }
}

void Engraving::makeSegments() {
    // Room is kept for the pads and the final bar line, so a segment fits even if it ends the
    // score.
    const double room = kContentWidth - kBarPad - kBarEndPad - kThickWidth - kFinalThinToThick;
    for (std::size_t b = 0; b < m_bars.size(); ++b) {
        const BarWork& bar = m_bars[b];
        const auto slotCount = static_cast<std::int32_t>(bar.cells.size());
        std::int32_t first = 0;
        while (first < slotCount) {
            Segment s;
            s.bar = static_cast<std::int32_t>(b);
            s.firstSlot = first;
            double width = 0;
            std::int32_t end = first;
            std::int32_t lastBeat = -1; // the last slot before which the segment may end
            for (; end < slotCount; ++end) {
                const Slot& slot = bar.cells[static_cast<std::size_t>(end)];
                const double add = slot.natural + (end > first ? slot.gapBefore : 0.0);
                if (end > first && width + add > room) {
                    break;
                }
                // The latest beat start that still fits; a cut before it leaves whole beats in the
                // segment.
                if (end > first && slot.gapBefore > 0) {
                    lastBeat = end;
                }
                width += add;
            }
            // If no beat start lies after the first slot, the cut falls where the width ran out,
            // in the middle of a beat.
            if (end < slotCount && lastBeat > first) {
                end = lastBeat; // break at a beat
            }
            s.endSlot = end;
            s.endsBar = end == slotCount;
            s.fixed = kBarPad + kBarEndPad + (s.endsBar ? kBarLineWidth : 0.0);
            for (std::int32_t i = first; i < end; ++i) {
                const Slot& slot = bar.cells[static_cast<std::size_t>(i)];
                s.natural += slot.natural;
                s.fixed += i > first ? slot.gapBefore : 0.0;
            }
            m_segments.push_back(s);
            first = end;
        }
    }
    if (!m_segments.empty()) {
        // Matches the final bar line that placeSystem draws after the last segment.
        m_segments.back().fixed += kFinalThinToThick + kThickWidth;
    }
}

} // namespace tonmiro::engrave::detail
