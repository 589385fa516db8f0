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
// activation changes of the attached window acquire and release the keyboard. A key press is
// reported at once: right after the events that came with it have been seen (so keys that went
// down together are still reported together, in ascending KeyCode order), the device is
// sampled and keyStateChanged raised for each change, on the UI thread, and the periodic sample
// starts its period anew from there. A precise timer samples the device once per polling period
// for the rest: releases (a key repeat the window system sends as a release and a press must
// not end the note), a key held on to Held, a release that waited for its press to be seen,
// focus changes.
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
    // The sample asked for by a key press, after the events queued with it; the next periodic
    // sample comes a whole period later.
    void pollNow();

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
    bool m_pollQueued = false;
};

} // namespace tonmiro::input
