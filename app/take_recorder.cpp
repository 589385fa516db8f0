#include "app/take_recorder.h"

#include "app/score_edit.h"
#include "app/speed_slider.h"
#include "notation/alphabet.h"
#include "notation/playback_controls.h"
#include "sound/mixer.h"
#include "sound/sound_device.h"

#include <QPushButton>

#include <algorithm>

namespace tonmiro::app {

namespace {

const QString kRecordCaption = QStringLiteral("录音");
const QString kStopCaption = QStringLiteral("停止");

// How long after the press the count-in's first click is due, and how long before its time each
// click is handed to the mixer: the mixer places a start at its exact frame when it has it before
// it renders that time, and a click asked for ahead is not cut off by the end of the take for
// longer than this.
constexpr auto kFirstClickDelay = std::chrono::milliseconds(60);
constexpr auto kClickLead = std::chrono::milliseconds(25);
constexpr int kCountInBeats = notation::TakeWriter::kBeatsPerBar;

} // namespace

TakeRecorder::TakeRecorder(QPushButton& recordToggle, QPushButton& playToggle, ScoreEdit& edit,
                           SpeedSlider& slider, sound::SoundDevice& sound)
    : m_toggle(recordToggle), m_playToggle(playToggle), m_edit(edit), m_slider(slider), m_sound(sound) {
    m_clickTimer.setSingleShot(true);
    m_clickTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_clickTimer, &QTimer::timeout, this, &TakeRecorder::clickDue);
    connect(&m_toggle, &QPushButton::clicked, this, &TakeRecorder::toggleClicked);
}

TakeRecorder::~TakeRecorder() = default;

void TakeRecorder::toggleClicked(bool checked) {
    if (checked) {
        start();
    } else {
        end();
    }
    m_edit.setFocus(Qt::OtherFocusReason);
}

void TakeRecorder::start() {
    if (m_recording) {
        return;
    }
    // Playback stops first: the play toggle's own handler is not a click of it.
    if (m_playToggle.isChecked()) {
        m_playToggle.setChecked(false);
        m_playToggle.setText(QString::fromUtf8(notation::kPlayCaption));
    }
    m_writer = notation::TakeWriter(m_slider.position());
    if (!m_writer.records()) {
        m_toggle.setChecked(false); // a unit of 0: nothing to count, nothing to write
        return;
    }
    m_recording = true;
    m_firstWrite = true;
    m_toggle.setChecked(true);
    m_toggle.setText(kStopCaption);
    m_edit.setTypingLocked(true);

    const auto beat = std::chrono::microseconds(m_writer.beatUs());
    m_shift = m_sound.isOutputOpen() ? m_sound.mixer().latency() : Clock::duration::zero();
    m_firstClick = Clock::now() + kFirstClickDelay;
    m_origin = m_firstClick + kCountInBeats * beat + m_shift;
    m_nextClick = 0;
    scheduleClick();
}

void TakeRecorder::scheduleClick() {
    const auto beat = std::chrono::microseconds(m_writer.beatUs());
    const Clock::time_point now = Clock::now();
    // After a stall of the UI thread the clicks that are past go unheard: no burst.
    while (m_firstClick + m_nextClick * beat + kClickLead < now) {
        ++m_nextClick;
    }
    const Clock::time_point due = m_firstClick + m_nextClick * beat - kClickLead;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - now);
    m_clickTimer.start(static_cast<int>(std::max<std::int64_t>(wait.count(), 0)));
}

void TakeRecorder::clickDue() {
    if (!m_recording) {
        return;
    }
    const Clock::time_point at = m_firstClick + m_nextClick * std::chrono::microseconds(m_writer.beatUs());
    if (at - Clock::now() > kClickLead + std::chrono::milliseconds(2)) {
        scheduleClick(); // the timer came early
        return;
    }
    m_sound.playClick(m_nextClick % notation::TakeWriter::kBeatsPerBar == 0, at);
    ++m_nextClick;
    scheduleClick();
}

std::int64_t TakeRecorder::usSinceOrigin() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - m_origin).count();
}

void TakeRecorder::noteDown(int sample) {
    if (m_recording) {
        write(m_writer.keyDown(sample, usSinceOrigin()));
    }
}

void TakeRecorder::noteUp(int sample) {
    if (m_recording) {
        write(m_writer.keyUp(sample, usSinceOrigin()));
    }
}

void TakeRecorder::tapNote(int sample) {
    noteDown(sample);
    noteUp(sample);
}

void TakeRecorder::end() {
    if (!m_recording) {
        return;
    }
    write(m_writer.finish(usSinceOrigin()));
    // A take written into the middle of a line ends that line, so what follows stays after it.
    if (!m_firstWrite && m_end < m_edit.textLength()) {
        const QByteArray after = m_edit.text().mid(m_end, 2);
        if (after != notation::kBarLine) {
            write({0, QByteArray(notation::kBarLine)});
        }
    }
    m_recording = false;
    m_clickTimer.stop();
    m_edit.setTypingLocked(false);
    m_toggle.setChecked(false);
    m_toggle.setText(kRecordCaption);
}

void TakeRecorder::write(const notation::TakeWriter::Edit& edit) {
    if (edit.isEmpty()) {
        return;
    }
    if (m_firstWrite) {
        // The take starts at the selection, as any note entered, on a line of its own.
        QByteArray text = edit.text;
        const qsizetype start = m_edit.selectionStart();
        if (start > 0 && m_edit.text().mid(start - 2, 2) != notation::kBarLine) {
            text.prepend(notation::kBarLine);
        }
        m_edit.replaceSelection(text);
        m_end = start + text.size();
        m_firstWrite = false;
        return;
    }
    // Later pieces go to the end of the take, wherever the caret was moved meanwhile.
    m_edit.selectBytes(m_end - edit.erase, m_end);
    m_edit.replaceSelection(edit.text, ScoreEdit::UndoStep::JoinPrevious);
    m_end += edit.text.size() - edit.erase;
}

} // namespace tonmiro::app
