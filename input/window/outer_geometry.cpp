#include "input/window/outer_geometry.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace tonmiro::input {

OuterGeometry::OuterGeometry(QWidget& window, QSize outer)
    : QObject(&window), m_window(window), m_outer(outer) {
    m_window.setFixedSize(outer);
    m_window.winId();
    m_window.windowHandle()->installEventFilter(this);
    fitSize(); // some platforms know the frame before the window is shown
}

void OuterGeometry::moveTo(QPoint corner) {
    m_pendingCorner = corner;
    fitSize();
    place();
    // Once the window is on the screen with its frame, the placement is final.
    const QWindow* native = m_window.windowHandle();
    if (native->isExposed() && !native->frameMargins().isNull()) {
        m_pendingCorner.reset();
    }
}

void OuterGeometry::fitSize() {
    const QMargins frame = m_window.windowHandle()->frameMargins();
    const QSize client = m_outer.shrunkBy(frame);
    if (client != m_window.size() && !client.isEmpty()) {
        m_window.setFixedSize(client);
    }
}

void OuterGeometry::place() {
    if (!m_pendingCorner) {
        return;
    }
    const QMargins frame = m_window.windowHandle()->frameMargins();
    const QPoint client = *m_pendingCorner + QPoint(frame.left(), frame.top());
    if (m_window.geometry().topLeft() != client) {
        m_window.setGeometry(QRect(client, m_window.size()));
    }
}

bool OuterGeometry::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Expose:
    case QEvent::Move:
    case QEvent::Resize:
        fitSize();
        if (m_pendingCorner && m_window.windowHandle()->isExposed()) {
            // The window manager maps a window only after it has framed it.
            place();
            m_pendingCorner.reset();
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tonmiro::input
