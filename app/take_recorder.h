#pragma once

#include "input/note_take.h"
#include "notation/take_writer.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>

class QPushButton;

namespace tonmiro::sound {
class SoundDevice;
}

namespace tonmiro::app {

class ScoreEdit;
class SpeedSlider;

// The record toggle 选择框录音 and the take it records. Pressing the toggle stops playback, counts
// in one bar of four beats with a click on each (a beat is 8 TimeUnits at the speed slider's
// position when it was pressed, the first of every bar accented), and keeps clicking on the beat;
// from the end of the count-in the notes played are written at the caret with their rhythm
// (notation::TakeWriter), as one undo step. Pressing it again, or end(), ends the take with
// what was played written.
//
// The clicks are timed starts on the mixer: each sounds the mixer's fixed latency after its
// grid time, while a key's note sounds at once. A player who plays with the clicks they hear
// presses that much after the grid time, so the grid the keys are measured against is shifted
// by the same latency.
//
// UI thread only. The controls and the sound device must outlive it.
class TakeRecorder final : public QObject, public input::NoteTake {
public:
    using Clock = std::chrono::steady_clock;

    TakeRecorder(QPushButton& recordToggle, QPushButton& playToggle, ScoreEdit& edit, SpeedSlider& slider,
                 sound::SoundDevice& sound);
    ~TakeRecorder() override;

    bool isRecording() const override { return m_recording; }
    void noteDown(int sample) override;
    void noteUp(int sample) override;

    // A note entered another way (a palette click, a pick): played in time, as a key's tap.
    void tapNote(int sample);

    // Ends the take, if one runs: a note still held ends now, the toggle goes up. Idempotent.
    void end();

    // The grid's origin: the first beat after the count-in as the player hears it (for tests).
    Clock::time_point origin() const { return m_origin; }
    // How far the grid is shifted after the clicks' requested times.
    Clock::duration gridShift() const { return m_shift; }

private:
    void toggleClicked(bool checked);
    void start();
    void scheduleClick();
    void clickDue();
    std::int64_t usSinceOrigin() const;
    void write(const notation::TakeWriter::Edit& edit);

    QPushButton& m_toggle;
    QPushButton& m_playToggle;
    ScoreEdit& m_edit;
    SpeedSlider& m_slider;
    sound::SoundDevice& m_sound;

    notation::TakeWriter m_writer{0};
    bool m_recording = false;
    bool m_firstWrite = true;
    qsizetype m_end = 0; // byte position after the take's text
    Clock::time_point m_firstClick{};
    Clock::time_point m_origin{};
    Clock::duration m_shift{};
    std::int64_t m_nextClick = 0; // clicks counted from the count-in's first
    QTimer m_clickTimer;
};

} // namespace tonmiro::app
