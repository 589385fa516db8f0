#pragma once

#include "import/tune.h"

#include <QXmlStreamReader>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>

namespace tonmiro::importing::detail {

// Quarter notes as TimeUnits, rounded to the nearest.
inline std::int64_t unitOf(double quarters) {
    return std::llround(quarters * kUnitsPerQuarter);
}

// Reads one <part> of a partwise MusicXML document, measure by measure, into a TunePart: its
// voice 1's notes with ties merged, and (for the first part) the tune's keys, metres and tempos.
// One reader a part, on the thread that reads the document.
struct PartReader {
    PartReader(QXmlStreamReader& reader, bool firstPart, Tune& into)
        : xml(reader), first(firstPart), tune(into) {}

    QXmlStreamReader& xml;
    bool first; // the first part gives the tune's key, metre and tempo
    Tune& tune;
    TunePart part;
    double divisions = 1.0;
    double measureStart = 0.0; // quarter notes
    double cursor = 0.0;       // within the measure
    double measureEnd = 0.0;
    double lastNoteStart = 0.0;
    std::map<int, std::size_t> tiedOn; // key -> the note whose tie starts
    int measures = 0;
    double firstMeasure = 0.0; // the first measure's length in quarter notes

    // Reads a <measure>, the reader standing on its start element.
    void readMeasure();

private:
    void readNote();
    void readAttributes();
    void addTempo(double bpm);
    void readDirection();
};

} // namespace tonmiro::importing::detail
