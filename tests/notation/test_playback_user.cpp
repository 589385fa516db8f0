// PlaybackLoop and the user: playing from where the user left the selection, pausing and
// resuming, clicks and note entry during a wait.

#include "notation/playback_loop.h"
#include "tests/notation/fake_controls.h"
#include "tests/support/test_registry.h"

#include <QTest>

using namespace tonmiro;
using notation::PlaybackLoop;
using notation::tests::FakeControls;
using notation::tests::gbkOf;
using notation::tests::playToEnd;

class PlaybackUserTest : public QObject {
    Q_OBJECT

private slots:
    // Each turn starts from the stored start, wherever a previous step or the user left it.
    void startsAtTheStoredStart() {
        FakeControls controls;
        controls.text = gbkOf(u"①②③");
        controls.setSelectionStart(2);
        controls.calls.clear();
        PlaybackLoop loop(controls);
        QVERIFY(playToEnd(controls, loop));
        QCOMPARE(controls.events, (QStringList{"S09 @2+2 t0", "wait 88000 @2+2 t0", "S10 @4+2 t88",
                                               "wait 88000 @4+2 t88", "up @6+0 t176"}));
    }

    void pauseAndResumeWithTheNextToken() {
        FakeControls controls;
        controls.text = gbkOf(u"①②③");
        controls.onWait = [](FakeControls& c) {
            if (c.liveStart() == 2) {
                c.checked = false; // the user releases the toggle during ②'s wait
            }
        };
        PlaybackLoop loop(controls);
        controls.checked = true;
        loop.turn();
        loop.turn();
        QVERIFY(!controls.checked);
        QCOMPARE(controls.storedStart(), 4); // ③ highlighted, waiting
        QCOMPARE(controls.liveLength(), 2);

        controls.calls.clear();
        loop.turn();
        loop.turn();
        QCOMPARE(controls.calls, (QStringList{"toggle?", "idle", "toggle?", "idle"}));

        controls.onWait = nullptr;
        QVERIFY(playToEnd(controls, loop));
        QCOMPARE(controls.events,
                 (QStringList{"S08 @0+2 t0", "wait 88000 @0+2 t0", "S09 @2+2 t88", "wait 88000 @2+2 t88",
                              "S10 @4+2 t176", "wait 88000 @4+2 t176", "up @6+0 t264"}));
    }

    // What the user does during ①'s wait in ①②③④⑤, and what plays after it.
    void userActsDuringAWait_data() {
        QTest::addColumn<int>("clickAt");        // -1: no click
        QTest::addColumn<QByteArray>("entered"); // note entry replacing the live selection
        QTest::addColumn<QStringList>("samplesAfter");
        QTest::newRow("click at ④") << 6 << QByteArray() << QStringList{"S12 @8+2"};
        QTest::newRow("click at the end") << 10 << QByteArray() << QStringList{};
        QTest::newRow("click inside ②") << 3 << QByteArray() << QStringList{};
        QTest::newRow("note replaces ①")
            << -1 << gbkOf(u"⑦") << QStringList{"S10 @4+2", "S11 @6+2", "S12 @8+2"};
        QTest::newRow("two notes replace ①")
            << -1 << gbkOf(u"⑥⑦") << QStringList{"S10 @6+2", "S11 @8+2", "S12 @10+2"};
        QTest::newRow("click at ③, then a note") << 4 << gbkOf(u"⑦") << QStringList{"S11 @8+2", "S12 @10+2"};
        QTest::newRow("text cut short") << 0 << QByteArray("\r\n") << QStringList{};
    }

    void userActsDuringAWait() {
        QFETCH(int, clickAt);
        QFETCH(QByteArray, entered);
        QFETCH(QStringList, samplesAfter);
        FakeControls controls;
        controls.text = gbkOf(u"①②③④⑤");
        controls.onWait = [&](FakeControls& c) {
            c.onWait = nullptr;
            if (clickAt >= 0) {
                c.click(clickAt);
            }
            if (!entered.isEmpty()) {
                if (clickAt == 0) {
                    c.text = entered; // the whole text replaced (New, Open)
                    c.click(0);
                } else {
                    c.replaceSelection(entered);
                }
            }
        };
        PlaybackLoop loop(controls);
        QVERIFY(playToEnd(controls, loop));
        QStringList samples;
        for (const QString& e : controls.events) {
            if (e.startsWith(u'S')) {
                samples.append(e.section(u' ', 0, 1));
            }
        }
        QCOMPARE(samples.takeFirst(), QStringLiteral("S08 @0+2"));
        QCOMPARE(samples, samplesAfter);
        QVERIFY(!controls.events.join(u' ').contains(QStringLiteral("negative")));
    }
};

TONMIRO_TEST_CLASS(PlaybackUserTest)

#include "test_playback_user.moc"
