// The background job that export and import run their work in: the work on a thread of its own,
// `then` on the UI thread, Cancel, and the progress display after its delay.

#include "app/background_job.h"
#include "tests/support/test_registry.h"

#include <QElapsedTimer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <semaphore>

using tonmiro::app::BackgroundJob;

namespace {

BackgroundJob::Display display() {
    return {QStringLiteral("正在处理……"), QStringLiteral("处理"), QStringLiteral("jobProgress")};
}

} // namespace

class TestBackgroundJob : public QObject {
    Q_OBJECT

private slots:
    void workOffTheUiThreadThenOnIt();
    void cancelStopsTheWork();
    void endedJobsThenIsDropped();
    void progressShownAfterTheDelay_data();
    void progressShownAfterTheDelay();
};

void TestBackgroundJob::workOffTheUiThreadThenOnIt() {
    QWidget window;
    BackgroundJob job(window, display());
    std::atomic<bool> workOnUiThread{true};
    bool thenOnUiThread = false;
    int thens = 0;
    job.start([&](const std::stop_token&) { workOnUiThread = QThread::currentThread() == qApp->thread(); },
              [&] {
                  thenOnUiThread = QThread::currentThread() == qApp->thread();
                  ++thens;
                  QVERIFY(job.isRunning()); // still the owner's to end
                  QVERIFY(job.end());
              });
    QVERIFY(job.isRunning());
    QTRY_COMPARE(thens, 1);
    QVERIFY(!workOnUiThread);
    QVERIFY(thenOnUiThread);
    QVERIFY(!job.isRunning());
    QVERIFY(job.progressDialog() == nullptr); // a quick job shows nothing
}

void TestBackgroundJob::cancelStopsTheWork() {
    QWidget window;
    BackgroundJob job(window, display());
    std::atomic<bool> stopped{false};
    job.start(
        [&](const std::stop_token& stop) {
            while (!stop.stop_requested()) {
                QThread::msleep(1);
            }
            stopped = true;
        },
        [] {});
    job.cancel();
    QVERIFY(!job.end()); // cancelled
    QVERIFY(stopped);
    QVERIFY(!job.isRunning());
}

void TestBackgroundJob::endedJobsThenIsDropped() {
    // A job ended by its owner (a shutdown, a stop) before its `then` came is over: its `then`
    // never runs, not even when another job has started meanwhile.
    QWidget window;
    BackgroundJob job(window, display());
    int firstThens = 0;
    job.start([](const std::stop_token&) {}, [&] { ++firstThens; });
    QVERIFY(job.end()); // the first job's `then` is queued by now or soon
    std::binary_semaphore release{0};
    int secondThens = 0;
    job.start([&](const std::stop_token&) { release.acquire(); }, [&] { ++secondThens; });
    QTest::qWait(50);
    QCOMPARE(firstThens, 0);
    QVERIFY(job.isRunning()); // not joined by the first job's `then`
    release.release();
    QTRY_COMPARE(secondThens, 1);
    QCOMPARE(firstThens, 0);
    QVERIFY(job.end());
}

void TestBackgroundJob::progressShownAfterTheDelay_data() {
    QTest::addColumn<bool>("measured");
    QTest::newRow("with a fraction: a bar of 1000 steps") << true;
    QTest::newRow("without: a busy bar") << false;
}

void TestBackgroundJob::progressShownAfterTheDelay() {
    QFETCH(bool, measured);
    QWidget window;
    window.show();
    BackgroundJob job(window, display());
    if (measured) {
        job.setFraction([] { return 0.25; });
    }
    std::atomic<bool> stopSeen{false};
    QElapsedTimer clock;
    clock.start();
    job.start(
        [&](const std::stop_token& stop) {
            while (!stop.stop_requested()) {
                QThread::msleep(1);
            }
            stopSeen = true;
        },
        [] {});
    QTRY_VERIFY_WITH_TIMEOUT(job.progressDialog() != nullptr, 5000);
    QVERIFY(clock.elapsed() >= BackgroundJob::kProgressDelayMs);
    QProgressDialog* shown = job.progressDialog();
    QCOMPARE(shown->objectName(), QStringLiteral("jobProgress"));
    QCOMPARE(shown->windowTitle(), QStringLiteral("处理"));
    QCOMPARE(shown->labelText(), QStringLiteral("正在处理……"));
    QCOMPARE(shown->parentWidget(), &window);
    QCOMPARE(shown->maximum(), measured ? 1000 : 0);
    if (measured) {
        QTRY_COMPARE(shown->value(), 250);
    }
    // Its Cancel asks the work to stop.
    auto* cancel = shown->findChild<QPushButton*>();
    QVERIFY(cancel);
    QCOMPARE(cancel->text(), QStringLiteral("取消"));
    QTest::mouseClick(cancel, Qt::LeftButton);
    QVERIFY(!job.end());
    QVERIFY(stopSeen);
    QVERIFY(job.progressDialog() == nullptr);
}

TONMIRO_TEST_CLASS(TestBackgroundJob)

#include "test_background_job.moc"
