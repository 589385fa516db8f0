#pragma once

#include "export/score_timeline.h"

#include <QByteArray>

namespace tonmiro::exporting {

// The score as a Standard MIDI File of type 0 (one track), written with libsmf.
//
// Time is musical: 480 pulses to the quarter note, and a beat of eight TimeUnits is a quarter
// note, so a unit is 60 pulses. The tempo is a tempo event at pulse 0 (the starting unit, unless
// a tempo marker stands there) and one where each tempo marker stands: a unit of u ms is
// 8 x u ms to the quarter note. Each token that sounds is one note on channel 1, of the
// acoustic grand piano, starting at the units before it, as long as its written length (its
// unit, the dashes after it and an augmentation dot's run); rests, dashes and the dot after a
// rest, and the silent notes (the super-low register, ⒃, ⒄) are rests.
//
// Pitch: the bank's tonic (sound/tuning.h) lies about 39 cents below B2. Each note is the nearest
// equal-tempered note (B2 + the sample's semitones above the tonic), and one pitch bend at the
// start, with the bend range set to 2 semitones, lowers the whole channel by the tonic's offset.
// A key signature of B major (five sharps) says which scale the notes are degrees of.
namespace midi {
constexpr int kPulsesPerQuarter = 480;
constexpr int kPulsesPerUnit = kPulsesPerQuarter / 8;
constexpr int kBendRangeSemitones = 2;
constexpr int kVelocity = 100;
constexpr int kProgram = 0; // acoustic grand piano

// The note number of sample 1..26.
int noteOfSample(int sample);
// The tonic's offset from B2 in cents (about -39.3).
double tonicOffsetCents();
// The 14-bit pitch-bend value (8192 is none) that lowers the channel by that offset.
int tonicBend();
} // namespace midi

// The whole file. A score that takes no time gives a track that holds only its end; one of rests
// only, its tempo and its length. Empty when libsmf could not build it (a score too long for its
// 32-bit times).
QByteArray midiFile(const ScoreTimeline& timeline);

} // namespace tonmiro::exporting
