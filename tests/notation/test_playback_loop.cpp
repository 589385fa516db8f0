// PlaybackLoop's turns: what a score plays, the requests of each kind of turn, the steps each turn
// reports, playback ending whatever the text, and run().

#include "notation/playback_loop.h"
#include "tests/notation/fake_controls.h"
#include "tests/support/test_registry.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <stop_token>

using namespace tonmiro;
using notation::PlaybackLoop;
using notation::PlayedStep;
using notation::tests::FakeControls;
using notation::tests::gbkOf;
using notation::tests::playToEnd;

namespace {

// A reported step as the tables write it: "S<sample>" for a token with a sample, "timed" for one
// without that takes time, "none" for one that takes none, "bar", "tempo <bpm>/<unit>"; then
// "@<byte>", a timed token's "t<time in ms>+<unit>", and "end" when the turn ended playback.
QString describe(const PlayedStep& s) {
    QString what;
    // An Idle step returns at once, without a byte, a time or an end mark, so idle turns in the
    // tables read exactly "idle".
    switch (s.kind) {
    case PlayedStep::Kind::Idle:
        return QStringLiteral("idle");
    case PlayedStep::Kind::BarLine:
        what = QStringLiteral("bar");
        break;
    case PlayedStep::Kind::TempoMarker:
        what = QStringLiteral("tempo %1/%2").arg(s.bpm).arg(s.unitMs);
        break;
    case PlayedStep::Kind::Token:
        // A nonzero sample wins over takesTime, and it is zero-padded to two digits: sample 8
        // reads "S08" and sample 26 reads "S26".
        what = s.token.sample != 0 ? QStringLiteral("S%1").arg(s.token.sample, 2, 10, QChar(u'0'))
               : s.token.takesTime ? QStringLiteral("timed")
                                   : QStringLiteral("none");
        break;
    }
    what += QStringLiteral(" @%1").arg(s.byte);
    // Only timed tokens carry a time. Bar lines, tempo markers and tokens that take no time show
    // just their byte, as in "bar @2".
    if (s.kind == PlayedStep::Kind::Token && s.token.takesTime) {
        // duration_cast cuts toward zero to whole milliseconds, so the third step of ①——② at a
        // unit of 88 reads "t176+88".
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(s.at.time_since_epoch());
        what += QStringLiteral(" t%1+%2").arg(ms.count()).arg(s.unitMs);
    }
    // " end" goes after the byte and time, so the turn that ends playback reads like "none @8 end"
    // or "tempo 12/625 @2 end".
    return s.ended ? what + QStringLiteral(" end") : what;
}

} // namespace

// Qt data-driven tests: each *_data slot fills a table, and the slot of the same name runs once
// per row, reading the columns with QFETCH.
class PlaybackLoopTest : public QObject {
    Q_OBJECT

private slots:
    // The columns are the text, the slider's speed before play, the whole event log, and the speed
    // left at the end. At speed 88 each wait is 88000 and moves the time by 88, so ①——② ends at
    // t352 after four waits.
    void scores_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("speed");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<int>("finalSpeed");

