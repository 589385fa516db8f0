#include "notation/score_reading.h"

#include "notation/score_step.h"
#include "notation/tempo.h"

#include <algorithm>
#include <iterator>

namespace tonmiro::notation {

namespace {

bool equals(QByteArrayView piece, const char (&token)[3]) {
    return piece.size() == 2 && piece[0] == token[0] && piece[1] == token[1];
}

// Where a reading goes on from: the start of a bar, with the state the steps before it left.
struct ResumePoint {
    qsizetype byte = 0;      // the bar's first step
    std::int64_t units = 0;  // TimeUnits before it
    bool runOpen = false;    // dashes and dots there continue the run before the bar line
    ReadEvent runEvent;      // that run's last event (its kind, pitch and sample)
    bool barsBefore = false; // bars were read before it
};

// Builds the reading step by step. A run is what dashes and dots lengthen: the last note or
// rest, which a bar line does not end (the dashes after it continue it as a tie) and a tempo
// marker does not interrupt; a step that takes no time (a silent pitch, text that is no token)
// ends it, so that the dashes after it are silence of their own.
class ReadingBuilder {
public:
    ReadingBuilder(qsizetype length, const ResumePoint& from)
        : m_length(length), m_barsBefore(from.barsBefore), m_units(from.units), m_runOpen(from.runOpen),
          m_runEvent(from.runEvent) {
        m_bar.byte = from.byte;
        m_bar.start = from.units;
        m_bar.runOpenAtStart = from.runOpen;
    }

    std::int64_t units() const { return m_units; }
    bool runOpen() const { return m_runOpen; }
    const ReadEvent& runEvent() const { return m_runEvent; }

    void barLine(qsizetype at) {
        m_bar.endsWithBarLine = true;
        m_bar.byteEnd = at;
        closeBar();
        m_bar.byte = at + kStepBytes;
        m_bar.runOpenAtStart = m_runOpen;
        m_barHasSteps = false;
        m_runInBar = false;
    }

    void tempoMarker(qsizetype at, int bpm) {
        m_barHasSteps = true;
        m_reading.tempos.push_back({m_units, bpm, storedUnitForTempo(bpm), at});
    }

    void token(qsizetype at, QByteArrayView piece, TokenInfo info) {
        m_barHasSteps = true;
        if (!info.takesTime) {
            m_runOpen = false;
            return;
        }
        if (info.sample != 0) {
            ReadEvent note;
            note.kind = ReadEvent::Kind::Note;
            note.pitch = pitchOf(info.sample); // the one pitch that sounds it
            note.sample = info.sample;
            begin(note, at);
        } else if (m_runOpen && !equals(piece, kRest)) {
            if (m_runInBar) {
                ReadEvent& event = m_bar.events.back();
                ++event.units;
                event.byteEnd = at + kStepBytes;
            } else {
                // Dashes or dots right after a bar line: the run before it goes on, tied.
                ReadEvent tied = m_runEvent;
                tied.tiedFromBefore = true;
                begin(tied, at);
            }
        } else {
            // The rest "０", or dashes and dots after nothing that sounds: silence begins.
            begin(ReadEvent{}, at);
        }
        ++m_units;
        ++m_bar.units;
    }

    // The bars read up to the last bar line, and the tempo markers.
    ScoreReading& closed() { return m_reading; }
    // The bar being read.
    ReadBar& openBar() { return m_bar; }

    // The step at `at` began a note or rest that is not tied from before.
    bool began(qsizetype at) const {
        return !m_bar.events.empty() && m_bar.events.back().byte == at && !m_bar.events.back().tiedFromBefore;
    }

    // The reading up to the end of the text. The bar after the last bar line is there only if a
    // step was read in it, or if it is the only bar of an empty score.
    ScoreReading finish() {
        if (m_barHasSteps || (m_reading.bars.empty() && !m_barsBefore)) {
            m_bar.byteEnd = m_length;
            closeBar();
        }
        m_reading.units = m_units;
        return std::move(m_reading);
    }

private:
    void begin(ReadEvent event, qsizetype at) {
        event.start = m_units;
        event.units = 1;
        event.byte = at;
        event.byteEnd = at + kStepBytes;
        m_bar.events.push_back(event);
        m_runEvent = event;
        m_runOpen = true;
        m_runInBar = true;
    }

    void closeBar() {
        m_reading.bars.push_back(std::move(m_bar));
        m_bar = ReadBar{};
        m_bar.start = m_units;
    }

