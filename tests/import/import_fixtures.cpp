/*
 * Builds Standard MIDI File bytes by hand for the import tests and turns imported tunes into text
 * to compare. be32 and vlq encode numbers, ev puts a delta time before an event's bytes, track
 * wraps events in an MTrk chunk that ends with an end-of-track meta event, and smf puts an MThd
 * header before the tracks. score encodes UTF-8 text with gbk::encode, and exportMidi goes from
 * score bytes through the export's timeline at speed 88 to MIDI bytes.
 */
#include "tests/import/import_fixtures.h"

#include "export/midi_file.h"
#include "export/score_timeline.h"
#include "notation/gbk_codec.h"

namespace tonmiro::importing::tests {

QByteArray be32(quint32 v) {
    QByteArray b(4, 0);
    for (int i = 0; i < 4; ++i) {
        b[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
    }
    return b;
}

// Seven bits per byte, most significant group first, with the high bit set on every byte but the
// last: 200 = 1 × 128 + 72 gives 0x81 0x48, and 0 gives the single byte 0x00.
QByteArray vlq(quint32 v) {
    QByteArray b(1, static_cast<char>(v & 0x7F));
    while ((v >>= 7) != 0) {
        b.prepend(static_cast<char>(0x80 | (v & 0x7F)));
    }
    return b;
}

QByteArray bytes(std::initializer_list<int> list) {
    QByteArray b;
    for (const int v : list) {
        b += static_cast<char>(v);
    }
    return b;
}

QByteArray ev(quint32 delta, std::initializer_list<int> list) {
    return vlq(delta) + bytes(list);
}

QByteArray track(const QByteArray& events) {
    const QByteArray body = events + ev(0, {0xFF, 0x2F, 0x00});
    return "MTrk" + be32(static_cast<quint32>(body.size())) + body;
}

// The header body is always 6 bytes: the format and the track count as 16-bit values, where the
// count is taken from the list, then the division split into its high and low bytes.
QByteArray smf(int format, quint16 division, const QList<QByteArray>& tracks) {
    QByteArray b = "MThd" + be32(6) +
                   bytes({0, format, 0, static_cast<int>(tracks.size()), division >> 8, division & 0xFF});
    for (const QByteArray& t : tracks) {
        b += t;
    }
    return b;
}

// The tempo in microseconds per quarter goes into three big-endian bytes, so only its low 24 bits
// are kept.
QByteArray tempoEvent(quint32 delta, int micros) {
    return ev(delta, {0xFF, 0x51, 0x03, (micros >> 16) & 0xFF, (micros >> 8) & 0xFF, micros & 0xFF});
}

QString notesOf(const std::vector<TuneNote>& notes) {
    QStringList out;
    for (const TuneNote& n : notes) {
        out << QStringLiteral("%1+%2:%3").arg(n.start).arg(n.units).arg(n.key);
    }
    return out.join(u' ');
}

QString partsOf(const Tune& tune) {
    QStringList out;
    for (const TunePart& p : tune.parts) {
        out << notesOf(p.notes);
    }
    return out.join(QStringLiteral(" | "));
}

QByteArray score(const char* utf8) {
    return gbk::encode(QString::fromUtf8(utf8));
}

TunePart part(std::initializer_list<TuneNote> notes) {
    return TunePart{{}, {}, notes};
}

// A score that yields no timeline gives an empty byte array instead of a MIDI file.
QByteArray exportMidi(const QByteArray& text) {
    const auto timeline = exporting::scoreTimeline(text, 88);
    return timeline ? exporting::midiFile(*timeline) : QByteArray();
}

} // namespace tonmiro::importing::tests
