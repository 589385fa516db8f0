// The byte index of the score edit box, the blocks it holds long lines in and the row breaking of
// long lines, on a bare QTextDocument and QTextLayout: no widget.

#include "app/line_blocks.h"
#include "app/line_wrapper.h"
#include "app/score_index.h"
#include "notation/gbk_codec.h"

#include <QPlainTextDocumentLayout>
#include <QRandomGenerator>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <numeric>
#include <vector>

using tonmiro::app::LineBlocks;
using tonmiro::app::LineWrapper;
using tonmiro::app::ScoreIndex;

namespace {

QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// The character that stands for a byte GBK cannot decode (a surrogate pair).
QString escape(unsigned char byte) {
    const char32_t c = tonmiro::gbk::escapeFor(byte);
    return QString::fromUcs4(&c, 1);
}

// A document of blocks; a block whose text starts with '+' continues the line before it (the
// '+' is not part of its text).
void fill(QTextDocument& doc, const QStringList& blocks) {
    // The edit box's layout: without one, a document sends no change notices.
    if (qobject_cast<QPlainTextDocumentLayout*>(doc.documentLayout()) == nullptr) {
        doc.setDocumentLayout(new QPlainTextDocumentLayout(&doc));
    }
    QStringList plain;
    for (const QString& b : blocks) {
        plain << (b.startsWith(u'+') ? b.mid(1) : b);
    }
    doc.setPlainText(plain.join(u'\n'));
    QTextCursor c(&doc);
    QTextBlock block = doc.begin();
    for (const QString& b : blocks) {
        if (b.startsWith(u'+')) {
            c.setPosition(block.position());
            c.setBlockFormat(ScoreIndex::seamFormat());
        }
        block = block.next();
    }
}

// The byte position of every character position of the document, counted from the blocks
// themselves: a seam is no bytes, any other block break two.
std::vector<qsizetype> expectedBytes(const QTextDocument& doc) {
    std::vector<qsizetype> bytes;
    qsizetype at = 0;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        if (b != doc.begin() && !ScoreIndex::seamBefore(b)) {
            at += 2;
        }
        const QString t = b.text();
        for (int i = 0; i < t.size(); ++i) {
            bytes.push_back(at);
            if (t.at(i).isHighSurrogate() && i + 1 < t.size() && t.at(i + 1).isLowSurrogate()) {
                bytes.push_back(at); // inside the pair: not a position anyone maps to
                at += tonmiro::gbk::encodedLength(QChar::surrogateToUcs4(t.at(i), t.at(i + 1)));
                ++i;
            } else {
                at += tonmiro::gbk::encodedLength(char32_t(t.at(i).unicode()));
            }
        }
        bytes.push_back(at); // the end of the block
    }
    return bytes;
}

bool insidePair(const QTextDocument& doc, int position) {
    return position > 0 && doc.characterAt(position).isLowSurrogate() &&
           doc.characterAt(position - 1).isHighSurrogate();
}

// Every mapping of the index against the counted positions.
void checkIndex(const QTextDocument& doc, const ScoreIndex& index) {
    const std::vector<qsizetype> bytes = expectedBytes(doc);
    QCOMPARE(index.totalBytes(), bytes.back());
    for (int p = 0; p < int(bytes.size()); ++p) {
        if (!insidePair(doc, p)) {
            QCOMPARE(index.bytePosition(p), bytes[size_t(p)]);
        }
    }
    // A byte position maps to the last character position at or before it; where two positions
    // share it (the two sides of a seam) to the later one, or with EndOfBlock to the earlier.
    for (qsizetype q = 0; q <= bytes.back(); ++q) {
        int last = 0;
        int firstAtQ = -1;
        for (int p = 0; p < int(bytes.size()); ++p) {
            if (insidePair(doc, p) || bytes[size_t(p)] > q) {
                continue;
            }
            last = p;
            if (bytes[size_t(p)] == q && firstAtQ < 0) {
                firstAtQ = p;
            }
        }
        QCOMPARE(index.charPosition(q), last);
        const int seamSide =
            firstAtQ >= 0 && firstAtQ < last && doc.characterAt(last - 1) == QChar::ParagraphSeparator
                ? last - 1
                : last;
        QCOMPARE(index.charPosition(q, ScoreIndex::AtSeam::EndOfBlock), seamSide);
    }
}

