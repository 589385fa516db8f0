#pragma once

#include "input/note_entry.h"

namespace tonmiro::sound {
class SoundDevice;
}

namespace tonmiro::app {

class ScoreEdit;

// Where a note entered by a key, a palette click or a pick goes: its sample sounds on the sound
// device at once, its text replaces the selection of the score edit box (编辑框1). UI thread only;
// keeps references to both, which must outlive it.
class ScoreEntry final : public input::NoteEntry {
public:
    ScoreEntry(sound::SoundDevice& sound, ScoreEdit& edit);

    void playSample(int sample) override;
    void replaceSelection(QByteArrayView gbkText) override;
    void focusScore() override;

private:
    sound::SoundDevice& m_sound;
    ScoreEdit& m_edit;
};

} // namespace tonmiro::app
