#include "app/main_window.h"
#include "app/score_document.h"
#include "notation/gbk_codec.h"
#include "notation/playback_loop.h"
#include "sound/sound_device.h"
#include "tests/app/window_controls.h"
#include "tests/support/test_registry.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <memory>

using tonmiro::app::MainWindow;
using namespace tonmiro::app::tests;

namespace {

// GBK bytes of UTF-8 text, CR LF kept as the score's line break.
QByteArray gbk(const char* utf8) {
    return tonmiro::gbk::encode(
        QString::fromUtf8(utf8).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

// Lets every close through without a question.
struct DiscardChanges final : tonmiro::app::DocumentDialogs {
    std::optional<QString> askSavePath(const QString&) override { return std::nullopt; }
    std::optional<QString> askOpenPath(const QString&) override { return std::nullopt; }
    Answer askSaveChanges() override { return Answer::No; }
};

struct Program {
    DiscardChanges dialogs;
    tonmiro::sound::SoundDevice sound;
    MainWindow window{sound, &dialogs};
};

// PlaybackLoop's requests served at once, on this thread, by a real score edit box and speed
// slider, with a clock that moves only when the loop waits: the program's own byte model of the
// selection, without the thread between. Plays, waits, tempo writes and the end are logged with
// the live selection and the clock in ms, as the loop's own tests log them.
class EditControls final : public tonmiro::notation::PlaybackControls {
public:
    tonmiro::app::ScoreEdit edit;
    tonmiro::app::SpeedSlider slider;
    bool checked = false;
    qint64 nowUs = 0;
    QStringList events;

    bool toggleChecked() override { return checked; }
    void setToggleChecked(bool value) override {
        if (!value) {
            event(QStringLiteral("up"));
        }
        checked = value;
    }
    void setToggleCaption(const QString&) override {}
    QByteArray selectedText() override { return edit.selectedText(); }
    qsizetype selectionStart() override { return edit.selectionStart(); }
    void setSelectionStart(qsizetype start) override { edit.setSelectionStart(start); }
    void setSelectionLength(qsizetype length) override { edit.setSelectionLength(length); }
    qsizetype textLength() override { return edit.textLength(); }
    int speedPosition() override { return slider.position(); }
    void setSpeedPosition(int position) override {
        event(QStringLiteral("speed %1").arg(position));
        slider.setPosition(position);
    }
    Clock::time_point now() override { return Clock::time_point(std::chrono::microseconds(nowUs)); }
    void playSample(int sample, Clock::time_point) override {
        event(QStringLiteral("S%1").arg(sample, 2, 10, QChar(u'0')));
    }
    Clock::duration startLatency() override { return std::chrono::milliseconds(10); }
    Clock::duration startLead() override { return Clock::duration::zero(); }
    void waitUntil(Clock::time_point deadline) override {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now()).count();
        event(QStringLiteral("wait %1").arg(left));
        nowUs += std::max<qint64>(left, 0);
    }
    void idle() override {}

    // Presses the toggle and turns the loop until it releases it; false if it never does.
    bool playToEnd(tonmiro::notation::PlaybackLoop& loop) {
        checked = true;
        // A boundary inside a character is widened downwards, so a turn moves on by one byte at
        // least.
        const qsizetype maxTurns = edit.textLength() + 2;
        for (qsizetype turn = 0; turn < maxTurns && checked; ++turn) {
            loop.turn();
        }
        return !checked;
    }

private:
    void event(const QString& what) {
        const qsizetype start = edit.selectionStart();
        events.append(QStringLiteral("%1 @%2+%3 t%4")
                          .arg(what)
                          .arg(start)
                          .arg(edit.selectionEnd() - start)
                          .arg(nowUs / 1000));
    }
};

} // namespace

// The real playback thread driving the real controls through the thread bridge.
class TestPlaybackBridge : public QObject {
    Q_OBJECT
private slots:
    void playsToTheEndAndPopsUp();
    void emptyScorePopsUpAtOnce();
    void tempoMarkerRewritesTheSliderOnly();
    void pauseResumesWithTheNextToken();
    void closingDuringAWaitEndsPlaybackAtOnce();
    void manyStartStopCycles();
    void manyStartStopCloseCycles();
    void outOfStepText_data();
    void outOfStepText();
    void randomTextAlwaysEnds();
};

void TestPlaybackBridge::playsToTheEndAndPopsUp() {
    Program p;
    scoreEdit(p.window)->setText(gbk("①②\r\n③"));
    speedSlider(p.window)->setPosition(5);
    QTest::mouseClick(playToggle(p.window), Qt::LeftButton);
    QCOMPARE(playToggle(p.window)->text(), QStringLiteral("停止"));
    // At the end the toggle pops up, then its caption and the selection follow, each a request.
    QTRY_VERIFY_WITH_TIMEOUT(!playToggle(p.window)->isChecked(), 5000);
    QTRY_COMPARE(playToggle(p.window)->text(), QStringLiteral("播放"));
    QTRY_COMPARE(scoreEdit(p.window)->storedSelectionStart(), qsizetype(0));
    QCOMPARE(scoreEdit(p.window)->selectionStart(), qsizetype(0));
    QCOMPARE(scoreEdit(p.window)->selectedText(), gbk("①")); // stored length 2 from the last step
}

void TestPlaybackBridge::emptyScorePopsUpAtOnce() {
    Program p;
    QTest::mouseClick(playToggle(p.window), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!playToggle(p.window)->isChecked(), 2000);
    QTRY_COMPARE(playToggle(p.window)->text(), QStringLiteral("播放"));
}

void TestPlaybackBridge::tempoMarkerRewritesTheSliderOnly() {
    Program p;
    scoreEdit(p.window)->setText(gbk("240\r\n①"));
    QTest::mouseClick(playToggle(p.window), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!playToggle(p.window)->isChecked(), 5000);
    QCOMPARE(speedSlider(p.window)->position(), 31);
    QCOMPARE(speedSlider(p.window)->value(), 36);
    QCOMPARE(speedLabel(p.window)->text(), QString()); // a marker is not a user move
}

void TestPlaybackBridge::pauseResumesWithTheNextToken() {
    Program p;
    tonmiro::app::ScoreEdit* edit = scoreEdit(p.window);
    edit->setText(gbk("①②③"));
    speedSlider(p.window)->setPosition(2000);
    QPushButton* toggle = playToggle(p.window);
    QTest::mouseClick(toggle, Qt::LeftButton);
    // Nothing is selected until the first turn has found the toggle down and selected ①, so
    // this is ①'s wait. (A later token is highlighted at the end of the turn before its own,
    // which may not yet have looked at the toggle: a release then stops before that token.)
    QTRY_COMPARE_WITH_TIMEOUT(edit->selectedText(), gbk("①"), 5000);
    QTest::mouseClick(toggle, Qt::LeftButton); // released during ①'s wait
    QCOMPARE(toggle->text(), QStringLiteral("播放"));
    // The wait runs out, the position moves on to ②, and playback idles there.
    QTRY_COMPARE_WITH_TIMEOUT(edit->selectedText(), gbk("②"), 5000);
    QTest::qWait(400);
    QCOMPARE(edit->selectedText(), gbk("②"));
    QCOMPARE(edit->storedSelectionStart(), qsizetype(2));
    speedSlider(p.window)->setPosition(5);
    QTest::mouseClick(toggle, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!toggle->isChecked(), 5000);
    QTRY_COMPARE(edit->storedSelectionStart(), qsizetype(0));
}

void TestPlaybackBridge::closingDuringAWaitEndsPlaybackAtOnce() {
    Program p;
    tonmiro::app::ScoreEdit* edit = scoreEdit(p.window);
    edit->setText(gbk("①②③④"));
    speedSlider(p.window)->setPosition(5000);
    p.window.show();
    QTest::mouseClick(playToggle(p.window), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(edit->selectedText(), gbk("①"), 5000);
    QTest::qWait(50); // inside the five-second wait
    QElapsedTimer timer;
    timer.start();
    p.window.close();
    const qint64 closeMs = timer.elapsed();
    QVERIFY2(closeMs < 1000, qPrintable(QString::number(closeMs))); // a wait never holds up closing
    // After shutdown no control is touched any more.
    const QByteArray selected = edit->selectedText();
    QTest::qWait(100);
    QCOMPARE(edit->selectedText(), selected);
    QVERIFY(playToggle(p.window)->isChecked());
}

void TestPlaybackBridge::manyStartStopCycles() {
    // A thousand presses and releases of the toggle at every point of a step, one window.
    Program p;
    scoreEdit(p.window)->setText(gbk("120\r\n①—\r\n②③④⑤⑥⑦\r\n"));
    speedSlider(p.window)->setPosition(0);
    for (int i = 0; i < 1000; ++i) {
        playToggle(p.window)->click();
        for (int k = 0; k < i % 4; ++k) {
            QCoreApplication::processEvents();
        }
    }
    // Whatever state that left, playback still runs to the end and pops the toggle up.
    if (!playToggle(p.window)->isChecked()) {
        playToggle(p.window)->click();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!playToggle(p.window)->isChecked(), 10000);
}

void TestPlaybackBridge::manyStartStopCloseCycles() {
    // Start, stop and close at every point of a step, a new window each time. A close ends the
    // playback thread (stop joins it) at once, whatever the thread was doing, and from then on no
    // control changes, not even through a request posted just before. One sound device serves
    // every window, as it outlives the window in the program.
    DiscardChanges dialogs;
    tonmiro::sound::SoundDevice sound;
    const QByteArray text = gbk("120\r\n①—\r\n②");
    for (int i = 0; i < 200; ++i) {
        auto window = std::make_unique<MainWindow>(sound, &dialogs);
        QSignalSpy closed(window.get(), &MainWindow::closed);
        tonmiro::app::ScoreEdit* edit = scoreEdit(*window);
        QPushButton* toggle = playToggle(*window);
        edit->setText(text);
        speedSlider(*window)->setPosition(i % 3);
        toggle->click();
        for (int k = 0; k < i % 5; ++k) {
            QCoreApplication::processEvents();
        }
        if (i % 2) {
            toggle->click();
            QCoreApplication::processEvents();
        }
        QElapsedTimer timer;
        timer.start();
        window->close();
        const qint64 closeMs = timer.elapsed();
        QVERIFY2(closeMs < 2000,
                 qPrintable(QStringLiteral("cycle %1: close took %2 ms").arg(i).arg(closeMs)));
        QCOMPARE(closed.count(), 1);

        const bool checked = toggle->isChecked();
        const QString caption = toggle->text();
        const qsizetype start = edit->storedSelectionStart();
        const qsizetype length = edit->storedSelectionLength();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(toggle->isChecked(), checked);
        QCOMPARE(toggle->text(), caption);
        QCOMPARE(edit->storedSelectionStart(), start);
        QCOMPARE(edit->storedSelectionLength(), length);
        QCOMPARE(edit->text(), text); // playback never writes the score
    }

    // What the cycles leave behind lets the next window play as the first did.
    MainWindow window(sound, &dialogs);
    scoreEdit(window)->setText(gbk("①②"));
    speedSlider(window)->setPosition(5);
    playToggle(window)->click();
    QTRY_VERIFY_WITH_TIMEOUT(!playToggle(window)->isChecked(), 5000);
    QTRY_COMPARE(playToggle(window)->text(), QStringLiteral("播放"));
    QTRY_COMPARE(scoreEdit(window)->storedSelectionStart(), qsizetype(0));
}

// Text out of step with the two-byte grid, played against the real edit box, which widens a
// selection boundary inside a two-byte character to the whole character.
void TestPlaybackBridge::outOfStepText_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<int>("finalSpeed");

    const QByteArray crlf("\r\n");
    // "１" reads as 1, so this is a marker. Its three bytes end inside "２" and are widened to
    // "１２": 12 bpm. Moving on by 3 lands inside "２" and by 2 more on "０", the rest, which
    // takes the new unit; the bar line and ① follow in step.
    QTest::newRow("full-width digits")
        << gbk("１２０\r\n①")
        << QStringList{"speed 625 @0+4 t0", "wait 625000 @4+2 t0", "S08 @8+2 t625", "wait 625000 @8+2 t625",
                       "up @10+0 t1250"}
        << 625;
    QTest::newRow("full-width digits after an ASCII digit")
        << QByteArray("1") + gbk("２") + crlf << QStringList{"speed 625 @0+3 t0", "up @5+0 t0"} << 625;
    // "a①" and "①b" are no tokens, so ① is not heard.
    QTest::newRow("single-byte noise a①b")
        << QByteArray("a") + gbk("①") + "b" << QStringList{"up @4+0 t0"} << 88;
    // Widened to whole characters, the steps come back in step at ②.
    QTest::newRow("odd length ends") << QByteArray(" ") + gbk("①②")
                                     << QStringList{"S09 @3+2 t0", "wait 88000 @3+2 t0", "up @5+0 t88"} << 88;
    QTest::newRow("digit then token reads past the end")
        << QByteArray("5") + gbk("①") << QStringList{"speed 1500 @0+3 t0", "up @3+0 t0"} << 1500;
    // Out of step after the lone CR, back in step after the lone LF.
    QTest::newRow("lone CR, lone LF")
        << QByteArray("\r") + gbk("①") + "\n" + gbk("②")
        << QStringList{"S09 @4+2 t0", "wait 88000 @4+2 t0", "up @6+0 t88"} << 88;
}

void TestPlaybackBridge::outOfStepText() {
    QFETCH(QByteArray, text);
    QFETCH(QStringList, events);
    QFETCH(int, finalSpeed);
    EditControls controls;
    controls.edit.setText(text);
    QCOMPARE(controls.edit.text(), text);
    controls.slider.setPosition(88);
    tonmiro::notation::PlaybackLoop loop(controls);
    QVERIFY(controls.playToEnd(loop));
    QCOMPARE(controls.events, events);
    QCOMPARE(controls.slider.position(), finalSpeed);
    QCOMPARE(controls.edit.storedSelectionStart(), qsizetype(0));
}

// Whatever the bytes, playback through the real edit box moves forward and reaches the end.
void TestPlaybackBridge::randomTextAlwaysEnds() {
    QRandomGenerator rng(13);
    const QList<QByteArray> pieces{gbk("①"), gbk("—"), gbk("⒒"),  "\r\n",   "\r", "\n",
                                   "0",      "1",      "9",       "-",      " ",  "a",
                                   "\xA2",   "\xA3",   gbk("１"), gbk("０")};
    EditControls controls;
    tonmiro::notation::PlaybackLoop loop(controls);
    for (int i = 0; i < 300; ++i) {
        QByteArray text;
        const int n = static_cast<int>(rng.bounded(40));
        for (int k = 0; k < n; ++k) {
            text += pieces[rng.bounded(static_cast<int>(pieces.size()))];
        }
        controls.edit.setText(text);
        controls.edit.setSelectionLength(0);
        controls.edit.setSelectionStart(0);
        if (!controls.playToEnd(loop)) {
            QFAIL(qPrintable("never ends: " + text.toHex(' ')));
        }
        QCOMPARE(controls.edit.text(), text);
        QVERIFY(controls.slider.position() >= 0 && controls.slider.position() <= 32767);
    }
}

TONMIRO_TEST_CLASS(TestPlaybackBridge)

#include "test_playback_bridge.moc"
