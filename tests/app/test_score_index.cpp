// The byte index of the score edit box over the blocks it holds the score in, on a bare
// QTextDocument: no widget.

#include "app/score_index.h"
#include "notation/gbk_codec.h"
#include "tests/app/score_blocks.h"
#include "tests/support/test_registry.h"

#include <QRandomGenerator>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <vector>

using tonmiro::app::ScoreIndex;
using namespace tonmiro::app::tests;

namespace {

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

} // namespace

class TestScoreIndex : public QObject {
    Q_OBJECT
private slots:
    void readsCodePoints_data();
    void readsCodePoints();
    void mapsPositionsBothWays_data();
    void mapsPositionsBothWays();
    void followsEdits();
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

TONMIRO_TEST_CLASS(TestScoreIndex)

#include "test_score_index.moc"
