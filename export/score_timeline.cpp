#include "export/score_timeline.h"

#include "notation/tempo.h"

#include <chrono>

namespace tonmiro::exporting {

namespace {

// The time of TimeUnits taken in order: the sum of the units before one, each as long as the
// tempo in force at it.
class UnitClock {
public:
    explicit UnitClock(const std::vector<TempoChange>& tempos) : m_tempos(tempos) {}

    // The time at which `unit` begins; units are asked for in rising order.
    std::chrono::nanoseconds at(std::int64_t unit) {
        while (m_next < m_tempos.size() && m_tempos[m_next].atUnit <= unit) {
            advanceTo(m_tempos[m_next].atUnit);
            m_unitMs = m_tempos[m_next].unitMs;
            ++m_next;
        }
        advanceTo(unit);
        return m_time;
    }

private:
    void advanceTo(std::int64_t unit) {
        m_time += std::chrono::milliseconds(m_unitMs) * (unit - m_unit);
        m_unit = unit;
    }

    const std::vector<TempoChange>& m_tempos;
    std::size_t m_next = 0;
    std::int64_t m_unit = 0;
    int m_unitMs = 0;
    std::chrono::nanoseconds m_time{};
};

} // namespace

ScoreTimeline timelineOf(const notation::ScoreReading& reading, int speedPosition) {
    ScoreTimeline timeline;
    timeline.tempos.push_back({0, notation::storedUnit(speedPosition)});
    for (const notation::ReadTempo& tempo : reading.tempos) {
        // Where several markers stand at one unit, the last sets it.
        if (timeline.tempos.back().atUnit == tempo.atUnit) {
            timeline.tempos.back().unitMs = tempo.unitMs;
        } else {
            timeline.tempos.push_back({tempo.atUnit, tempo.unitMs});
        }
    }

    UnitClock clock(timeline.tempos);
    for (const notation::ReadBar& bar : reading.bars) {
        for (const notation::ReadEvent& event : bar.events) {
            if (event.kind != notation::ReadEvent::Kind::Note) {
                continue;
            }
            if (event.tiedFromBefore && !timeline.notes.empty()) {
                timeline.notes.back().units += event.units;
            } else {
                timeline.notes.push_back({clock.at(event.start), event.sample, event.start, event.units});
            }
        }
    }
    timeline.units = reading.units;
    timeline.end = clock.at(reading.units);
    return timeline;
}

std::optional<ScoreTimeline> scoreTimeline(const QByteArray& text, int speedPosition,
                                           const std::stop_token& stop) {
    if (stop.stop_requested()) {
        return std::nullopt;
    }
    ScoreTimeline timeline = timelineOf(notation::readScore(text), speedPosition);
    if (stop.stop_requested()) {
        return std::nullopt;
    }
    return timeline;
}

} // namespace tonmiro::exporting
