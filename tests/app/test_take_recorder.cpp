#include "app/main_window.h"
#include "app/score_document.h"
#include "notation/gbk_codec.h"
#include "sound/sound_device.h"
#include "tests/app/window_controls.h"
#include "tests/support/test_registry.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using tonmiro::app::MainWindow;
using tonmiro::app::ScoreEdit;
using namespace tonmiro::app::tests;

namespace {

QByteArray gbk(QStringView text) {
    return tonmiro::gbk::encode(text);
}

// The file dialogs and the save question, answered by the test.
struct Answers final : tonmiro::app::DocumentDialogs {
    Answer answer = Answer::Cancel;
    int asked = 0;
    std::optional<QString> askSavePath(const QString&) override { return std::nullopt; }
    std::optional<QString> askOpenPath(const QString&) override { return std::nullopt; }
    Answer askSaveChanges() override {
        ++asked;
        return answer;
    }
};

// At the fastest slider position a beat is 288 ms: the count-in is over about 1.2 s after the press.
constexpr int kUnit = 36;
// Past the count-in, with room for the output's latency, by which the grid is shifted.
constexpr int kCountInMs = 4 * 8 * kUnit + 60 + 100;

// A key held long enough for the keyboard device to see it (it samples every 10 ms).
void tap(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    QTest::keyPress(target, key, modifiers);
    QTest::qWait(30);
    QTest::keyRelease(target, key, modifiers);
}

// Ctrl+Z as a hand plays it: Ctrl down first, so the Z key writes no note.
void undoByKeys(QWidget* target) {
    QTest::keyPress(target, Qt::Key_Control);
    QTest::qWait(20);
    tap(target, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyRelease(target, Qt::Key_Control);
    QTest::qWait(20);
}

} // namespace

// The record toggle in the real main window: keys reach the take through the keyboard device's
// timer, as in the program. What a take writes beat by beat is TakeWriter's (notation tests);
// these say what the toggle does around it.
class TakeRecorderTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void recordStopsPlaybackAndGivesTheFocusBack();
    void aTakeIsWrittenAndOneUndoTakesItBack();
    void escapeEndsTheTakeWithWhatWasPlayed();
    void closingTheWindowEndsTheTake();
    void unitZeroRecordsNothing();

private: // NOLINT(readability-redundant-access-specifiers): moc's slots section ends here
    QPushButton* recordToggle(const QWidget& window) const {
        return control<QPushButton>(window, "选择框录音");
    }
    void startWindow(MainWindow& window);

    tonmiro::sound::SoundDevice* m_sound = nullptr;
    Answers m_answers;
    MainWindow* m_window = nullptr;
};

void TakeRecorderTest::startWindow(MainWindow& window) {
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    speedSlider(window)->setPosition(kUnit);
}

void TakeRecorderTest::init() {
    m_sound = new tonmiro::sound::SoundDevice;
    m_answers.answer = Answers::Answer::Cancel;
    m_answers.asked = 0;
    m_window = new MainWindow(*m_sound, &m_answers);
    startWindow(*m_window);
}

void TakeRecorderTest::cleanup() {
    delete m_window;
    delete m_sound;
}

void TakeRecorderTest::recordStopsPlaybackAndGivesTheFocusBack() {
    QPushButton* record = recordToggle(*m_window);
    QVERIFY(record->isCheckable());
    QCOMPARE(record->focusPolicy(), Qt::NoFocus);
    ScoreEdit* edit = scoreEdit(*m_window);
    edit->replaceSelection(gbk(u"①②③④⑤⑥⑦①②③④⑤⑥⑦"));
    edit->setSelectionStart(0);
    speedSlider(*m_window)->setPosition(200);
    playToggle(*m_window)->click();
    QCOMPARE(playToggle(*m_window)->text(), QStringLiteral("停止"));
    tempoList(*m_window)->setFocus();

    speedSlider(*m_window)->setPosition(kUnit);
    record->click();
    QVERIFY(record->isChecked());
    QCOMPARE(record->text(), QStringLiteral("停止"));
    QVERIFY(!playToggle(*m_window)->isChecked());
    QCOMPARE(playToggle(*m_window)->text(), QStringLiteral("播放"));
    QCOMPARE(QApplication::focusWidget(), edit);

    record->click();
    QVERIFY(!record->isChecked());
    QCOMPARE(record->text(), QStringLiteral("录音"));
    QCOMPARE(QApplication::focusWidget(), edit);
}

