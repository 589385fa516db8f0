#pragma once

#include <QDeadlineTimer>
#include <QFont>
#include <QStringView>
#include <QTextOption>

#include <vector>

class QPaintDevice;

namespace tonmiro::app {

// Where a line of text breaks into rows when it is laid out as one paragraph at a given width,
// as the score edit box lays out each of its blocks (same font, text option and width).
//
// A paragraph of n characters costs Qt O(n) to lay out, and O(n²) where a long run of characters
// offers no break opportunity (enclosed numerals, for one): the rows of a long line are therefore
// found piece by piece. A row's end depends only on the text of that row and a few characters
// after it, so every row but the last of a piece is a row of the whole line; the next piece
// starts at that last row.
//
// UI thread only (QTextLayout).
class LineWrapper {
public:
    LineWrapper(const QFont& font, const QTextOption& option, qreal width,
                const QPaintDevice* device = nullptr);

    // The start of every row of line, the first being 0. Past the deadline it stops: the rows
    // found are rows of the line, and *complete (if given) says whether they reach its end.
    std::vector<int> rowStarts(QStringView line, QDeadlineTimer deadline = QDeadlineTimer::Forever,
                               bool* complete = nullptr) const;

    struct Seams {
        std::vector<int> at;   // the start of every block after the first
        std::vector<int> rows; // the rows of every block; 0 where not known
        size_t exact = 0;      // how many seams, from the first, lie where a row starts
    };
    // The seams that part line into blocks of at most maxChars characters: at row starts, or inside a
    // row longer than maxChars (never between the two halves of a surrogate pair). Where the
    // rows are not known by the deadline, every maxChars characters.
    Seams blockSeams(QStringView line, int maxChars, QDeadlineTimer deadline = QDeadlineTimer::Forever) const;

private:
    // The rows of one piece of text, laid out alone.
    std::vector<int> layOut(QStringView piece) const;

    QFont m_font;
    QTextOption m_option;
    qreal m_width;
    const QPaintDevice* m_device;
};

} // namespace tonmiro::app
