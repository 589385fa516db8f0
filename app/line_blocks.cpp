#include "app/line_blocks.h"

#include "app/score_index.h"

#include <QTextDocument>

#include <algorithm>

namespace tonmiro::app {

namespace {

// A line longer than this is held as several blocks, of at most kBlockChars characters each when
// it is parted at seams: Qt lays out a whole block on every change to it, in time that grows with its length.
constexpr int kMaxBlockChars = 4096;
constexpr int kBlockChars = 2048;
// Characters of the next block read to find where a block's last row ends: more than a row.
constexpr int kRowLookahead = 256;

// The characters QTextCursor::insertText() takes for a block break.
bool isBlockBreak(QChar c) {
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == QChar(0xFDD0) ||
           c == QChar(0xFDD1);
}

// Removes the characters of cursor's selection. The block left where it started keeps the
// format of the block the removal started in (Qt keeps the later block's when a removal starts
// at a block's start and runs past its break), so no line break is lost or made up.
void removeSelected(QTextCursor& cursor) {
    const QTextBlockFormat kept = cursor.document()->findBlock(cursor.selectionStart()).blockFormat();
    cursor.removeSelectedText();
    if (cursor.blockFormat() != kept) {
        cursor.setBlockFormat(kept);
    }
}

} // namespace

LineBlocks::LineBlocks(QTextDocument& doc) : m_doc(doc) {}

bool LineBlocks::seamAfter(const QTextBlock& block) {
    const QTextBlock next = block.next();
    return next.isValid() && ScoreIndex::seamBefore(next);
}

LineBlocks::Layout LineBlocks::layOut(QStringView decoded, const LineWrapper& wrap, QDeadlineTimer deadline) {
    // Finding the rows costs a layout of the whole line, fast for notes but up to a hundred times
    // slower for text the fonts lack: past the deadline the seams are put every kBlockChars
    // characters, and alignPending() moves those seams later.
    Layout layout;
    int block = 0;
    for (const QStringView line : decoded.split(u'\n')) {
        if (block > 0) {
            layout.text += u'\n';
        }
        if (line.size() <= kMaxBlockChars) {
            layout.text += line;
            ++block;
            continue;
        }
        const LineWrapper::Seams seams = wrap.blockSeams(line, kBlockChars, deadline);
        if (layout.pending < 0 && seams.exact < seams.at.size()) {
            layout.pending = block + int(seams.exact);
        }
        int at = 0;
        for (size_t i = 0; i <= seams.at.size(); ++i) {
            const int end = i < seams.at.size() ? seams.at[i] : int(line.size());
            if (i > 0) {
                layout.text += u'\n';
            }
            layout.text += line.mid(at, end - at);
            layout.blocks.push_back({block++, seams.rows[i], i > 0});
            at = end;
        }
    }
    return layout;
}

void LineBlocks::apply(const Layout& layout) {
    m_pending = QTextCursor();
    if (layout.blocks.empty()) {
        return;
    }
    QTextCursor c(&m_doc);
    c.beginEditBlock();
    auto next = layout.blocks.begin();
    int number = 0;
    for (QTextBlock b = m_doc.begin(); b.isValid() && next != layout.blocks.end(); b = b.next(), ++number) {
        if (number == layout.pending) {
            m_pending = QTextCursor(b);
        }
        if (number == next->block) {
            if (next->seamBefore) {
                c.setPosition(b.position());
                c.setBlockFormat(ScoreIndex::seamFormat());
            }
            // The rows the box will lay the block out in, where known already: the scroll bar
            // spans the whole line from the start, as it does for a line in one block.
            if (next->rows > 0) {
                b.setLineCount(next->rows);
            }
            ++next;
        }
    }
    c.endEditBlock();
}

bool LineBlocks::alignPending(const LineWrapper& wrap, QDeadlineTimer deadline) {
    if (m_pending.isNull()) {
        return false;
    }
    QTextCursor edit(&m_doc);
    edit.beginEditBlock();
    QTextBlock b = m_pending.block();
    while (b.isValid() && !deadline.hasExpired()) {
        if (seamAfter(b)) {
            int rows = 0;
            if (alignSeamAfter(wrap, b, &rows) == SeamMove::Merged) {
                continue; // b now runs on to the next seam
            }
            b.setLineCount(rows);
        }
        b = b.next();
    }
    edit.endEditBlock();
    if (b.isValid()) {
        m_pending.setPosition(b.position());
    } else {
        m_pending = QTextCursor();
    }
    return hasPending();
}

void LineBlocks::replace(QTextCursor& cursor, QStringView text, const LineWrapper& wrap, int visibleRows) {
    removeSelected(cursor);
    const int from = cursor.position();
    // Every break inserted here is a line break, whatever block it lands in: insertBlock()
    // without a format would copy the seam mark of the block after a seam.
    qsizetype at = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isBlockBreak(text[i])) {
            continue;
        }
        cursor.insertText(text.mid(at, i - at).toString());
        if (i < text.size()) {
            cursor.insertBlock(QTextBlockFormat());
            if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
                ++i; // CR LF is one break
            }
        }
        at = i + 1;
    }
    reflow(from, cursor.position(), wrap, visibleRows);
}

