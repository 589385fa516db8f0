#pragma once

// What the score edit box's tests share: scores made of GBK text, the rows the box shows, and a
// shown box the size of the program's.

#include "app/score_edit.h"

#include <QByteArray>
#include <QDebug>

#include <vector>

namespace tonmiro::app::tests {

constexpr qsizetype kKiB = 1024;

// GBK bytes of UTF-8 text, CR LF kept as the score's line break.
QByteArray gbk(const char* utf8);

// bytes repeated up to exactly length bytes.
QByteArray repeated(const QByteArray& unit, qsizetype length);

// A score of one long line: bars of the middle register with their dashes, as written.
QByteArray barsLine(qsizetype bytes);

// A row as the box shows it: its line (counted from 0) and the offset of its first character in
// that line's text, seams left out.
struct Row {
    int line = 0;
    int offset = 0;
    bool operator==(const Row&) const = default;
};

QDebug operator<<(QDebug d, const Row& r);

// Every row the box lays out, block by block.
std::vector<Row> shownRows(const ScoreEdit& edit);

// The rows the score's lines have when each is laid out whole, at the box's width.
std::vector<Row> wholeLineRows(const ScoreEdit& edit);

// No block beside a seam is empty (it would show as a row of its own).
bool noEmptyBlockAtASeam(const ScoreEdit& edit);

// The byte position where the document's block number n starts.
qsizetype blockStartByte(const ScoreEdit& edit, int n);

// A shown edit box the size of the program's, holding bytes.
struct ShownEdit {
    ScoreEdit edit;
    explicit ShownEdit(const QByteArray& bytes);
    void select(qsizetype start, qsizetype length) {
        edit.setSelectionLength(length);
        edit.setSelectionStart(start);
    }
};

} // namespace tonmiro::app::tests
