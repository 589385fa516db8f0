#pragma once

#include "notation/gbk_codec.h"

#include <QByteArray>
#include <QString>

namespace tonmiro::bench {

// One bar of the score as the user writes it, in GBK, without its line break.
inline QByteArray bar() {
    return gbk::encode(QString::fromUtf8("①②③④⑤⑥⑦—"));
}

// Whole lines of one bar each, at least minBytes long.
inline QByteArray linesScore(qsizetype minBytes) {
    const QByteArray line = bar() + "\r\n";
    QByteArray score;
    score.reserve(minBytes + line.size());
    while (score.size() < minBytes) {
        score += line;
    }
    return score;
}

// unit repeated, cut to exactly bytes.
inline QByteArray repeatedTo(const QByteArray& unit, qsizetype bytes) {
    QByteArray score;
    score.reserve(bytes + unit.size());
    while (score.size() < bytes) {
        score += unit;
    }
    score.truncate(bytes);
    return score;
}

// Bars without a single line break, exactly bytes long (bytes is even, every token two bytes).
inline QByteArray singleLineScore(qsizetype bytes) {
    return repeatedTo(bar(), bytes);
}

// Notes without a dash or a line break, exactly bytes long (bytes is even): a run in which the
// line-breaking rules offer no break opportunity at all (enclosed numerals break only where
// something else allows it), so Qt wraps it wherever a row is full.
inline QByteArray notesLineScore(qsizetype bytes) {
    return repeatedTo(gbk::encode(QString::fromUtf8("①②③④⑤⑥⑦")), bytes);
}

} // namespace tonmiro::bench
