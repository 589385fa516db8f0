#pragma once

#include <QObject>
#include <QPoint>
#include <QSize>

#include <optional>

class QWidget;

namespace tonmiro::input {

// Keeps a fixed-size top-level window's outer size (its client area plus the frame that the
// window manager draws around it) at a given size, and puts its outer top-left corner where it
// is asked to go. The frame is known only once the window manager has framed the window, which
// happens after it was shown: each time the window is exposed, moved or resized, the client size
// is fitted to the frame again, and a placement asked for before the frame was known is made
// again with it. Without a window manager there is no frame, and the client area is the outer
// size. UI thread only.
class OuterGeometry : public QObject {
    Q_OBJECT
public:
    // Creates the window's native window (its frame is asked of it) and sizes it.
    OuterGeometry(QWidget& window, QSize outer);

    // Puts the outer top-left corner at corner (screen pixels), now and, when the frame is not
    // known yet, again as soon as it is.
    void moveTo(QPoint corner);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitSize();
    void place();

    QWidget& m_window;
    QSize m_outer;
    std::optional<QPoint> m_pendingCorner; // placed before the frame was known
};

} // namespace tonmiro::input
