#include "app/line_wrapper.h"

#include <QTextLayout>

#include <algorithm>

namespace tonmiro::app {

namespace {

// Characters laid out at a time: a few dozen rows, so that even a piece without any break
// opportunity (where Qt looks ahead to the piece's end for every row) stays cheap.
constexpr int kPieceChars = 1024;

} // namespace

LineWrapper::LineWrapper(const QFont& font, const QTextOption& option, qreal width,
                         const QPaintDevice* device)
    : m_font(font), m_option(option), m_width(width), m_device(device) {}

std::vector<int> LineWrapper::layOut(QStringView piece) const {
    QTextLayout layout(piece.toString(), m_font, m_device);
    layout.setTextOption(m_option);
    std::vector<int> rows;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(m_width);
        rows.push_back(line.textStart());
    }
    layout.endLayout();
    return rows;
}

std::vector<int> LineWrapper::rowStarts(QStringView line, QDeadlineTimer deadline, bool* complete) const {
    std::vector<int> starts{0};
    const int size = int(line.size());
    int from = 0;
    int piece = kPieceChars;
    while (from < size && !deadline.hasExpired()) {
        const int to = std::min(size, from + piece);
        const std::vector<int> rows = layOut(line.mid(from, to - from));
        if (to == size) {
            for (size_t i = 1; i < rows.size(); ++i) {
                starts.push_back(from + rows[i]);
            }
            from = size;
            break;
        }
        if (rows.size() < 2) {
            piece *= 2; // one row reaches past the piece: look further
            continue;
        }
        // The last row may be cut short by the piece's end (its start is final): the next piece
        // starts with it.
        for (size_t i = 1; i < rows.size(); ++i) {
            starts.push_back(from + rows[i]);
        }
        from = starts.back();
        piece = kPieceChars;
    }
    if (complete != nullptr) {
        *complete = from >= size;
    }
    return starts;
}

LineWrapper::Seams LineWrapper::blockSeams(QStringView line, int maxChars, QDeadlineTimer deadline) const {
    const int size = int(line.size());
    bool complete = false;
    const std::vector<int> rows = rowStarts(line, deadline, &complete);
    // Rows are known up to the start of the last one found, or to the end of a complete line.
    const int known = complete ? size : rows.back();
    Seams seams;
    int start = 0;
    size_t next = 1; // the first row start after the current block's start
    while (size - start > maxChars) {
        while (next < rows.size() && rows[next] <= start) {
            ++next;
        }
        size_t last = next;
        while (last < rows.size() && rows[last] - start <= maxChars) {
            ++last;
        }
        int seam = 0;
        if (last > next) {
            seam = rows[last - 1]; // the last row start that keeps the block within maxChars
        } else {
            seam = start + maxChars; // a row longer than a block, or rows not known: a seam inside
            if (line.at(seam).isLowSurrogate()) {
                --seam;
            }
        }
        if (seams.exact == seams.at.size() && (last > next || seam < known)) {
            ++seams.exact;
        }
        seams.at.push_back(seam);
        start = seam;
    }
    // The rows of each block, where all of them are known.
    size_t row = 0;
    int from = 0;
    for (size_t b = 0; b <= seams.at.size(); ++b) {
        const int to = b < seams.at.size() ? seams.at[b] : size;
        int count = std::binary_search(rows.begin(), rows.end(), from) ? 0 : 1;
        while (row < rows.size() && rows[row] < to) {
            count += rows[row] >= from ? 1 : 0;
            ++row;
        }
        seams.rows.push_back(to <= known && b <= seams.exact ? count : 0);
        from = to;
    }
    return seams;
}
} // namespace tonmiro::app
