/*
 * Turns a notation::ScoreReading into MusicXML text. It writes a fixed header and part list, then
 * one measure for each bar that takes time. piecesOf cuts each event into note values, and each
 * piece is written as a note or a rest, with ties between the pieces and across bar lines.
 * timeSignature finds the time signature once, and it goes with the key into the first measure's
 * attributes. A cursor over reading.tempos, advanced by the note loop, writes every marker up to a
 * piece's unit before that piece, so the markers are taken in their list order. spell gives the
 * pitches from the MIDI export's note numbers.
 */
#include "export/musicxml_file.h"

#include "export/midi_file.h"
#include "notation/tempo.h"

#include <QXmlStreamWriter>

#include <algorithm>
#include <array>
#include <cmath>

namespace tonmiro::exporting {

namespace {

// With eight divisions to the quarter note, a division is one unit, so each piece's length in
// units is written unchanged as its duration.
constexpr int kDivisions = 8; // TimeUnits to the quarter note
// A quarter note in units: outside the bar-start and half-note cases, piecesOf cuts at every
// multiple of it within the bar.
constexpr int kBeat = 8;

// B major's letters and alterations for the degrees 1..7, and each degree's semitones above B.
constexpr std::array<char, 7> kSteps = {'B', 'C', 'D', 'E', 'F', 'G', 'A'};
// An alteration of 1 is a sharp, so the degrees spell B, C#, D#, E, F#, G#, A#.
constexpr std::array<int, 7> kAlters = {0, 1, 1, 0, 1, 1, 1};

// A MusicXML note type name with its count of augmentation dots.
struct NoteValue {
    const char* type;
    int dots;
};

// The note value of a piece's length in units, if one note gives it.
std::optional<NoteValue> valueOf(std::int64_t units) {
    // A unit is a 32nd note, so each case adds its dots' halves: 3 = 2 + 1, 7 = 4 + 2 + 1, 24 = 16
    // + 8. 5, 12 and every length not listed give nullopt.
    switch (units) {
    case 1:
        return NoteValue{"32nd", 0};
    case 2:
        return NoteValue{"16th", 0};
    case 3:
        return NoteValue{"16th", 1};
    case 4:
        return NoteValue{"eighth", 0};
    case 6:
        return NoteValue{"eighth", 1};
    case 7:
        return NoteValue{"eighth", 2};
    case 8:
        return NoteValue{"quarter", 0};
    case 16:
        return NoteValue{"half", 0};
    case 24:
        return NoteValue{"half", 1};
    case 32:
        return NoteValue{"whole", 0};
    default:
        return std::nullopt;
    }
}

// The pieces of [from, to) within a bar (units from the bar's start), as the writer cuts them.
std::vector<std::int64_t> piecesOf(std::int64_t from, std::int64_t to) {
    // from and to count from the bar's start, so at == 0 is the bar line and at % 16 == 0 is beat
    // 1 or 3. For example, from 6 to 22 gives 2 (to the beat), 8 (a quarter), then 6 (a dotted
    // eighth, since fewer than 16 are left at unit 16).
    std::vector<std::int64_t> pieces;
    std::int64_t at = from;
    while (at < to) {
        const std::int64_t left = to - at;
        std::int64_t piece = 0;
        if (at == 0 && left >= 32) {
            piece = 32;
        } else if (at == 0 && left >= 24) {
            piece = 24;
        } else if (at % 16 == 0 && left >= 16) {
            piece = 16;
        } else {
            // This piece is 1 to 8 units, and only 5 of those has no single value, so each length
            // pushed is one that valueOf accepts.
            piece = std::min(left, kBeat - at % kBeat);
            if (!valueOf(piece)) {
                piece = 4; // 5 units: an eighth, then the rest of it
            }
        }
        pieces.push_back(piece);
        at += piece;
    }
    return pieces;
}

// A pitch in MusicXML's terms: the letter, the semitones it is raised, and the octave in the
// numbering where MIDI note 60 is octave 4.
struct Spelled {
    char step;
    int alter;
    int octave;
};

Spelled spell(int sample) {
    // Needs a sample of 1 or more: sample 1 is degree 0 (B), and sample 8 is B again, an octave
    // up.
    const int degree = (sample - 1) % 7;
    const int key = midi::noteOfSample(sample);
    // The octave follows the letter, not the sounding key: removing the sharp gives the natural
    // note's number. For example, a C# at MIDI 61 gives 60, so octave 60 / 12 - 1 = 4.
    const int natural = key - kAlters[static_cast<std::size_t>(degree)];
    return {kSteps[static_cast<std::size_t>(degree)], kAlters[static_cast<std::size_t>(degree)],
            natural / 12 - 1};
}

// Writes the mark twice over: a metronome mark of quarter = bpm for the reader, and a sound
// element's tempo for programs that play the file.
void writeTempo(QXmlStreamWriter& xml, int bpm) {
    xml.writeStartElement(QStringLiteral("direction"));
    xml.writeAttribute(QStringLiteral("placement"), QStringLiteral("above"));
    xml.writeStartElement(QStringLiteral("direction-type"));
    xml.writeStartElement(QStringLiteral("metronome"));
    xml.writeTextElement(QStringLiteral("beat-unit"), QStringLiteral("quarter"));
    xml.writeTextElement(QStringLiteral("per-minute"), QString::number(bpm));
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEmptyElement(QStringLiteral("sound"));
    xml.writeAttribute(QStringLiteral("tempo"), QString::number(bpm));
    xml.writeEndElement();
}

// The beats per minute a unit of unitMs plays: a quarter note of 8 x unitMs ms.
int bpmOfUnit(int unitMs) {
    // For example, a unit of 75 ms makes a 600 ms quarter, or 100 a minute. A unit of 0 or less
    // gives 999, the top of the range of marker numbers that musicXmlFile takes as they stand.
    return unitMs > 0 ? static_cast<int>(std::lround(60000.0 / (8.0 * unitMs))) : 999;
}

// Bars of no units are passed over. All timed bars but the last must share one length, unless only
// one bar is timed, which then counts alone. For example, 32-unit bars give 4/4, 12 gives 3/8, and
// 36 gives 9/8. A numerator above 99 at every beat type gives nullopt.
std::optional<std::pair<int, int>> timeSignature(const notation::ScoreReading& reading) {
    std::int64_t units = -1;
    std::size_t counted = 0;
    std::size_t timed = 0;
    for (const notation::ReadBar& bar : reading.bars) {
        timed += bar.units > 0 ? 1 : 0;
    }
    for (const notation::ReadBar& bar : reading.bars) {
        if (bar.units == 0) {
            continue;
        }
        if (++counted == timed && counted > 1) {
            break; // the last bar may be shorter or longer
        }
        if (units >= 0 && bar.units != units) {
            return std::nullopt;
        }
        units = bar.units;
    }
    // No timed bar leaves units at -1.
    if (units <= 0) {
        return std::nullopt;
    }
    for (const int beatType : {4, 8, 16, 32}) {
        const std::int64_t perBeat = 32 / beatType;
        if (units % perBeat == 0 && units / perBeat <= 99) {
            return std::pair<int, int>{static_cast<int>(units / perBeat), beatType};
        }
    }
    return std::nullopt;
}

} // namespace

QByteArray musicXmlFile(const notation::ScoreReading& reading, int speedPosition) {
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    xml.writeStartDocument();
    xml.writeDTD(
        QStringLiteral("<!DOCTYPE score-partwise PUBLIC \"-//Recordare//DTD MusicXML 4.0 Partwise//EN\" "
                       "\"http://www.musicxml.org/dtds/partwise.dtd\">"));
    xml.writeStartElement(QStringLiteral("score-partwise"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("4.0"));
    xml.writeStartElement(QStringLiteral("identification"));
    xml.writeStartElement(QStringLiteral("encoding"));
    xml.writeTextElement(QStringLiteral("software"), QStringLiteral("Tonmiro"));
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeStartElement(QStringLiteral("part-list"));
    xml.writeStartElement(QStringLiteral("score-part"));
    xml.writeAttribute(QStringLiteral("id"), QStringLiteral("P1"));
    xml.writeTextElement(QStringLiteral("part-name"), QStringLiteral("Melody"));
    // The instrument the MIDI export plays, so that notation programs play it too.
    xml.writeStartElement(QStringLiteral("score-instrument"));
    xml.writeAttribute(QStringLiteral("id"), QStringLiteral("P1-I1"));
    xml.writeTextElement(QStringLiteral("instrument-name"), QStringLiteral("Piano"));
    xml.writeEndElement();
    xml.writeStartElement(QStringLiteral("midi-instrument"));
    xml.writeAttribute(QStringLiteral("id"), QStringLiteral("P1-I1"));
    xml.writeTextElement(QStringLiteral("midi-channel"), QStringLiteral("1"));
    // MusicXML numbers programs from 1, while kProgram counts from 0 as in the MIDI file.
    xml.writeTextElement(QStringLiteral("midi-program"), QString::number(midi::kProgram + 1));
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeStartElement(QStringLiteral("part"));
    xml.writeAttribute(QStringLiteral("id"), QStringLiteral("P1"));

    const std::optional<std::pair<int, int>> time = timeSignature(reading);
    // nextTempo is shared with tempoUpTo and keeps its place across bars, so each marker is
    // written once. A marker at unit 0 takes the place of the starting mark from speedPosition.
    std::size_t nextTempo = 0;
    bool tempoAtStart = false;
    for (const notation::ReadTempo& t : reading.tempos) {
        tempoAtStart = tempoAtStart || t.atUnit == 0;
    }
    // Called with each piece's start unit, so a marker inside a piece waits for the next piece.
    // For example, a marker at unit 12 in a quarter note from 8 to 16 is written before the piece
    // at 16.
    const auto tempoUpTo = [&](std::int64_t unit) {
        while (nextTempo < reading.tempos.size() && reading.tempos[nextTempo].atUnit <= unit) {
            const notation::ReadTempo& t = reading.tempos[nextTempo++];
            // Several markers at one unit: the last holds.
            if (nextTempo < reading.tempos.size() && reading.tempos[nextTempo].atUnit == t.atUnit) {
                continue;
            }
            // The marker's own number, as the score shows it (its unit is that number's,
            // truncated to whole milliseconds).
            writeTempo(xml, t.bpm >= 10 && t.bpm <= 999 ? t.bpm : bpmOfUnit(t.unitMs));
        }
    };

    int number = 0;
    bool first = true;
    for (const notation::ReadBar& bar : reading.bars) {
        // The last bar is written even without time when no measure came before it, so a reading
        // whose bars all take no time still gets one measure holding the attributes.
        if (bar.units == 0 && !(first && &bar == &reading.bars.back())) {
            continue; // takes no time
        }
        xml.writeStartElement(QStringLiteral("measure"));
        // Numbers count only the measures written, so a skipped bar leaves no gap.
        xml.writeAttribute(QStringLiteral("number"), QString::number(++number));
        if (first) {
            xml.writeStartElement(QStringLiteral("attributes"));
            xml.writeTextElement(QStringLiteral("divisions"), QString::number(kDivisions));
            xml.writeStartElement(QStringLiteral("key"));
            xml.writeTextElement(QStringLiteral("fifths"), QStringLiteral("5"));
            xml.writeTextElement(QStringLiteral("mode"), QStringLiteral("major"));
            xml.writeEndElement();
            if (time) {
                xml.writeStartElement(QStringLiteral("time"));
                xml.writeTextElement(QStringLiteral("beats"), QString::number(time->first));
                xml.writeTextElement(QStringLiteral("beat-type"), QString::number(time->second));
                xml.writeEndElement();
            }
            xml.writeEndElement();
            if (!tempoAtStart) {
                writeTempo(xml, bpmOfUnit(notation::storedUnit(speedPosition)));
            }
            first = false;
        }
        for (std::size_t i = 0; i < bar.events.size(); ++i) {
            const notation::ReadEvent& e = bar.events[i];
            const std::int64_t from = e.start - bar.start;
            const std::vector<std::int64_t> pieces = piecesOf(from, from + e.units);
            // A note continues over the bar line when the next bar opens with its run.
            const bool tiedOn =
                e.kind == notation::ReadEvent::Kind::Note && i + 1 == bar.events.size() && [&] {
                    // Bars without events are passed over to find the next bar that opens with a
                    // note. This pointer walk needs reading.bars to be stored contiguously.
                    const auto next =
                        std::find_if(&bar + 1, reading.bars.data() + reading.bars.size(),
                                     [](const notation::ReadBar& b) { return !b.events.empty(); });
                    return next != reading.bars.data() + reading.bars.size() &&
                           next->events.front().tiedFromBefore;
                }();
            std::int64_t at = e.start;
            for (std::size_t p = 0; p < pieces.size(); ++p) {
                tempoUpTo(at);
                // Each piece after the first continues the one before it. The first piece stops a
                // tie only when the event carries over from the previous bar.
                const bool tieStop = p > 0 || (e.tiedFromBefore && e.kind == notation::ReadEvent::Kind::Note);
                const bool tieStart = p + 1 < pieces.size() || tiedOn;
                // Safe to dereference, since piecesOf yields only lengths that valueOf accepts.
                const NoteValue value = *valueOf(pieces[p]);
                xml.writeStartElement(QStringLiteral("note"));
                // Rests are cut the same way but never get tie or tied elements.
                if (e.kind == notation::ReadEvent::Kind::Rest) {
                    xml.writeEmptyElement(QStringLiteral("rest"));
                } else {
                    const Spelled s = spell(e.sample);
                    xml.writeStartElement(QStringLiteral("pitch"));
                    xml.writeTextElement(QStringLiteral("step"), QString(QLatin1Char(s.step)));
                    if (s.alter != 0) {
                        xml.writeTextElement(QStringLiteral("alter"), QString::number(s.alter));
                    }
                    xml.writeTextElement(QStringLiteral("octave"), QString::number(s.octave));
                    xml.writeEndElement();
                }
                xml.writeTextElement(QStringLiteral("duration"), QString::number(pieces[p]));
                const bool note = e.kind == notation::ReadEvent::Kind::Note;
                // The children follow the order MusicXML's note element requires (pitch or rest,
                // duration, tie, voice, type, dot, notations); tie marks the sound and tied the
                // notation.
                if (note && tieStop) {
                    xml.writeEmptyElement(QStringLiteral("tie"));
                    xml.writeAttribute(QStringLiteral("type"), QStringLiteral("stop"));
                }
                if (note && tieStart) {
                    xml.writeEmptyElement(QStringLiteral("tie"));
                    xml.writeAttribute(QStringLiteral("type"), QStringLiteral("start"));
                }
                xml.writeTextElement(QStringLiteral("voice"), QStringLiteral("1"));
                xml.writeTextElement(QStringLiteral("type"), QString::fromLatin1(value.type));
                for (int d = 0; d < value.dots; ++d) {
                    xml.writeEmptyElement(QStringLiteral("dot"));
                }
                if (note && (tieStop || tieStart)) {
                    xml.writeStartElement(QStringLiteral("notations"));
                    if (tieStop) {
                        xml.writeEmptyElement(QStringLiteral("tied"));
                        xml.writeAttribute(QStringLiteral("type"), QStringLiteral("stop"));
                    }
                    if (tieStart) {
                        xml.writeEmptyElement(QStringLiteral("tied"));
                        xml.writeAttribute(QStringLiteral("type"), QStringLiteral("start"));
                    }
                    xml.writeEndElement();
                }
                xml.writeEndElement();
                at += pieces[p];
            }
        }
        if (&bar == &reading.bars.back()) {
            // Markers between the last note and the score's end go into the last measure.
            tempoUpTo(reading.units); // markers after the last note
        }
        xml.writeEndElement();
    }
    xml.writeEndElement(); // part
    xml.writeEndElement(); // score-partwise
    xml.writeEndDocument();
    return out;
}

} // namespace tonmiro::exporting
