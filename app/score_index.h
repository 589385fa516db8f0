#pragma once

#include <QChar>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QtGlobal>

#include <vector>

class QTextDocument;

namespace tonmiro::app {

// The code point that starts at UTF-16 unit i of a text of size units read through charAt(j),
// and in *units how many units it takes: 2 for a surrogate pair, 1 for any other unit (a lone
// surrogate stands for itself, as the GBK codec counts it).
template <typename CharAt> char32_t codePointAt(const CharAt& charAt, int i, int size, int* units) {
    const QChar c = charAt(i);
    if (c.isHighSurrogate() && i + 1 < size) {
        const QChar low = charAt(i + 1);
        if (low.isLowSurrogate()) {
            *units = 2;
            return QChar::surrogateToUcs4(c, low);
        }
    }
    *units = 1;
    return c.unicode();
}

// Byte positions of the GBK score held by a QTextDocument, and the mapping between them and the
// document's character positions.
//
// The document holds the score's lines as blocks. A line too long to be laid out quickly is held
// as several blocks: every block after the first of such a line carries a mark in its block
// format (seamFormat()), and the break before it is a seam, which stands for no bytes at all,
// where the break before an unmarked block stands for the two bytes CR LF.
//
// The index keeps the byte count of every block, kept up to date from the document's change
// notices, and their running sums (rebuilt lazily), so a byte position maps to its block in
// O(log blocks). Inside a block the mapping scans the characters from the last mapped point of
// that block, so stepping through a block costs O(step).
//
// UI thread only, like the document it reads.
class ScoreIndex {
public:
    // Which side of a seam a byte position that falls on one maps to: the end of the block
    // before it, or the start of the block after it (where the character at that byte is shown).
    enum class AtSeam { EndOfBlock, StartOfNext };

    explicit ScoreIndex(const QTextDocument& doc);

    // The mark of a block after a seam: it goes on with the line of the block before it.
    static bool seamBefore(const QTextBlock& block);
    static QTextBlockFormat seamFormat();

    // Recounts every block (after the whole text was replaced).
    void rebuild();
    // Recounts the blocks a change touched; the arguments are those of contentsChange.
    void update(int position, int charsRemoved, int charsAdded);

    qsizetype totalBytes() const;
    // Whether the document has any seam.
    bool hasSeams() const;

    // The character position of a byte position. A position inside a two-byte character rounds
    // down to its start; a position inside a CR LF, to the end of its line.
    int charPosition(qsizetype bytePos, AtSeam atSeam = AtSeam::StartOfNext) const;
    // The byte position of a character position.
    qsizetype bytePosition(int charPos) const;

private:
    struct Point {
        int chars = 0;
        qsizetype bytes = 0;
    };
    // Walks the characters of a block from its start (or from the cached point when it lies
    // before both limits) while neither limit would be passed: the characters before maxChars
    // whose bytes all end at or before maxBytes.
    Point scan(const QTextBlock& block, int blockIndex, int maxChars, qsizetype maxBytes) const;
    void rebuildPrefix() const;
    static qsizetype blockBytes(const QTextBlock& block);

    const QTextDocument& m_doc;
    struct Entry {
        qsizetype bytes = 0;     // the block's own bytes, without the break before it
        bool seamBefore = false; // the break before it is a seam (no bytes)
    };
    std::vector<Entry> m_blocks;
    int m_seams = 0;

    mutable std::vector<qsizetype> m_startBytes; // byte position of each block's first character
    mutable qsizetype m_totalBytes = 0;
    mutable bool m_prefixDirty = true;

    mutable int m_cacheBlock = -1;
    mutable Point m_cache;
};

} // namespace tonmiro::app
