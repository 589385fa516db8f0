#pragma once

#include "app/line_wrapper.h"

#include <QDeadlineTimer>
#include <QString>
#include <QStringView>
#include <QTextBlock>
#include <QTextCursor>

#include <vector>

class QTextDocument;

namespace tonmiro::app {

// The blocks the score edit box holds its lines in. A line too long for Qt to lay out quickly on
// every key is held as several blocks, parted where the box wraps the line into rows, so it looks
// the same; the break before each block after the first (a seam, marked with
// ScoreIndex::seamFormat()) stands for no bytes. The seams move only inside the edits that
// need them, so undo restores them with the text.
//
// Works on the document alone: the box tells it how its rows break (a LineWrapper at the box's
// width) and how many rows it shows.
//
// UI thread only, like the document.
class LineBlocks {
public:
    explicit LineBlocks(QTextDocument& doc);

    // Whether the break after block is a seam.
    static bool seamAfter(const QTextBlock& block);

    // A whole score's text laid out as blocks: text is what the document is to hold, its lines
    // too long parted into blocks at seams where their rows end, or every kBlockChars characters where the
    // rows were not found before the deadline.
    struct Layout {
        struct Block {
            int block = 0;           // block number of a block of a long line
            int rows = 0;            // the rows of the block, 0 if not known
            bool seamBefore = false; // the break before the block is a seam
        };
        QString text;
        std::vector<Block> blocks; // of the long lines
        int pending = -1;          // the first block followed by a seam that is not where a row ends
    };
    static Layout layOut(QStringView decoded, const LineWrapper& wrap, QDeadlineTimer deadline);
    // After the document was given layout.text: marks the seams, tells the document the rows
    // already known, and notes where alignPending() is to start.
    void apply(const Layout& layout);

    // Whether some seams made at Open are still to be moved to where the rows end.
    bool hasPending() const { return !m_pending.isNull(); }
    void dropPending() { m_pending = QTextCursor(); }
    // Moves the pending seams to where the rows end until the deadline, as one edit block the
    // caller keeps out of undo; returns whether some are left.
    bool alignPending(const LineWrapper& wrap, QDeadlineTimer deadline);

    // Inside the caller's edit block: replaces cursor's selection with text (every block break
    // in it a line break), then puts seams into the blocks that grew too long, drops seams beside emptied
    // blocks and moves the seams after the edit to where the rows now end, as far down as
    // visibleRows rows past the edit. The cursor ends after the text.
    void replace(QTextCursor& cursor, QStringView text, const LineWrapper& wrap, int visibleRows);

    // The text of the character range [from, to) as the score holds it: seams left out, every
    // other block break as U+2029.
    QString scoreText(int from, int to) const;
    // Whether a seam lies inside the character range [from, to].
    bool seamWithin(int from, int to) const;

private:
    enum class SeamMove { None, Moved, Merged };
    // Moves the seam after block to where block's last row ends when read on into the next
    // block; rows: the rows that start in block.
    SeamMove alignSeamAfter(const LineWrapper& wrap, const QTextBlock& block, int* rows);
    // The seams after an edit of the characters [from, to).
    void reflow(int from, int to, const LineWrapper& wrap, int visibleRows);
    void insertSeam(int position);
    void removeBreakBefore(const QTextBlock& block);

    QTextDocument& m_doc;
    QTextCursor m_pending; // in the first block whose seam alignPending() has yet to move
};

} // namespace tonmiro::app
