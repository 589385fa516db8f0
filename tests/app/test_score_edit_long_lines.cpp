#include "app/score_edit.h"
#include "notation/gbk_codec.h"
#include "tests/app/score_edit_fixtures.h"
#include "tests/support/test_registry.h"

#include <QApplication>
#include <QClipboard>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>

#include <vector>

using tonmiro::app::ScoreEdit;
using tonmiro::app::ScoreIndex;
using namespace tonmiro::app::tests;

class TestScoreEditLongLines : public QObject {
    Q_OBJECT
private slots:
    void longLineLooksAsOneLine_data();
    void longLineLooksAsOneLine();
    void editsInALongLine_data();
    void editsInALongLine();
    void seamsFoundInIdleTime();
    void anEditStopsTheIdleCuts();
    void keysActOnCharactersNotSeams();
    void selectionAndCopyAcrossASeam();
};

void TestScoreEditLongLines::longLineLooksAsOneLine_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("bars") << barsLine(64 * kKiB);
    QTest::newRow("no break opportunity") << repeated(gbk("①"), 48 * kKiB);
    QTest::newRow("escapes, digits, lines")
        << repeated(gbk("①②\n") + QByteArray("120") + gbk("③——"), 40 * kKiB) + gbk("\r\n④\r\n") +
               barsLine(30000);
}

void TestScoreEditLongLines::longLineLooksAsOneLine() {
    // Held as several blocks, a long line still shows the rows it has when laid out whole.
    QFETCH(QByteArray, bytes);
    ShownEdit shown(bytes);
    const ScoreEdit& edit = shown.edit;
    QVERIFY(edit.document()->blockCount() > 8);
    QCOMPARE(edit.text(), bytes);
    QCOMPARE(edit.textLength(), bytes.size());
    // The rows of the blocks not laid out yet are known, so the scroll bar spans them all.
    std::vector<int> counted;
    for (QTextBlock b = edit.document()->begin(); b.isValid(); b = b.next()) {
        counted.push_back(b.layout()->lineCount() > 0 ? -1 : b.lineCount());
    }
    QCOMPARE(shownRows(edit), wholeLineRows(edit));
    int number = 0;
    for (QTextBlock b = edit.document()->begin(); b.isValid(); b = b.next(), ++number) {
        if (counted[size_t(number)] >= 0 && b.length() - 1 > 0 &&
            (ScoreIndex::seamBefore(b) || (b.next().isValid() && ScoreIndex::seamBefore(b.next())))) {
            QCOMPARE(counted[size_t(number)], b.layout()->lineCount());
        }
    }
    for (QTextBlock b = edit.document()->begin(); b.isValid(); b = b.next()) {
        QVERIFY(b.length() - 1 <= 4096);
    }
}

void TestScoreEditLongLines::editsInALongLine_data() {
    // The long line (its rows all full where nothing offers a break, so that every note moves the
    // rows after it); where: the byte position of the selection, counted from the start of
    // block 3 (a block that continues the line), or from its end; how many bytes it takes; what
    // replaces it.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<qsizetype>("fromBlockStart");
    QTest::addColumn<qsizetype>("fromBlockEnd");
    QTest::addColumn<qsizetype>("length");
    QTest::addColumn<QByteArray>("inserted");
    const qsizetype no = -1;
    const QByteArray flush = repeated(gbk("①"), 96 * kKiB);
    QTest::newRow("bars, a note near the end of a block")
        << barsLine(96 * kKiB) << no << qsizetype(20) << qsizetype(0) << gbk("⑤⑤⑤⑤⑤");
    QTest::newRow("a note inside a block") << flush << qsizetype(600) << no << qsizetype(0) << gbk("⑤");
    QTest::newRow("a note at a seam") << flush << qsizetype(0) << no << qsizetype(0) << gbk("⑤");
    QTest::newRow("a note near the end of a block")
        << flush << no << qsizetype(20) << qsizetype(0) << gbk("⑤");
    QTest::newRow("a note near the start of a block")
        << flush << qsizetype(4) << no << qsizetype(0) << gbk("⑤");
    QTest::newRow("a row removed near the end of a block")
        << flush << no << qsizetype(200) << qsizetype(120) << QByteArray();
    QTest::newRow("replacing across a seam") << flush << no << qsizetype(6) << qsizetype(12) << gbk("⑥⑥");
    QTest::newRow("removing across a seam") << flush << no << qsizetype(6) << qsizetype(12) << QByteArray();
    QTest::newRow("removing a whole block") << flush << qsizetype(0) << no << qsizetype(-1) << QByteArray();
    QTest::newRow("removing from a line's start")
        << flush << qsizetype(-3) << no << qsizetype(-1) << QByteArray(); // blocks 0..2 of the line
    QTest::newRow("a line break inside a block")
        << flush << qsizetype(300) << no << qsizetype(0) << QByteArray("\r\n");
    QTest::newRow("a line break before a seam")
        << flush << no << qsizetype(0) << qsizetype(0) << QByteArray("\r\n");
    QTest::newRow("lines pasted") << flush << qsizetype(40) << no << qsizetype(0)
                                  << gbk("⑴⑵\r\n\r\n120\r\n⑶");
    QTest::newRow("a long run inserted")
        << flush << qsizetype(40) << no << qsizetype(0) << repeated(gbk("⑦"), 20000);
}

