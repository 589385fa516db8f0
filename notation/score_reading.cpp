#include "notation/score_reading.h"

#include "notation/score_step.h"

#include <algorithm>

namespace tonmiro::notation {

namespace {

bool equals(QByteArrayView piece, const char (&token)[3]) {
    return piece.size() == 2 && piece[0] == token[0] && piece[1] == token[1];
}

// Builds the reading step by step. A run is what dashes and dots lengthen: the last note or
// rest, which a bar line does not end (the dashes after it continue it as a tie) and a tempo
// marker does not interrupt; a step that takes no time (a silent pitch, text that is no token)
// ends it, so that the dashes after it are silence of their own.
class ReadingBuilder {
public:
    explicit ReadingBuilder(qsizetype length) : m_length(length) {}

    void barLine(qsizetype at) {
        m_bar.endsWithBarLine = true;
        m_bar.byteEnd = at;
        closeBar();
        m_bar.byte = at + kStepBytes;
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
            m_run = Run::None;
            return;
        }
        if (info.sample != 0) {
            ReadEvent note;
            note.kind = ReadEvent::Kind::Note;
            note.pitch = pitchOf(piece);
            note.sample = info.sample;
            begin(note, at, Run::Open);
        } else if (equals(piece, kRest)) {
            begin(ReadEvent{}, at, Run::Open);
        } else if (m_run == Run::Open && m_runInBar) {
            ReadEvent& event = m_bar.events.back();
            ++event.units;
            event.byteEnd = at + kStepBytes;
        } else if (m_run == Run::Open) {
            // Dashes or dots right after a bar line: the run before it goes on, tied.
            ReadEvent tied = m_runEvent;
            tied.tiedFromBefore = true;
            begin(tied, at, Run::Open);
        } else {
            begin(ReadEvent{}, at, Run::Open); // dashes or dots after nothing that sounds
        }
        ++m_units;
        ++m_bar.units;
    }

    ScoreReading finish() {
        // The bar after the last bar line is there only if a step was read in it (or it is the
        // only bar of an empty score).
        if (m_barHasSteps || m_reading.bars.empty()) {
            m_bar.byteEnd = m_length;
            closeBar();
        }
        m_reading.units = m_units;
        return std::move(m_reading);
    }

private:
    enum class Run { None, Open };

    void begin(ReadEvent event, qsizetype at, Run run) {
        event.start = m_units;
        event.units = 1;
        event.byte = at;
        event.byteEnd = at + kStepBytes;
        m_bar.events.push_back(event);
        m_runEvent = event;
        m_run = run;
        m_runInBar = true;
    }

    void closeBar() {
        m_reading.bars.push_back(std::move(m_bar));
        m_bar = ReadBar{};
        m_bar.start = m_units;
    }

    qsizetype m_length;
    ScoreReading m_reading;
    ReadBar m_bar;
    bool m_barHasSteps = false;
    std::int64_t m_units = 0;
    Run m_run = Run::None;
    bool m_runInBar = false; // the run's last event is in the bar being read
    ReadEvent m_runEvent;    // the kind, pitch and sample a tie after a bar line continues
};

} // namespace

ScoreReading readScore(QByteArrayView text) {
    const qsizetype length = text.size();
    ReadingBuilder builder(length);
    // As playback's turns from a start of 0: the live start is the stored one held within the
    // text, and the end is reached when it is not before the text's end.
    qsizetype start = 0;
    while (start < length) {
        const Step step =
            readStep([&](qsizetype n) { return text.sliced(start, std::min(n, length - start)); });
        switch (step.kind) {
        case Step::Kind::BarLine:
            builder.barLine(start);
            break;
        case Step::Kind::TempoMarker:
            builder.tempoMarker(start, step.bpm);
            start = afterMarker(start);
            break;
        case Step::Kind::Token:
            builder.token(start, text.sliced(start, std::min(kStepBytes, length - start)), step.token);
            break;
        }
        start = std::min(start, length);
        if (start >= length) {
            break;
        }
        start = nextStep(start);
    }
    return builder.finish();
}

} // namespace tonmiro::notation
