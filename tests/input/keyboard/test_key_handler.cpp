/*
 * Drives KeyHandler from a KeyboardDevice with sample scripts and checks what it logs on a
 * Recorder for each sample: sounds played, buttons greyed ("off") and restored ("on"), text
 * written and, when a take is set, note down/up events. runSampleScript hands every KeyChange of a
 * sample to the handler, then the helper joins that sample's log with ';' and clears it. The
 * samples are joined with '|' and compared with the expected column. keys runs without a take.
 * keysWhileRecording passes one TakeRecorder as both recorder and take, so take events are logged
 * in the same list as the other actions.
 */
#include "input/keyboard/key_handler.h"
#include "input/keyboard/keyboard_device.h"
#include "input/note_entry.h"
#include "input/note_take.h"
#include "tests/input/keyboard/action_log.h"
#include "tests/input/keyboard/sample_script.h"
#include "tests/support/test_registry.h"

#include <QTest>

namespace tonmiro::input::tests {

namespace {

// A take that records: "down 8" / "up 8" in the same log.
class TakeRecorder : public Recorder, public NoteTake {
public:
    // Always reports recording. With this take set, the rows expect take events instead of written
    // text.
    bool isRecording() const override { return true; }
    // Logs into the Recorder's own list, so the order of down/up relative to play, off and on is
    // checked too.
    void noteDown(int sample) override { log << QStringLiteral("down %1").arg(sample); }
    void noteUp(int sample) override { log << QStringLiteral("up %1").arg(sample); }
};

} // namespace

// The device and the key handler together: per sample, what is sounded, greyed and written.
namespace {

// Runs a sample script through a key handler over the recorder (and, when given, a take) and
// gives what it did, sample by sample, joined with '|'.
QString handled(const QString& script, Recorder& recorder, NoteTake* take) {
    KeyboardDevice device;
    // Acquired first: an unacquired device reports no changes (see notAcquiredAtFirst in the
    // device test).
    device.acquire(true);
    KeyHandler handler(device, recorder, recorder);
    // With a null take the rows expect written text and no take events.
    handler.setTake(take);
    QStringList steps;
    runSampleScript(
        device, script, [&](KeyChange c) { handler.handle(c); },
        [&] {
            // Runs once after each sample's changes have all been handled. An empty log gives an
            // empty step, which is why expected strings end in '|' or contain "||".
            steps << recorder.log.join(u';');
            recorder.log.clear();
        });
    // For "97|97||" this gives four steps: "play 8;off 97;text A2D9", "", "on 97", "".
    return steps.join(u'|');
}

} // namespace

class KeyHandlerTest : public QObject {
    Q_OBJECT
private slots:
    void keys_data();
    void keys();
    void keysWhileRecording_data();
    void keysWhileRecording();
};

void KeyHandlerTest::keys_data() {
    QTest::addColumn<QString>("script");   // as in runSampleScript
    QTest::addColumn<QString>("expected"); // per sample the actions, ';'-separated
    // GBK: ① A2D9, ⑤ A2DD, ⒂ A2D3, — A1AA, · A1A4, ０ A3B0.
    QTest::newRow("note key: sample, button, text") << "97|97||"
                                                    << "play 8;off 97;text A2D9||on 97|";
    QTest::newRow("super-high 5 on the 7 key") << "55|"
                                               << "play 26;off 55;text A2D3|on 55";
    // A (97) is handled before Shift (128) because the device reports a sample's changes in
    // ascending code order.
    QTest::newRow("Shift+A in one sample: ① before ———")
        << "97,128|"
        << "play 8;off 97;text A2D9;off 128;text A1AAA1AAA1AA|on 97;on 128";
    // In the second sample Shift is Held, which logs nothing, so only A's press acts.
    QTest::newRow("Shift, then A") << "128|128,97|"
                                   << "off 128;text A1AAA1AAA1AA|play 8;off 97;text A2D9|on 97;on 128";
    QTest::newRow("Right Shift writes four dashes") << "129|"
                                                    << "off 129;text A1AAA1AAA1AAA1AA|on 129";
    // Space (32) comes before H (104) in the third sample.
    QTest::newRow("G, H, Space write silently") << "103|104|32|"
                                                << "off 103;text A3B0|on 103;off 104;text A1A4|"
                                                   "off 32;text A1AA;on 104|on 32";
    // A key without a button greys the space bar (32) instead of a button of its own.
    QTest::newRow("keypad digit: ASCII on the space bar") << "165|"
                                                          << "off 32;text 33|on 32";
    QTest::newRow("Esc and F5 grey the space bar only") << "27|148|"
                                                        << "off 32|on 32;off 32|on 32";
    QTest::newRow("Backspace only moves its button") << "8|"
                                                     << "off 8|on 8";
    // J's press does nothing because Ctrl is already Pressed when J's change is handled. Both
    // buttons still log "on" when released.
    QTest::newRow("Ctrl+J in one sample writes nothing") << "130,106||"
                                                         << "|on 106;on 130|";
    QTest::newRow("key under a held Right Ctrl") << "131|131,106|131|"
                                                 << "||on 106|on 131";
    // Ctrl in its Released state still blocks J. The trace is: sample 1 Ctrl down, sample 2 Ctrl
    // Released with J Pressed (only "on 130"), sample 3 J Held, sample 4 J up ("on 106").
    QTest::newRow("key in the sample after Ctrl went up") << "130|106|106|"
                                                          << "|on 130||on 106";
    QTest::newRow("key once Ctrl is Idle again") << "130||97|"
                                                 << "|on 130|play 8;off 97;text A2D9|on 97";
    // Only the Pressed state plays; Held samples log nothing.
    QTest::newRow("held note gives one note") << "106|106|106|106"
                                              << "play 12;off 106;text A2DD|||";
    // Deactivation reports Idle rather than Released, so no "on 106" follows and the button stays
    // grey.
    QTest::newRow("held while deactivated keeps its button grey") << "106|-|+|"
                                                                  << "play 12;off 106;text A2DD|||";
    QTest::newRow("pressed and let go again after reactivation")
        << "106|-|+|106|"
        << "play 12;off 106;text A2DD|||play 12;off 106;text A2DD|on 106";
    // A press and release inside one sample never reaches the handler.
    QTest::newRow("tap under one sample") << "t97|"
                                          << "|";
}

void KeyHandlerTest::keys() {
    QFETCH(QString, script);
    QFETCH(QString, expected);
    Recorder recorder;
    QCOMPARE(handled(script, recorder, nullptr), expected);
}

void KeyHandlerTest::keysWhileRecording_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("expected");
    QTest::newRow("note key: sounds at once, then the take hears of it; no text")
        << "97|97||"
        << "play 8;off 97;down 8||on 97;up 8|";
    QTest::newRow("Shift+A: the note only") << "97,128|"
                                            << "play 8;off 97;down 8;off 128|on 97;up 8;on 128";
    // While recording, G, H, Space and the keypad key only grey and restore their buttons; compare
    // the keys row, which writes text.
    QTest::newRow("rest, dot, dash and keypad keys write nothing")
        << "103|104|32|165|"
        << "off 103|on 103;off 104|off 32;on 104|on 32;off 32|on 32";
    QTest::newRow("Ctrl+J: neither sound nor note") << "130,106||"
                                                    << "|on 106;up 12;on 130|";
}

void KeyHandlerTest::keysWhileRecording() {
    QFETCH(QString, script);
    QFETCH(QString, expected);
    // One object is both recorder and take, so everything lands in one log.
    TakeRecorder recorder;
    QCOMPARE(handled(script, recorder, &recorder), expected);
}

TONMIRO_TEST_CLASS(KeyHandlerTest)

} // namespace tonmiro::input::tests

#include "test_key_handler.moc"
