/*
 * Checks PressLatch, which passes timed key events on to a KeyboardDevice. press and release each
 * carry a time in ms, and sample returns the device's changes. With a period of p ms, a press and
 * release that both arrive before a sample are still reported if the key was held at least p ms; a
 * shorter tap, or any such pair when the period is 0, is never seen. events parses a
 * space-separated script, calls press, release, acquire and sample in that order, and compares
 * each sample's changes with the expected column.
 */
#include "input/keyboard/keyboard_device.h"
#include "input/keyboard/press_latch.h"
#include "tests/support/test_registry.h"

#include <QTest>

namespace tonmiro::input::tests {

// Key events with their times, as a busy or an idle UI thread hands them over, and the states
// each sample reports.
class PressLatchTest : public QObject {
    Q_OBJECT
private slots:
    void events_data();
    void events();
};

void PressLatchTest::events_data() {
    // events, separated by spaces: "p97@5" key 97 goes down at 5 ms, "r97@12" up at 12 ms,
    // "s" a sample, "-" / "+" the keyboard is released / acquired.
    // expected: per sample the changes "code:state" (0 Idle, 1 Released, 2 Pressed, 3 Held).
    QTest::addColumn<int>("period");
    QTest::addColumn<QString>("events");
    QTest::addColumn<QString>("expected");
    QTest::newRow("in time") << 10 << "p97@0 s r97@12 s s"
                             << "97:2|97:1|97:0";
    QTest::newRow("in time, released within the period") << 10 << "p97@0 s r97@3 s s"
                                                         << "97:2|97:1|97:0";
    // Held 10 ms with a 10 ms period, and both events arrive before the first sample. The samples
    // give Pressed, then Released, then Idle, with no Held step.
    QTest::newRow("together: held a whole period") << 10 << "p106@5000 r106@5010 s s s"
                                                   << "106:2|106:1|106:0";
    QTest::newRow("together: held 40 ms") << 10 << "p106@5000 r106@5040 s s s"
                                          << "106:2|106:1|106:0";
    // 9 ms is below the 10 ms period, so neither sample reports anything and the result is one
    // '|'.
    QTest::newRow("together: tap of 9 ms") << 10 << "p106@5000 r106@5009 s s"
                                           << "|";
    // An expected "" is one sample with no changes.
    QTest::newRow("together: tap of 5 ms, 20 ms period") << 20 << "p97@0 r97@5 s"
                                                         << "";
    QTest::newRow("together: held 15 ms, 20 ms period") << 20 << "p97@0 r97@15 s"
                                                        << "";
    // A period of 0 holds nothing back, so the key is already up when the sample is taken, even
    // after 40 ms.
    QTest::newRow("no sampling period: every release at once") << 0 << "p97@0 r97@40 s"
                                                               << "";
    // Repeated identical events count once.
    QTest::newRow("each event seen several times") << 10 << "p97@0 p97@0 r97@15 r97@15 s s s"
                                                   << "97:2|97:1|97:0";
    // The press at 25 leaves the key down at the first sample, so it goes on Pressed, Held, then
    // Released after the release at 60.
    QTest::newRow("pressed again before the sample") << 10 << "p97@0 r97@20 p97@25 s s r97@60 s"
                                                     << "97:2|97:3|97:1";
    // A press while already Pressed is a repeat. The later release, 15 ms on, is applied at once
    // rather than held back.
    QTest::newRow("a press while Pressed holds nothing back") << 10 << "p97@0 s p97@50 r97@65 s s"
                                                              << "97:2|97:1|97:0";
    // A 5 ms tap (25 to 30) while Released is dropped; the key goes on to Idle.
    QTest::newRow("tap while Released") << 10 << "p97@0 s r97@20 s p97@25 r97@30 s"
                                        << "97:2|97:1|97:0";
    // Held 15 ms while Released, which is at least the 10 ms period: the key is Pressed and
    // Released again before Idle.
    QTest::newRow("held while Released") << 10 << "p97@0 s r97@20 s p97@25 r97@40 s s s"
                                         << "97:2|97:1|97:2|97:1|97:0";
    // 97 was held 3 ms and is dropped; 98 was held 12 ms and is reported.
    QTest::newRow("one held, one tapped, together") << 10 << "p97@0 p98@0 r97@3 r98@12 s s s"
                                                    << "98:2|98:1|98:0";
    QTest::newRow("a chord: ascending codes") << 10 << "p128@0 p97@2 r97@30 r128@31 s s s"
                                              << "97:2 128:2|97:1 128:1|97:0 128:0";
    // Releasing the keyboard throws away the held-back release, so the key never appears.
    QTest::newRow("released keyboard forgets a held-back release") << 10 << "p97@0 r97@20 - s + s"
                                                                   << "|";
    QTest::newRow("keys while not acquired are not seen") << 10 << "- p97@0 r97@20 + s s"
                                                          << "|";
    // Deactivation turns the Pressed key to Idle; after "+", the new press at 50 is seen again.
    QTest::newRow("acquired again: a new press is seen") << 10 << "p97@0 s - s + p97@50 r97@70 s s"
                                                         << "97:2|97:0|97:2|97:1";
}

void PressLatchTest::events() {
    QFETCH(int, period);
    QFETCH(QString, events);
    QFETCH(QString, expected);
    KeyboardDevice device;
    PressLatch latch(device);
    // The device is driven only through the latch: it is acquired through the latch and fed by
    // press and release.
    latch.acquire(true);
    latch.setPeriod(period);
    QStringList samples;
    for (const QString& event : events.split(u' ', Qt::SkipEmptyParts)) {
        if (event == u"s") {
            QStringList changes;
            for (const KeyChange& change : latch.sample()) {
                changes << QStringLiteral("%1:%2").arg(toInt(change.code)).arg(int(change.state));
            }
            samples << changes.join(u' ');
        } else if (event == u"-" || event == u"+") {
            latch.acquire(event == u"+");
        } else {
            // "p97@5" becomes "97@5", split into the code "97" and the time "5".
            const QStringList keyAndTime = event.mid(1).split(u'@');
            QCOMPARE(keyAndTime.size(), 2);
            const auto code = static_cast<KeyCode>(keyAndTime[0].toInt());
            const quint64 time = keyAndTime[1].toULongLong();
            if (event.startsWith(u'p')) {
                latch.press(code, time);
            } else {
                latch.release(code, time);
            }
        }
    }
    QCOMPARE(samples.join(u'|'), expected);
}

TONMIRO_TEST_CLASS(PressLatchTest)

} // namespace tonmiro::input::tests

#include "test_press_latch.moc"
