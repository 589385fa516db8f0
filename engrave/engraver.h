#pragma once

#include "engrave/sheet.h"
#include "notation/score_reading.h"

namespace tonmiro::engrave {

// Engraves the reading of a score as a jianpu sheet on A4 pages.
//
// Each note or rest is written as the values writtenValues() gives for where it starts in its
// beat, tied when there are several; a note that goes on past a bar line (an event read as
// tiedFromBefore) is tied to the note before the bar line. Bars without events (a line that
// holds only a tempo marker, two line breaks in a row) are not music and take no place. A first
// bar shorter than the second is a pickup: its beats are counted back from its end, and it gets
// no number. The time signature n/4 is stated when every other bar (a shorter last bar aside)
// holds the same whole number n of beats, 1 to 12.
//
// Spacing follows duration (3 points a TimeUnit) with a minimum per symbol, a small gap before
// each beat; bars fill systems from the left, and a full system is stretched to the width (the
// last one when it is three quarters full). A bar too long for a system is broken at a beat.
//
// The starting tempo is the last marker standing before any time has passed, else 7500 / unitMs
// from the header; each later marker writes "♩=N" above the note where it takes effect.
Sheet engraveScore(const notation::ScoreReading& reading, const SheetHeader& header);

} // namespace tonmiro::engrave
