#pragma once

#include <QByteArray>
#include <QString>

namespace tonmiro::importing {

// A Standard MIDI File's bytes checked and made ready for libsmf, which trusts what it reads:
// it copies a chunk by its stated length (past the end of a file cut short), stops the program
// on an assertion for some malformed events, and reads only divisions in quarter notes.
struct MidiChunks {
    // What libsmf is to read: the file up to its last whole chunk; an SMPTE division rewritten
    // as 1 pulse to the quarter note, so that libsmf's pulses are the file's ticks.
    QByteArray bytes;
    // Ticks to the quarter note; for an SMPTE division, ticks to the second.
    double ticksPerQuarter = 0;
    bool smpte = false;
    // Why the file is refused; empty when it is not.
    QString error;
};

// bytes: a file that starts with a header chunk of at least 14 bytes. Refused: a division of
// 0 or an SMPTE one without frames or ticks, a chunk that goes on past the end of the file, a
// track chunk whose events are not well formed (see wellFormedTrack). Any thread.
MidiChunks checkMidiChunks(const QByteArray& bytes);

// Whether a track chunk's events are well formed: delta times, statuses (running status after
// a channel message or a meta event), the data bytes each message takes, meta and sysex events
// that end within the chunk, and an End of Track event.
bool wellFormedTrack(const unsigned char* data, qsizetype length);

} // namespace tonmiro::importing
