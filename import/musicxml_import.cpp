/*
 * Reads an uncompressed partwise MusicXML score into a Tune in one streaming pass of
 * QXmlStreamReader. part-list entries fill a map from part id to name and instrument. Each part
 * element is then handed, measure by measure, to a PartReader, which is also given the Tune and
 * told whether it reads the first part. After the pass, the tune's end is taken from the measures
 * and the notes. A pickup measure then shifts everything so that the score starts on a whole bar.
 */
#include "import/musicxml_import.h"

#include "import/musicxml_part.h"

#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <map>

namespace tonmiro::importing {

using detail::PartReader;
using detail::unitOf;

TuneOrError readMusicXml(const QByteArray& bytes, const std::stop_token& stop) {
    QXmlStreamReader xml(bytes);
    Tune tune;
    std::map<QString, std::pair<QString, QString>> names; // id -> name, instrument
    bool partwise = false;
    bool firstPart = true;
    std::int64_t end = 0;
    // Counted and measured from the first part only; the pickup check below uses them.
    int firstMeasures = 0;
    std::int64_t firstMeasure = 0; // units

    // Only the root element is checked here. A timewise root is refused at once, and any other
    // non-partwise root falls through to the not-a-score reply.
    if (xml.readNextStartElement()) {
        if (xml.name() == u"score-timewise") {
            return {std::nullopt, QStringLiteral("不支持按小节排列（timewise）的MusicXML")};
        }
        partwise = xml.name() == u"score-partwise";
        while (partwise && xml.readNextStartElement()) {
            if (stop.stop_requested()) {
                return {};
            }
            if (xml.name() == u"part-list") {
                while (xml.readNextStartElement()) {
                    if (xml.name() != u"score-part") {
                        xml.skipCurrentElement();
                        continue;
                    }
                    const QString id = xml.attributes().value(QStringLiteral("id")).toString();
                    while (xml.readNextStartElement()) {
                        if (xml.name() == u"part-name") {
                            // A later part-name for the same id replaces an earlier one, but only
                            // the first instrument-name is kept.
                            names[id].first = xml.readElementText().simplified();
                        } else if (xml.name() == u"score-instrument") {
                            while (xml.readNextStartElement()) {
                                if (xml.name() == u"instrument-name" && names[id].second.isEmpty()) {
                                    names[id].second = xml.readElementText().simplified();
                                } else {
                                    xml.skipCurrentElement();
                                }
                            }
                        } else {
                            xml.skipCurrentElement();
                        }
                    }
                }
            } else if (xml.name() == u"part") {
                const QString id = xml.attributes().value(QStringLiteral("id")).toString();
                // Names are looked up only after the part is read, so a part-list placed after its
                // parts leaves the names empty, and the id is used instead.
                PartReader reader(xml, firstPart, tune);
                while (xml.readNextStartElement()) {
                    if (xml.name() == u"measure") {
                        reader.readMeasure();
                        // The stop is checked between measures, so a measure that has started is
                        // always read to its end.
                        if (stop.stop_requested()) {
                            return {};
                        }
                    } else {
                        xml.skipCurrentElement();
                    }
                }
                if (firstPart) {
                    firstMeasures = reader.measures;
                    firstMeasure = unitOf(reader.firstMeasure);
                }
                firstPart = false;
                // The end counts each part's last measure boundary, even for a part that has no
                // notes and is dropped.
                end = std::max(end, unitOf(reader.measureStart));
                if (!reader.part.notes.empty()) {
                    const auto& [name, instrument] = names[id];
                    reader.part.name = name.isEmpty() ? id : name;
                    reader.part.instrument = instrument;
                    tune.parts.push_back(std::move(reader.part));
                }
            } else {
                xml.skipCurrentElement();
            }
        }
    }
    // readNextStartElement returns false on an error, so the loops end and the error is reported
    // here with the reader's line.
    if (xml.hasError()) {
        return {std::nullopt, QStringLiteral("MusicXML文件格式有误（第%1行：%2）")
                                  .arg(xml.lineNumber())
                                  .arg(xml.errorString())};
    }
    if (!partwise) {
        return {std::nullopt, QStringLiteral("这不是MusicXML乐谱")};
    }
    if (tune.parts.empty()) {
        return {std::nullopt, QStringLiteral("MusicXML文件中没有音符")};
    }
    for (const TunePart& p : tune.parts) {
        for (const TuneNote& n : p.notes) {
            end = std::max(end, n.start + n.units);
        }
    }
    tune.end = end;
    // A pickup: a first measure shorter than the bars of its metre, with more after it. Jianpu
    // writes it as a whole bar that begins with rests, so everything moves later by what it lacks.
    const TuneMeter metre =
        tune.meters.empty() || tune.meters.front().atUnit > 0 ? TuneMeter{} : tune.meters.front();
    // The bar length in units: 4/4 gives 32, 3/4 gives 24 and 6/8 gives 24.
    const std::int64_t bar = std::llround(metre.numerator * 32.0 / metre.denominator);
    // A score of a single measure is never treated as a pickup. In 3/4, a first measure of 8 units
    // shifts everything by 16.
    if (firstMeasures > 1 && firstMeasure > 0 && firstMeasure < bar) {
        const std::int64_t shift = bar - firstMeasure;
        for (TunePart& p : tune.parts) {
            for (TuneNote& n : p.notes) {
                n.start += shift;
            }
        }
        const auto later = [shift](auto& changes) {
            for (auto& c : changes) {
                // Changes at unit 0 stay there, so the opening metre, tempo and key still hold
                // from the first of the added rests.
                c.atUnit = c.atUnit > 0 ? c.atUnit + shift : 0;
            }
        };
        later(tune.meters);
        later(tune.tempos);
        later(tune.keys);
        tune.end += shift;
    }
    // The sort is stable, so tempos at one unit keep the order they were added in.
    std::stable_sort(tune.tempos.begin(), tune.tempos.end(),
                     [](const TuneTempo& a, const TuneTempo& b) { return a.atUnit < b.atUnit; });
    return {std::move(tune), {}};
}
} // namespace tonmiro::importing
