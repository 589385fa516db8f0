#include "app/score_edit.h"
#include "notation/gbk_codec.h"
#include "tests/app/score_edit_fixtures.h"
#include "tests/support/test_registry.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>

using tonmiro::app::ScoreEdit;
using tonmiro::app::ScoreIndex;
using namespace tonmiro::app::tests;

namespace {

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

class TestScoreEditLongEdits : public QObject {
    Q_OBJECT
private slots:
    void removalsAcrossBreaksKeepTheLines_data();
    void removalsAcrossBreaksKeepTheLines();
    void randomEditsInLongLinesKeepTheBytes();
    void editsMatchAPlainBox_data();
    void editsMatchAPlainBox();
};

void TestScoreEditLongEdits::removalsAcrossBreaksKeepTheLines_data() {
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

void TestScoreEditLongEdits::removalsAcrossBreaksKeepTheLines() {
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

void TestScoreEditLongEdits::randomEditsInLongLinesKeepTheBytes() {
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

void TestScoreEditLongEdits::editsMatchAPlainBox_data() {
    QTest::addColumn<quint32>("seed");
    for (const quint32 seed : {2026U, 7U, 1512U}) {
        QTest::newRow(QByteArray::number(seed).constData()) << seed;
    }
}

void TestScoreEditLongEdits::editsMatchAPlainBox() {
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

TONMIRO_TEST_CLASS(TestScoreEditLongEdits)

#include "test_score_edit_long_edits.moc"
