#pragma once

#include "export/score_timeline.h"

#include <QByteArray>
#include <QString>

#include <sndfile.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// What the export tests write, read back and compare.
namespace tonmiro::exporting::tests {

// The score bytes of a text written with CR LF bar lines, as the edit box stores it.
QByteArray gbkOf(QString text);

// "⑤" followed by n dashes.
QString withDashes(const QString& token, int dashes);

// A note as a test expects it: sample, units before it, written length, time in ms.
struct Note {
    int sample;
    qint64 startUnit;
    qint64 units;
    qint64 startMs;
    bool operator==(const Note&) const = default;
};

QString describe(const std::vector<Note>& notes);
std::vector<Note> notesOf(const ScoreTimeline& t);

using Tempos = std::vector<std::pair<qint64, int>>; // (unit, ms)

Tempos temposOf(const ScoreTimeline& t);

// A WAV file read back with libsndfile.
struct WavFile {
    SF_INFO info{};
    std::vector<std::int16_t> frames; // interleaved
    bool ok = false;
};

WavFile readWav(const QString& path);

// A MIDI file read back with libsmf: its notes (key, start pulse, length in pulses, start in
// seconds by the file's tempo map), its tempo events and its other channel messages.
struct MidiNote {
    int key;
    int pulse;
    int length;
    double seconds;
};
struct MidiFile {
    bool ok = false;
    int format = -1;
    int tracks = 0;
    int ppqn = 0;
    std::vector<MidiNote> notes;
    Tempos tempos; // (pulse, microseconds per quarter)
    std::vector<QByteArray> setUp;
    int lengthPulses = 0;
};

MidiFile readMidi(const QByteArray& bytes);

QByteArray readAll(const QString& path);

// The timeline as PlaybackLoop plays the score, the reference the reading's timeline must equal:
// built from the steps the loop reports as it plays the score over controls held in memory.
// Nothing if the loop never ends.
std::optional<ScoreTimeline> playedTimeline(const QByteArray& text, int speedPosition);

// A timeline as text, every note, tempo change and the end, to the nanosecond.
QString describe(const ScoreTimeline& t);

// A score of notes far enough apart that no two sound at once: each note's run lasts longer
// than a sample (3.03 s). Tempo markers and bar lines between them change the unit.
QString separatedNotes();

} // namespace tonmiro::exporting::tests