QStringList randomBlocks(QRandomGenerator& rng, int count) {
    const QString pieces[] = {text("①"), text("—"), text("1"), escape(0x81), text("⒒"), escape(0x0A)};
    QStringList blocks;
    for (int i = 0; i < count; ++i) {
        QString b = (i > 0 && rng.bounded(2) == 0) ? QStringLiteral("+") : QString();
        const int length = int(rng.bounded(6));
        for (int j = 0; j < length; ++j) {
            b += pieces[rng.bounded(int(std::size(pieces)))];
        }
        blocks << b;
    }
    return blocks;
}

QFont scoreFont() {
    QFont f;
    f.setPixelSize(16);
    return f;
}

QTextOption scoreOption() {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(Qt::LeftToRight);
    return option;
}

// The rows of a line laid out in one go, as the edit box lays out one block.
std::vector<int> oneLayout(const QString& line, qreal width) {
    QTextLayout layout(line, scoreFont());
    layout.setTextOption(scoreOption());
    std::vector<int> rows;
    layout.beginLayout();
    for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
        l.setLineWidth(width);
        rows.push_back(l.textStart());
    }
    layout.endLayout();
    return rows;
}

QString repeated(const QString& unit, int chars) {
    QString s;
    while (s.size() < chars) {
        s += unit;
    }
    return s.left(chars);
}

} // namespace

class TestScoreIndex : public QObject {
    Q_OBJECT
private slots:
    void readsCodePoints_data();
    void readsCodePoints();
    void mapsPositionsBothWays_data();
    void mapsPositionsBothWays();
    void followsEdits();
    void rowsMatchOneLayout_data();
    void rowsMatchOneLayout();
    void blockSeamsStayWithinTheLimit();
    void longLinesHeldAsBlocks();
};

void TestScoreIndex::readsCodePoints_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("at");
    QTest::addColumn<uint>("codePoint");
    QTest::addColumn<int>("units");
    const QString pair = escape(0x81);
    const QChar high = pair.at(0);
    const QChar low = pair.at(1);
    QTest::newRow("plain") << text("①1") << 0 << uint(U'①') << 1;
    QTest::newRow("pair") << text("1") + pair << 1 << uint(tonmiro::gbk::escapeFor(0x81)) << 2;
    QTest::newRow("low half of a pair") << pair << 1 << uint(low.unicode()) << 1;
    QTest::newRow("high surrogate at the end") << text("1") + high << 1 << uint(high.unicode()) << 1;
    QTest::newRow("high surrogate before a plain character")
        << QString(high) + text("1") << 0 << uint(high.unicode()) << 1;
    QTest::newRow("lone low surrogate") << QString(low) << 0 << uint(low.unicode()) << 1;
}

void TestScoreIndex::readsCodePoints() {
    // The same text read from a string and through a document (the two ways the index reads a
    // block) gives the same code point.
    QFETCH(QString, text);
    QFETCH(int, at);
    QFETCH(uint, codePoint);
    QFETCH(int, units);
    int read = 0;
    const char32_t fromString =
        tonmiro::app::codePointAt([&text](int i) { return text.at(i); }, at, int(text.size()), &read);
    QCOMPARE(uint(fromString), codePoint);
    QCOMPARE(read, units);
    QTextDocument doc;
    fill(doc, {text});
    read = 0;
    const char32_t fromDocument =
        tonmiro::app::codePointAt([&doc](int i) { return doc.characterAt(i); }, at, int(text.size()), &read);
    QCOMPARE(uint(fromDocument), codePoint);
    QCOMPARE(read, units);
}

void TestScoreIndex::mapsPositionsBothWays_data() {
    QTest::addColumn<QStringList>("blocks");
    const QString lone = escape(0x81); // a surrogate pair, one byte
    QTest::newRow("one line") << QStringList{text("①②③")};
    QTest::newRow("lines") << QStringList{text("①②"), text("120"), QString(), text("③")};
    QTest::newRow("seams") << QStringList{text("①②"), text("+③④"), text("+⑤"), text("⑥"), text("+⑦")};
    QTest::newRow("seams and escapes")
        << QStringList{lone + text("①"), QStringLiteral("+") + lone, text("+1") + lone + lone, text("②")};
    QTest::newRow("empty first block") << QStringList{QString(), text("+①")};
    QTest::newRow("empty document") << QStringList{QString()};
}

