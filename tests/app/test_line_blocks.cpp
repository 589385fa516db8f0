// The row breaking of long lines and the blocks the score edit box holds them in, on a bare
// QTextDocument and QTextLayout: no widget.

#include "app/line_blocks.h"
#include "app/line_wrapper.h"
#include "app/score_index.h"
#include "tests/app/score_blocks.h"
#include "tests/support/test_registry.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <numeric>
#include <vector>

using tonmiro::app::LineBlocks;
using tonmiro::app::LineWrapper;
using tonmiro::app::ScoreIndex;
using namespace tonmiro::app::tests;

namespace {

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

class TestLineBlocks : public QObject {
    Q_OBJECT
private slots:
    void rowsMatchOneLayout_data();
    void rowsMatchOneLayout();
    void blockSeamsStayWithinTheLimit();
    void longLinesHeldAsBlocks();
};

void TestLineBlocks::rowsMatchOneLayout_data() {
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

void TestLineBlocks::rowsMatchOneLayout() {
    // Laid out in pieces, the rows are those of the whole line laid out at once.
    QFETCH(QString, line);
    QFETCH(qreal, width);
    const LineWrapper wrap(scoreFont(), scoreOption(), width);
    const std::vector<int> rows = wrap.rowStarts(line);
    QVERIFY(rows.size() > 10);
    QCOMPARE(rows, oneLayout(line, width));
}

void TestLineBlocks::blockSeamsStayWithinTheLimit() {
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

void TestLineBlocks::longLinesHeldAsBlocks() {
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

TONMIRO_TEST_CLASS(TestLineBlocks)

#include "test_line_blocks.moc"
