#include "app/score_entry.h"

#include "app/score_edit.h"
#include "sound/sound_device.h"

namespace tonmiro::app {

ScoreEntry::ScoreEntry(sound::SoundDevice& sound, ScoreEdit& edit) : m_sound(sound), m_edit(edit) {}

void ScoreEntry::playSample(int sample) {
    m_sound.playSampleNow(sample);
}

void ScoreEntry::replaceSelection(QByteArrayView gbkText) {
    m_edit.replaceSelection(gbkText.toByteArray());
}

void ScoreEntry::focusScore() {
    m_edit.activateWindow();
    m_edit.takeFocus();
}

} // namespace tonmiro::app