void TestScoreIndex::mapsPositionsBothWays() {
    QFETCH(QStringList, blocks);
    QTextDocument doc;
    fill(doc, blocks);
    const ScoreIndex index(doc);
    checkIndex(doc, index);
    // Stepping through in both directions uses and refreshes the cached point.
    for (qsizetype q = index.totalBytes(); q >= 0; --q) {
        QCOMPARE(index.bytePosition(index.charPosition(q)) <= q, true);
    }
}

void TestScoreIndex::followsEdits() {
    // The counts kept from the change notices through random edits, marks included, against
    // the positions counted afresh.
    QRandomGenerator rng(7041);
    QTextDocument doc;
    fill(doc, randomBlocks(rng, 12));
    ScoreIndex index(doc);
    connect(&doc, &QTextDocument::contentsChange, &doc,
            [&index](int position, int removed, int added) { index.update(position, removed, added); });
    for (int round = 0; round < 150; ++round) {
        QTextCursor c(&doc);
        const int size = doc.characterCount() - 1;
        int a = int(rng.bounded(size + 1));
        int b = int(rng.bounded(size + 1));
        while (insidePair(doc, a)) {
            --a;
        }
        while (insidePair(doc, b)) {
            --b;
        }
        c.setPosition(std::min(a, b));
        c.setPosition(std::max(a, b), QTextCursor::KeepAnchor);
        c.beginEditBlock();
        switch (rng.bounded(4)) {
        case 0:
            c.removeSelectedText();
            break;
        case 1:
            c.insertBlock(rng.bounded(2) ? ScoreIndex::seamFormat() : QTextBlockFormat());
            c.insertText(randomBlocks(rng, 2).join(QString()).remove(u'+'));
            break;
        case 2:
            c.setBlockFormat(rng.bounded(2) ? ScoreIndex::seamFormat() : QTextBlockFormat());
            break;
        default:
            c.insertText(randomBlocks(rng, 1).join(QString()).remove(u'+'));
            break;
        }
        c.endEditBlock();
        if (rng.bounded(8) == 0) {
            doc.undo();
        }
        const std::vector<qsizetype> bytes = expectedBytes(doc);
        QCOMPARE(index.totalBytes(), bytes.back());
        for (int probe = 0; probe < 6; ++probe) {
            int p = int(rng.bounded(int(bytes.size())));
            while (insidePair(doc, p)) {
                --p;
            }
            QCOMPARE(index.bytePosition(p), bytes[size_t(p)]);
            const int back = index.charPosition(bytes[size_t(p)]);
            QCOMPARE(bytes[size_t(back)], bytes[size_t(p)]);
        }
    }
    checkIndex(doc, index);
}

void TestScoreIndex::rowsMatchOneLayout_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<qreal>("width");
    const QString bars = repeated(text("①②③④⑤⑥⑦—"), 9000);
    const QString ones = repeated(text("①"), 5000);
    QTest::newRow("bars") << bars << qreal(854);
    QTest::newRow("bars, narrow") << bars << qreal(100);
    QTest::newRow("no break opportunity") << ones << qreal(854);
    QTest::newRow("words and digits") << repeated(QStringLiteral("120 ab, cd-ef 7 "), 6000) << qreal(300);
    QTest::newRow("escapes") << repeated(text("①") + escape(0x0A) + text("1·"), 6000) << qreal(854);
    QTest::newRow("one character a row") << repeated(text("⑤—"), 3000) << qreal(10);
}

void TestScoreIndex::rowsMatchOneLayout() {
    // Laid out in pieces, the rows are those of the whole line laid out at once.
    QFETCH(QString, line);
    QFETCH(qreal, width);
    const LineWrapper wrap(scoreFont(), scoreOption(), width);
    const std::vector<int> rows = wrap.rowStarts(line);
    QVERIFY(rows.size() > 10);
    QCOMPARE(rows, oneLayout(line, width));
}

