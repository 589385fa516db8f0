#pragma once

#include <memory>

class QWidget;

namespace tonmiro::input {
class KeyboardDevice;
class KeyboardView;
class KeyHandler;
class NoteEntry;
class NoteTake;
class QtKeySource;
} // namespace tonmiro::input

namespace tonmiro::app {

// The computer keyboard: the 58 on-screen key buttons in 分组框1, the keyboard input device
// 输入设备1 and the key handler, which sounds and writes each note through `notes`. UI thread
// only; the group box and `notes` must outlive it.
class KeyboardWiring {
public:
    // Creates the key buttons inside keyGroup. Called while the layout is built.
    KeyboardWiring(QWidget& keyGroup, input::NoteEntry& notes);
    ~KeyboardWiring();

    // Window-created sequence: attach the input device to the window whose activation acquires
    // and releases the keyboard, then set its polling period.
    void attach(QWidget& window);
    void setPollingPeriod(int milliseconds);

    // The take that note keys go to while it records (see KeyHandler::setTake).
    void setTake(input::NoteTake* take);

private:
    std::unique_ptr<input::KeyboardView> m_view;
    std::unique_ptr<input::KeyboardDevice> m_device;
    std::unique_ptr<input::KeyHandler> m_handler;
    // Last, so that it goes first: no key event arrives while the rest is being torn down.
    std::unique_ptr<input::QtKeySource> m_source;
};

} // namespace tonmiro::app
