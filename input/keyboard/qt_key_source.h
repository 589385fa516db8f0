#pragma once

#include "input/keyboard/key_code.h"
#include "input/keyboard/press_latch.h"
#include "input/keyboard/scan_codes.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

class QWidget;

namespace tonmiro::input {

// The Qt side of the keyboard input device 输入设备1. An application-wide event filter turns
// key presses (also those a shortcut takes) and releases, auto-repeat ignored, into
// "physically down" on the device, through a PressLatch so that a key held for a whole period
// is seen even when the busy UI thread hands over its press and release together, and
// activation changes of the attached window acquire and release the keyboard. A precise timer
// samples the device once per polling period and raises keyStateChanged for each change, on
// the UI thread, in ascending KeyCode order.
//
// UI thread only. The device must outlive this object.
class QtKeySource : public QObject {
    Q_OBJECT
public:
    explicit QtKeySource(KeyboardDevice& device, QObject* parent = nullptr);
    ~QtKeySource() override;

    // Watches the keyboard for window: acquired while it is the active window.
    void attach(QWidget* window);
    // Samples every milliseconds (0 or less stops sampling).
    void setPollingPeriod(int milliseconds);
    int pollingPeriod() const;

    // One sample: steps the device and raises the events. The timer calls it.
    void poll();

signals:
    void keyStateChanged(tonmiro::input::KeyCode code, tonmiro::input::KeyState state);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateAcquired();

    KeyboardDevice& m_device;
    PressLatch m_latch;
    QPointer<QWidget> m_window;
    QTimer m_timer;
    ScanCodeSet m_scanCodes = ScanCodeSet::None;
    bool m_filterInstalled = false;
};

} // namespace tonmiro::input
