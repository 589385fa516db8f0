#include "import/musicxml_import.h"

#include <QBuffer>
#include <QXmlStreamReader>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace tonmiro::importing {

namespace {

constexpr double kUnitsPerQuarter = 8.0;

std::int64_t unitOf(double quarters) {
    return std::llround(quarters * kUnitsPerQuarter);
}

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
    const double q = it == kUnits.end() ? 1.0 : it->second;
    return dotted ? q * 1.5 : q;
}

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

    void readNote() {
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
        const double quarters = duration / divisions;
        const double start = chord ? lastNoteStart : measureStart + cursor;
        if (!chord) {
            lastNoteStart = start;
            cursor += quarters;
            measureEnd = std::max(measureEnd, cursor);
        }
        if (rest || cue || voice != u"1" || step.isEmpty()) {
            return;
        }
        const int semitone = semitoneOfStep(step);
        if (semitone < 0) {
            return;
        }
        const int key =
            std::clamp((octave + 1) * 12 + semitone + static_cast<int>(std::lround(alter)), 0, 127);
        const std::int64_t from = unitOf(start);
        const std::int64_t to = unitOf(start + quarters);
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
        if (tieStart) {
            tiedOn[key] = part.notes.size() - 1;
        }
    }

    void readAttributes() {
        while (xml.readNextStartElement()) {
            const QStringView name = xml.name();
            if (name == u"divisions") {
                const double d = xml.readElementText().trimmed().toDouble();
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
                if (beats > 0 && beatType > 0 && beatType <= 64) {
                    tune.meters.push_back({unitOf(measureStart), beats, beatType});
                }
            } else {
                xml.skipCurrentElement();
            }
        }
    }

    void addTempo(double bpm) {
        if (first && bpm > 0 && std::isfinite(bpm)) {
            tune.tempos.push_back({unitOf(measureStart + cursor), bpm, 0});
        }
    }

    void readDirection() {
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

    void readMeasure() {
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
        if (measures++ == 0) {
            firstMeasure = measureEnd;
        }
        measureStart += measureEnd;
    }
};

} // namespace

TuneOrError readMusicXml(const QByteArray& bytes, const std::stop_token& stop) {
    QXmlStreamReader xml(bytes);
    Tune tune;
    std::map<QString, std::pair<QString, QString>> names; // id -> name, instrument
    bool partwise = false;
    bool firstPart = true;
    std::int64_t end = 0;
    int firstMeasures = 0;
    std::int64_t firstMeasure = 0; // units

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
                PartReader reader(xml, firstPart, tune);
                while (xml.readNextStartElement()) {
                    if (xml.name() == u"measure") {
                        reader.readMeasure();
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
    const std::int64_t bar = std::llround(metre.numerator * 32.0 / metre.denominator);
    if (firstMeasures > 1 && firstMeasure > 0 && firstMeasure < bar) {
        const std::int64_t shift = bar - firstMeasure;
        for (TunePart& p : tune.parts) {
            for (TuneNote& n : p.notes) {
                n.start += shift;
            }
        }
        const auto later = [shift](auto& changes) {
            for (auto& c : changes) {
                c.atUnit = c.atUnit > 0 ? c.atUnit + shift : 0;
            }
        };
        later(tune.meters);
        later(tune.tempos);
        later(tune.keys);
        tune.end += shift;
    }
    std::stable_sort(tune.tempos.begin(), tune.tempos.end(),
                     [](const TuneTempo& a, const TuneTempo& b) { return a.atUnit < b.atUnit; });
    return {std::move(tune), {}};
}

namespace {

// The whole of the archive's file `name`, or nothing when it cannot be read or expands beyond
// the limit (whatever its header says).
std::optional<QByteArray> readEntry(QuaZip& zip, const QString& name, QString& error) {
    if (!zip.setCurrentFile(name)) {
        error = QStringLiteral("压缩的MusicXML文件中找不到%1").arg(name);
        return std::nullopt;
    }
    QuaZipFileInfo64 info;
    if (zip.getCurrentFileInfo(&info) && static_cast<qint64>(info.uncompressedSize) > kMaxExpandedBytes) {
        error = QStringLiteral("压缩的MusicXML文件解压后超过100 MB");
        return std::nullopt;
    }
    QuaZipFile file(&zip);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("压缩的MusicXML文件已损坏");
        return std::nullopt;
    }
    QByteArray bytes;
    char chunk[1 << 16];
    for (;;) {
        const qint64 read = file.read(chunk, sizeof chunk);
        if (read < 0) {
            error = QStringLiteral("压缩的MusicXML文件已损坏");
            return std::nullopt;
        }
        if (read == 0) {
            break;
        }
        if (bytes.size() + read > kMaxExpandedBytes) {
            error = QStringLiteral("压缩的MusicXML文件解压后超过100 MB");
            return std::nullopt;
        }
        bytes.append(chunk, static_cast<qsizetype>(read));
    }
    file.close();
    if (file.getZipError() != UNZ_OK) {
        error = QStringLiteral("压缩的MusicXML文件已损坏");
        return std::nullopt;
    }
    return bytes;
}

} // namespace

TuneOrError readCompressedMusicXml(const QByteArray& zipBytes, const std::stop_token& stop) {
    QByteArray data = zipBytes;
    QBuffer buffer(&data);
    QuaZip zip(&buffer);
    if (!zip.open(QuaZip::mdUnzip)) {
        return {std::nullopt, QStringLiteral("压缩的MusicXML文件无法打开（不是zip文件或已损坏）")};
    }
    // The score the container names, else the first MusicXML file outside META-INF.
    QString score;
    QString error;
    const QStringList files = zip.getFileNameList();
    if (files.contains(QStringLiteral("META-INF/container.xml"))) {
        const std::optional<QByteArray> container =
            readEntry(zip, QStringLiteral("META-INF/container.xml"), error);
        if (!container) {
            return {std::nullopt, error};
        }
        QXmlStreamReader xml(*container);
        while (!xml.atEnd() && score.isEmpty()) {
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"rootfile") {
                score = xml.attributes().value(QStringLiteral("full-path")).toString();
            }
        }
    }
    if (score.isEmpty()) {
        for (const QString& f : files) {
            if (!f.startsWith(QStringLiteral("META-INF/")) &&
                (f.endsWith(QStringLiteral(".musicxml"), Qt::CaseInsensitive) ||
                 f.endsWith(QStringLiteral(".xml"), Qt::CaseInsensitive))) {
                score = f;
                break;
            }
        }
    }
    if (score.isEmpty()) {
        return {std::nullopt, QStringLiteral("压缩文件中没有MusicXML乐谱")};
    }
    const std::optional<QByteArray> xml = readEntry(zip, score, error);
    if (!xml) {
        return {std::nullopt, error};
    }
    return readMusicXml(*xml, stop);
}

} // namespace tonmiro::importing