    qsizetype m_length;
    bool m_barsBefore;
    ScoreReading m_reading;
    ReadBar m_bar;
    bool m_barHasSteps = false;
    std::int64_t m_units;
    bool m_runOpen;          // dashes and dots lengthen the last event (in this bar or by a tie)
    bool m_runInBar = false; // that event is in the bar being read
    ReadEvent m_runEvent;    // the kind, pitch and sample a tie after a bar line continues
};

// Reads the steps from `start` (a step's position) as playback's turns do: the live start is the
// stored one held within the text, and the end is reached when it is not before the text's end.
// After each step, stopAfter(the step, its position) may end the reading there: true if it did.
template <typename StopAfter>
bool readSteps(QByteArrayView text, qsizetype start, ReadingBuilder& builder, StopAfter&& stopAfter) {
    const qsizetype length = text.size();
    while (start < length) {
        const qsizetype at = start;
        const Step step = readStep([&](qsizetype n) { return text.sliced(at, std::min(n, length - at)); });
        switch (step.kind) {
        case Step::Kind::BarLine:
            builder.barLine(at);
            break;
        case Step::Kind::TempoMarker:
            builder.tempoMarker(at, step.bpm);
            start = afterMarker(at);
            break;
        case Step::Kind::Token:
            builder.token(at, text.sliced(at, std::min(kStepBytes, length - at)), step.token);
            break;
        }
        if (stopAfter(step, at)) {
            return true;
        }
        start = std::min(start, length);
        if (start >= length) {
            break;
        }
        start = nextStep(start);
    }
    return false;
}

bool sameRun(const ReadEvent& a, const ReadEvent& b) {
    return a.kind == b.kind && a.sample == b.sample && a.pitch == b.pitch;
}

// The last event in the bars before bars[index] (the run a tie there continues).
ReadEvent lastEventBefore(const std::vector<ReadBar>& bars, std::size_t index) {
    for (std::size_t b = index; b-- > 0;) {
        if (!bars[b].events.empty()) {
            return bars[b].events.back();
        }
    }
    return {};
}

void moveAlong(ReadBar& bar, qsizetype bytes, std::int64_t units) {
    bar.byte += bytes;
    bar.byteEnd += bytes;
    bar.start += units;
    for (ReadEvent& event : bar.events) {
        event.byte += bytes;
        event.byteEnd += bytes;
        event.start += units;
    }
}

} // namespace

ScoreReading readScore(QByteArrayView text) {
    ReadingBuilder builder(text.size(), ResumePoint{});
    readSteps(text, 0, builder, [](const Step&, qsizetype) { return false; });
    return builder.finish();
}

void updateReading(ScoreReading& reading, QByteArrayView text, qsizetype at, qsizetype removed,
                   qsizetype added) {
    const qsizetype delta = added - removed;
    if (at < 0 || removed < 0 || added < 0 || at + added > text.size() || reading.bars.empty()) {
        reading = readScore(text);
        return;
    }
    std::vector<ReadBar>& bars = reading.bars;
    const qsizetype editEnd = at + added;

    // Everything before the bar the edit begins in was read from bytes before the edit: its bar
    // line's two bytes end at or before the edit, and every step before it ended before them.
    const std::size_t first = std::upper_bound(bars.begin(), bars.end(), at,
                                               [](qsizetype b, const ReadBar& r) { return b < r.byte; }) -
                              bars.begin() - 1;
    ResumePoint from{bars[first].byte, bars[first].start, bars[first].runOpenAtStart, {}, first > 0};
    if (from.runOpen) {
        from.runEvent = lastEventBefore(bars, first);
    }

    // Read on until a step after the edit that leaves the reading in the state the old one was in
    // at the same place in the text that follows: a bar line the old reading read too, with the
    // same note or rest going on after it, or a note or rest that both began there. From there on
    // the old reading holds, moved along: the old bars from `keptBar` on, its events from
    // `keptEvent` on (the events before it in that bar are the ones just read).
    ReadingBuilder builder(text.size(), from);
    std::size_t keptBar = 0;
    std::size_t keptEvent = 0;
    qsizetype keptByte = 0;   // where the old reading that holds begins, in the old text
    bool atBeginning = false; // it begins with a note or rest, not after a bar line
    std::int64_t unitsAdded = 0;
    const auto barLineInStep = [&](qsizetype barLine) {
        const qsizetype old = barLine - delta;
        const auto it = std::lower_bound(bars.begin() + static_cast<std::ptrdiff_t>(first), bars.end(), old,
                                         [](const ReadBar& r, qsizetype b) { return r.byteEnd < b; });
        if (it == bars.end() || it->byteEnd != old || !it->endsWithBarLine) {
            return false;
        }
        const auto next = std::next(it);
        if (next != bars.end() && next->runOpenAtStart != builder.runOpen()) {
            return false;
        }
        if (next != bars.end() && builder.runOpen() &&
            !sameRun(builder.runEvent(),
                     lastEventBefore(bars, static_cast<std::size_t>(next - bars.begin())))) {
            return false;
        }
        keptBar = static_cast<std::size_t>(next - bars.begin());
        keptEvent = 0;
        keptByte = old + kStepBytes;
        unitsAdded = builder.units() - (it->start + it->units);
        return true;
    };
    const auto beginningInStep = [&](qsizetype step) {
        const qsizetype old = step - delta;
        const auto bar = std::upper_bound(bars.begin() + static_cast<std::ptrdiff_t>(first), bars.end(), old,
                                          [](qsizetype b, const ReadBar& r) { return b < r.byte; });
        if (bar == bars.begin() + static_cast<std::ptrdiff_t>(first)) {
            return false;
        }
        const std::vector<ReadEvent>& events = std::prev(bar)->events;
        const auto event = std::lower_bound(events.begin(), events.end(), old,
                                            [](const ReadEvent& e, qsizetype b) { return e.byte < b; });
        if (event == events.end() || event->byte != old || event->tiedFromBefore) {
            return false;
        }
        keptBar = static_cast<std::size_t>(std::prev(bar) - bars.begin());
        keptEvent = static_cast<std::size_t>(event - events.begin());
        keptByte = old;
        atBeginning = true;
        unitsAdded = builder.openBar().events.back().start - event->start;
        return true;
    };
    const bool inStep = readSteps(text, from.byte, builder, [&](const Step& step, qsizetype position) {
        if (position < editEnd) {
            return false;
        }
        if (step.kind == Step::Kind::BarLine) {
            return barLineInStep(position);
        }
        return step.kind == Step::Kind::Token && builder.began(position) && beginningInStep(position);
    });

    std::vector<ReadTempo>& tempos = reading.tempos;
    const auto firstTempo = std::lower_bound(tempos.begin(), tempos.end(), from.byte,
                                             [](const ReadTempo& t, qsizetype b) { return t.byte < b; });
    if (!inStep) {
        ScoreReading tail = builder.finish();
        tempos.erase(firstTempo, tempos.end());
        tempos.insert(tempos.end(), tail.tempos.begin(), tail.tempos.end());
        bars.erase(bars.begin() + static_cast<std::ptrdiff_t>(first), bars.end());
        bars.insert(bars.end(), std::make_move_iterator(tail.bars.begin()),
                    std::make_move_iterator(tail.bars.end()));
        reading.units = tail.units;
        return;
    }

    // The old tempo markers before the bars read again, the new ones, and the old ones from
    // where the old reading holds on, moved along.
    ScoreReading& read = builder.closed();
    const auto keptTempo = std::lower_bound(firstTempo, tempos.end(), keptByte,
                                            [](const ReadTempo& t, qsizetype b) { return t.byte < b; });
    for (auto t = keptTempo; t != tempos.end(); ++t) {
        t->byte += delta;
        t->atUnit += unitsAdded;
    }
    const auto newTempo = tempos.erase(firstTempo, keptTempo);
    tempos.insert(newTempo, read.tempos.begin(), read.tempos.end());

    // The old bars that hold, moved along; the first of them begins with the bar being read.
    for (std::size_t b = keptBar; b < bars.size(); ++b) {
        moveAlong(bars[b], delta, unitsAdded);
    }
    if (keptBar < bars.size()) {
        ReadBar& open = builder.openBar();
        if (atBeginning) {
            open.events.pop_back(); // the note or rest both began: the old one holds
        }
        ReadBar& kept = bars[keptBar];
        const std::int64_t end = kept.start + kept.units;
        kept.events.erase(kept.events.begin(), kept.events.begin() + static_cast<std::ptrdiff_t>(keptEvent));
        kept.events.insert(kept.events.begin(), std::make_move_iterator(open.events.begin()),
                           std::make_move_iterator(open.events.end()));
        kept.byte = open.byte;
        kept.start = open.start;
        kept.units = end - open.start;
        kept.runOpenAtStart = open.runOpenAtStart;
    }
    const auto replaced = bars.erase(bars.begin() + static_cast<std::ptrdiff_t>(first),
                                     bars.begin() + static_cast<std::ptrdiff_t>(keptBar));
    bars.insert(replaced, std::make_move_iterator(read.bars.begin()),
                std::make_move_iterator(read.bars.end()));
    reading.units += unitsAdded;
}

std::optional<EventIndex> eventAt(const ScoreReading& reading, qsizetype byte) {
    // The last bar and then the last event that begin at or before the byte.
    const auto bar = std::upper_bound(reading.bars.begin(), reading.bars.end(), byte,
                                      [](qsizetype b, const ReadBar& r) { return b < r.byte; });
    if (bar == reading.bars.begin()) {
        return std::nullopt;
    }
    const std::vector<ReadEvent>& events = std::prev(bar)->events;
    const auto event = std::upper_bound(events.begin(), events.end(), byte,
                                        [](qsizetype b, const ReadEvent& e) { return b < e.byte; });
    if (event == events.begin() || byte >= std::prev(event)->byteEnd) {
        return std::nullopt;
    }
    return EventIndex{static_cast<std::size_t>(std::prev(bar) - reading.bars.begin()),
                      static_cast<std::size_t>(std::prev(event) - events.begin())};
}

} // namespace tonmiro::notation
