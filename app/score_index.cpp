/*
 * Maps GBK byte positions of the score to QTextDocument character positions and back. m_blocks
 * holds each block's byte count and seam mark; rebuild fills it, and update patches it after each
 * change. Both mark the running sums in m_startBytes dirty and drop the scan cache, and
 * rebuildPrefix recomputes the sums on the next query. charPosition binary-searches the sums for a
 * block, bytePosition finds the block through the document, and both finish with scan. scan
 * resumes from the point it last reached in the same block.
 */
#include "app/score_index.h"

#include "notation/gbk_codec.h"

#include <QTextDocument>

#include <algorithm>
#include <limits>

namespace tonmiro::app {

namespace {

constexpr qsizetype kLineBreakBytes = 2; // CR LF between two lines
// Block format property that marks a block as following a seam; no other user property on block
// formats may use this id.
constexpr int kSeamBeforeProperty = QTextFormat::UserProperty + 1;

// Reads the characters of one block: through the document for short scans near the cached
// point, or from a copy of the block's text for long ones, so a step through a block costs
// O(step) either way.
class BlockReader {
public:
    BlockReader(const QTextDocument& doc, const QTextBlock& block, int expected)
        : m_doc(doc), m_base(block.position()), m_size(block.length() - 1) {
        // Scans expected to read more than 64 characters copy the block text once; shorter ones
        // read each character through the document.
        if (expected > 64) {
            m_text = block.text();
            m_copied = true;
        }
    }
    int size() const { return m_size; }
    // The code point at character offset i of the block, and its width in UTF-16 units.
    char32_t at(int i, int* units) const {
        if (m_copied) {
            return codePointAt([this](int j) { return m_text.at(j); }, i, m_size, units);
        }
        return codePointAt([this](int j) { return m_doc.characterAt(m_base + j); }, i, m_size, units);
    }

private:
    const QTextDocument& m_doc;
    int m_base;
    int m_size;
    QString m_text;
    bool m_copied = false;
};

} // namespace

ScoreIndex::ScoreIndex(const QTextDocument& doc) : m_doc(doc) {
    rebuild();
}

bool ScoreIndex::seamBefore(const QTextBlock& block) {
    return block.blockFormat().boolProperty(kSeamBeforeProperty);
}

QTextBlockFormat ScoreIndex::seamFormat() {
    QTextBlockFormat format;
    format.setProperty(kSeamBeforeProperty, true);
    return format;
}

qsizetype ScoreIndex::blockBytes(const QTextBlock& block) {
    return gbk::encodedLength(block.text());
}

void ScoreIndex::rebuild() {
    m_blocks.clear();
    m_seams = 0;
    for (QTextBlock b = m_doc.begin(); b.isValid(); b = b.next()) {
        const bool seam = seamBefore(b);
        m_blocks.push_back({blockBytes(b), seam});
        m_seams += seam ? 1 : 0;
    }
    m_prefixDirty = true;
    m_cacheBlock = -1;
}

void ScoreIndex::update(int position, int charsRemoved, int charsAdded) {
    // The old extent is worked out from the change in block count instead.
    Q_UNUSED(charsRemoved);
    m_prefixDirty = true;
    m_cacheBlock = -1;
    const int newCount = m_doc.blockCount();
    // Example: pressing Enter inside block 3 gives delta 1, first block 3 and last block 4, so
    // oldLast is 3. Old block 3 is replaced by new blocks 3 and 4.
    const int delta = newCount - int(m_blocks.size());
    const QTextBlock first = m_doc.findBlock(position);
    const QTextBlock last = m_doc.findBlock(position + charsAdded);
    const int b0 = first.isValid() ? first.blockNumber() : -1;
    const int b1 = last.isValid() ? last.blockNumber() : newCount - 1;
    const int oldLast = b1 - delta;
    // Any inconsistent range falls back to a full recount. oldLast equal to b0 - 1 means nothing
    // old is replaced and new blocks are only inserted.
    if (b0 < 0 || b1 < b0 || oldLast < b0 - 1 || oldLast >= int(m_blocks.size())) {
        rebuild();
        return;
    }
    // Old blocks b0..oldLast became new blocks b0..b1.
    for (int i = b0; i <= oldLast; ++i) {
        // The seams of the replaced entries are taken off before the fresh blocks add theirs, so
        // m_seams stays a count over m_blocks.
        m_seams -= m_blocks[size_t(i)].seamBefore ? 1 : 0;
    }
    m_blocks.erase(m_blocks.begin() + b0, m_blocks.begin() + oldLast + 1);
    std::vector<Entry> fresh;
    fresh.reserve(size_t(b1) - size_t(b0) + 1);
    QTextBlock b = first;
    for (int i = b0; i <= b1 && b.isValid(); ++i, b = b.next()) {
        const bool seam = seamBefore(b);
        fresh.push_back({blockBytes(b), seam});
        m_seams += seam ? 1 : 0;
    }
    m_blocks.insert(m_blocks.begin() + b0, fresh.begin(), fresh.end());
    // The walk stops early on an invalid block, and any count left unequal to the document's is
    // recounted from scratch.
    if (int(m_blocks.size()) != newCount) {
        rebuild();
    }
}

void ScoreIndex::rebuildPrefix() const {
    if (!m_prefixDirty) {
        return;
    }
    m_startBytes.resize(m_blocks.size());
    qsizetype at = 0;
    for (size_t i = 0; i < m_blocks.size(); ++i) {
        // The first block has no break before it, and a seam adds nothing. Example: blocks of 3
        // and 5 bytes start at 0 and 5 (total 10) with an unmarked second block, and at 0 and 3
        // (total 8) when it is marked.
        if (i > 0 && !m_blocks[i].seamBefore) {
            at += kLineBreakBytes;
        }
        m_startBytes[i] = at;
        at += m_blocks[i].bytes;
    }
    m_totalBytes = at;
    m_prefixDirty = false;
}

qsizetype ScoreIndex::totalBytes() const {
    rebuildPrefix();
    return m_totalBytes;
}

bool ScoreIndex::hasSeams() const {
    return m_seams > 0;
}

int ScoreIndex::charPosition(qsizetype bytePos, AtSeam atSeam) const {
    rebuildPrefix();
    if (m_blocks.empty()) {
        return 0;
    }
    bytePos = std::clamp<qsizetype>(bytePos, 0, m_totalBytes);
    // The last block starting at or before bytePos; at a seam, the block before it if asked.
    const auto it = std::upper_bound(m_startBytes.begin(), m_startBytes.end(), bytePos);
    int blockIndex = int(it - m_startBytes.begin()) - 1;
    // At a seam, the end of one block and the start of the next share one byte position.
    if (atSeam == AtSeam::EndOfBlock && blockIndex > 0 && m_blocks[size_t(blockIndex)].seamBefore &&
        m_startBytes[size_t(blockIndex)] == bytePos) {
        --blockIndex;
    }
    const QTextBlock block = m_doc.findBlockByNumber(blockIndex);
    const qsizetype inBlock = bytePos - m_startBytes[size_t(blockIndex)];
    // inBlock equals bytes at the block's end and bytes + 1 between the CR and the LF.
    if (inBlock >= m_blocks[size_t(blockIndex)].bytes) {
        // At the end of the block: before its line break, or between the CR and the LF.
        return block.position() + block.length() - 1;
    }
    // The byte limit stops before a character that would pass inBlock. Example: in "a中" (1 + 2
    // bytes), inBlock 2 gives 1 character.
    return block.position() + scan(block, blockIndex, std::numeric_limits<int>::max(), inBlock).chars;
}

qsizetype ScoreIndex::bytePosition(int charPos) const {
    rebuildPrefix();
    // A negative position counts as 0; one past the document finds no block and maps to the total.
    const QTextBlock block = m_doc.findBlock(std::max(charPos, 0));
    if (!block.isValid()) {
        return m_totalBytes;
    }
    const int blockIndex = block.blockNumber();
    // A position on the block's separator maps to the block's end.
    const int inBlock = std::min(charPos - block.position(), block.length() - 1);
    return m_startBytes[size_t(blockIndex)] +
           scan(block, blockIndex, inBlock, std::numeric_limits<qsizetype>::max()).bytes;
}

ScoreIndex::Point ScoreIndex::scan(const QTextBlock& block, int blockIndex, int maxChars,
                                   qsizetype maxBytes) const {
    Point p;
    // The cached point is reused only when it lies in this block and within both limits; otherwise
    // the scan starts at the block's first character.
    if (m_cacheBlock == blockIndex && m_cache.chars <= maxChars && m_cache.bytes <= maxBytes) {
        p = m_cache;
    }
    // Estimated characters to read, handed to BlockReader to choose its reading mode.
    const qsizetype ahead = std::min<qsizetype>(qsizetype(maxChars) - p.chars, maxBytes - p.bytes);
    const BlockReader reader(m_doc, block, int(std::min<qsizetype>(ahead, block.length())));
    while (p.chars < maxChars && p.chars < reader.size()) {
        int units = 1;
        const int length = gbk::encodedLength(reader.at(p.chars, &units));
        if (p.bytes + length > maxBytes) {
            break;
        }
        p.bytes += length;
        // chars counts UTF-16 units, so a surrogate pair advances it by 2.
        p.chars += units;
    }
    // The point reached is kept, so the next mapping further into this block resumes here.
    m_cacheBlock = blockIndex;
    m_cache = p;
    return p;
}

} // namespace tonmiro::app
