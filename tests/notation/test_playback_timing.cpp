// PlaybackLoop's time keeping: starts asked for on a grid of token times against the steady clock,
// whatever the control requests cost, short and long stalls, pauses and the slider moving.

#include "notation/playback_loop.h"
#include "tests/notation/fake_controls.h"
#include "tests/support/test_registry.h"

#include <QTest>

using namespace tonmiro;
using notation::PlaybackLoop;
using notation::tests::FakeControls;
using notation::tests::gbkOf;
using notation::tests::playToEnd;

class PlaybackTimingTest : public QObject {
    Q_OBJECT

private slots:
    // The times starts are asked for, while control requests take time and the playback thread
    // now and then comes back late from a wait. Offsets in µs from the first start.
    void keepsTimeOnTheGrid_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qint64>("leadUs");        // starts asked for this far ahead
        QTest::addColumn<qint64>("costUs");        // each control request
        QTest::addColumn<QList<qint64>>("lateUs"); // the thread comes back this late from wait i
        QTest::addColumn<QList<qint64>>("offsetsUs");

        const QByteArray notes = gbkOf(u"①②③④⑤");
        // A step after a wait makes 8 requests before its start: 0.8 ms late at 0.1 ms each.
        QTest::newRow("requests take time") << notes << qint64(0) << qint64(100) << QList<qint64>{}
                                            << QList<qint64>{0, 88000, 176000, 264000, 352000};
        QTest::newRow("requests take long") << notes << qint64(0) << qint64(1300) << QList<qint64>{}
                                            << QList<qint64>{0, 88000, 176000, 264000, 352000};
        QTest::newRow("a stall within the latency")
            << notes << qint64(0) << qint64(100) << QList<qint64>{0, 9800}
            << QList<qint64>{0, 88000, 176000, 264000, 352000};
        // 0.8 + 9.9 ms is more than the 10.667 ms latency: the grid starts anew at ③'s step.
        QTest::newRow("a stall beyond the latency")
            << notes << qint64(0) << qint64(100) << QList<qint64>{0, 9900}
            << QList<qint64>{0, 88000, 186700, 274700, 362700};
        QTest::newRow("a long stall") << notes << qint64(0) << qint64(100) << QList<qint64>{0, 0, 0, 2000000}
                                      << QList<qint64>{0, 88000, 176000, 264000, 2352800};
        QTest::newRow("bar lines and a marker take no time")
            << gbkOf(u"①") + "\r\n" + gbkOf(u"②") + "\r\n120\r\n" + gbkOf(u"③④") << qint64(0) << qint64(100)
            << QList<qint64>{} << QList<qint64>{0, 88000, 176000, 238000};
        QTest::newRow("dashes, dots and rests keep the grid, ⒒ takes no time")
            << gbkOf(u"①—·０②⒒③") << qint64(0) << qint64(100) << QList<qint64>{}
            << QList<qint64>{0, 352000, 440000};
        // With no wait every step (9 requests of 1 ms) falls further behind the first start's
        // time; once by more than the latency, the grid starts anew at the step.
        QTest::newRow("a unit of 0") << QByteArray("-12\r\n") + notes << qint64(0) << qint64(1000)
                                     << QList<qint64>{} << QList<qint64>{0, 0, 18000, 18000, 36000};
        // Asked for 20 ms ahead: each step wakes 20 ms before its time (the first anchors its
        // time 20 ms after its own step). A stall is beyond the latency only once it takes the
        // step past its time by more than the latency: 20 - 0.8 + 10.667 ms.
        QTest::newRow("a lead") << notes << qint64(20000) << qint64(1300) << QList<qint64>{}
                                << QList<qint64>{0, 88000, 176000, 264000, 352000};
        QTest::newRow("a lead and a stall within the latency")
            << notes << qint64(20000) << qint64(100) << QList<qint64>{0, 29800}
            << QList<qint64>{0, 88000, 176000, 264000, 352000};
        QTest::newRow("a lead and a stall beyond the latency")
            << notes << qint64(20000) << qint64(100) << QList<qint64>{0, 29900}
            << QList<qint64>{0, 88000, 206700, 294700, 382700};
    }

    void keepsTimeOnTheGrid() {
        QFETCH(QByteArray, text);
        QFETCH(qint64, leadUs);
        QFETCH(qint64, costUs);
        QFETCH(QList<qint64>, lateUs);
        QFETCH(QList<qint64>, offsetsUs);

        FakeControls controls;
        controls.text = text;
        controls.requestCostUs = costUs;
        controls.leadUs = leadUs;
        controls.nowUs = 123456789;
        int waits = 0;
        controls.onWait = [&](FakeControls& c) { c.nowUs += lateUs.value(waits++); };
        PlaybackLoop loop(controls);
        QVERIFY(playToEnd(controls, loop));

        QList<qint64> offsets;
        for (const FakeControls::Start& start : controls.starts) {
            offsets.append(start.atUs - controls.starts.front().atUs);
            // Never asked for more than the lead ahead of its time, nor later than the output can
            // still place it.
            QVERIFY(start.askedUs >= start.atUs - leadUs);
            QVERIFY(start.askedUs - start.atUs <= controls.latencyUs);
        }
        QCOMPARE(offsets, offsetsUs);
        QCOMPARE(controls.starts.front().atUs, controls.starts.front().askedUs + leadUs);
    }

    // Releasing the toggle ends the grid: playing again starts from the moment of the step.
    void resumingStartsANewGrid_data() {
        QTest::addColumn<bool>("upForATurn"); // the loop sees the toggle up before it is pressed again
        QTest::addColumn<QList<qint64>>("offsetsUs");
        // Even when pressed again at once, within the output's latency of the old grid.
        QTest::newRow("paused") << true << QList<qint64>{0, 88000, 180000, 268000};
        // Released and pressed again within one wait: the loop never saw it up.
        QTest::newRow("pressed again within the wait") << false << QList<qint64>{0, 88000, 176000, 264000};
    }

    void resumingStartsANewGrid() {
        QFETCH(bool, upForATurn);
        QFETCH(QList<qint64>, offsetsUs);
        FakeControls controls;
        controls.text = gbkOf(u"①②③④");
        controls.onWait = [&](FakeControls& c) {
            if (c.liveStart() == 2) {
                c.checked = false; // released during ②'s wait
                if (!upForATurn) {
                    c.checked = true;
                }
            }
        };
        controls.onIdle = [](FakeControls& c) {
            c.nowUs += 4000; // the user presses it again
            c.checked = true;
        };
        PlaybackLoop loop(controls);
        controls.checked = true;
        for (int turn = 0; turn < 10 && controls.caption != QStringLiteral("播放"); ++turn) {
            loop.turn();
        }
        QCOMPARE(controls.caption, QStringLiteral("播放"));
        QList<qint64> offsets;
        for (const FakeControls::Start& start : controls.starts) {
            offsets.append(start.atUs - controls.starts.front().atUs);
        }
        QCOMPARE(offsets, offsetsUs);
    }

    // After the end of the text the next play starts its grid at its own first step.
    void playingAgainStartsANewGrid() {
        FakeControls controls;
        controls.text = gbkOf(u"①②");
        PlaybackLoop loop(controls);
        QVERIFY(playToEnd(controls, loop));
        controls.nowUs += 5000; // pressed again at once, within the output's latency
        QVERIFY(playToEnd(controls, loop));
        QCOMPARE(controls.starts.size(), size_t(4));
        QCOMPARE(controls.starts[2].atUs, qint64(181000));
        QCOMPARE(controls.starts[3].atUs, qint64(269000));
    }

    // A hundred hours of the longest unit, on a clock that has run for years: every start
    // exactly on the grid, with no drift and no overflow.
    void hoursOfScoreKeepTheGrid() {
        constexpr int kTokens = 11000;
        constexpr qint64 kUnitUs = 32767000;
        FakeControls controls;
        controls.speed = 32767;
        controls.text = gbkOf(u"①").repeated(kTokens);
        controls.requestCostUs = 7;
        const qint64 startUs = qint64(5) * 365 * 24 * 3600 * 1000000; // five years
        controls.nowUs = startUs;
        PlaybackLoop loop(controls);
        QVERIFY(playToEnd(controls, loop));
        QCOMPARE(controls.starts.size(), size_t(kTokens));
        const qint64 first = controls.starts.front().atUs;
        for (size_t k = 0; k < controls.starts.size(); ++k) {
            if (controls.starts[k].atUs != first + qint64(k) * kUnitUs) {
                QFAIL(qPrintable(QStringLiteral("start %1 off the grid").arg(k)));
            }
        }
    }

    void theSliderChangesTheNextWait() {
        FakeControls controls;
        controls.text = gbkOf(u"①②");
        controls.onWait = [](FakeControls& c) { c.speed = 120; };
        PlaybackLoop loop(controls);
        QVERIFY(playToEnd(controls, loop));
        QCOMPARE(controls.events, (QStringList{"S08 @0+2 t0", "wait 88000 @0+2 t0", "S09 @2+2 t88",
                                               "wait 120000 @2+2 t88", "up @4+0 t208"}));
    }
};

TONMIRO_TEST_CLASS(PlaybackTimingTest)

#include "test_playback_timing.moc"
