#pragma once

// What the import's tests share: Standard MIDI Files built byte by byte, so each fixture shows
// exactly what it tests, tunes written out as text, and scores exported as MIDI.

#include "import/tune.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <initializer_list>
#include <vector>

namespace tonmiro::importing::tests {

QByteArray be32(quint32 v);
QByteArray vlq(quint32 v);
QByteArray bytes(std::initializer_list<int> list);
// An event: the delta time, then its bytes as given (a running-status event leaves its status out).
QByteArray ev(quint32 delta, std::initializer_list<int> list);
QByteArray track(const QByteArray& events);
QByteArray smf(int format, quint16 division, const QList<QByteArray>& tracks);
QByteArray tempoEvent(quint32 delta, int micros);

// A part's notes as "start+units:key", in the order read.
QString notesOf(const std::vector<TuneNote>& notes);
QString partsOf(const Tune& tune);

// Score text from its characters; a line break is a bar line.
QByteArray score(const char* utf8);

TunePart part(std::initializer_list<TuneNote> notes);

// The MIDI file a score is exported as.
QByteArray exportMidi(const QByteArray& text);

} // namespace tonmiro::importing::tests
