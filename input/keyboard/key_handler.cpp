/*
 * Turns each reported key change into its effects. It looks up the key's button, sample and text
 * in KeyTable, greys and restores buttons through KeyButtons, and sounds samples and writes text
 * through NoteEntry. While a take records, note keys go to the take instead. The device is only
 * read, to test the Ctrl keys.
 */
#include "input/keyboard/key_handler.h"

#include "input/keyboard/key_table.h"
#include "input/keyboard/keyboard_device.h"
#include "input/note_entry.h"
#include "input/note_take.h"

namespace tonmiro::input {

KeyHandler::KeyHandler(const KeyboardDevice& device, KeyButtons& buttons, NoteEntry& notes)
    : m_device(device), m_buttons(buttons), m_notes(notes) {}

bool KeyHandler::recording() const {
    return m_take != nullptr && m_take->isRecording();
}

void KeyHandler::handle(KeyChange change) {
    switch (change.state) {
    case KeyState::Released:
        m_buttons.setButtonEnabled(KeyTable::buttonOf(change.code), true);
        if (const int sample = KeyTable::sampleOf(change.code); sample != 0 && recording()) {
            m_take->noteUp(sample);
        }
        return;
    case KeyState::Pressed: {
        // A Ctrl key's own press also stops here, because its state is then Pressed. So the Ctrl
        // buttons are never greyed.
        if (m_device.keyState(KeyCode::LeftCtrl) != KeyState::Idle ||
            m_device.keyState(KeyCode::RightCtrl) != KeyState::Idle) {
            return;
        }
        if (const int sample = KeyTable::sampleOf(change.code); sample != 0) {
            m_notes.playSample(sample);
        }
        m_buttons.setButtonEnabled(KeyTable::buttonOf(change.code), false);
        if (recording()) {
            if (const int sample = KeyTable::sampleOf(change.code); sample != 0) {
                m_take->noteDown(sample);
            }
            // While recording, the text below is skipped even for keys that have no sample.
            return;
        }
        if (const QByteArrayView text = KeyTable::textOf(change.code); !text.isEmpty()) {
            m_notes.replaceSelection(text);
        }
        return;
    }
    case KeyState::Idle:
    case KeyState::Held:
        return;
    }
}

} // namespace tonmiro::input
