#include "export/score_timeline.h"

#include "notation/alphabet.h"
#include "notation/playback_controls.h"
#include "notation/playback_loop.h"

#include <algorithm>

namespace tonmiro::exporting {

namespace {

// The slider stores any written position within these bounds.
constexpr int kMaxPosition = 32767;

// The controls PlaybackLoop plays through, held in memory: the score text with the edit box's
// stored start and length (the live selection is the stored one, held within the text), the
// slider's stored position, and the toggle, down from the start until the loop reaches the end.
// Waits move a virtual clock. The loop's calls are also read as a log of its steps (every step
// begins by selecting two bytes, and a tempo marker then three), which tells where a note's
// written length ends.
class OfflineControls final : public notation::PlaybackControls {
public:
    OfflineControls(const QByteArray& text, int speedPosition)
        : m_text(text), m_speed(std::clamp(speedPosition, 0, kMaxPosition)) {
        m_timeline.tempos.push_back({0, m_speed});
    }

    bool playing() const { return m_playing; }

    ScoreTimeline finish() {
        endStep();
        m_timeline.end = m_now;
        m_timeline.units = m_units;
        return std::move(m_timeline);
    }

    bool toggleChecked() override { return m_playing; }
    void setToggleChecked(bool checked) override { m_playing = checked; }
    void setToggleCaption(const QString& /*caption*/) override {}

    QByteArray selectedText() override {
        const qsizetype start = liveStart();
        return m_text.mid(start, std::min(m_length, m_text.size() - start));
    }
    qsizetype selectionStart() override { return liveStart(); }
    void setSelectionStart(qsizetype start) override { m_start = std::max<qsizetype>(start, 0); }
    void setSelectionLength(qsizetype length) override {
        m_length = std::max<qsizetype>(length, 0);
        if (m_length == 2) {
            endStep();
            m_step.begun = true;
            m_step.barLine = selectedText() == notation::kBarLine;
        } else if (m_length == 3) {
            m_step.tempoMarker = true;
        }
    }
    qsizetype textLength() override { return m_text.size(); }

    int speedPosition() override { return m_speed; }
    void setSpeedPosition(int position) override {
        m_speed = std::clamp(position, 0, kMaxPosition);
        std::vector<TempoChange>& tempos = m_timeline.tempos;
        if (tempos.back().atUnit == m_units) {
            tempos.back().unitMs = m_speed;
        } else {
            tempos.push_back({m_units, m_speed});
        }
    }

    // The virtual clock's time is its time since the clock's epoch.
    Clock::time_point now() override {
        return Clock::time_point(std::chrono::duration_cast<Clock::duration>(m_now));
    }
    void playSample(int sample, Clock::time_point at) override { startNote(sample, at.time_since_epoch()); }
    // Nothing comes late and nothing needs asking for early: every start is on its time.
    Clock::duration startLatency() override { return Clock::duration::zero(); }
    Clock::duration startLead() override { return Clock::duration::zero(); }
    void waitUntil(Clock::time_point deadline) override {
        takeUnit();
        m_now = std::max(m_now, std::chrono::nanoseconds(deadline.time_since_epoch()));
    }
    void idle() override {}

private:
    struct Step {
        bool begun = false;
        bool barLine = false;
        bool tempoMarker = false;
        bool timed = false;
    };

    qsizetype liveStart() const { return std::min(m_start, m_text.size()); }

    void startNote(int sample, std::chrono::nanoseconds at) {
        m_timeline.notes.push_back({at, sample, m_units, 0});
        m_open = true;
    }

    // The step's unit: a note's own, a dash or the dot lengthen the open note, a rest ends it.
    void takeUnit() {
        m_step.timed = true;
        const QByteArray piece = selectedText();
        if (m_open) {
            if (piece == notation::kRest) {
                m_open = false;
            } else {
                ++m_timeline.notes.back().units;
            }
        }
        ++m_units;
    }

    // A step that took no time and was neither a bar line nor a tempo marker (a silent note,
    // text that is no token) ends the open note: the dashes after it are silence.
    void endStep() {
        if (m_step.begun && !m_step.timed && !m_step.barLine && !m_step.tempoMarker) {
            m_open = false;
        }
        m_step = Step{};
    }

    const QByteArray& m_text;
    qsizetype m_start = 0;
    qsizetype m_length = 0;
    int m_speed;
    bool m_playing = true;

    std::chrono::nanoseconds m_now{};
    std::int64_t m_units = 0;
    Step m_step;
    bool m_open = false; // the last note's written length is still running
    ScoreTimeline m_timeline;
};

} // namespace

std::optional<ScoreTimeline> readScore(const QByteArray& text, int speedPosition,
                                       const std::stop_token& stop) {
    OfflineControls controls(text, speedPosition);
    notation::PlaybackLoop loop(controls);
    // Every turn moves on by at least two bytes, so the loop reaches the end of any text.
    for (std::uint32_t turn = 0; controls.playing(); ++turn) {
        if (turn % 4096 == 0 && stop.stop_requested()) {
            return std::nullopt;
        }
        loop.turn();
    }
    return controls.finish();
}

} // namespace tonmiro::exporting
