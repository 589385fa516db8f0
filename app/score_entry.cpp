/*
 * Routes entered notes: a sample sounds at once, text replaces the score edit box's selection, and
 * while the take records, notes are tapped into the take instead. focusScore raises the edit box
 * and gives it the keys.
 */
#include "app/score_entry.h"

#include "app/score_edit.h"
#include "app/take_recorder.h"
#include "notation/alphabet.h"
#include "sound/sound_device.h"

namespace tonmiro::app {

ScoreEntry::ScoreEntry(sound::SoundDevice& sound, ScoreEdit& edit) : m_sound(sound), m_edit(edit) {}

void ScoreEntry::playSample(int sample) {
    m_sound.playSampleNow(sample);
}

void ScoreEntry::replaceSelection(QByteArrayView gbkText) {
    if (m_take != nullptr && m_take->isRecording()) {
        // A token whose sample is 0 is dropped. Either way, nothing reaches the edit box while
        // recording.
        if (const int sample = notation::sampleOf(gbkText); sample != 0) {
            m_take->tapNote(sample);
        }
        return;
    }
    m_edit.replaceSelection(gbkText.toByteArray());
}

void ScoreEntry::focusScore() {
    m_edit.activateWindow();
    m_edit.takeFocus();
}

} // namespace tonmiro::app
