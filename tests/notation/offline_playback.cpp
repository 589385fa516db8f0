#include "tests/notation/offline_playback.h"

#include "notation/playback_controls.h"

#include <algorithm>

namespace tonmiro::notation::tests {

namespace {

// The controls over a byte string: a selection read from the stored start, held within the text;
// a slider that holds any written value in 0..32767; a clock that a wait moves to its deadline.
class MemoryControls final : public PlaybackControls {
public:
    MemoryControls(const QByteArray& text, int speedPosition)
        : m_text(text), m_speed(std::clamp(speedPosition, 0, 32767)) {}

    int speed() const { return m_speed; }

    bool toggleChecked() override { return m_checked; }
    void setToggleChecked(bool checked) override { m_checked = checked; }
    void setToggleCaption(const QString& /*caption*/) override {}

    QByteArray selectedText() override { return m_text.mid(liveStart(), m_length); }
    qsizetype selectionStart() override { return liveStart(); }
    void setSelectionStart(qsizetype start) override { m_start = std::max<qsizetype>(start, 0); }
    void setSelectionLength(qsizetype length) override { m_length = std::max<qsizetype>(length, 0); }
    qsizetype textLength() override { return m_text.size(); }

    int speedPosition() override { return m_speed; }
    void setSpeedPosition(int position) override { m_speed = std::clamp(position, 0, 32767); }

    Clock::time_point now() override { return m_now; }
    void playSample(int /*sample*/, Clock::time_point /*at*/) override {}
    Clock::duration startLatency() override { return Clock::duration::zero(); }
    Clock::duration startLead() override { return Clock::duration::zero(); }
    void waitUntil(Clock::time_point deadline) override { m_now = std::max(m_now, deadline); }
    void idle() override {}

private:
    qsizetype liveStart() const { return std::min(m_start, m_text.size()); }

    const QByteArray& m_text;
    qsizetype m_start = 0;
    qsizetype m_length = 0;
    int m_speed;
    bool m_checked = true;
    Clock::time_point m_now{};
};

} // namespace

std::optional<OfflinePlay> playOffline(const QByteArray& text, int speedPosition) {
    MemoryControls controls(text, speedPosition);
    OfflinePlay play{controls.speed(), {}};
    PlaybackLoop loop(controls);
    // Every turn moves on by at least two bytes, and the one after the last ends playback.
    for (qsizetype turn = 0; turn <= text.size() / 2 + 1; ++turn) {
        play.steps.push_back(loop.turn());
        if (play.steps.back().ended) {
            return play;
        }
    }
    return std::nullopt;
}

} // namespace tonmiro::notation::tests