void TestScoreEditLongLines::editsInALongLine() {
    QFETCH(QByteArray, line);
    QFETCH(qsizetype, fromBlockStart);
    QFETCH(qsizetype, fromBlockEnd);
    QFETCH(qsizetype, length);
    QFETCH(QByteArray, inserted);
    const QByteArray original = gbk("①②\r\n") + line + gbk("\r\n③");
    ShownEdit shown(original);
    ScoreEdit& edit = shown.edit;
    QVERIFY(ScoreIndex::seamBefore(edit.document()->findBlockByNumber(3)));
    qsizetype start = 0;
    if (fromBlockStart == -3) {
        start = blockStartByte(edit, 1); // the long line's start
        length = blockStartByte(edit, 4) - start;
    } else if (fromBlockStart >= 0) {
        start = blockStartByte(edit, 3) + fromBlockStart;
    } else {
        start = blockStartByte(edit, 4) - fromBlockEnd;
    }
    if (length < 0) {
        length = blockStartByte(edit, 4) - start;
    }
    const std::vector<Row> openedRows = shownRows(edit);
    shown.select(start, length);
    QSignalSpy changed(&edit, &ScoreEdit::scoreChanged);
    edit.replaceSelection(inserted);
    QByteArray expected = original;
    expected.replace(start, length, inserted);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(edit.text(), expected);
    QCOMPARE(edit.textLength(), expected.size());
    QCOMPARE(edit.selectionStart(), start + inserted.size());
    QVERIFY(noEmptyBlockAtASeam(edit));

    // Around the edit, and as far down as the box shows, the rows are those of the whole lines.
    const int caretBlock = edit.textCursor().blockNumber();
    const std::vector<Row> rows = shownRows(edit);
    const std::vector<Row> whole = wholeLineRows(edit);
    int caretRow = 0;
    for (QTextBlock b = edit.document()->begin(); b.blockNumber() < caretBlock; b = b.next()) {
        caretRow += b.layout()->lineCount();
    }
    caretRow += edit.textCursor()
                    .block()
                    .layout()
                    ->lineForTextPosition(edit.textCursor().positionInBlock())
                    .lineNumber();
    const int visibleRows = edit.viewport()->height() / edit.fontMetrics().lineSpacing() + 1;
    const size_t checked = std::min(whole.size(), size_t(caretRow + visibleRows + 1));
    QVERIFY(rows.size() >= checked);
    QCOMPARE(std::vector<Row>(rows.begin(), rows.begin() + checked),
             std::vector<Row>(whole.begin(), whole.begin() + checked));

    // One undo takes it all back, seams included; redo makes it again.
    edit.undo();
    QCOMPARE(edit.text(), original);
    QCOMPARE(shownRows(edit), openedRows);
    edit.redo();
    QCOMPARE(edit.text(), expected);
    QCOMPARE(changed.count(), 3);
}

void TestScoreEditLongLines::seamsFoundInIdleTime() {
    // With no time at Open to find the rows, the long line is cut every 2048 characters, and
    // those seams move where its rows end while nothing is edited, with no change notice and
    // nothing to undo.
    const QByteArray bytes = gbk("①②\r\n") + repeated(gbk("①"), 96 * kKiB) + gbk("\r\n③");
    ScoreEdit edit;
    edit.setSeamBudget(0);
    edit.resize(862, 457);
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    QSignalSpy changed(&edit, &ScoreEdit::scoreChanged);
    edit.setText(bytes);
    QCOMPARE(edit.document()->findBlockByNumber(2).position() -
                 edit.document()->findBlockByNumber(1).position(),
             2048 + 1);
    const std::vector<Row> whole = wholeLineRows(edit);
    QVERIFY(shownRows(edit) != whole);
    QTRY_VERIFY_WITH_TIMEOUT(shownRows(edit) == whole, 20000);
    QCOMPARE(edit.text(), bytes);
    QCOMPARE(changed.count(), 1);
    QVERIFY(!edit.document()->isUndoAvailable());
    QVERIFY(noEmptyBlockAtASeam(edit));
}