void LineBlocks::reflow(int from, int to, const LineWrapper& wrap, int visibleRows) {
    // Cursors keep the edit's ends in place through the changes below.
    QTextCursor first(&m_doc);
    first.setPosition(from);
    QTextCursor last(&m_doc);
    last.setPosition(to);
    // An emptied block beside a seam would show as a row of its own: that seam goes.
    for (const QTextCursor* end : {&last, &first}) {
        const QTextBlock b = end->block();
        if (b.length() != 1) {
            continue;
        }
        if (ScoreIndex::seamBefore(b)) {
            removeBreakBefore(b);
        } else if (seamAfter(b)) {
            removeBreakBefore(b.next());
        }
    }
    // Blocks that grew too long get seams where their rows end.
    for (QTextBlock b = first.block(); b.isValid() && b.position() <= last.position(); b = b.next()) {
        if (b.length() - 1 > kMaxBlockChars) {
            const std::vector<int> seams = wrap.blockSeams(b.text(), kBlockChars).at;
            for (auto seam = seams.rbegin(); seam != seams.rend(); ++seam) {
                insertSeam(b.position() + *seam);
            }
        }
    }
    // The seams go where the rows now end: from the one before the edit (a change at the start
    // of a block may move where the row before it ends) through the first seam after the edit
    // that did not move, or at least as many rows past the edit as the box shows, so that what
    // the box shows around the edit is wrapped as one line would be. A seam further down keeps
    // its place until an edit reaches it.
    QTextBlock b = first.block();
    if (ScoreIndex::seamBefore(b) && first.positionInBlock() < kRowLookahead) {
        b = b.previous();
    }
    int rowsAfterEdit = 0;
    while (b.isValid() && seamAfter(b)) {
        int rows = 0;
        const SeamMove move = alignSeamAfter(wrap, b, &rows);
        if (move == SeamMove::Merged) {
            continue; // b now runs on to the next seam
        }
        if (b.position() > last.position()) {
            rowsAfterEdit += rows;
        }
        if (b.position() + b.length() > last.position() &&
            (move == SeamMove::None || rowsAfterEdit > visibleRows)) {
            break;
        }
        b = b.next();
    }
}

LineBlocks::SeamMove LineBlocks::alignSeamAfter(const LineWrapper& wrap, const QTextBlock& block, int* rows) {
    const QTextBlock next = block.next();
    const QString text = block.text();
    const QString nextText = next.text();
    const int seam = int(text.size());
    // The row the seam falls in, read on into the next block until that row ends.
    std::vector<int> starts;
    int rowStart = 0;
    int rowEnd = 0;
    for (int lookahead = kRowLookahead;; lookahead *= 4) {
        const int read = std::min(lookahead, int(nextText.size()));
        starts = wrap.rowStarts(QString(text).append(QStringView(nextText).left(read)));
        const auto after = std::upper_bound(starts.begin(), starts.end(), seam);
        rowStart = *(after - 1);
        if (after != starts.end()) {
            rowEnd = *after;
            break;
        }
        if (read == nextText.size()) {
            rowEnd = seam + read;
            break;
        }
    }
    // The rows that start in the block: all before the seam, less the last if it goes down.
    *rows = int(std::lower_bound(starts.begin(), starts.end(), seam) - starts.begin());
    if (rowStart == seam) {
        return SeamMove::None;
    }
    removeBreakBefore(next);
    if (rowEnd == seam + nextText.size()) {
        return SeamMove::Merged; // the whole next block fits into this row
    }
    // The rest of the row comes up out of the next block, or, when this block would grow too
    // long, the row goes down into it.
    const bool down = rowEnd > kMaxBlockChars && rowStart > 0;
    insertSeam(block.position() + (down ? rowStart : rowEnd));
    *rows -= down ? 1 : 0;
    return SeamMove::Moved;
}

void LineBlocks::insertSeam(int position) {
    QTextCursor c(&m_doc);
    c.setPosition(position);
    c.insertBlock(ScoreIndex::seamFormat());
}

// Removes the break before block: its text joins the block before.
void LineBlocks::removeBreakBefore(const QTextBlock& block) {
    QTextCursor c(&m_doc);
    c.setPosition(block.position() - 1);
    c.setPosition(block.position(), QTextCursor::KeepAnchor);
    removeSelected(c);
}

QString LineBlocks::scoreText(int from, int to) const {
    QString out;
    for (QTextBlock b = m_doc.findBlock(from); b.isValid() && b.position() <= to; b = b.next()) {
        if (b.position() > from && !ScoreIndex::seamBefore(b)) {
            out += QChar::ParagraphSeparator; // the break before b lies in the range
        }
        const int begin = std::max(from, b.position()) - b.position();
        const int end = std::min(to, b.position() + b.length() - 1) - b.position();
        if (end > begin) {
            out += QStringView(b.text()).mid(begin, end - begin);
        }
    }
    return out;
}

bool LineBlocks::seamWithin(int from, int to) const {
    for (QTextBlock b = m_doc.findBlock(from).next(); b.isValid() && b.position() <= to; b = b.next()) {
        if (ScoreIndex::seamBefore(b)) {
            return true;
        }
    }
    return false;
}

} // namespace tonmiro::app
