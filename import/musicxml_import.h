#pragma once

#include "import/tune.h"

#include <QByteArray>

#include <stop_token>

namespace tonmiro::importing {

// Reads a partwise MusicXML document with QXmlStreamReader: each part with notes becomes a part
// (named from the part list), its voice 1 only (notes without a voice count as voice 1), chords
// as written (the melody keeps their top note later), grace and cue notes left out, tied notes
// merged into one. Times follow <divisions>, <backup> and <forward>; a measure lasts as far as
// its furthest note or rest. The first part gives the key (<fifths>, <mode>), the time
// signatures and the tempo (<sound tempo>, else a metronome mark in quarter notes). A pickup (a
// first measure shorter than its metre's bars) becomes a whole bar that begins with a rest. A document
// that is not well-formed, not partwise or has no notes gives a reason instead. Nothing when a
// stop is requested. Any thread.
TuneOrError readMusicXml(const QByteArray& xml, const std::stop_token& stop = {});

// Reads a compressed MusicXML file (.mxl, a zip archive): the score its META-INF/container.xml
// names, else its first .musicxml or .xml file. An archive that cannot be read, has no score or
// whose score expands beyond kMaxExpandedBytes is refused with a reason.
inline constexpr qint64 kMaxExpandedBytes = 100LL * 1024 * 1024;
TuneOrError readCompressedMusicXml(const QByteArray& zip, const std::stop_token& stop = {});

} // namespace tonmiro::importing