        const QByteArray crlf("\r\n");
        // An empty text gives a single "up" at byte 0 with no time passed, and the speed is left
        // as it was.
        QTest::newRow("empty text") << QByteArray() << 88 << QStringList{"up @0+0 t0"} << 88;
        QTest::newRow("① alone") << gbkOf(u"①") << 88
                                 << QStringList{"S08 @0+2 t0", "wait 88000 @0+2 t0", "up @2+0 t88"} << 88;
        QTest::newRow("①——② at 88") << gbkOf(u"①——②") << 88
                                    << QStringList{"S08 @0+2 t0",         "wait 88000 @0+2 t0",
                                                   "wait 88000 @2+2 t88", "wait 88000 @4+2 t176",
                                                   "S09 @6+2 t264",       "wait 88000 @6+2 t264",
                                                   "up @8+0 t352"}
                                    << 88;
        // ⑤ sounds once, and then each of the eight two-byte tokens waits, ending at t704 = 8 ×
        // 88.
        QTest::newRow("⑤——————— sounds once, eight units")
            << gbkOf(u"⑤———————") << 88
            << QStringList{"S12 @0+2 t0",           "wait 88000 @0+2 t0",    "wait 88000 @2+2 t88",
                           "wait 88000 @4+2 t176",  "wait 88000 @6+2 t264",  "wait 88000 @8+2 t352",
                           "wait 88000 @10+2 t440", "wait 88000 @12+2 t528", "wait 88000 @14+2 t616",
                           "up @16+0 t704"}
            << 88;
        // The line break adds no wait: the time goes from t0 to t200 over the two notes only,
        // while ② starts at byte 4.
        QTest::newRow("bar line takes no time")
            << gbkOf(u"①\n②") << 100
            << QStringList{"S08 @0+2 t0", "wait 100000 @0+2 t0", "S09 @4+2 t100", "wait 100000 @4+2 t100",
                           "up @6+0 t200"}
            << 100;
        // The digits and their CR LF make one three-byte step at byte 0 that takes no time. The
        // note after it starts at byte 5. In these rows the speed left is 7500 divided by the
        // marker, cut toward zero: 120 gives 62, 40 gives 187 and -12 gives -625.
        QTest::newRow("120 sets 62") << QByteArray("120") + crlf + gbkOf(u"①") << 88
                                     << QStringList{"speed 62 @0+3 t0", "S08 @5+2 t0", "wait 62000 @5+2 t0",
                                                    "up @7+0 t62"}
                                     << 62;
        QTest::newRow("100 sets 75") << QByteArray("100") + crlf + gbkOf(u"０") << 88
                                     << QStringList{"speed 75 @0+3 t0", "wait 75000 @5+2 t0", "up @7+0 t75"}
                                     << 75;
        QTest::newRow("040 sets 187")
            << QByteArray("040") + crlf << 88 << QStringList{"speed 187 @0+3 t0", "up @5+0 t0"} << 187;
        // The loop is expected to store 31 and use it for the next wait, even though it lies below
        // the thumb's range.
        QTest::newRow("240 sets 31, below the thumb's range")
            << QByteArray("240") + crlf + gbkOf(u"·") << 88
            << QStringList{"speed 31 @0+3 t0", "wait 31000 @5+2 t0", "up @7+0 t31"} << 31;
        // A marker after ① changes only the waits that follow it: ① waits 88 and ② waits 25,
        // ending at t113 = 88 + 25.
        QTest::newRow("marker at the end of a line")
            << gbkOf(u"①") + "300" + crlf + gbkOf(u"②") << 88
            << QStringList{"S08 @0+2 t0",  "wait 88000 @0+2 t0",  "speed 25 @2+3 t88",
                           "S09 @7+2 t88", "wait 25000 @7+2 t88", "up @9+0 t113"}
            << 25;
        // The two bytes after the digits are passed over whether or not they are CR LF. Here they
        // are ①, so the next step is ② at byte 5.
        QTest::newRow("120①② passes over ①")
            << QByteArray("120") + gbkOf(u"①②") << 88
            << QStringList{"speed 62 @0+3 t0", "S09 @5+2 t0", "wait 62000 @5+2 t0", "up @7+0 t62"} << 62;
        // "000" sets no speed, and the two-byte steps from byte 0 land inside ① at byte 4, so no
        // sample plays.
        QTest::newRow("000 is no marker")
            << QByteArray("000") + gbkOf(u"①") << 88 << QStringList{"up @5+0 t0"} << 88;
        // The full-width zero waits like a note but plays no sample.
        QTest::newRow("０ is the rest, not a digit")
            << gbkOf(u"０———") << 50
            << QStringList{"wait 50000 @0+2 t0", "wait 50000 @2+2 t50", "wait 50000 @4+2 t100",
                           "wait 50000 @6+2 t150", "up @8+0 t200"}
            << 50;
        // ⒒ gives no event and no time, and each of the seven dashes after it waits 10.
        QTest::newRow("⒒——————— seven silent waits")
            << gbkOf(u"⒒———————") << 10
            << QStringList{"wait 10000 @2+2 t0",   "wait 10000 @4+2 t10",  "wait 10000 @6+2 t20",
                           "wait 10000 @8+2 t30",  "wait 10000 @10+2 t40", "wait 10000 @12+2 t50",
                           "wait 10000 @14+2 t60", "up @16+0 t70"}
            << 10;
        QTest::newRow("⒃ has no sample, no time")
            << gbkOf(u"⒃—⒂") << 10
            << QStringList{"wait 10000 @2+2 t0", "S26 @4+2 t10", "wait 10000 @4+2 t10", "up @6+0 t20"} << 10;
        // The event shows -625, but the speed left, and so every wait, is 0. All later steps
        // happen at t0.
        QTest::newRow("negative marker stores 0")
            << QByteArray("-12") + crlf + gbkOf(u"①①") << 88
            << QStringList{"speed -625 @0+3 t0", "S08 @5+2 t0",    "wait 0 @5+2 t0",
                           "S08 @7+2 t0",        "wait 0 @7+2 t0", "up @9+0 t0"}
            << 0;
        // Text out of step with the two-byte grid (single bytes other than markers and CR LF)
        // depends on how the edit box widens a boundary inside a character: it is played
        // against the real edit box in the program's tests.
    }

    // One run from fresh controls to the end. It checks the event log and the final speed, and
    // then the state the controls are left in.
    void scores() {
        QFETCH(QByteArray, text);
        QFETCH(int, speed);
        QFETCH(QStringList, events);
        QFETCH(int, finalSpeed);

        FakeControls controls;
        controls.text = text;
        controls.speed = speed;
        PlaybackLoop loop(controls);
        QVERIFY(playToEnd(controls, loop));
        QCOMPARE(controls.events, events);
        QCOMPARE(controls.speed, finalSpeed);
        // At the end the toggle is up with its caption, and the start is back at 0.
        QVERIFY(!controls.checked);
        QCOMPARE(controls.caption, QStringLiteral("播放"));
        QCOMPARE(controls.storedStart(), 0);
        QCOMPARE(controls.liveStart(), 0);
        // The live length is expected to be the stored length capped at the text's size, so an
        // empty text leaves 0.
        QCOMPARE(controls.liveLength(), std::min<qsizetype>(controls.storedLength(), text.size()));
    }

    // The exact requests of each kind of turn, in order.
    void requestOrder_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<QStringList>("calls");
        // This is the tail shared by every step that moves on: the length and start are read, then
        // the start is stored one two-byte token further. The marker row writes its own tail,
        // because it stores 3 and then 5.
        const QStringList next{"length?", "start?", "setStart 2"};
        // With the toggle up, a turn reads only the toggle and reports idle, and the text is never
        // read.
        QTest::newRow("toggle up") << gbkOf(u"①") << false << QStringList{"toggle?", "idle"};
        QTest::newRow("token") << gbkOf(u"①") << true
                               << QStringList{"toggle?", "setLength 2", "text?",  "text?",
                                              "text?",   "play 8",      "speed?", "wait 88000"} +
                                      next;
        QTest::newRow("dash") << gbkOf(u"—") << true
                              << QStringList{"toggle?", "setLength 2", "text?",     "text?",
                                             "text?",   "speed?",      "wait 88000"} +
                                     next;
        // "ab" is read three times as a note would be, but nothing plays and there is no wait.
        QTest::newRow("no token") << QByteArray("ab") << true
                                  << QStringList{"toggle?", "setLength 2", "text?", "text?", "text?"} + next;
        // CR LF is recognised after a single read of the text, with no wait.
        QTest::newRow("bar line") << QByteArray("\r\n") << true
                                  << QStringList{"toggle?", "setLength 2", "text?"} + next;
        // After two reads the length widens to 3 to cover the digits. The speed is set to 62 and
        // the start moves to 3, then to 5 past the line break.
        QTest::newRow("marker") << QByteArray("120\r\n") << true
                                << QStringList{"toggle?",     "setLength 2", "text?",       "text?",
                                               "setLength 3", "text?",       "setSpeed 62", "start?",
                                               "setStart 3",  "length?",     "start?",      "setStart 5"};
        // At the end of the text the turn lowers the toggle, restores the caption and puts the
        // start back at 0.
        QTest::newRow("end") << QByteArray() << true
                             << QStringList{"toggle?",         "setLength 2", "text?",  "text?",
                                            "text?",           "length?",     "start?", "setToggle 0",
                                            "setCaption 播放", "setStart 0"};
    }

    // A single turn is run, and the fake's full request log is compared, so both the order and the
    // count of requests matter.
    void requestOrder() {
        QFETCH(QByteArray, text);
        QFETCH(bool, checked);
        QFETCH(QStringList, calls);
        FakeControls controls;
        controls.text = text;
        controls.checked = checked;
        PlaybackLoop loop(controls);
        loop.turn();
        QCOMPARE(controls.calls, calls);
    }

    // What each turn reports, from the idle turn before the toggle is pressed to the turn that
    // ends playback.
    void reportsEachStep_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("clickAt"); // a click during the first wait; -1: none
        QTest::addColumn<QStringList>("steps");
        const QByteArray crlf("\r\n");
        QTest::newRow("empty text") << QByteArray() << -1 << QStringList{"idle", "none @0 end"};
        QTest::newRow("a note's dashes, the next note")
            << gbkOf(u"①——②") << -1
            << QStringList{"idle",           "S08 @0 t0+88", "timed @2 t88+88", "timed @4 t176+88",
                           "S09 @6 t264+88", "none @8 end"};
        QTest::newRow("a bar line") << gbkOf(u"①\n②") << -1
                                    << QStringList{"idle", "S08 @0 t0+88", "bar @2", "S09 @4 t88+88",
                                                   "none @6 end"};
        QTest::newRow("a marker and the line break it passes over")
            << QByteArray("120") + crlf + gbkOf(u"①") << -1
            << QStringList{"idle", "tempo 120/62 @0", "S08 @5 t0+62", "none @7 end"};
        // The tempo step reports the marker and a unit of 0, and the note after it reports that
        // unit too.
        QTest::newRow("a negative marker: the unit the slider keeps")
            << QByteArray("-12") + crlf + gbkOf(u"①") << -1
            << QStringList{"idle", "tempo -12/0 @0", "S08 @5 t0+0", "none @7 end"};
        // Only two digits remain before the end, yet the tempo step still reports a unit of 625,
        // and it is the turn that ends playback.
        QTest::newRow("a marker cut short by the end ends playback")
            << gbkOf(u"①") + "12" << -1 << QStringList{"idle", "S08 @0 t0+88", "tempo 12/625 @2 end"};
        QTest::newRow("silent pitches take no time, the dash does")
            << gbkOf(u"⒒—⒃") << -1
            << QStringList{"idle", "none @0", "timed @2 t0+88", "none @4", "none @6 end"};
        QTest::newRow("text out of step with the grid")
            << QByteArray("000") + gbkOf(u"①") << -1
            << QStringList{"idle", "none @0", "none @2", "none @4", "none @5 end"};
        // The loop goes on from the live start after the wait: the step reports that place.
        QTest::newRow("a click during the wait")
            << gbkOf(u"①②③") << 4 << QStringList{"idle", "S08 @4 t0+88", "none @6 end"};
    }

    // The first turn, with the toggle up, must report idle. Then the toggle is pressed and the
    // turns run until the loop lowers it.
    void reportsEachStep() {
        QFETCH(QByteArray, text);
        QFETCH(int, clickAt);
        QFETCH(QStringList, steps);
        FakeControls controls;
        controls.text = text;
        if (clickAt >= 0) {
            // The handler clears itself before clicking, so only the first wait is disturbed and
            // later waits run unchanged.
            controls.onWait = [clickAt](FakeControls& c) {
                c.onWait = nullptr;
                c.click(clickAt);
            };
        }
        PlaybackLoop loop(controls);
        QStringList reported{describe(loop.turn())};
        controls.checked = true;
        // The cap of text size plus two turns makes a loop that never lowers the toggle fail the
        // comparison instead of hanging.
        while (controls.checked && reported.size() <= text.size() + 2) {
            reported << describe(loop.turn());
        }
        QCOMPARE(reported, steps);
    }

    // Whatever the bytes, playback moves forward, never writes a negative start and ends.
    void randomTextAlwaysEnds() {
        // The fixed seed makes any failing text come back. There are 500 texts of up to 39 pieces,
        // mixing tokens, lone CR or LF, digits, a minus, spaces and single high bytes that break
        // the two-byte grid.
        QRandomGenerator rng(13);
        const QList<QByteArray> pieces{gbkOf(u"①"), gbkOf(u"—"), gbkOf(u"⒒"),  "\r\n",      "\r", "\n",
                                       "0",         "1",         "9",          "-",         " ",  "a",
                                       "\xA2",      "\xA3",      gbkOf(u"１"), gbkOf(u"０")};
        for (int i = 0; i < 500; ++i) {
            FakeControls controls;
            const int n = static_cast<int>(rng.bounded(40));
            for (int k = 0; k < n; ++k) {
                controls.text += pieces[rng.bounded(static_cast<int>(pieces.size()))];
            }
            PlaybackLoop loop(controls);
            if (!playToEnd(controls, loop)) {
                // The text is printed in hex, so the case that never ends can be rebuilt as a
                // table row.
                QFAIL(qPrintable("never ends: " + controls.text.toHex(' ')));
            }
            QVERIFY(!controls.events.join(u' ').contains(QStringLiteral("negative")));
            // The speed must stay within 0 to 32767, whatever the digits before a line break.
            QVERIFY(controls.speed >= 0 && controls.speed <= 32767);
        }
    }

    // The stop is requested inside the first wait. run returns without playing ②, and the toggle
    // stays down, since the text did not end.
    void runEndsWhenStopIsRequestedDuringAWait() {
        std::stop_source stop;
        FakeControls controls;
        controls.stop = &stop;
        controls.text = gbkOf(u"①②③");
        controls.checked = true;
        controls.onWait = [&](FakeControls&) { stop.request_stop(); };
        PlaybackLoop loop(controls);
        loop.run(stop.get_token());
        QCOMPARE(controls.events, (QStringList{"S08 @0+2 t0", "wait 88000 @0+2 t0"}));
        QVERIFY(controls.checked);
    }

    // Three idle turns pass before the third one presses the toggle. After that ① plays, and the
    // stop requested in its wait ends run.
    void runKeepsTurningWhileIdleUntilStopped() {
        std::stop_source stop;
        FakeControls controls;
        controls.stop = &stop;
        controls.text = gbkOf(u"①");
        int idles = 0;
        controls.onIdle = [&](FakeControls& c) {
            if (++idles == 3) {
                c.checked = true; // the user presses the toggle
            }
        };
        controls.onWait = [&](FakeControls&) { stop.request_stop(); };
        PlaybackLoop loop(controls);
        loop.run(stop.get_token());
        QCOMPARE(idles, 3);
        QCOMPARE(controls.events, (QStringList{"S08 @0+2 t0", "wait 88000 @0+2 t0"}));
    }

    // With the stop already requested, run makes no request at all, not even a read of the toggle.
    void runReturnsAtOnceWhenStoppedBefore() {
        std::stop_source stop;
        stop.request_stop();
        FakeControls controls;
        PlaybackLoop loop(controls);
        loop.run(stop.get_token());
        QVERIFY(controls.calls.isEmpty());
    }
};

TONMIRO_TEST_CLASS(PlaybackLoopTest)

#include "test_playback_loop.moc"
