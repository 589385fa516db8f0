/*
 * Checks how KeyboardDevice turns key-down flags into per-sample changes. setKeyDown records
 * whether a key is down. Each sample() reports the keys whose state moved, in ascending code
 * order. Keys step through Idle (0), Pressed (2), Held (3) and Released (1). Acquisition gates
 * everything: an unacquired device reports nothing, and deactivation drops keys straight to Idle.
 * sampling uses runSampleScript scripts; the other tests call setKeyDown, sample and keyState
 * directly.
 */
#include "input/keyboard/keyboard_device.h"
#include "tests/input/keyboard/sample_script.h"
#include "tests/support/test_registry.h"

#include <QTest>

namespace tonmiro::input::tests {

// Sampling: which changes each sample reports, and in which order.
class KeyboardDeviceTest : public QObject {
    Q_OBJECT
private slots:
    void sampling_data();
    void sampling();
    void keyStateIsReadAfterTheWholeSample();
    void keyStateOutsideTheNumberingIsIdle();
    void notAcquiredAtFirst();
};

void KeyboardDeviceTest::sampling_data() {
    // Steps as in runSampleScript; expected: per step the changes "code:state" in order.
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("expected");
    // A key down for two samples: Pressed, Held, then Released once it is up, and Idle one sample
    // later.
    QTest::newRow("tap over several samples") << "97|97||"
                                              << "97:2|97:3|97:1|97:0";
    QTest::newRow("holding gives one Pressed") << "97|97|97|97"
                                               << "97:2|97:3||";
    // Pressed again while Released goes straight back to Pressed, not Held.
    QTest::newRow("press again while Released") << "97||97|"
                                                << "97:2|97:1|97:2|97:1";
    QTest::newRow("Shift+A in one sample: ascending codes") << "128,97|"
                                                            << "97:2 128:2|97:1 128:1";
    QTest::newRow("Shift, then A") << "128|128,97||"
                                   << "128:2|97:2 128:3|97:1 128:1|97:0 128:0";
    // 8 and 175 are the lowest and highest codes reported; 7 and 177 read Idle in
    // keyStateOutsideTheNumberingIsIdle.
    QTest::newRow("extremes of the numbering") << "175,8|"
                                               << "8:2 175:2|8:1 175:1";
    QTest::newRow("tap between two samples is not seen") << "t97|t97|"
                                                         << "||";
    // Deactivation skips Released and reports Idle at once; the next sample has nothing left to
    // report.
    QTest::newRow("deactivated while Held: Idle, not Released") << "97|97|-|"
                                                                << "97:2|97:3|97:0|";
    QTest::newRow("deactivated while Pressed") << "97|-"
                                               << "97:2|97:0";
    QTest::newRow("deactivated while Released") << "97||-"
                                                << "97:2|97:1|97:0";
    // Keys pressed while inactive give no change, even after "+".
    QTest::newRow("keys while inactive are not seen") << "-97|97|+|"
                                                      << "|||";
    QTest::newRow("held across reactivation: silent until pressed again") << "97|-|+|97|"
                                                                          << "97:2|97:0||97:2|97:1";
    // "-+" in one sample still reports Idle; nothing is reported after reactivation.
    QTest::newRow("deactivated and reactivated within one sample") << "97|-+|"
                                                                   << "97:2|97:0|";
}

void KeyboardDeviceTest::sampling() {
    QFETCH(QString, script);
    QFETCH(QString, expected);
    KeyboardDevice device;
    device.acquire(true);
    QStringList steps;
    QStringList current;
    runSampleScript(
        device, script,
        [&](KeyChange c) { current << QStringLiteral("%1:%2").arg(toInt(c.code)).arg(int(c.state)); },
        [&] {
            // One step per sample, with changes separated by spaces in the order the device handed
            // them out.
            steps << current.join(u' ');
            current.clear();
        });
    QCOMPARE(steps.join(u'|'), expected);
}

void KeyboardDeviceTest::keyStateIsReadAfterTheWholeSample() {
    // While the changes of one sample are handed out, keyState already shows every key stepped:
    // the Ctrl rule of the key handler relies on it.
    KeyboardDevice device;
    device.acquire(true);
    device.setKeyDown(KeyCode::A, true);
    device.setKeyDown(KeyCode::RightCtrl, true);
    // sample() returns all of the sample's changes together. keyState already reflects every one
    // of them, so RightCtrl reads Pressed although A's change comes first.
    const KeyChanges changes = device.sample();
    QCOMPARE(changes.size(), 2);
    QCOMPARE(changes[0], (KeyChange{KeyCode::A, KeyState::Pressed}));
    QCOMPARE(device.keyState(KeyCode::RightCtrl), KeyState::Pressed);
    // The second sample moves both keys to Held.
    device.sample();
    QCOMPARE(device.keyState(KeyCode::A), KeyState::Held);
    device.setKeyDown(KeyCode::A, false);
    device.sample();
    QCOMPARE(device.keyState(KeyCode::A), KeyState::Released);
    QCOMPARE(device.keyState(KeyCode::RightCtrl), KeyState::Held);
}

void KeyboardDeviceTest::keyStateOutsideTheNumberingIsIdle() {
    KeyboardDevice device;
    device.acquire(true);
    // All codes 0 to 255 are set down, but only codes inside the numbering get a state.
    for (int code = 0; code < 256; ++code) {
        device.setKeyDown(static_cast<KeyCode>(code), true);
    }
    device.sample();
    QCOMPARE(device.keyState(KeyCode::A), KeyState::Pressed);
    // Out-of-range and unnumbered codes, negative ones included, read Idle.
    for (int code : {-1, 0, 7, 177, 255, 1000}) {
        QCOMPARE(device.keyState(code), KeyState::Idle);
    }
}

void KeyboardDeviceTest::notAcquiredAtFirst() {
    KeyboardDevice device;
    QVERIFY(!device.isAcquired());
    device.setKeyDown(KeyCode::A, true);
    // Before acquisition setKeyDown has no effect on sample.
    QVERIFY(device.sample().empty());
    device.acquire(true);
    // A key set down before acquisition is not reported after it either.
    QVERIFY(device.sample().empty());
}

TONMIRO_TEST_CLASS(KeyboardDeviceTest)

} // namespace tonmiro::input::tests

#include "test_keyboard_device.moc"
