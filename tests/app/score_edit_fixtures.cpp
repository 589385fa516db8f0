/*
 * Helpers for the score edit box tests build GBK score bytes from UTF-8 literals and lay out a
 * shown box the size of the program's. They read back the rows the box has laid out and the rows
 * its lines would have if each were laid out whole, so a test can compare the two. Both row lists
 * number rows by score line and by character offset within that line, so the seams that split one
 * long line into blocks do not change the result.
 */
#include "tests/app/score_edit_fixtures.h"

#include "notation/gbk_codec.h"

#include <QAbstractTextDocumentLayout>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

namespace tonmiro::app::tests {

QByteArray gbk(const char* utf8) {
    // Any CR LF in the literal is folded to LF first, so the text handed to the encoder has one
    // break character per line.
    return tonmiro::gbk::encode(
        QString::fromUtf8(utf8).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

QByteArray repeated(const QByteArray& unit, qsizetype length) {
    QByteArray out;
    while (out.size() < length) {
        out += unit;
    }
    // The last copy of unit is cut partway when length is not a multiple of its size: a 16-byte
    // unit with length 20 gives two copies (32 bytes) cut to 20.
    out.truncate(length);
    return out;
}

QByteArray barsLine(qsizetype bytes) {
    return repeated(gbk("①②③④⑤⑥⑦—"), bytes);
}

QDebug operator<<(QDebug d, const Row& r) {
    return d << "(" << r.line << "," << r.offset << ")";
}

std::vector<Row> shownRows(const ScoreEdit& edit) {
    std::vector<Row> rows;
    int line = -1;
    int offset = 0;
    for (QTextBlock b = edit.document()->begin(); b.isValid(); b = b.next()) {
        // A seam block continues the previous line, so its offset grows by the previous block's
        // text length (length() counts the block separator, hence the -1). Any other block starts
        // a new line at offset 0.
        if (ScoreIndex::seamBefore(b)) {
            offset += b.previous().length() - 1;
        } else {
            ++line;
            offset = 0;
        }
        // Called for its side effect of laying the block out, so b.layout() has its lines before
        // they are read below.
        edit.document()->documentLayout()->blockBoundingRect(b); // lays the block out
        const QTextLayout* layout = b.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            rows.push_back({line, offset + layout->lineAt(i).textStart()});
        }
    }
    return rows;
}

std::vector<Row> wholeLineRows(const ScoreEdit& edit) {
    const QTextDocument* doc = edit.document();
    // The split below takes the score's lines as separated by QChar::ParagraphSeparator in this
    // text.
    const QString text = edit.scoreText(0, doc->characterCount() - 1);
    std::vector<Row> rows;
    int line = 0;
    for (const QStringView l : QStringView(text).split(QChar::ParagraphSeparator)) {
        QTextLayout layout(l.toString(), doc->defaultFont(), doc->documentLayout()->paintDevice());
        layout.setTextOption(doc->defaultTextOption());
        layout.beginLayout();
        for (QTextLine r = layout.createLine(); r.isValid(); r = layout.createLine()) {
            // The width a block gets in the box: the viewport width less the document margin on
            // both sides.
            r.setLineWidth(edit.viewport()->width() - 2 * doc->documentMargin());
            rows.push_back({line, r.textStart()});
        }
        layout.endLayout();
        ++line;
    }
    return rows;
}

bool noEmptyBlockAtASeam(const ScoreEdit& edit) {
    for (QTextBlock b = edit.document()->begin(); b.isValid(); b = b.next()) {
        const QTextBlock next = b.next();
        const bool seamAfter = next.isValid() && ScoreIndex::seamBefore(next);
        // A length of 1 is the block separator alone, that is, a block with empty text.
        if (b.length() == 1 && (ScoreIndex::seamBefore(b) || seamAfter)) {
            return false;
        }
    }
    return true;
}

qsizetype blockStartByte(const ScoreEdit& edit, int n) {
    return edit.bytePosition(edit.document()->findBlockByNumber(n).position());
}

ShownEdit::ShownEdit(const QByteArray& bytes) {
    edit.resize(862, 457);
    edit.show();
    if (!QTest::qWaitForWindowExposed(&edit)) {
        qWarning("the edit box was not shown");
    }
    edit.setText(bytes);
}

} // namespace tonmiro::app::tests
