/*
 * Builds the on-screen key view, the input device, the handler and the Qt key source in member
 * order, because the handler takes references to the device and view and the source is built on
 * the device. Each key state change the source reports is passed to the handler as a code and
 * state pair.
 */
#include "app/keyboard_wiring.h"

#include "input/keyboard/key_handler.h"
#include "input/keyboard/keyboard_device.h"
#include "input/keyboard/keyboard_view.h"
#include "input/keyboard/qt_key_source.h"

namespace tonmiro::app {

KeyboardWiring::KeyboardWiring(QWidget& keyGroup, input::NoteEntry& notes)
    : m_view(std::make_unique<input::KeyboardView>(&keyGroup)),
      m_device(std::make_unique<input::KeyboardDevice>()),
      m_handler(std::make_unique<input::KeyHandler>(*m_device, *m_view, notes)),
      m_source(std::make_unique<input::QtKeySource>(*m_device)) {
    // The source is also the connection's context object, so the lambda's use of this ends when
    // the source is destroyed.
    QObject::connect(m_source.get(), &input::QtKeySource::keyStateChanged, m_source.get(),
                     [this](input::KeyCode code, input::KeyState state) {
                         m_handler->handle({code, state});
                     });
}

KeyboardWiring::~KeyboardWiring() = default;

void KeyboardWiring::attach(QWidget& window) {
    m_source->attach(&window);
}

void KeyboardWiring::setTake(input::NoteTake* take) {
    m_handler->setTake(take);
}

void KeyboardWiring::setPollingPeriod(int milliseconds) {
    m_source->setPollingPeriod(milliseconds);
}

} // namespace tonmiro::app
