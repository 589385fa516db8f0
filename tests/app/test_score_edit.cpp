#include "app/score_edit.h"
#include "notation/gbk_codec.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>

#include <vector>

using tonmiro::app::ScoreEdit;
using tonmiro::app::ScoreIndex;

namespace {

constexpr qsizetype kKiB = 1024;

// GBK bytes of UTF-8 text, CR LF kept as the score's line break.
QByteArray gbk(const char* utf8) {
    return tonmiro::gbk::encode(
        QString::fromUtf8(utf8).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

// bytes repeated up to exactly length bytes.
QByteArray repeated(const QByteArray& unit, qsizetype length) {
    QByteArray out;
    while (out.size() < length) {
        out += unit;
    }
    out.truncate(length);
    return out;
}

// A score of one long line: bars of the middle register with their dashes, as written.
QByteArray barsLine(qsizetype bytes) {
    return repeated(gbk("①②③④⑤⑥⑦—"), bytes);
}

// A row as the box shows it: its line (counted from 0) and the offset of its first character in
// that line's text, seams left out.
struct Row {
    int line = 0;
    int offset = 0;
    bool operator==(const Row&) const = default;
};

QDebug operator<<(QDebug d, const Row& r) {
    return d << "(" << r.line << "," << r.offset << ")";
}

// Every row the box lays out, block by block.
std::vector<Row> shownRows(const ScoreEdit& edit) {
    std::vector<Row> rows;
    int line = -1;
    int offset = 0;
    for (QTextBlock b = edit.document()->begin(); b.isValid(); b = b.next()) {
        if (ScoreIndex::seamBefore(b)) {
            offset += b.previous().length() - 1;
        } else {
            ++line;
            offset = 0;
        }
        edit.document()->documentLayout()->blockBoundingRect(b); // lays the block out
        const QTextLayout* layout = b.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            rows.push_back({line, offset + layout->lineAt(i).textStart()});
        }
    }
    return rows;
}

// The rows the score's lines have when each is laid out whole, at the box's width.
std::vector<Row> wholeLineRows(const ScoreEdit& edit) {
    const QTextDocument* doc = edit.document();
    const QString text = edit.scoreText(0, doc->characterCount() - 1);
    std::vector<Row> rows;
    int line = 0;
    for (const QStringView l : QStringView(text).split(QChar::ParagraphSeparator)) {
        QTextLayout layout(l.toString(), doc->defaultFont(), doc->documentLayout()->paintDevice());
        layout.setTextOption(doc->defaultTextOption());
        layout.beginLayout();
        for (QTextLine r = layout.createLine(); r.isValid(); r = layout.createLine()) {
            r.setLineWidth(edit.viewport()->width() - 2 * doc->documentMargin());
            rows.push_back({line, r.textStart()});
        }
        layout.endLayout();
        ++line;
    }
    return rows;
}

// No block beside a seam is empty (it would show as a row of its own).
bool noEmptyBlockAtASeam(const ScoreEdit& edit) {
    for (QTextBlock b = edit.document()->begin(); b.isValid(); b = b.next()) {
        const QTextBlock next = b.next();
        const bool seamAfter = next.isValid() && ScoreIndex::seamBefore(next);
        if (b.length() == 1 && (ScoreIndex::seamBefore(b) || seamAfter)) {
            return false;
        }
    }
    return true;
}

// The byte position where the document's block number n starts.
qsizetype blockStartByte(const ScoreEdit& edit, int n) {
    return edit.bytePosition(edit.document()->findBlockByNumber(n).position());
}

// A shown edit box the size of the program's, holding bytes.
struct ShownEdit {
    ScoreEdit edit;
    explicit ShownEdit(const QByteArray& bytes) {
        edit.resize(862, 457);
        edit.show();
        if (!QTest::qWaitForWindowExposed(&edit)) {
            qWarning("the edit box was not shown");
        }
        edit.setText(bytes);
    }
    void select(qsizetype start, qsizetype length) {
        edit.setSelectionLength(length);
        edit.setSelectionStart(start);
    }
};

// The box as it was before long lines were cut into blocks: a plain QPlainTextEdit holding the
// decoded score in one block per line, with the same selection model and the same edits (an
// edit block of insertText() for a replacement, Qt's own handling of the keys).
struct PlainBox {
    QPlainTextEdit edit;
    explicit PlainBox(const QByteArray& bytes) {
        edit.resize(862, 457);
        edit.setPlainText(tonmiro::gbk::decode(bytes));
    }
    QByteArray text() const { return tonmiro::gbk::encode(edit.document()->toRawText()); }
    // The character position of a byte position, rounded down to a character's start.
    int charPosition(qsizetype bytePos) const {
        const QString t = edit.document()->toRawText();
        qsizetype bytes = 0;
        int i = 0;
        while (i < t.size()) {
            const int units = t.at(i).isHighSurrogate() && i + 1 < t.size() ? 2 : 1;
            const qsizetype next = bytes + tonmiro::gbk::encodedLength(QStringView(t).mid(i, units));
            if (next > bytePos) {
                break;
            }
            bytes = next;
            i += units;
        }
        return i;
    }
    qsizetype bytePosition(int charPos) const {
        return tonmiro::gbk::encodedLength(QStringView(edit.document()->toRawText()).left(charPos));
    }
    qsizetype selectionStart() const { return bytePosition(edit.textCursor().selectionStart()); }
    qsizetype selectionEnd() const { return bytePosition(edit.textCursor().selectionEnd()); }
    void select(qsizetype from, qsizetype length) {
        const qsizetype total = text().size();
        from = std::min(from, total);
        const qsizetype to = std::min(from + length, total);
        const int fromChar = charPosition(from);
        int toChar = charPosition(to);
        if (bytePosition(toChar) < to) {
            toChar = charPosition(to + 1);
        }
        QTextCursor c = edit.textCursor();
        c.setPosition(fromChar);
        c.setPosition(std::max(toChar, fromChar), QTextCursor::KeepAnchor);
        edit.setTextCursor(c);
    }
    void replaceSelection(const QByteArray& bytes) {
        QTextCursor c = edit.textCursor();
        c.beginEditBlock();
        c.insertText(tonmiro::gbk::decode(bytes));
        c.endEditBlock();
        edit.setTextCursor(c);
    }
};

} // namespace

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
    void longLineLooksAsOneLine_data();
    void longLineLooksAsOneLine();
    void editsInALongLine_data();
    void editsInALongLine();
    void seamsFoundInIdleTime();
    void anEditStopsTheIdleCuts();
    void keysActOnCharactersNotSeams();
    void selectionAndCopyAcrossASeam();
    void removalsAcrossBreaksKeepTheLines_data();
    void removalsAcrossBreaksKeepTheLines();
    void randomEditsInLongLinesKeepTheBytes();
    void editsMatchAPlainBox_data();
    void editsMatchAPlainBox();
};

