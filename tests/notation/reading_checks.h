#pragma once

#include "notation/score_reading.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

// What the tests of the score's reading compare and the scores they read.
namespace tonmiro::notation::tests {

// The GBK bytes of a text; each "\n" becomes a CR LF bar line, as the edit box stores it.
QByteArray g(QStringView text);

// The bars as the tables write them: "b<byte>-<byteEnd> u<start>+<units>: <events>", then "|" when
// one ends with a bar line, and "~" before it when dashes at its start would continue a run. An
// event: "S<sample> u<start>+<units> b<byte>-<byteEnd>" for a note, "R" for a rest, with "~"
// before it when it is tied from the bar before.
QStringList barsOf(const ScoreReading& r);

// The tempo markers: "<bpm>/<unitMs> u<atUnit> b<byte>".
QStringList temposOf(const ScoreReading& r);

// Everything the reading holds, as text.
QString describeAll(const ScoreReading& r);

// What holds for the reading of any text; empty when it holds, else what is wrong.
QString inconsistency(const ScoreReading& r, qsizetype textSize);

// The reading of a text against the steps PlaybackLoop reports when it plays the text; empty when
// they agree, else what differs (and what inconsistency finds).
QString differenceFromPlayback(const QByteArray& text);

// A score of `pieces` random pieces: tokens of every kind, bar lines, marker digits, signs,
// spaces, full-width digits and stray bytes.
QByteArray randomScore(QRandomGenerator& rng, int pieces);

// `size` random bytes.
QByteArray randomBytes(QRandomGenerator& rng, qsizetype size);

} // namespace tonmiro::notation::tests
