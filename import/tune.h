#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tonmiro::importing {

// A tune read from another program's file, before it becomes score text: its parts' notes on
// the TimeUnit grid (a unit is an eighth of a quarter note), with the file's tempo, metre and
// key changes. Every reader (MIDI, MusicXML) fills it; scoreOfTune writes it as jianpu.

// TimeUnits to the quarter note.
inline constexpr double kUnitsPerQuarter = 8.0;

struct TuneNote {
    std::int64_t start = 0; // TimeUnits from the start of the tune
    std::int64_t units = 0; // its length in TimeUnits (0 for a note shorter than half a unit)
    int key = 60;           // the MIDI note number (60 is middle C)
};

struct TunePart {
    QString name;       // the track's or part's name (may be empty)
    QString instrument; // the instrument's name (may be empty)
    std::vector<TuneNote> notes;
};

struct TuneTempo {
    std::int64_t atUnit = 0;
    double bpm = 120.0; // quarter notes per minute
    // The length of a quarter note in microseconds as the file gives it, 0 when it gives bpm.
    int microsPerQuarter = 0;
};

struct TuneMeter {
    std::int64_t atUnit = 0;
    int numerator = 4;
    int denominator = 4;
};

struct TuneKey {
    std::int64_t atUnit = 0;
    int fifths = 0; // sharps (positive) or flats (negative), -7..7
    bool minor = false;
};

struct Tune {
    std::vector<TunePart> parts; // only parts with notes
    std::vector<TuneTempo> tempos;
    std::vector<TuneMeter> meters;
    std::vector<TuneKey> keys;
    std::int64_t end = 0; // TimeUnits: where the file says the tune ends (at least its last note's end)
};

// What the part dialog shows of a part.
struct PartSummary {
    QString name;
    QString instrument;
    int notes = 0;
    int lowest = 0; // MIDI note numbers
    int highest = 0;
};

PartSummary summaryOf(const TunePart& part);

// The part most likely to be the melody: the most notes (a chord counting once) in the upper
// half of the range of all the parts' notes, then the longest span of time, then the first. 0 for
// a tune without parts.
std::size_t likelyMelody(const Tune& tune);

// A tune, or why it could not be read.
struct TuneOrError {
    std::optional<Tune> tune;
    QString error; // a reason for the user, when there is no tune
};

} // namespace tonmiro::importing
