#pragma once

#include "notation/score_reading.h"

#include <QByteArray>

namespace tonmiro::exporting {

// The score as a MusicXML 4.0 partwise document, written with QXmlStreamWriter: one part, one
// measure per bar of the reading (bars that take no time are left out), eight divisions to the
// quarter note (a division is a TimeUnit).
//
// Each note and rest is cut at the beats (a quarter note) and at its bar line and tied across
// the cuts, except that a piece that starts a bar may be a whole or a dotted half note and one
// that starts on beat 1 or 3 a half note; a length no single note value gives (5 units) is cut
// again (4 + 1). The pitches are those of the MIDI export (the bank's tonic as B2), spelled in
// B major, whose key signature (five sharps) every measure's first attributes give. The time
// signature is given when every bar but the last takes the same time (n/4 for whole beats, else
// n/8, n/16 or n/32); else none. Tempo: the starting unit (speedPosition, unless a marker stands
// at the start) in quarter notes a minute, and each tempo marker's number, as a metronome mark
// with its sound tempo, before the note it stands at.
// Any thread.
QByteArray musicXmlFile(const notation::ScoreReading& reading, int speedPosition);

} // namespace tonmiro::exporting