void TestScoreEdit::roundTripsBytes_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("tokens and bar lines") << gbk("①②③\r\n④———\r\n120\r\n⑤");
    QTest::newRow("lone CR and LF") << QByteArray("\xA2\xD9\r\xA2\xDA\n\n\r\r\n", 11);
    QTest::newRow("invalid GBK") << QByteArray("\x81\x20\xFF\xA2", 4);
    QTest::newRow("trailing CR LF") << gbk("①\r\n");
    QTest::newRow("control bytes and tab") << QByteArray("\x01\x02\t\x1f\x7f\x80", 6);
}

void TestScoreEdit::roundTripsBytes() {
    QFETCH(QByteArray, bytes);
    ScoreEdit edit;
    QSignalSpy changed(&edit, &ScoreEdit::scoreChanged);
    edit.setText(bytes);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(edit.text(), bytes);
    QCOMPARE(edit.textLength(), bytes.size());
}

void TestScoreEdit::storedSelectionModel_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qsizetype>("start");
    QTest::addColumn<qsizetype>("length");
    QTest::addColumn<QByteArray>("selected");
    QTest::addColumn<qsizetype>("liveStart");
    const QByteArray score = gbk("①②\r\n③");
    QTest::newRow("first token") << score << qsizetype(0) << qsizetype(2) << gbk("①") << qsizetype(0);
    QTest::newRow("second token") << score << qsizetype(2) << qsizetype(2) << gbk("②") << qsizetype(2);
    QTest::newRow("bar line") << score << qsizetype(4) << qsizetype(2) << QByteArray("\r\n") << qsizetype(4);
    QTest::newRow("after bar line") << score << qsizetype(6) << qsizetype(2) << gbk("③") << qsizetype(6);
    QTest::newRow("marker length") << gbk("120\r\n①") << qsizetype(0) << qsizetype(3) << QByteArray("120")
                                   << qsizetype(0);
    QTest::newRow("runs past the end") << score << qsizetype(6) << qsizetype(5) << gbk("③") << qsizetype(6);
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
    while (stored < edit.textLength() && steps < 10) {
        edit.setSelectionStart(stored);
        const qsizetype live = edit.selectionStart();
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
    QCOMPARE(edit.selectionStart(), qsizetype(12)); // the caret ends after the inserted text
    QCOMPARE(edit.selectedText(), QByteArray());
    edit.undo();
    QCOMPARE(edit.text(), gbk("①②③"));
}

