/*
 * Unit tests for ScoreEdit, a text box whose score is read and written as GBK bytes while it shows
 * decoded characters. Its selection is addressed in byte offsets: a stored start and a stored
 * length are set separately, and each write reselects whole characters. The tests check that bytes
 * round-trip exactly through setText() and text(). They also check that byte and character
 * positions stay consistent under random edits, and that replaceSelection() is one undo step with
 * one scoreChanged signal. The rest cover which keys edit, that drags start new selections, that
 * drops are refused, clipboard use, and the unfocused highlight.
 */
#include "app/score_edit.h"
#include "notation/gbk_codec.h"
#include "tests/app/score_edit_fixtures.h"
#include "tests/support/test_registry.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

using tonmiro::app::ScoreEdit;
using tonmiro::app::ScoreIndex;
using namespace tonmiro::app::tests;

class TestScoreEdit : public QObject {
    Q_OBJECT
private slots:
    void roundTripsBytes_data();
    void roundTripsBytes();
    void storedSelectionModel_data();
    void storedSelectionModel();
    void boundaryInsideCharacterStillMovesForward();
    void replaceSelectionIsOneUndoableEdit();
    void lengthsStayRightThroughRandomEdits();
    void characterFilter_data();
    void characterFilter();
    void pressInSelectionStartsANewSelection();
    void dropsAreRefused();
    void copyAndPasteStillWork();
    void selectionStaysHighlightedWithoutFocus();
};

void TestScoreEdit::roundTripsBytes_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("tokens and bar lines") << gbk("①②③\r\n④———\r\n120\r\n⑤");
    // Lone CR, lone LF and CR LF must all come back unchanged, so the box must not normalise line
    // endings.
    QTest::newRow("lone CR and LF") << QByteArray("\xA2\xD9\r\xA2\xDA\n\n\r\r\n", 11);
    // Bytes the row names call invalid GBK must still come back byte for byte.
    QTest::newRow("invalid GBK") << QByteArray("\x81\x20\xFF\xA2", 4);
    QTest::newRow("trailing CR LF") << gbk("①\r\n");
    QTest::newRow("control bytes and tab") << QByteArray("\x01\x02\t\x1f\x7f\x80", 6);
}

void TestScoreEdit::roundTripsBytes() {
    QFETCH(QByteArray, bytes);
    ScoreEdit edit;
    QSignalSpy changed(&edit, &ScoreEdit::scoreChanged);
    edit.setText(bytes);
    // A single setText() emits scoreChanged exactly once, including for the empty row.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(edit.text(), bytes);
    // textLength() counts bytes, not characters.
    QCOMPARE(edit.textLength(), bytes.size());
}

void TestScoreEdit::storedSelectionModel_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qsizetype>("start");
    QTest::addColumn<qsizetype>("length");
    QTest::addColumn<QByteArray>("selected");
    QTest::addColumn<qsizetype>("liveStart");
    // Eight bytes: each circled digit and the CR LF take two, so characters start at 0, 2, 4 and
    // 6.
    const QByteArray score = gbk("①②\r\n③");
    QTest::newRow("first token") << score << qsizetype(0) << qsizetype(2) << gbk("①") << qsizetype(0);
    QTest::newRow("second token") << score << qsizetype(2) << qsizetype(2) << gbk("②") << qsizetype(2);
    QTest::newRow("bar line") << score << qsizetype(4) << qsizetype(2) << QByteArray("\r\n") << qsizetype(4);
    QTest::newRow("after bar line") << score << qsizetype(6) << qsizetype(2) << gbk("③") << qsizetype(6);
    QTest::newRow("marker length") << gbk("120\r\n①") << qsizetype(0) << qsizetype(3) << QByteArray("120")
                                   << qsizetype(0);
    // 6 + 5 runs past byte 8, so the selection stops at the end and holds only "③".
    QTest::newRow("runs past the end") << score << qsizetype(6) << qsizetype(5) << gbk("③") << qsizetype(6);
    // Start 40 is clamped to the text length 8, leaving an empty selection, while the stored start
    // stays 40.
    QTest::newRow("starts past the end")
        << score << qsizetype(40) << qsizetype(2) << QByteArray() << qsizetype(8);
    QTest::newRow("zero length") << score << qsizetype(2) << qsizetype(0) << QByteArray() << qsizetype(2);
}

