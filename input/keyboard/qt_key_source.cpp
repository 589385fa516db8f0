#include "input/keyboard/qt_key_source.h"

#include "input/keyboard/keyboard_device.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWidget>

namespace tonmiro::input {

QtKeySource::QtKeySource(KeyboardDevice& device, QObject* parent)
    : QObject(parent), m_device(device), m_latch(device),
      m_scanCodes(scanCodeSetFor(QGuiApplication::platformName())) {
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &QtKeySource::poll);
}

QtKeySource::~QtKeySource() {
    if (m_filterInstalled && QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->removeEventFilter(this);
    }
}

void QtKeySource::attach(QWidget* window) {
    m_window = window;
    if (!m_filterInstalled && QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->installEventFilter(this);
        m_filterInstalled = true;
    }
    updateAcquired();
}

void QtKeySource::setPollingPeriod(int milliseconds) {
    m_latch.setPeriod(milliseconds);
    if (milliseconds > 0) {
        m_timer.start(milliseconds);
    } else {
        m_timer.stop();
    }
}

int QtKeySource::pollingPeriod() const {
    return m_timer.isActive() ? m_timer.interval() : 0;
}

void QtKeySource::poll() {
    for (const KeyChange& change : m_latch.sample()) {
        emit keyStateChanged(change.code, change.state);
    }
}

void QtKeySource::pollNow() {
    m_pollQueued = false;
    if (!m_timer.isActive()) {
        return; // sampling stopped: no sample at all
    }
    m_timer.start(); // a whole period from now
    poll();
}

void QtKeySource::updateAcquired() {
    // Compared with the active window itself: isActiveWindow() also holds while a tool window
    // of this one is active, and the keyboard is to be released then.
    const bool active = m_window != nullptr && QApplication::activeWindow() == m_window->window();
    if (active != m_device.isAcquired()) {
        m_latch.acquire(active);
    }
}

bool QtKeySource::eventFilter(QObject* /*watched*/, QEvent* event) {
    switch (event->type()) {
    case QEvent::ShortcutOverride: // a shortcut (Esc closes the window) may take the press
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        // A key event reaches the filter once for each object it is offered to (the window,
        // the focus widget, its parents), and a press also comes as ShortcutOverride first;
        // setting "down" is idempotent, so that is harmless.
        const auto* key = static_cast<const QKeyEvent*>(event);
        if (key->isAutoRepeat()) {
            break;
        }
        if (const auto code = keyCodeOf(*key, m_scanCodes)) {
            if (event->type() == QEvent::KeyRelease) {
                // A release waits for the periodic sample: a key held past the window system's
                // repeat delay comes as a release and a press at once, which Qt cannot always
                // mark as a repeat when they reach it apart; the press puts the key down again
                // before any sample has seen it up.
                m_latch.release(*code, key->timestamp());
                break;
            }
            m_latch.press(*code, key->timestamp());
            // Queued behind the events already waiting, so that keys that went down together
            // are sampled together, as a periodic sample would have seen them.
            if (!m_pollQueued && m_timer.isActive()) {
                m_pollQueued = true;
                QMetaObject::invokeMethod(this, &QtKeySource::pollNow, Qt::QueuedConnection);
            }
        }
        break;
    }
    case QEvent::ActivationChange:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
        // Any window's: when a tool window of the watched one becomes active, Qt may tell only
        // the tool window. updateAcquired() acts only on a real change.
        updateAcquired();
        break;
    default:
        break;
    }
    return false;
}

} // namespace tonmiro::input