void TestScoreEdit::lengthsStayRightThroughRandomEdits() {
    // Byte positions are kept per line through every kind of edit; compare with the encoded text.
    const QByteArray pieces[] = {
        gbk("①"),    gbk("—"),        QByteArray("\r\n"), QByteArray("1"), QByteArray("\x81", 1),
        gbk("⒒———"), QByteArray("\r")};
    QRandomGenerator rng(20261211);
    ScoreEdit edit;
    for (int i = 0; i < 400; ++i) {
        const qsizetype len = edit.textLength();
        const qsizetype a = rng.bounded(int(len + 1));
        const qsizetype b = rng.bounded(int(len + 1));
        edit.setSelectionLength(0);
        edit.setSelectionStart(std::min(a, b));
        edit.setSelectionLength(std::abs(a - b));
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
    QTest::newRow("letters, digits, space, punctuation")
        << keys({Qt::Key_A, Qt::Key_B, Qt::Key_1, Qt::Key_Space, Qt::Key_Semicolon, Qt::Key_Tab}) << four;
    QTest::newRow("Backspace deletes one") << keys({Qt::Key_Backspace}) << gbk("①②③");
    QTest::newRow("Shift+Backspace deletes one") << keys({shift | Qt::Key_Backspace}) << gbk("①②③");
    QTest::newRow("Ctrl+Backspace does nothing") << keys({ctrl | Qt::Key_Backspace}) << four;
    QTest::newRow("Alt+Backspace does nothing") << keys({alt | Qt::Key_Backspace}) << four;
    QTest::newRow("Enter breaks the line") << keys({Qt::Key_Return}) << gbk("①②③④\r\n");
    QTest::newRow("Shift+Enter breaks the line") << keys({shift | Qt::Key_Return}) << gbk("①②③④\r\n");
    QTest::newRow("keypad Enter breaks the line") << keys({keypad | Qt::Key_Enter}) << gbk("①②③④\r\n");
    QTest::newRow("Ctrl+Enter does nothing") << keys({ctrl | Qt::Key_Return}) << four;
    QTest::newRow("Alt+Enter does nothing") << keys({alt | Qt::Key_Return}) << four;
    QTest::newRow("Ctrl+keypad Enter does nothing") << keys({ctrl | keypad | Qt::Key_Enter}) << four;
    QTest::newRow("Ctrl+A, Ctrl+Z, Ctrl+X do nothing")
        << keys({ctrl | Qt::Key_A, ctrl | Qt::Key_Z, ctrl | Qt::Key_X}) << four;
    QTest::newRow("arrows and Delete edit")
        << keys({Qt::Key_Left, Qt::Key_Left, Qt::Key_Delete, Qt::Key_Home, Qt::Key_Delete}) << gbk("②④");
}

void TestScoreEdit::characterFilter() {
    QFETCH(QList<int>, keys);
    QFETCH(QByteArray, score);
    ScoreEdit edit;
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
    const auto at = [&](int character) {
        QTextCursor c(edit.document());
        c.setPosition(character);
        return edit.cursorRect(c).center() + QPoint(1, 0);
    };
    QTest::mousePress(edit.viewport(), Qt::LeftButton, {}, at(1));
    QTest::mouseMove(edit.viewport(), at(2));
    QTest::mouseMove(edit.viewport(), at(3));
    QTest::mouseRelease(edit.viewport(), Qt::LeftButton, {}, at(3));
    QCOMPARE(edit.text(), gbk("⑤———"));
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
    QCOMPARE(QApplication::clipboard()->text(), QString::fromUtf8("①"));
    edit.moveCursor(QTextCursor::End);
    QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(edit.text(), gbk("①②①"));
}

void TestScoreEdit::selectionStaysHighlightedWithoutFocus() {
    ScoreEdit edit;
    const QPalette& pal = edit.palette();
    QCOMPARE(pal.color(QPalette::Inactive, QPalette::Highlight),
             pal.color(QPalette::Active, QPalette::Highlight));
    QCOMPARE(edit.objectName(), QString::fromUtf8("编辑框1"));
}

void TestScoreEdit::longLineLooksAsOneLine_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("bars") << barsLine(64 * kKiB);
    QTest::newRow("no break opportunity") << repeated(gbk("①"), 48 * kKiB);
    QTest::newRow("escapes, digits, lines")
        << repeated(gbk("①②\n") + QByteArray("120") + gbk("③——"), 40 * kKiB) + gbk("\r\n④\r\n") +
               barsLine(30000);
}