void TakeRecorderTest::aTakeIsWrittenAndOneUndoTakesItBack() {
    ScoreEdit* edit = scoreEdit(*m_window);
    edit->replaceSelection(gbk(u"①"));
    const qsizetype playFrom = edit->storedSelectionStart();
    QPushButton* record = recordToggle(*m_window);
    record->click();
    QTest::qWait(kCountInMs);
    QCOMPARE(edit->text(), gbk(u"①")); // the count-in writes nothing

    QTest::keyPress(edit, Qt::Key_J);
    QTRY_VERIFY(edit->text().endsWith(gbk(u"⑤")));
    // Keys that write no note are ignored while recording: the dash, the dot, a keypad digit,
    // Enter; Backspace and Ctrl+Z leave the take alone.
    tap(edit, Qt::Key_Space);
    tap(edit, Qt::Key_H);
    tap(edit, Qt::Key_7, Qt::KeypadModifier);
    tap(edit, Qt::Key_Return);
    tap(edit, Qt::Key_Backspace);
    undoByKeys(edit);
    QTest::keyRelease(edit, Qt::Key_J);
    QTest::qWait(100);
    QTest::keyPress(edit, Qt::Key_K);
    QTest::qWait(150);
    record->click(); // ends the take: the held K ends here
    QTest::keyRelease(edit, Qt::Key_K);
    QTest::qWait(30);

    // The marker line on a line of its own, then ⑤ and ⑥ with their lengths, all in one bar.
    const QByteArray text = edit->text();
    const QByteArray head = gbk(u"①") + "\r\n208\r\n";
    QVERIFY2(text.startsWith(head), text.toHex(' ').constData());
    const QString body = tonmiro::gbk::decode(text.mid(head.size()));
    QVERIFY2(QRegularExpression(QStringLiteral("^(０—*)?⑤—+(０—*)?⑥—+$")).match(body).hasMatch(),
             qPrintable(body));

    // The take was written at the caret, which it leaves after it; playback still starts where
    // it did.
    QCOMPARE(edit->selectionStart(), text.size());
    QCOMPARE(edit->storedSelectionStart(), playFrom);

    // One undo takes the whole take back, and only it.
    undoByKeys(edit);
    QCOMPARE(edit->text(), gbk(u"①"));
    undoByKeys(edit);
    QCOMPARE(edit->text(), QByteArray());
}

void TakeRecorderTest::escapeEndsTheTakeWithWhatWasPlayed() {
    ScoreEdit* edit = scoreEdit(*m_window);
    QPushButton* record = recordToggle(*m_window);
    record->click();
    QTest::qWait(kCountInMs);
    QTest::keyPress(edit, Qt::Key_A);
    QTRY_VERIFY(edit->text().endsWith(gbk(u"①")));
    QTest::qWait(200);
    m_answers.answer = Answers::Answer::Cancel;
    QTest::keyClick(edit, Qt::Key_Escape);
    // The take ended before the close guard asked: the held note has its length.
    QCOMPARE(m_answers.asked, 1);
    QVERIFY(m_window->isVisible());
    QVERIFY(!record->isChecked());
    QCOMPARE(record->text(), QStringLiteral("录音"));
    QVERIFY(edit->text().startsWith("208\r\n"));
    QVERIFY(edit->text().endsWith(gbk(u"①—")) || edit->text().endsWith(gbk(u"——")));
    const QByteArray written = edit->text();
    QTest::keyRelease(edit, Qt::Key_A);
    QTest::qWait(60);
    QCOMPARE(edit->text(), written); // the release after the end writes nothing
}

void TakeRecorderTest::closingTheWindowEndsTheTake() {
    ScoreEdit* edit = scoreEdit(*m_window);
    recordToggle(*m_window)->click();
    QTest::qWait(kCountInMs);
    tap(edit, Qt::Key_S);
    QTRY_VERIFY(edit->text().contains(gbk(u"②—")));
    QSignalSpy closed(m_window, &MainWindow::closed);
    m_answers.answer = Answers::Answer::No; // do not save
    m_window->close();
    QCOMPARE(closed.count(), 1);
    QCOMPARE(m_answers.asked, 1);
    QVERIFY(edit->text().startsWith("208\r\n"));
}

void TakeRecorderTest::unitZeroRecordsNothing() {
    speedSlider(*m_window)->setPosition(0);
    QPushButton* record = recordToggle(*m_window);
    record->click();
    QVERIFY(!record->isChecked());
    QCOMPARE(record->text(), QStringLiteral("录音"));
    QTest::qWait(100);
    QCOMPARE(scoreEdit(*m_window)->text(), QByteArray());
}

TONMIRO_TEST_CLASS(TakeRecorderTest)

#include "test_take_recorder.moc"
