#pragma once

#include "input/keyboard/key_handler.h"
#include "input/note_entry.h"

#include <QString>
#include <QStringList>

namespace tonmiro::input::tests {

// The buttons and the note entry, recording every call in one log, in order: "play 8",
// "off 97" / "on 97" (button), "text A2D9" (GBK hex), and "focus", which a key never asks for.
class Recorder : public KeyButtons, public NoteEntry {
public:
    QStringList log;
    void playSample(int sample) override { log << QStringLiteral("play %1").arg(sample); }
    void setButtonEnabled(KeyCode button, bool enabled) override {
        log << QStringLiteral("%1 %2").arg(enabled ? u"on" : u"off").arg(toInt(button));
    }
    void replaceSelection(QByteArrayView gbkText) override {
        log << QStringLiteral("text ") + QString::fromLatin1(gbkText.toByteArray().toHex().toUpper());
    }
    void focusScore() override { log << QStringLiteral("focus"); }
};

} // namespace tonmiro::input::tests