void TestScoreEdit::longLineLooksAsOneLine() {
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

void TestScoreEdit::editsInALongLine_data() {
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

void TestScoreEdit::editsInALongLine() {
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

void TestScoreEdit::seamsFoundInIdleTime() {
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

void TestScoreEdit::anEditStopsTheIdleCuts() {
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

void TestScoreEdit::keysActOnCharactersNotSeams() {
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

void TestScoreEdit::selectionAndCopyAcrossASeam() {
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

void TestScoreEdit::removalsAcrossBreaksKeepTheLines_data() {
    // A selection from one place to another, removed by a key or the context menu. Places: the
    // start of a block (0 is the first line "①②", 1 the long line's first block, 3 one of its
    // later blocks, -1 the last line "③④"), plus a byte offset into it.
    QTest::addColumn<int>("fromBlock");
    QTest::addColumn<int>("fromOffset");
    QTest::addColumn<int>("toBlock");
    QTest::addColumn<int>("toOffset");
    QTest::addColumn<QString>("how");
    for (const QString how : {"Backspace", "Delete", "menu"}) {
        // The row's name is copied by newRow() while the temporary holding it still lives.
        const auto row = [&how](const char* what) -> QTestData& {
            return QTest::newRow(QStringLiteral("%1, %2").arg(QLatin1String(what), how).toUtf8().constData());
        };
        row("line start into a later block") << 1 << 0 << 3 << 40 << how;
        row("block start into the next line") << 3 << 0 << -1 << 2 << how;
        row("inside a block into the next line") << 3 << 4 << -1 << 2 << how;
        row("first line into a later block") << 0 << 2 << 3 << 40 << how;
        row("a whole block") << 3 << 0 << 4 << 0 << how;
    }
}

void TestScoreEdit::removalsAcrossBreaksKeepTheLines() {
    // Qt keeps the later block's format when a removal starts at a block's start; here the block
    // keeps its own, so every line break stays a line break and no seam becomes one.
    QFETCH(int, fromBlock);
    QFETCH(int, fromOffset);
    QFETCH(int, toBlock);
    QFETCH(int, toOffset);
    QFETCH(QString, how);
    const QByteArray original = gbk("①②\r\n") + barsLine(20 * kKiB) + gbk("\r\n③④");
    ShownEdit shown(original);
    ScoreEdit& edit = shown.edit;
    QVERIFY(edit.document()->blockCount() > 5);
    QVERIFY(ScoreIndex::seamBefore(edit.document()->findBlockByNumber(3)));
    if (toBlock < 0) {
        toBlock = edit.document()->blockCount() - 1;
    }
    edit.setFocus();
    const qsizetype from = blockStartByte(edit, fromBlock) + fromOffset;
    const qsizetype to = blockStartByte(edit, toBlock) + toOffset;
    shown.select(from, to - from);
    QSignalSpy changed(&edit, &ScoreEdit::scoreChanged);
    if (how == QLatin1String("menu")) {
        QTimer::singleShot(0, [] {
            for (QAction* a : QApplication::activePopupWidget()->actions()) {
                if (a->objectName() == QLatin1String("edit-delete")) {
                    a->trigger();
                }
            }
            QApplication::activePopupWidget()->close();
        });
        QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(10, 10), edit.mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(edit.viewport(), &menu);
        QTRY_COMPARE(changed.count(), 1);
    } else {
        QTest::keyClick(&edit, how == QLatin1String("Backspace") ? Qt::Key_Backspace : Qt::Key_Delete);
    }
    QByteArray expected = original;
    expected.remove(from, to - from);
    QCOMPARE(edit.text(), expected);
    QCOMPARE(changed.count(), 1);
    QVERIFY(noEmptyBlockAtASeam(edit));
    edit.undo();
    QCOMPARE(edit.text(), original);
}

void TestScoreEdit::randomEditsInLongLinesKeepTheBytes() {
    // Notes, runs, line breaks and removals anywhere in two long lines, and the keys that remove:
    // the bytes stay those of the same edits made on a byte string, and undoing every step
    // gives the opened score back.
    const QByteArray pieces[] = {gbk("①"),
                                 gbk("—"),
                                 QByteArray("\r\n"),
                                 QByteArray("1"),
                                 QByteArray("\x81", 1),
                                 gbk("⒒———"),
                                 repeated(gbk("⑤"), 6000),
                                 QByteArray()};
    const QByteArray original = barsLine(40 * kKiB) + gbk("\r\n") + repeated(gbk("①"), 20 * kKiB);
    ShownEdit shown(original);
    ScoreEdit& edit = shown.edit;
    edit.setFocus();
    QByteArray model = original;
    QRandomGenerator rng(1512);
    for (int i = 0; i < 120; ++i) {
        const qsizetype len = edit.textLength();
        if (rng.bounded(4) == 0) {
            // A caret near a seam, then Backspace or Delete.
            const int block = int(rng.bounded(edit.document()->blockCount()));
            QTextCursor c = edit.textCursor();
            const QTextBlock b = edit.document()->findBlockByNumber(block);
            c.setPosition(rng.bounded(2) ? b.position() : b.position() + b.length() - 1);
            edit.setTextCursor(c);
            const qsizetype before = edit.selectionStart();
            const bool back = rng.bounded(2) == 0;
            QTest::keyClick(&edit, back ? Qt::Key_Backspace : Qt::Key_Delete);
            const qsizetype after = edit.selectionStart();
            const qsizetype removed = model.size() - edit.textLength();
            QVERIFY(removed >= 0 && removed <= 2);
            model.remove(back ? after : before, removed);
        } else {
            const qsizetype a = rng.bounded(int(len + 1));
            const qsizetype b = rng.bounded(int(len + 1));
            shown.select(std::min(a, b), std::abs(a - b));
            const qsizetype start = edit.selectionStart();
            const qsizetype taken = edit.selectedText().size();
            const QByteArray& piece = pieces[rng.bounded(int(std::size(pieces)))];
            edit.replaceSelection(piece);
            model.replace(start, taken, piece);
        }
        QCOMPARE(edit.text(), model);
        QCOMPARE(edit.textLength(), model.size());
        QVERIFY(noEmptyBlockAtASeam(edit));
    }
    for (QTextBlock b = edit.document()->begin(); b.isValid(); b = b.next()) {
        QVERIFY(b.length() - 1 <= 2 * 4096);
    }
    const QByteArray last = edit.text();
    while (edit.document()->isUndoAvailable()) {
        edit.undo();
    }
    QCOMPARE(edit.text(), original);
    while (edit.document()->isRedoAvailable()) {
        edit.redo();
    }
    QCOMPARE(edit.text(), last);
}

void TestScoreEdit::editsMatchAPlainBox_data() {
    QTest::addColumn<quint32>("seed");
    for (const quint32 seed : {2026U, 7U, 1512U}) {
        QTest::newRow(QByteArray::number(seed).constData()) << seed;
    }
}

void TestScoreEdit::editsMatchAPlainBox() {
    // The same random edits, keys, undos and redos on the box holding long lines as blocks and on
    // a plain box holding each line in one block: after every step both hold the same bytes, the
    // same selection and the same undo and redo steps, and undo and redo of the last step put
    // back the same text and caret. Carets are put at seams often.
    //
    // Qt merges consecutive removals by key into one undo step when the characters removed meet
    // in its text buffer; a seam, or a place where one was, parts them, so a run of removals
    // across one is two steps here. Keys therefore follow a replacement (which no removal merges
    // with), and Backspace and Delete are pressed once.
    const QByteArray pieces[] = {gbk("①"),           gbk("—"),
                                 QByteArray("\r\n"), QByteArray("\x81", 1),
                                 gbk("⒒———"),        repeated(gbk("⑤"), 5000),
                                 QByteArray()};
    const struct {
        Qt::Key key = Qt::Key_unknown;
        Qt::KeyboardModifiers modifiers;
    } keys[] = {{Qt::Key_Backspace, Qt::NoModifier},    {Qt::Key_Delete, Qt::NoModifier},
                {Qt::Key_Backspace, Qt::ShiftModifier}, {Qt::Key_Left, Qt::NoModifier},
                {Qt::Key_Right, Qt::NoModifier},        {Qt::Key_Left, Qt::ShiftModifier},
                {Qt::Key_Right, Qt::ShiftModifier},     {Qt::Key_Return, Qt::NoModifier}};
    const QByteArray original =
        gbk("①②\r\n") + barsLine(24 * kKiB) + gbk("\r\n③\r\n") + repeated(gbk("①"), 12 * kKiB);
    ShownEdit shown(original);
    ScoreEdit& edit = shown.edit;
    QVERIFY(edit.document()->blockCount() > 10);
    edit.setFocus();
    PlainBox plain(original);
    QFETCH(quint32, seed);
    QRandomGenerator rng(seed);
    bool afterReplacement = false;
    const auto sameState = [&](int step) {
        const QByteArray at = QByteArray("step ") + QByteArray::number(step);
        QVERIFY2(edit.text() == plain.text(), at.constData());
        QVERIFY2(edit.textLength() == plain.text().size(), at.constData());
        QVERIFY2(edit.selectionStart() == plain.selectionStart(), at.constData());
        QVERIFY2(edit.selectionEnd() == plain.selectionEnd(), at.constData());
        QVERIFY2(edit.selectedText() ==
                     plain.text().mid(plain.selectionStart(), plain.selectionEnd() - plain.selectionStart()),
                 at.constData());
        QVERIFY2(edit.document()->isUndoAvailable() == plain.edit.document()->isUndoAvailable(),
                 at.constData());
        QVERIFY2(edit.document()->isRedoAvailable() == plain.edit.document()->isRedoAvailable(),
                 at.constData());
        QVERIFY2(noEmptyBlockAtASeam(edit), at.constData());
    };
    for (int step = 0; step < 400; ++step) {
        const int what = int(rng.bounded(10));
        const bool replace = what < 3 || (what < 8 && !afterReplacement);
        if (replace) {
            // A selection anywhere, replaced.
            const qsizetype len = edit.textLength();
            const qsizetype a = rng.bounded(int(len + 1));
            const qsizetype b = rng.bounded(int(len + 1));
            shown.select(std::min(a, b), std::abs(a - b));
            plain.select(std::min(a, b), std::abs(a - b));
            const QByteArray& piece = pieces[rng.bounded(int(std::size(pieces)))];
            edit.replaceSelection(piece);
            plain.replaceSelection(piece);
        } else if (what < 8) {
            // A caret at a seam (or anywhere), then a run of keys.
            const QTextBlock b =
                edit.document()->findBlockByNumber(int(rng.bounded(edit.document()->blockCount())));
            qsizetype at = rng.bounded(int(edit.textLength() + 1));
            if (rng.bounded(3) > 0) {
                at = edit.bytePosition(rng.bounded(2) ? b.position() : b.position() + b.length() - 1);
            }
            shown.select(at, 0);
            plain.select(at, 0);
            const auto& key = keys[rng.bounded(int(std::size(keys)))];
            const bool removes = key.key == Qt::Key_Backspace || key.key == Qt::Key_Delete;
            const int runs = removes ? 1 : 1 + int(rng.bounded(4));
            for (int i = 0; i < runs; ++i) {
                QTest::keyClick(&edit, key.key, key.modifiers);
                if (key.key == Qt::Key_Return) {
                    plain.replaceSelection("\r\n"); // Qt's own Enter leaves an empty undo step too
                } else {
                    QTest::keyClick(&plain.edit, key.key, key.modifiers);
                }
            }
        } else if (what == 8) {
            const int times = 1 + int(rng.bounded(3));
            for (int i = 0; i < times; ++i) {
                edit.undo();
                plain.edit.undo();
            }
        } else {
            edit.redo();
            plain.edit.redo();
        }
        afterReplacement = replace;
        sameState(step);
        if (QTest::currentTestFailed()) {
            return;
        }
        // Undo and redo put back the same text and the same caret.
        if (plain.edit.document()->isUndoAvailable()) {
            edit.undo();
            plain.edit.undo();
            sameState(step);
            edit.redo();
            plain.edit.redo();
            sameState(step);
        }
        if (QTest::currentTestFailed()) {
            return;
        }
    }
    while (plain.edit.document()->isUndoAvailable()) {
        edit.undo();
        plain.edit.undo();
    }
    QCOMPARE(edit.text(), original);
    QVERIFY(!edit.document()->isUndoAvailable());
}

int runScoreEditTests(int argc, char** argv) {
    TestScoreEdit test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_score_edit.moc"