void TestScoreEdit::storedSelectionModel() {
    QFETCH(QByteArray, text);
    QFETCH(qsizetype, start);
    QFETCH(qsizetype, length);
    QFETCH(QByteArray, selected);
    QFETCH(qsizetype, liveStart);
    ScoreEdit edit;
    edit.setText(text);
    // Writing the length selects from the stored start (still 0), then the start re-selects.
    edit.setSelectionLength(length);
    edit.setSelectionStart(start);
    QCOMPARE(edit.selectedText(), selected);
    QCOMPARE(edit.selectionStart(), liveStart);
    // The stored values keep exactly what was written, even when the live selection was clamped or
    // snapped.
    QCOMPARE(edit.storedSelectionStart(), start);
    QCOMPARE(edit.storedSelectionLength(), length);
}

void TestScoreEdit::boundaryInsideCharacterStillMovesForward() {
    // "a①b": single-byte characters put two-byte steps out of step with the tokens.
    ScoreEdit edit;
    edit.setText(QByteArray("a") + gbk("①") + QByteArray("b"));
    edit.setSelectionLength(2);
    qsizetype stored = 0;
    int steps = 0;
    // Traced: stored 0 gives live 0, stored 2 snaps to live 1, stored 3 gives live 3, then stored
    // 5 passes the 4-byte length after three steps.
    while (stored < edit.textLength() && steps < 10) {
        edit.setSelectionStart(stored);
        const qsizetype live = edit.selectionStart();
        // A start inside a character rounds down to that character's start, never forward.
        QVERIFY(live <= stored);
        QVERIFY(!edit.selectedText().isEmpty());
        stored = live + 2;
        ++steps;
    }
    QVERIFY(stored >= edit.textLength());
    // Start 2 falls inside "①" (bytes 1..2): the selection widens to the whole character.
    edit.setSelectionStart(2);
    QCOMPARE(edit.selectionStart(), qsizetype(1));
    QCOMPARE(edit.selectedText(), gbk("①b"));
}