void TestScoreIndex::blockSeamsStayWithinTheLimit() {
    const QString bars = repeated(text("①②③④⑤⑥⑦—"), 20000);
    const LineWrapper wrap(scoreFont(), scoreOption(), 854);
    const std::vector<int> rows = wrap.rowStarts(bars);
    const std::vector<int> seams = wrap.blockSeams(bars, 2048).at;
    QVERIFY(seams.size() >= 9);
    int start = 0;
    for (const int seam : seams) {
        QVERIFY(seam - start <= 2048);
        QVERIFY(seam - start > 2048 - 100); // as many whole rows as fit
        QVERIFY(std::binary_search(rows.begin(), rows.end(), seam));
        start = seam;
    }
    QVERIFY(bars.size() - start <= 2048);
    QVERIFY(wrap.blockSeams(bars.left(2048), 2048).at.empty());

    // Past the deadline the rows are not known: every block is as long as allowed, none of the
    // seams is where a row starts, and no block's rows are known.
    const LineWrapper::Seams blind = wrap.blockSeams(bars, 2048, QDeadlineTimer(0));
    QCOMPARE(blind.exact, size_t(0));
    QCOMPARE(blind.at.size(), size_t(bars.size() - 1) / 2048);
    QCOMPARE(blind.at.front(), 2048);
    QCOMPARE(blind.rows, std::vector<int>(blind.at.size() + 1, 0));
    const LineWrapper::Seams all = wrap.blockSeams(bars, 2048);
    QCOMPARE(all.exact, all.at.size());
    QCOMPARE(std::accumulate(all.rows.begin(), all.rows.end(), size_t(0)), rows.size());

    // A row longer than a block (no wrapping at all) is cut inside, never inside a surrogate pair.
    const QString escapes = repeated(text("1") + escape(0x81), 9000);
    const LineWrapper noWrap(scoreFont(), scoreOption(), 1e9);
    const std::vector<int> inside = noWrap.blockSeams(escapes, 1001).at;
    QCOMPARE(inside.size(), size_t(8));
    start = 0;
    for (const int seam : inside) {
        QVERIFY(!escapes.at(seam).isLowSurrogate());
        QVERIFY(seam - start <= 1001);
        start = seam;
    }
}

void TestScoreIndex::longLinesHeldAsBlocks() {
    // A score laid out as blocks and put in a document holds the same text; its long line is cut
    // into blocks within the limit, and replacements through the blocks keep the bytes an
    // edit of the plain text makes, however the seams move.
    const QString bars = repeated(text("①②③④⑤⑥⑦—"), 20000);
    const QString score = text("12\n") + bars + text("\n③");
    const LineWrapper wrap(scoreFont(), scoreOption(), 854);
    const LineBlocks::Layout layout = LineBlocks::layOut(score, wrap, QDeadlineTimer::Forever);
    QTextDocument doc;
    fill(doc, {QString()});
    doc.setPlainText(layout.text);
    LineBlocks blocks(doc);
    blocks.apply(layout);
    QVERIFY(!blocks.hasPending());
    const ScoreIndex index(doc);
    QVERIFY(index.hasSeams());
    const auto scoreOf = [&doc, &blocks] {
        return blocks.scoreText(0, doc.characterCount() - 1).replace(QChar::ParagraphSeparator, u'\n');
    };
    QCOMPARE(scoreOf(), score);
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        QVERIFY(b.length() - 1 <= 4096);
    }
    QVERIFY(blocks.seamWithin(doc.findBlockByNumber(1).position(), doc.findBlockByNumber(2).position()));
    QVERIFY(!blocks.seamWithin(0, 2));

    QString expected = score;
    QRandomGenerator rng(2026);
    for (int round = 0; round < 40; ++round) {
        const int size = int(expected.size());
        const int from = int(rng.bounded(size + 1));
        const int to = std::min(size, from + int(rng.bounded(3000)));
        const QString insert =
            rng.bounded(4) == 0 ? text("\n⑤") : repeated(text("⑤—"), int(rng.bounded(5000)));
        // The score position from..to as document positions: seams take a character there.
        const auto docPosition = [&doc](int scorePos) {
            int seen = 0;
            for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
                if (b != doc.begin() && !ScoreIndex::seamBefore(b)) {
                    ++seen; // the line break
                }
                if (scorePos - seen <= b.length() - 1) {
                    return b.position() + (scorePos - seen);
                }
                seen += b.length() - 1;
            }
            return doc.characterCount() - 1;
        };
        QTextCursor c(&doc);
        c.setPosition(docPosition(from));
        c.setPosition(docPosition(to), QTextCursor::KeepAnchor);
        c.beginEditBlock();
        blocks.replace(c, insert, wrap, 30);
        c.endEditBlock();
        expected.replace(from, to - from, insert);
        QCOMPARE(scoreOf(), expected);
        for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
            QVERIFY(b.length() - 1 <= 4096);
        }
    }
}

int runScoreIndexTests(int argc, char** argv) {
    TestScoreIndex test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_score_index.moc"
