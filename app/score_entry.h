#pragma once

#include "input/note_entry.h"

namespace tonmiro::sound {
class SoundDevice;
}

namespace tonmiro::app {

class ScoreEdit;
class TakeRecorder;

// Where a note entered by a key, a palette click or a pick goes: its sample sounds on the sound
// device at once, its text replaces the selection of the score edit box (编辑框1). UI thread only;
// keeps references to both, which must outlive it. While a take records, a note entered by a
// palette click or a pick is played into the take in time, as a key's tap, and other tokens are
// not written.
class ScoreEntry final : public input::NoteEntry {
public:
    ScoreEntry(sound::SoundDevice& sound, ScoreEdit& edit);

    void playSample(int sample) override;
    void replaceSelection(QByteArrayView gbkText) override;
    void focusScore() override;

    // The take that notes go to while it records; nullptr for none. It must outlive this entry.
    void setTake(TakeRecorder* take) { m_take = take; }

private:
    sound::SoundDevice& m_sound;
    ScoreEdit& m_edit;
    TakeRecorder* m_take = nullptr;
};

} // namespace tonmiro::app
