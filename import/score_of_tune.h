#pragma once

#include "import/tune.h"

#include <QByteArray>
#include <QString>

#include <stop_token>
#include <vector>

namespace tonmiro::importing {

// A key as jianpu writes it: the pitch class (0 = C .. 11 = B) of the major tonic, degree 1. A
// minor key is written from its relative major, so 6 is its tonic.
struct JianpuKey {
    int tonic = 0;
    bool fromSignature = false; // from the file's key signature, else found from the notes
};

// The key of a part: the tune's first key signature when it has one, else the major or minor key
// whose Krumhansl-Schmuckler profile matches the part's pitch classes, weighted by duration, best.
JianpuKey keyOf(const Tune& tune, const TunePart& part);

// The part's melody: one note at a time, its top note. Of notes starting together the highest is
// kept; a higher note cuts the one sounding before it short; a lower one that starts while a
// higher note sounds is dropped when the higher one outlasts it, else (a legato overlap) it cuts
// the higher one short. A note shorter than a unit gets one unit where there is room. Sorted,
// none overlapping, each at least one unit long.
std::vector<TuneNote> melodyOf(const TunePart& part);

// The score text of one part of a tune, and what was changed on the way.
struct ImportedScore {
    QByteArray text;
    int chromaticNotes = 0;         // notes between the key's degrees, written as the nearest
    std::vector<int> chromaticBars; // the bars (from 1) they stand in, ascending, each once
    // The message the user is shown after the import, empty when nothing was changed:
    // "有N个变化音已改为最近的音：第3、7小节".
    QString report() const;
};

// Writes the part as jianpu: transposed so that the key's tonic is degree 1 and shifted by whole
// octaves so that the most notes sound (low 1 to super-high 5), then the most lie in the middle
// register; notes beyond the five registers move by octaves into the outer ones. One line per
// bar of the metre in force (4/4 without one), a note crossing a bar line continued with dashes
// on the next line, silences as "０" and dashes; the first tempo as a marker line at the top and
// each later change as one before the bar it falls in. Nothing when a stop is requested. Any
// thread.
std::optional<ImportedScore> scoreOfTune(const Tune& tune, std::size_t part,
                                         const std::stop_token& stop = {});

// The tempo marker of a tempo: bpm rounded, within 010..999. When the file gives the quarter note
// as 8 units of whole milliseconds (as this program's MIDI export writes a marker), the marker
// that plays that unit: the roundest of them (a multiple of 10, then of 5), then the nearest.
int markerBpm(const TuneTempo& tempo);

} // namespace tonmiro::importing
