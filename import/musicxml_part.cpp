/*
 * Implements PartReader's element handlers. readMeasure walks one <measure> and hands <note>,
 * <attributes> and <direction> to readNote, readAttributes and readDirection, while moving the
 * cursor itself for <backup> and <forward>. Times are kept in quarter notes as measureStart plus
 * cursor, scaled by divisions, and become TimeUnits through unitOf only when a note, key, metre or
 * tempo is stored. Notes go into part. Keys, metres and tempos go into the shared tune, and only
 * while first is set. tiedOn carries open ties from one note, and from one measure, to the next.
 */
#include "import/musicxml_part.h"

#include <algorithm>

namespace tonmiro::importing::detail {

namespace {

// Maps a one-letter step A..G to its semitone above C, indexed by its offset from 'A'. Any other
// text gives -1, which readNote treats as having no pitch.
int semitoneOfStep(QStringView step) {
    static constexpr int kSemitones[] = {9, 11, 0, 2, 4, 5, 7}; // A B C D E F G
    if (step.size() != 1 || step[0] < u'A' || step[0] > u'G') {
        return -1;
    }
    return kSemitones[step[0].unicode() - u'A'];
}

// A metronome's beat unit in quarter notes.
double quartersOfBeatUnit(QStringView unit, bool dotted) {
    static const std::map<QString, double> kUnits = {
        {QStringLiteral("whole"), 4.0},  {QStringLiteral("half"), 2.0},  {QStringLiteral("quarter"), 1.0},
        {QStringLiteral("eighth"), 0.5}, {QStringLiteral("16th"), 0.25}, {QStringLiteral("32nd"), 0.125},
    };
    const auto it = kUnits.find(unit.toString());
    // An unknown unit counts as a quarter, and a dot adds half. So a dotted quarter at per-minute
    // 60 gives 60 * 1.5 = 90 quarter beats a minute.
    const double q = it == kUnits.end() ? 1.0 : it->second;
    return dotted ? q * 1.5 : q;
}

} // namespace

// Reads all of a <note>'s children before acting, since <chord>, <rest>, <tie> and <duration> may
// come in any order. The defaults make a note without <voice> voice 1 and a note without <octave>
// octave 4.
void PartReader::readNote() {
    bool chord = false;
    bool rest = false;
    bool grace = false;
    bool cue = false;
    double duration = 0.0;
    QString voice = QStringLiteral("1");
    QString step;
    double alter = 0.0;
    int octave = 4;
    bool tieStart = false;
    bool tieStop = false;
    while (xml.readNextStartElement()) {
        const QStringView name = xml.name();
        if (name == u"chord") {
            chord = true;
            xml.skipCurrentElement();
        } else if (name == u"rest") {
            rest = true;
            xml.skipCurrentElement();
        } else if (name == u"grace") {
            grace = true;
            xml.skipCurrentElement();
        } else if (name == u"cue") {
            cue = true;
            xml.skipCurrentElement();
        } else if (name == u"duration") {
            duration = xml.readElementText().trimmed().toDouble();
        } else if (name == u"voice") {
            voice = xml.readElementText().trimmed();
        } else if (name == u"pitch" || name == u"unpitched") {
            while (xml.readNextStartElement()) {
                if (xml.name() == u"step" || xml.name() == u"display-step") {
                    step = xml.readElementText().trimmed();
                } else if (xml.name() == u"alter") {
                    alter = xml.readElementText().trimmed().toDouble();
                } else if (xml.name() == u"octave" || xml.name() == u"display-octave") {
                    octave = xml.readElementText().trimmed().toInt();
                } else {
                    xml.skipCurrentElement();
                }
            }
        } else if (name == u"tie") {
            const QStringView type = xml.attributes().value(QStringLiteral("type"));
            tieStart = tieStart || type == u"start";
            tieStop = tieStop || type == u"stop";
            xml.skipCurrentElement();
        } else {
            xml.skipCurrentElement();
        }
    }
    if (grace) {
        return; // takes no time of its own
    }
    // Durations are in divisions per quarter: with divisions 24, a duration of 12 is 0.5 quarters.
    const double quarters = duration / divisions;
    // A chord note reuses the start of the note before it and leaves the cursor alone, so a chord
    // advances time once. Rests, cue notes and other voices still advance the cursor, which keeps
    // the notes after them in place.
    const double start = chord ? lastNoteStart : measureStart + cursor;
    if (!chord) {
        lastNoteStart = start;
        cursor += quarters;
        measureEnd = std::max(measureEnd, cursor);
    }
    // Only sounding voice-1 notes with a step are stored; their timing has already been applied
    // above.
    if (rest || cue || voice != u"1" || step.isEmpty()) {
        return;
    }
    const int semitone = semitoneOfStep(step);
    if (semitone < 0) {
        return;
    }
    // MIDI key number: C4 is (4+1)*12 = 60, and G#4 (alter 1) is 60+7+1 = 68. Fractional alters
    // round to the nearest semitone, and the result is held to 0..127.
    const int key = std::clamp((octave + 1) * 12 + semitone + static_cast<int>(std::lround(alter)), 0, 127);
    const std::int64_t from = unitOf(start);
    const std::int64_t to = unitOf(start + quarters);
    // A tie stop extends the open note on the same key only when that note ends exactly where this
    // one starts. The tie stays open when this note also starts a tie, as in a chain of three. On
    // a gap the tie is dropped and this note is added on its own.
    if (tieStop) {
        const auto open = tiedOn.find(key);
        if (open != tiedOn.end()) {
            TuneNote& tied = part.notes[open->second];
            if (tied.start + tied.units == from) {
                tied.units = to - tied.start;
                if (!tieStart) {
                    tiedOn.erase(open);
                }
                return;
            }
            tiedOn.erase(open);
        }
    }
    part.notes.push_back({from, to - from, key});
    // The stored index stays valid because part.notes is only appended to.
    if (tieStart) {
        tiedOn[key] = part.notes.size() - 1;
    }
}

void PartReader::readAttributes() {
    while (xml.readNextStartElement()) {
        const QStringView name = xml.name();
        if (name == u"divisions") {
            const double d = xml.readElementText().trimmed().toDouble();
            // Zero, negative or unreadable divisions are ignored, keeping the previous value (1 at
            // the start).
            if (d > 0) {
                divisions = d;
            }
        } else if (name == u"key" && first) {
            int fifths = 0;
            bool minor = false;
            bool given = false;
            while (xml.readNextStartElement()) {
                if (xml.name() == u"fifths") {
                    fifths = xml.readElementText().trimmed().toInt(&given);
                } else if (xml.name() == u"mode") {
                    minor = xml.readElementText().trimmed() == u"minor";
                } else {
                    xml.skipCurrentElement();
                }
            }
            // The key is stamped at the current position, and only when fifths was read and lies
            // within -7..7.
            if (given && fifths >= -7 && fifths <= 7) {
                tune.keys.push_back({unitOf(measureStart + cursor), fifths, minor});
            }
        } else if (name == u"time" && first) {
            int beats = 0;
            int beatType = 0;
            while (xml.readNextStartElement()) {
                if (xml.name() == u"beats") {
                    // "3+2" is five beats.
                    for (const QString& b : xml.readElementText().split(u'+')) {
                        beats += b.trimmed().toInt();
                    }
                } else if (xml.name() == u"beat-type") {
                    beatType = xml.readElementText().trimmed().toInt();
                } else {
                    xml.skipCurrentElement();
                }
            }
            // A metre is stamped at the measure's start, not at the cursor. It is kept only with a
            // positive beat count and a beat type from 1 to 64.
            if (beats > 0 && beatType > 0 && beatType <= 64) {
                tune.meters.push_back({unitOf(measureStart), beats, beatType});
            }
        } else {
            xml.skipCurrentElement();
        }
    }
}

// Zero, negative and non-finite values are dropped, including a missing tempo attribute, which
// reads as 0.
void PartReader::addTempo(double bpm) {
    if (first && bpm > 0 && std::isfinite(bpm)) {
        tune.tempos.push_back({unitOf(measureStart + cursor), bpm, 0});
    }
}

// A <sound tempo> anywhere in the direction wins over a metronome mark. Of several metronome marks
// the last is kept, and a direction with neither adds nothing, because addTempo drops 0.
void PartReader::readDirection() {
    double metronome = 0.0;
    double sound = 0.0;
    while (xml.readNextStartElement()) {
        if (xml.name() == u"direction-type") {
            while (xml.readNextStartElement()) {
                if (xml.name() != u"metronome") {
                    xml.skipCurrentElement();
                    continue;
                }
                QString unit = QStringLiteral("quarter");
                bool dotted = false;
                double perMinute = 0.0;
                while (xml.readNextStartElement()) {
                    if (xml.name() == u"beat-unit") {
                        unit = xml.readElementText().trimmed();
                    } else if (xml.name() == u"beat-unit-dot") {
                        dotted = true;
                        xml.skipCurrentElement();
                    } else if (xml.name() == u"per-minute") {
                        perMinute = xml.readElementText().trimmed().toDouble();
                    } else {
                        xml.skipCurrentElement();
                    }
                }
                metronome = perMinute * quartersOfBeatUnit(unit, dotted);
            }
        } else if (xml.name() == u"sound") {
            sound = xml.attributes().value(QStringLiteral("tempo")).toDouble();
            xml.skipCurrentElement();
        } else {
            xml.skipCurrentElement();
        }
    }
    addTempo(sound > 0 ? sound : metronome);
}

void PartReader::readMeasure() {
    // Each measure restarts the cursor. Its length becomes measureEnd, the furthest point any
    // note, rest or forward reached, whatever its time signature says.
    cursor = 0.0;
    measureEnd = 0.0;
    while (xml.readNextStartElement()) {
        const QStringView name = xml.name();
        if (name == u"note") {
            readNote();
        } else if (name == u"attributes") {
            readAttributes();
        } else if (name == u"backup" || name == u"forward") {
            const bool back = name == u"backup";
            double duration = 0.0;
            while (xml.readNextStartElement()) {
                if (xml.name() == u"duration") {
                    duration = xml.readElementText().trimmed().toDouble();
                } else {
                    xml.skipCurrentElement();
                }
            }
            // A backup past the measure's start stops at 0.
            cursor = std::max(0.0, cursor + (back ? -1.0 : 1.0) * duration / divisions);
            measureEnd = std::max(measureEnd, cursor);
        } else if (name == u"direction") {
            readDirection();
        } else if (name == u"sound") {
            addTempo(xml.attributes().value(QStringLiteral("tempo")).toDouble());
            xml.skipCurrentElement();
        } else {
            xml.skipCurrentElement();
        }
    }
    // Records the first measure's length while measures counts the measures read.
    if (measures++ == 0) {
        firstMeasure = measureEnd;
    }
    // The next measure starts where this one's furthest event ended, so a measure with nothing in
    // it adds no time.
    measureStart += measureEnd;
}

} // namespace tonmiro::importing::detail
