#pragma once

#include <QByteArray>

#include <cstdint>

namespace tonmiro::notation {

// The tempo marker (three ASCII digits, 010..999) whose slider position is the unit: of the
// markers that give the unit back exactly, the one nearest 7500 / unit beats per minute; when
// none does (a unit over 750, or one that falls between two markers' positions, such as 200:
// marker 037 gives 202, 038 gives 197), the marker whose position is nearest the unit, the
// slower one on a tie. unitMs must be positive.
int markerTempoForUnit(int unitMs);

// The marker's text: the bpm as three ASCII digits ("085").
QByteArray tempoMarkerText(int bpm);

// Turns a take played on the keyboard against a beat grid into score text, piece by piece, so
// that the text written so far is always well formed.
//
// Time is given in microseconds from the grid's origin (the first beat after the count-in); a
// TimeUnit is an eighth of a beat and a bar four beats. Onsets and lengths are rounded to the
// nearest line of a grid of two units, each note keeping at least one grid step. A note's token
// is written the moment its key goes down; its dashes when its length is known: at the next
// note's key-down, or at its own key-up (a note whose key is released more than a grid step
// before the next key-down is followed by a rest "０"), or at finish(). A line break (bar line)
// comes before every 32nd unit from the origin; a note that crosses one goes on with dashes on
// the next line, a rest starts again with "０". The tempo marker line and the rests before the
// first note are written with the first note, so a take with no note writes nothing.
//
// Two note keys down together within 30 ms are a chord: both sound (the caller's business), the
// higher one is written, and the note lasts until the last of its keys goes up.
//
// Plain data of a fixed size (an hour-long take holds no more than a short one); no clock.
class TakeWriter {
public:
    static constexpr int kUnitsPerBeat = 8;
    static constexpr int kBeatsPerBar = 4;
    static constexpr int kUnitsPerBar = kUnitsPerBeat * kBeatsPerBar;
    static constexpr int kGridUnits = 2;
    // A longer unit (a tempo marker may ask for up to kMaxUnitMs) is taken as this one.
    static constexpr int kLongestUnitMs = 2000;
    static constexpr std::int64_t kChordWindowUs = 30'000;

    // What to do at the end of the take's text: drop its last `erase` bytes, then append `text`.
    struct Edit {
        int erase = 0;
        QByteArray text;
        bool isEmpty() const { return erase == 0 && text.isEmpty(); }
        friend bool operator==(const Edit&, const Edit&) = default;
    };

    // unitMs is the slider's position: 0 or less records nothing, over 2000 counts as 2000.
    explicit TakeWriter(int unitMs);

    // Whether anything will be written at all (a positive unit).
    bool records() const { return m_unitMs > 0; }
    // The unit the take keeps, within 0..2000.
    int unitMs() const { return m_unitMs; }
    // A beat and one grid step, in microseconds (0 when nothing is recorded).
    std::int64_t beatUs() const { return std::int64_t{m_unitMs} * 1000 * kUnitsPerBeat; }
    std::int64_t stepUs() const { return std::int64_t{m_unitMs} * 1000 * kGridUnits; }

    // A note key (its sample 1..26 names it) went down or up.
    Edit keyDown(int sample, std::int64_t atUs);
    Edit keyUp(int sample, std::int64_t atUs);
    // The take ends: a note whose key is still down ends here. Nothing is written after it.
    Edit finish(std::int64_t atUs);

    // Whether any text has been written (the first note has come).
    bool hasWritten() const { return m_started; }

private:
    enum class Fill { Continue, Rest };

    // The grid line nearest the time.
    std::int64_t nearestStep(std::int64_t atUs) const;
    // Writes units up to `toUnit` (exclusive): dashes that continue what is there, or a rest.
    void fill(QByteArray& out, std::int64_t toUnit, Fill kind);
    // A bar line before the unit about to be written, when one falls there.
    void barLineBefore(QByteArray& out) const;
    // The note, ending on the grid line `endStep`, gets its dashes.
    void closeNoteAt(QByteArray& out, std::int64_t endStep);

    int m_unitMs = 0;
    bool m_started = false;     // the marker line has been written
    bool m_finished = false;    // finish() has run
    std::int64_t m_written = 0; // units written after the marker line

    // The last note, from its first key-down.
    bool m_noteOpen = false;
    int m_sample = 0;             // the sample written for it
    std::uint32_t m_keysDown = 0; // its keys still down, a bit per sample
    std::int64_t m_onsetStep = 0; // its grid line
    std::int64_t m_downUs = 0;    // its first key-down
    std::int64_t m_releaseUs = 0; // when its last key went up (when m_keysDown became 0)
};

} // namespace tonmiro::notation
