#include "input/keyboard/keyboard_device.h"
#include "input/keyboard/qt_key_source.h"
#include "tests/input/keyboard/keyboard_tests.h"

#include <QKeyEvent>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

namespace tonmiro::input::tests {

class QtKeySourceTest : public QObject {
    Q_OBJECT
private slots:
    void filterFollowsTheKeysWhileActive();
    void deactivationReleasesTheKeyboard();
    void keysTakenByAShortcutStillGoDown();
    void aHeldKeyWhoseEventsArriveTogetherIsStillSeen_data();
    void aHeldKeyWhoseEventsArriveTogetherIsStillSeen();
};

// Real key events through the application: presses and releases anywhere in the window drive
// the device, auto-repeat does not, and each poll raises the changes.
void QtKeySourceTest::filterFollowsTheKeysWhileActive() {
    QWidget window;
    auto* child = new QWidget(&window);
    child->setFocusPolicy(Qt::StrongFocus);
    window.resize(200, 100);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    child->setFocus();

    KeyboardDevice device;
    QtKeySource source(device);
    source.attach(&window);
    QVERIFY(device.isAcquired());
    QSignalSpy spy(&source, &QtKeySource::keyStateChanged);

    QTest::keyPress(child, Qt::Key_J);
    QTest::keyPress(child, Qt::Key_Shift, Qt::ShiftModifier);
    source.poll();
    QCOMPARE(spy.size(), 2);
    QCOMPARE(spy.at(0).at(0).value<KeyCode>(), KeyCode(106));
    QCOMPARE(spy.at(0).at(1).value<KeyState>(), KeyState::Pressed);
    QCOMPARE(spy.at(1).at(0).value<KeyCode>(), KeyCode::LeftShift);

    // An auto-repeat release of J does not let it go.
    QKeyEvent repeat(QEvent::KeyRelease, Qt::Key_J, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(child, &repeat);
    source.poll();
    QCOMPARE(device.keyState(KeyCode(106)), KeyState::Held);

    QTest::keyRelease(child, Qt::Key_J);
    spy.clear();
    source.poll();
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(1).value<KeyState>(), KeyState::Released);

    source.poll(); // J: Released -> Idle

    // The timer polls on its own: wait for the event, whatever the period.
    spy.clear();
    source.setPollingPeriod(10);
    QCOMPARE(source.pollingPeriod(), 10);
    QTest::keyRelease(child, Qt::Key_Shift);
    QTRY_VERIFY(!spy.isEmpty());
    QCOMPARE(spy.at(0).at(0).value<KeyCode>(), KeyCode::LeftShift);
    QCOMPARE(spy.at(0).at(1).value<KeyState>(), KeyState::Released);
}

// Another window becoming active releases the keyboard: a held key reports Idle, keys typed
// there are not seen, and activation again starts from nothing down.
void QtKeySourceTest::deactivationReleasesTheKeyboard() {
    QWidget window;
    QWidget other;
    window.setGeometry(0, 0, 200, 100);
    other.setGeometry(300, 0, 200, 100);
    window.show();
    other.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    KeyboardDevice device;
    QtKeySource source(device);
    source.attach(&window);
    QSignalSpy spy(&source, &QtKeySource::keyStateChanged);

    QTest::keyPress(&window, Qt::Key_A);
    source.poll();
    QCOMPARE(device.keyState(KeyCode::A), KeyState::Pressed);

    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QVERIFY(!device.isAcquired());
    QTest::keyPress(&other, Qt::Key_S);
    spy.clear();
    source.poll();
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).value<KeyCode>(), KeyCode::A);
    QCOMPARE(spy.at(0).at(1).value<KeyState>(), KeyState::Idle);
    QTest::keyRelease(&other, Qt::Key_A); // the release goes elsewhere

    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QVERIFY(device.isAcquired());
    spy.clear();
    source.poll();
    QVERIFY(spy.isEmpty()); // neither A nor S
}

// Esc closes the main window through a shortcut, which takes the key press before any widget
// sees it; the key is still down for the device.
void QtKeySourceTest::keysTakenByAShortcutStillGoDown() {
    QWidget window;
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QShortcut shortcut(QKeySequence(Qt::Key_Escape), &window);
    QSignalSpy activated(&shortcut, &QShortcut::activated);

    KeyboardDevice device;
    QtKeySource source(device);
    source.attach(&window);
    QTest::keyPress(&window, Qt::Key_Escape);
    QCOMPARE(activated.size(), 1);
    source.poll();
    QCOMPARE(device.keyState(KeyCode::Esc), KeyState::Pressed);
    QTest::keyRelease(&window, Qt::Key_Escape);
    source.poll();
    QCOMPARE(device.keyState(KeyCode::Esc), KeyState::Released);
}

// A busy UI thread can hand over a key's press and release together: a key held longer than
// one period is still played, a shorter tap is not.
void QtKeySourceTest::aHeldKeyWhoseEventsArriveTogetherIsStillSeen_data() {
    QTest::addColumn<int>("heldMs");
    QTest::addColumn<bool>("seen");
    QTest::newRow("tap of 5 ms") << 5 << false;
    QTest::newRow("held 10 ms") << 10 << true;
    QTest::newRow("held 40 ms") << 40 << true;
}

void QtKeySourceTest::aHeldKeyWhoseEventsArriveTogetherIsStillSeen() {
    QFETCH(int, heldMs);
    QFETCH(bool, seen);
    QWidget window;
    window.resize(200, 100);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    KeyboardDevice device;
    QtKeySource source(device);
    source.attach(&window);
    source.setPollingPeriod(10);
    QSignalSpy spy(&source, &QtKeySource::keyStateChanged);

    QKeyEvent press(QEvent::KeyPress, Qt::Key_J, Qt::NoModifier, QStringLiteral("j"));
    press.setTimestamp(5000);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_J, Qt::NoModifier, QStringLiteral("j"));
    release.setTimestamp(5000 + quint64(heldMs));
    QApplication::sendEvent(&window, &press);
    QApplication::sendEvent(&window, &release);
    source.poll();
    source.poll();
    source.poll();
    QList<KeyState> states;
    for (const auto& args : spy) {
        QCOMPARE(args.at(0).value<KeyCode>(), KeyCode(106));
        states << args.at(1).value<KeyState>();
    }
    if (seen) {
        QCOMPARE(states, (QList<KeyState>{KeyState::Pressed, KeyState::Released, KeyState::Idle}));
    } else {
        QVERIFY(states.isEmpty());
    }
}

int runQtKeySourceTests(int argc, char** argv) {
    QtKeySourceTest test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace tonmiro::input::tests

#include "test_qt_key_source.moc"
