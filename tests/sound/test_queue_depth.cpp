#include "sound/queue_depth.h"
#include "tests/support/test_registry.h"

#include <QTest>

#include <chrono>

using namespace std::chrono_literals;

using tonmiro::sound::OutputBuffering;
using tonmiro::sound::QueueDepth;
using Clock = QueueDepth::Clock;

class QueueDepthTest : public QObject {
    Q_OBJECT
private slots:
    // The depth after each event: a step deeper on each underflow up to the most, a step back
    // after 60 s without one (or without another step back), never under the start.
    void followsTheUnderflows_data() {
        QTest::addColumn<QString>("events"); // "u@1 t@2 ..."
        QTest::addColumn<QList<int>>("frames");
        QTest::newRow("quiet machine: stays at the start")
            << "t@0 t@30 t@61 t@600" << QList<int>{384, 384, 384, 384};
        QTest::newRow("underflows grow it step by step up to the most")
            << "t@0 u@1 u@2 u@3 u@4 u@5" << QList<int>{384, 512, 640, 768, 768, 768};
        QTest::newRow("a minute without one: a step back")
            << "u@1 u@2 t@61 t@62 t@121 t@122 t@999" << QList<int>{512, 640, 640, 512, 512, 384, 384};
        QTest::newRow("an underflow restarts the quiet minute")
            << "u@1 u@50 t@61 t@109 t@110" << QList<int>{512, 640, 640, 640, 512};
    }
    void followsTheUnderflows() {
        QFETCH(QString, events);
        QFETCH(QList<int>, frames);
        QueueDepth depth(OutputBuffering{384, 768, 128, 128, 60s});
        QCOMPARE(depth.frames(), 384);
        const QStringList list = events.split(' ');
        QCOMPARE(list.size(), frames.size());
        const Clock::time_point t0(100s);
        for (qsizetype i = 0; i < list.size(); ++i) {
            const QStringList parts = list[i].split('@');
            const auto at = t0 + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(parts[1].toDouble()));
            const int before = depth.frames();
            const bool changed = parts[0] == "u" ? depth.underflow(at) : depth.tick(at);
            QCOMPARE(depth.frames(), frames[i]);
            QCOMPARE(changed, before != depth.frames());
        }
    }

    // Odd settings are made sound: a queue holds at least two requests, the most is never
    // under the start.
    void settingsAreMadeSound() {
        QueueDepth depth(OutputBuffering{100, 50, 128, 128, 60s});
        QCOMPARE(depth.frames(), 256);
        QVERIFY(!depth.underflow(Clock::time_point(1s)));
        QCOMPARE(depth.frames(), 256);
    }
};

TONMIRO_TEST_CLASS(QueueDepthTest)

#include "test_queue_depth.moc"