void TestScoreEditLongLines::anEditStopsTheIdleCuts() {
    // An edit made before the idle work is done stops it: moving seams then would need an undo
    // step of its own. The edit itself is one undo step, as always.
    const QByteArray bytes = repeated(gbk("①"), 96 * kKiB);
    ShownEdit shown{QByteArray()};
    ScoreEdit& edit = shown.edit;
    edit.setSeamBudget(0);
    edit.setText(bytes);
    shown.select(10, 0);
    edit.replaceSelection(gbk("⑤"));
    QByteArray expected = bytes;
    expected.insert(10, gbk("⑤"));
    const int blocks = edit.document()->blockCount();
    const int lastSeam = edit.document()->lastBlock().position();
    QTest::qWait(300);
    QCOMPARE(edit.document()->blockCount(), blocks);
    QCOMPARE(edit.document()->lastBlock().position(), lastSeam);
    QCOMPARE(edit.text(), expected);
    edit.undo();
    QCOMPARE(edit.text(), bytes);
    QVERIFY(!edit.document()->isUndoAvailable());
}

void TestScoreEditLongLines::keysActOnCharactersNotSeams() {
    const QByteArray original = barsLine(32 * kKiB);
    ShownEdit shown(original);
    ScoreEdit& edit = shown.edit;
    edit.setFocus();
    const qsizetype seam = blockStartByte(edit, 2);
    const QTextBlock second = edit.document()->findBlockByNumber(1);
    const auto putCaret = [&](int position) {
        QTextCursor c = edit.textCursor();
        c.setPosition(position);
        edit.setTextCursor(c);
    };
    const int seamEnd = second.position() + second.length() - 1; // the end of block 1
    const int seamStart = seamEnd + 1;                           // the start of block 2

    // Left and Right move one character across the seam, from either side of it.
    putCaret(seamStart);
    QTest::keyClick(&edit, Qt::Key_Left);
    QCOMPARE(edit.selectionStart(), seam - 2);
    putCaret(seamEnd);
    QTest::keyClick(&edit, Qt::Key_Right);
    QCOMPARE(edit.selectionStart(), seam + 2);
    putCaret(seamEnd - 1);
    QTest::keyClick(&edit, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&edit, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(edit.selectedText(), original.mid(seam - 2, 4));

    // Backspace and Delete take the character beside the caret, not the seam, with Shift too.
    putCaret(seamStart);
    QTest::keyClick(&edit, Qt::Key_Backspace, Qt::ShiftModifier);
    QByteArray expected = original;
    expected.remove(seam - 2, 2);
    QCOMPARE(edit.text(), expected);
    QCOMPARE(edit.selectionStart(), seam - 2);
    const QTextBlock now = edit.document()->findBlockByNumber(1);
    putCaret(now.position() + now.length() - 1);
    QTest::keyClick(&edit, Qt::Key_Delete);
    expected.remove(seam - 2, 2);
    QCOMPARE(edit.text(), expected);
    QVERIFY(noEmptyBlockAtASeam(edit));
}

void TestScoreEditLongLines::selectionAndCopyAcrossASeam() {
    const QByteArray original = barsLine(32 * kKiB);
    ShownEdit shown(original);
    ScoreEdit& edit = shown.edit;
    const qsizetype seam = blockStartByte(edit, 1);
    shown.select(seam - 4, 8);
    QCOMPARE(edit.selectedText(), original.mid(seam - 4, 8));
    QCOMPARE(edit.selectionStart(), seam - 4);
    QTest::keyClick(&edit, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), tonmiro::gbk::decode(original.mid(seam - 4, 8)));

    // A selection that ends at a seam stays in the block before it; one that starts there
    // starts in the block after it, where its first character is shown.
    shown.select(seam - 4, 4);
    QCOMPARE(edit.textCursor().block().blockNumber(), 0);
    shown.select(seam, 4);
    QCOMPARE(edit.document()->findBlock(edit.textCursor().selectionStart()).blockNumber(), 1);
    QCOMPARE(edit.selectedText(), original.mid(seam, 4));
}

TONMIRO_TEST_CLASS(TestScoreEditLongLines)

#include "test_score_edit_long_lines.moc"