void TestScoreEdit::replaceSelectionIsOneUndoableEdit() {
    ScoreEdit edit;
    edit.setText(gbk("①②③"));
    edit.setSelectionLength(2);
    edit.setSelectionStart(2); // "②" selected
    QSignalSpy changed(&edit, &ScoreEdit::scoreChanged);
    edit.replaceSelection(gbk("⑤———\r\n"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(edit.text(), gbk("①⑤———\r\n③"));
    // 12 = 2 bytes for "①" + 2 for "⑤" + 6 for three dashes + 2 for CR LF.
    QCOMPARE(edit.selectionStart(), qsizetype(12)); // the caret ends after the inserted text
    QCOMPARE(edit.selectedText(), QByteArray());
    // One undo restores the text as it was before the whole replacement.
    edit.undo();
    QCOMPARE(edit.text(), gbk("①②③"));
}

void TestScoreEdit::lengthsStayRightThroughRandomEdits() {
    // Byte positions are kept per line through every kind of edit; compare with the encoded text.
    const QByteArray pieces[] = {
        gbk("①"),    gbk("—"),        QByteArray("\r\n"), QByteArray("1"), QByteArray("\x81", 1),
        gbk("⒒———"), QByteArray("\r")};
    // A fixed seed makes every run replay the same edit sequence.
    QRandomGenerator rng(20261211);
    ScoreEdit edit;
    for (int i = 0; i < 400; ++i) {
        const qsizetype len = edit.textLength();
        // Random byte offsets may land inside a two-byte character; the selection setters snap
        // them.
        const qsizetype a = rng.bounded(int(len + 1));
        const qsizetype b = rng.bounded(int(len + 1));
        // Clearing the length first makes the start write select nothing, so the following length
        // write selects from the new start only.
        edit.setSelectionLength(0);
        edit.setSelectionStart(std::min(a, b));
        edit.setSelectionLength(std::abs(a - b));
        // About one edit in four is a pure removal.
        if (rng.bounded(4) == 0) {
            edit.replaceSelection(QByteArray());
        } else {
            edit.replaceSelection(pieces[rng.bounded(int(std::size(pieces)))]);
        }
        const QByteArray bytes = edit.text();
        QCOMPARE(edit.textLength(), bytes.size());
        // Every character boundary maps to the byte count of the text before it.
        int probe = rng.bounded(edit.document()->characterCount());
        const QString plain = edit.toPlainText();
        if (probe > 0 && probe < plain.size() && plain.at(probe).isLowSurrogate()) {
            --probe; // never between the halves of one character
        }
        const QString before = plain.left(probe);
        // bytePosition() must equal the encoded size of the preceding text, and charPosition()
        // must invert it exactly at character boundaries.
        QCOMPARE(edit.bytePosition(probe), tonmiro::gbk::encode(before).size());
        QCOMPARE(edit.charPosition(edit.bytePosition(probe)), probe);
    }
}

void TestScoreEdit::characterFilter_data() {
    // Each row: keys pressed with the caret after the last of "①②③④", then the score.
    QTest::addColumn<QList<int>>("keys"); // key | modifiers
    QTest::addColumn<QByteArray>("score");
    const QByteArray four = gbk("①②③④");
    const auto keys = [](std::initializer_list<QKeyCombination> k) {
        QList<int> l;
        for (QKeyCombination c : k) {
            l << c.toCombined();
        }
        return l;
    };
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers alt = Qt::AltModifier;
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    const Qt::KeyboardModifiers keypad = Qt::KeypadModifier;
    // None of these characters reaches the score, so the four tokens stay as they were.
    QTest::newRow("letters, digits, space, punctuation")
        << keys({Qt::Key_A, Qt::Key_B, Qt::Key_1, Qt::Key_Space, Qt::Key_Semicolon, Qt::Key_Tab}) << four;
    QTest::newRow("Backspace deletes one") << keys({Qt::Key_Backspace}) << gbk("①②③");
    QTest::newRow("Shift+Backspace deletes one") << keys({shift | Qt::Key_Backspace}) << gbk("①②③");
    QTest::newRow("Ctrl+Backspace does nothing") << keys({ctrl | Qt::Key_Backspace}) << four;
    QTest::newRow("Alt+Backspace does nothing") << keys({alt | Qt::Key_Backspace}) << four;
    QTest::newRow("Enter breaks the line") << keys({Qt::Key_Return}) << gbk("①②③④\r\n");
    QTest::newRow("Shift+Enter breaks the line") << keys({shift | Qt::Key_Return}) << gbk("①②③④\r\n");
    // Return and keypad Enter must both insert the score's CR LF.
    QTest::newRow("keypad Enter breaks the line") << keys({keypad | Qt::Key_Enter}) << gbk("①②③④\r\n");
    QTest::newRow("Ctrl+Enter does nothing") << keys({ctrl | Qt::Key_Return}) << four;
    QTest::newRow("Alt+Enter does nothing") << keys({alt | Qt::Key_Return}) << four;
    QTest::newRow("Ctrl+keypad Enter does nothing") << keys({ctrl | keypad | Qt::Key_Enter}) << four;
    // None of these shortcuts may change the score.
    QTest::newRow("Ctrl+A, Ctrl+Z, Ctrl+X do nothing")
        << keys({ctrl | Qt::Key_A, ctrl | Qt::Key_Z, ctrl | Qt::Key_X}) << four;
    // The caret starts after "④"; two Lefts put it before "③", Delete removes "③", Home moves it
    // to the start, and Delete removes "①".
    QTest::newRow("arrows and Delete edit")
        << keys({Qt::Key_Left, Qt::Key_Left, Qt::Key_Delete, Qt::Key_Home, Qt::Key_Delete}) << gbk("②④");
}

void TestScoreEdit::characterFilter() {
    QFETCH(QList<int>, keys);
    QFETCH(QByteArray, score);
    ScoreEdit edit;
    // The box is shown so the key clicks reach a visible widget.
    edit.show();
    edit.setText(gbk("①②③④"));
    edit.moveCursor(QTextCursor::End);
    for (int combined : keys) {
        const QKeyCombination k = QKeyCombination::fromCombined(combined);
        QTest::keyClick(&edit, k.key(), k.keyboardModifiers());
    }
    QCOMPARE(edit.text(), score);
}

void TestScoreEdit::pressInSelectionStartsANewSelection() {
    // Dragging from inside a selection selects afresh instead of moving the selected notes.
    ScoreEdit edit;
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    edit.setText(gbk("⑤———"));
    edit.selectAll();
    // Maps a character index to a viewport point one pixel right of that caret's centre.
    const auto at = [&](int character) {
        QTextCursor c(edit.document());
        c.setPosition(character);
        return edit.cursorRect(c).center() + QPoint(1, 0);
    };
    // The press lands inside the select-all range, so a drag from it would normally move the
    // selected text.
    QTest::mousePress(edit.viewport(), Qt::LeftButton, {}, at(1));
    QTest::mouseMove(edit.viewport(), at(2));
    QTest::mouseMove(edit.viewport(), at(3));
    QTest::mouseRelease(edit.viewport(), Qt::LeftButton, {}, at(3));
    QCOMPARE(edit.text(), gbk("⑤———"));
    // Byte 2 is character 1, the first dash, since "⑤" takes two bytes.
    QCOMPARE(edit.selectionStart(), 2);
    QCOMPARE(edit.selectedText(), gbk("——"));
}

void TestScoreEdit::dropsAreRefused() {
    ScoreEdit edit;
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    edit.setText(gbk("①②"));
    QMimeData data;
    data.setText(QStringLiteral("⑤⑤"));
    const QPointF pos = edit.viewport()->rect().center();
    // The enter, move and drop events must each be left unaccepted, so the text cannot change
    // through any of them.
    QDragEnterEvent enter(pos.toPoint(), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(edit.viewport(), &enter);
    QVERIFY(!enter.isAccepted());
    QDragMoveEvent move(pos.toPoint(), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(edit.viewport(), &move);
    QVERIFY(!move.isAccepted());
    QDropEvent drop(pos, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(edit.viewport(), &drop);
    QVERIFY(!drop.isAccepted());
    QCOMPARE(edit.text(), gbk("①②"));
}

void TestScoreEdit::copyAndPasteStillWork() {
    ScoreEdit edit;
    edit.show();
    edit.setText(gbk("①②"));
    edit.setSelectionLength(2);
    edit.setSelectionStart(0);
    QTest::keyClick(&edit, Qt::Key_C, Qt::ControlModifier);
    // The clipboard holds decoded Unicode text, not GBK bytes.
    QCOMPARE(QApplication::clipboard()->text(), QString::fromUtf8("①"));
    edit.moveCursor(QTextCursor::End);
    // Paste encodes the clipboard text back to GBK and appends it at the caret.
    QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(edit.text(), gbk("①②①"));
}

void TestScoreEdit::selectionStaysHighlightedWithoutFocus() {
    ScoreEdit edit;
    const QPalette& pal = edit.palette();
    // Matching inactive and active highlight colours keep a selection visible while another widget
    // has focus.
    QCOMPARE(pal.color(QPalette::Inactive, QPalette::Highlight),
             pal.color(QPalette::Active, QPalette::Highlight));
    QCOMPARE(edit.objectName(), QString::fromUtf8("编辑框1"));
}

TONMIRO_TEST_CLASS(TestScoreEdit)

#include "test_score_edit.moc"
