#include "input/keyboard/key_handler.h"
#include "input/keyboard/keyboard_device.h"
#include "input/keyboard/qt_key_source.h"
#include "input/note_entry.h"
#include "tests/input/keyboard/action_log.h"
#include "tests/support/test_registry.h"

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
    void keyEventsAreReportedAtOnce_data();
    void keyEventsAreReportedAtOnce();
};

namespace {

Qt::Key keyNamed(const QString& name) {
    static const QHash<QString, Qt::Key> keys = {
        {QStringLiteral("J"), Qt::Key_J},
        {QStringLiteral("A"), Qt::Key_A},
        {QStringLiteral("Shift"), Qt::Key_Shift},
        {QStringLiteral("Ctrl"), Qt::Key_Control},
    };
    return keys.value(name, Qt::Key_unknown);
}

} // namespace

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

// A key press is reported as soon as the events that came with it have been handled, through
// the same press latch and key handler as the periodic sample: what is sounded, greyed and
// written is what the periodic sample would have given, without waiting for it, and never twice.
// Releases wait for the periodic sample.
void QtKeySourceTest::keyEventsAreReportedAtOnce_data() {
    // Events: "+J@t" press at t ms, "-J@t" release, "*J@t" an auto-repeat press and release;
    // "." the event loop runs (only the events posted meanwhile); "P" the periodic sample;
    // "~" another window becomes active, "^" this one again.
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("expected"); // the handler's actions at each "." and "P", '|'-separated
    QTest::newRow("a note sounds at once, its release at the next sample")
        << "+J@0 . P -J@60 . P"
        << "play 12;off 106;text A2DD|||on 106";
    QTest::newRow("a repeat the window system could not mark: one note")
        << "+J@0 . P -J@500 . +J@500 . P -J@900 P"
        << "play 12;off 106;text A2DD|||||on 106";
    QTest::newRow("press and release handed over together, held 40 ms")
        << "+J@0 -J@40 . P P"
        << "play 12;off 106;text A2DD|on 106|";
    QTest::newRow("press and release handed over together, a 5 ms tap") << "+J@0 -J@5 . P"
                                                                        << "|";
    QTest::newRow("key repeat gives one note") << "+J@0 . *J@500 . P -J@600 P"
                                               << "play 12;off 106;text A2DD|||on 106";
    QTest::newRow("Shift and A in one piece: the note first")
        << "+Shift@0 +A@1 . -A@80 -Shift@81 P"
        << "play 8;off 97;text A2D9;off 128;text A1AAA1AAA1AA|on 97;on 128";
    QTest::newRow("under a held Ctrl a key does nothing but come back up")
        << "+Ctrl@0 . +J@100 . -J@150 P -Ctrl@200 P"
        << "||on 106|on 130";
    QTest::newRow("Ctrl and J in one piece") << "+Ctrl@0 +J@2 . P"
                                             << "|";
    QTest::newRow("focus lost with a key down, then played again")
        << "+J@0 . ~ P -J@100 ^ P +J@200 . -J@260 P"
        << "play 12;off 106;text A2DD|||play 12;off 106;text A2DD|on 106";
}

void QtKeySourceTest::keyEventsAreReportedAtOnce() {
    QFETCH(QString, script);
    QFETCH(QString, expected);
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
    source.setPollingPeriod(10);
    Recorder recorder;
    KeyHandler handler(device, recorder, recorder);
    connect(&source, &QtKeySource::keyStateChanged, &source, [&](KeyCode code, KeyState state) {
        handler.handle({code, state});
    });
    // The periodic samples the event loop may take while a window is being activated change
    // only Pressed to Held, or report Idle: the handler does nothing for either.
    QStringList steps;
    for (const QString& item : script.split(u' ')) {
        if (item == u"." || item == u"P") {
            if (item == u".") {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
            } else {
                source.poll();
            }
            steps << recorder.log.join(u';');
            recorder.log.clear();
        } else if (item == u"~" || item == u"^") {
            QWidget& active = item == u"~" ? other : window;
            active.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&active));
        } else {
            const QStringList parts = item.mid(1).split(u'@');
            const Qt::Key key = keyNamed(parts[0]);
            QVERIFY(key != Qt::Key_unknown);
            const auto at = quint64(parts[1].toInt());
            const bool repeat = item.front() == u'*';
            QWidget* target = QApplication::activeWindow();
            QVERIFY(target != nullptr);
            for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
                if (!repeat && (type == QEvent::KeyPress) != (item.front() == u'+')) {
                    continue;
                }
                QKeyEvent event(type, key, Qt::NoModifier, QString(), repeat);
                event.setTimestamp(at);
                QApplication::sendEvent(target, &event);
            }
        }
    }
    QCOMPARE(steps.join(u'|'), expected);
}

TONMIRO_TEST_CLASS(QtKeySourceTest)

} // namespace tonmiro::input::tests

#include "test_qt_key_source.moc"
