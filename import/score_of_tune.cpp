/*
 * Turns one part of an imported Tune into jianpu score text. keyOf picks the tonic, either from
 * the first key signature or by correlating duration-weighted pitch classes with key profiles.
 * melodyOf reduces the part to one note at a time. scoreOfTune places each melody note on an
 * alphabet step relative to that tonic, picks one octave shift for the whole melody, then walks
 * bar by bar writing notes, dashes, rests, bar lines and tempo lines through the notation writers.
 * likelyMelody and summaryOf describe parts for choosing one, and markerBpm turns a file tempo
 * into a marker value.
 */
#include "import/score_of_tune.h"

#include "notation/alphabet.h"
#include "notation/token_writer.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>

namespace tonmiro::importing {

namespace {

using notation::Pitch;
using notation::Register;

// Krumhansl and Kessler's key profiles, from the tonic up by semitones.
constexpr std::array<double, 12> kMajorProfile = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09,
                                                  2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
constexpr std::array<double, 12> kMinorProfile = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53,
                                                  2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

// Pearson correlation between the weights and the profile rotated so its first entry falls on the
// tonic; for tonic 7, pitch class 7 reads profile[0]. It returns 0 when either side has no spread,
// as for a part with no notes.
double correlation(const std::array<double, 12>& weights, const std::array<double, 12>& profile, int tonic) {
    const double meanW = std::accumulate(weights.begin(), weights.end(), 0.0) / 12.0;
    const double meanP = std::accumulate(profile.begin(), profile.end(), 0.0) / 12.0;
    double num = 0;
    double dw = 0;
    double dp = 0;
    for (int pc = 0; pc < 12; ++pc) {
        const double w = weights[static_cast<std::size_t>(pc)] - meanW;
        const double p = profile[static_cast<std::size_t>((pc - tonic + 12) % 12)] - meanP;
        num += w * p;
        dw += w * w;
        dp += p * p;
    }
    return dw > 0 && dp > 0 ? num / std::sqrt(dw * dp) : 0.0;
}

// The degree (0..6) of each semitone above the tonic; a semitone between two degrees goes to the
// lower one (every such semitone lies half way between its neighbours, so "nearest, down on a
// tie" is always the one below).
constexpr std::array<int, 12> kDegreeOfSemitone = {0, 0, 1, 1, 2, 3, 3, 4, 4, 5, 5, 6};
// True for the semitones that fall between two degrees. These are written as their lower neighbour
// and counted in chromaticNotes.
constexpr std::array<bool, 12> kChromatic = {false, true,  false, true,  false, false,
                                             true,  false, true,  false, true,  false};

// Alphabet steps: 7 per register from the super-low 1 (0) to the super-high 7 (34).
constexpr int kLowestStep = 0;
// A step is register * 7 + degree - 1, so when writing, step / 7 is the register and step % 7 + 1
// the degree.
constexpr int kHighestStep = 7 * notation::kRegisterCount - 1;
constexpr int kLowestSounding = 7;   // low 1
constexpr int kHighestSounding = 32; // super-high 5
constexpr int kMiddleFirst = 14;     // ①
constexpr int kMiddleLast = 20;      // ⑦

// Division rounding toward negative infinity, so a key below base gets a negative octave:
// floorDiv(-1, 12) is -1, not 0.
int floorDiv(int a, int b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

struct Placed {
    int step = 0; // unshifted: the middle register's 1 is the tonic nearest middle C
    bool chromatic = false;
};

// base is the first pitch from 54 up with the tonic's pitch class. For tonic 0 it is 60, so key 67
// gives rel 7, octave 0 and semitone 7, hence step 14 + 4 = 18, degree 5 of the middle register.
// Key 61 gives semitone 1, degree 1 and chromatic.
Placed placeKey(int key, int tonic) {
    // The tonic between F#3 and F4 is the middle register's 1 before the octave shift.
    int base = 54 + (tonic - 54 % 12 + 12) % 12;
    const int rel = key - base;
    const int octave = floorDiv(rel, 12);
    const int semitone = rel - 12 * octave;
    return {7 * (2 + octave) + kDegreeOfSemitone[static_cast<std::size_t>(semitone)],
            kChromatic[static_cast<std::size_t>(semitone)]};
}

} // namespace

PartSummary summaryOf(const TunePart& part) {
    // lowest starts at 127 and highest at 0 so the first note sets both; an empty part reports
    // 0..0.
    PartSummary s{part.name, part.instrument, static_cast<int>(part.notes.size()), 127, 0};
    for (const TuneNote& n : part.notes) {
        s.lowest = std::min(s.lowest, n.key);
        s.highest = std::max(s.highest, n.key);
    }
    if (part.notes.empty()) {
        s.lowest = 0;
    }
    return s;
}

// Scores each part first by how many of its melody notes lie in the upper half of the whole tune's
// range, then by the span from its first melody note's start to its last one's end. The pairs
// compare in that order, and the first part wins a tie. Parts with no notes are skipped, so with
// no notes anywhere part 0 is returned.
std::size_t likelyMelody(const Tune& tune) {
    // The upper register: the upper half of the range of every part's notes. A chord counts
    // once, by its top note, as the melody would be written.
    int lowest = 127;
    int highest = 0;
    for (const TunePart& p : tune.parts) {
        for (const TuneNote& n : p.notes) {
            lowest = std::min(lowest, n.key);
            highest = std::max(highest, n.key);
        }
    }
    // Rounds up: with notes from 48 to 71 the upper half starts at 60.
    const int upperFrom = (lowest + highest + 1) / 2;
    std::size_t best = 0;
    std::pair<std::size_t, std::int64_t> bestScore{0, -1};
    for (std::size_t i = 0; i < tune.parts.size(); ++i) {
        const std::vector<TuneNote> line = melodyOf(tune.parts[i]);
        if (line.empty()) {
            continue;
        }
        const auto upper = static_cast<std::size_t>(std::count_if(
            line.begin(), line.end(), [upperFrom](const TuneNote& n) { return n.key >= upperFrom; }));
        const std::pair<std::size_t, std::int64_t> score{upper, line.back().start + line.back().units -
                                                                    line.front().start};
        if (score > bestScore) {
            bestScore = score;
            best = i;
        }
    }
    return best;
}

JianpuKey keyOf(const Tune& tune, const TunePart& part) {
    if (!tune.keys.empty()) {
        // Jianpu's 1 is the major tonic of the signature, whichever the mode.
        const int fifths = tune.keys.front().fifths;
        // fifths * 7 mod 12 is the tonic's pitch class. 2 sharps give 14 % 12 = 2, and 3 flats
        // give -21 % 12 = -9, then +12 = 3. The second modulo brings negatives into 0..11.
        return {((fifths * 7) % 12 + 12) % 12, true};
    }
    std::array<double, 12> weights{};
    for (const TuneNote& n : part.notes) {
        // Each note adds its length in units, at least 1, to its pitch class.
        weights[static_cast<std::size_t>(n.key % 12)] +=
            static_cast<double>(std::max<std::int64_t>(n.units, 1));
    }
    int bestTonic = 0;
    // Starts below any correlation, which lies in -1..1. On a tie the earlier tonic wins, and
    // major wins over minor. A minor match is stored as its relative major three semitones up, so
    // tonic 9 minor gives 0.
    double best = -2.0;
    for (int tonic = 0; tonic < 12; ++tonic) {
        const double major = correlation(weights, kMajorProfile, tonic);
        if (major > best) {
            best = major;
            bestTonic = tonic;
        }
        const double minor = correlation(weights, kMinorProfile, tonic);
        if (minor > best) {
            best = minor;
            bestTonic = (tonic + 3) % 12; // the relative major's tonic
        }
    }
    return {bestTonic, false};
}

std::vector<TuneNote> melodyOf(const TunePart& part) {
    std::vector<TuneNote> notes = part.notes;
    // Sorted by start, and highest first among notes starting together, so the loop keeps the
    // first note at each start.
    std::sort(notes.begin(), notes.end(), [](const TuneNote& a, const TuneNote& b) {
        return a.start != b.start ? a.start < b.start : a.key > b.key;
    });
    std::vector<TuneNote> out;
    out.reserve(notes.size());
    for (TuneNote n : notes) {
        // A zero-length note is widened to one unit before the overlap tests.
        n.units = std::max<std::int64_t>(n.units, 1);
        if (out.empty() || n.start >= out.back().start + out.back().units) {
            out.push_back(n);
            continue;
        }
        TuneNote& last = out.back();
        if (n.start == last.start) {
            continue; // a lower (or the same) note of a chord
        }
        const std::int64_t lastEnd = last.start + last.units;
        // A lower note that ends with or before the held higher note is dropped. Otherwise the
        // held note is cut where this one starts: a note at 0 lasting 8 and a lower one at 4
        // lasting 8 leave 0..4 and 4..12.
        if (n.key < last.key && lastEnd >= n.start + n.units) {
            continue; // an inner note under a higher one that holds on
        }
        last.units = n.start - last.start;
        out.push_back(n);
    }
    return out;
}

int markerBpm(const TuneTempo& tempo) {
    // microsPerQuarter, when given, is used over bpm: 500000 gives 120. A non-finite value gives
    // the top marker 999.
    const double exact = tempo.microsPerQuarter > 0 ? 60e6 / tempo.microsPerQuarter : tempo.bpm;
    if (!std::isfinite(exact)) {
        return 999;
    }
    const int rounded = static_cast<int>(std::clamp(std::lround(exact), 10L, 999L));
    if (tempo.microsPerQuarter > 0 && tempo.microsPerQuarter % 8000 == 0) {
        // 60e6 / 8000 = 7500, so 7500 / b is the truncated quarter length, in 8000-microsecond
        // units, for marker b. For 496000 µs the unit is 62 and the exact value 120.97. Of
        // 113..129 only 120 gives 62, so the marker is 120 rather than 121.
        const int unit = tempo.microsPerQuarter / 8000;
        // Among the markers that play that unit, the roundest (as people write tempos), then
        // the nearest.
        const auto roundness = [](int b) { return b % 10 == 0 ? 2 : b % 5 == 0 ? 1 : 0; };
        int chosen = 0;
        for (int b = std::max(10, rounded - 8); b <= std::min(999, rounded + 8); ++b) {
            if (7500 / b != unit) {
                continue;
            }
            if (chosen == 0 || roundness(b) > roundness(chosen) ||
                (roundness(b) == roundness(chosen) && std::abs(b - exact) < std::abs(chosen - exact))) {
                chosen = b;
            }
        }
        if (chosen != 0) {
            return chosen;
        }
    }
    return rounded;
}

QString ImportedScore::report() const {
    if (chromaticNotes == 0) {
        return {};
    }
    // At most 30 bars are listed; when there are more, the total bar count is appended after them.
    constexpr std::size_t kListed = 30;
    QStringList bars;
    for (std::size_t i = 0; i < chromaticBars.size() && i < kListed; ++i) {
        bars << QString::number(chromaticBars[i]);
    }
    QString list = bars.join(QStringLiteral("、"));
    if (chromaticBars.size() > kListed) {
        list += QStringLiteral("等%1个小节").arg(chromaticBars.size());
    }
    return QStringLiteral("有%1个变化音已改为最近的音：第%2小节").arg(chromaticNotes).arg(list);
}

std::optional<ImportedScore> scoreOfTune(const Tune& tune, std::size_t partIndex,
                                         const std::stop_token& stop) {
    // An out-of-range part gives an empty score, so only a stop request gives nullopt.
    if (partIndex >= tune.parts.size()) {
        return ImportedScore{};
    }
    const TunePart& part = tune.parts[partIndex];
    const JianpuKey key = keyOf(tune, part);
    const std::vector<TuneNote> melody = melodyOf(part);
    if (stop.stop_requested()) {
        return std::nullopt;
    }

    // Octave placement: the shift that makes the most notes sound, then puts the most in the
    // middle register, then moves them least.
    std::vector<Placed> placed;
    placed.reserve(melody.size());
    // Steps are counted in a histogram offset by 100 and clamped to 0..199. Its prefix sums let
    // countIn answer each range in constant time for the 21 shifts tried.
    std::vector<int> histogram(200, 0);
    constexpr int kOffset = 100;
    for (const TuneNote& n : melody) {
        placed.push_back(placeKey(n.key, key.tonic));
        ++histogram[static_cast<std::size_t>(std::clamp(placed.back().step + kOffset, 0, 199))];
    }
    std::vector<int> prefix(201, 0);
    for (std::size_t i = 0; i < histogram.size(); ++i) {
        prefix[i + 1] = prefix[i] + histogram[i];
    }
    const auto countIn = [&](int low, int high) { // steps in [low, high] before the shift
        low = std::clamp(low + kOffset, 0, 200);
        high = std::clamp(high + kOffset + 1, 0, 200);
        return high > low ? prefix[static_cast<std::size_t>(high)] - prefix[static_cast<std::size_t>(low)]
                          : 0;
    };
    int shift = 0;
    // The tuples compare in order: sounding notes, then middle-register notes, then -|octaves|, so
    // the smaller shift wins a tie. The -1 start lets the first shift always win.
    std::tuple<int, int, int> bestScore{-1, -1, 0};
    for (int octaves = -10; octaves <= 10; ++octaves) {
        const int s = 7 * octaves;
        const std::tuple<int, int, int> score{countIn(kLowestSounding - s, kHighestSounding - s),
                                              countIn(kMiddleFirst - s, kMiddleLast - s), -std::abs(octaves)};
        if (score > bestScore) {
            bestScore = score;
            shift = s;
        }
    }

    // The melody's end: its last note's, or the file's when it ends later within that bar.
    const std::int64_t melodyEnd = melody.empty() ? 0 : melody.back().start + melody.back().units;

    // Bar length in units is numerator * 32 / denominator, so 4/4 gives 32 and both 3/4 and 6/8
    // give 24. The loop stops at the first metre after barStart, so it relies on meters being
    // ordered by atUnit, and it uses 4/4 before any metre.
    const auto barLengthAt = [&](std::int64_t barStart) {
        int numerator = 4;
        int denominator = 4;
        for (const TuneMeter& m : tune.meters) {
            if (m.atUnit > barStart) {
                break;
            }
            numerator = m.numerator;
            denominator = m.denominator;
        }
        return std::max<std::int64_t>(1, std::llround(numerator * 32.0 / denominator));
    };
    // With 4/4, a melody ending at 40 and tune.end 100, the bar containing 40 spans 32..64, so the
    // score ends at 64.
    std::int64_t end = melodyEnd;
    if (tune.end > melodyEnd) {
        std::int64_t barStart = 0;
        while (barStart + barLengthAt(barStart) < melodyEnd) {
            barStart += barLengthAt(barStart);
        }
        end = std::min(tune.end, std::max(melodyEnd, barStart + barLengthAt(barStart)));
    }

    ImportedScore result;
    QByteArray& text = result.text;
    // Reserves about two bytes a unit, with the unit count capped at 1 << 26.
    text.reserve(static_cast<qsizetype>(std::min<std::int64_t>(end, 1 << 26)) * 2 + 64);

    std::vector<TuneTempo> tempos = tune.tempos;
    std::stable_sort(tempos.begin(), tempos.end(),
                     [](const TuneTempo& a, const TuneTempo& b) { return a.atUnit < b.atUnit; });
    std::size_t nextTempo = 0;
    int currentBpm = 0;
    if (tempos.empty()) {
        currentBpm = 120; // a MIDI file without a tempo plays at 120 bpm
    } else {
        // The first tempo, and any given at the same moment after it, which hold from there.
        const std::int64_t first = tempos.front().atUnit;
        while (nextTempo < tempos.size() && tempos[nextTempo].atUnit == first) {
            currentBpm = markerBpm(tempos[nextTempo++]);
        }
    }
    notation::writeTempoLine(text, currentBpm);

    std::size_t index = 0;
    int bar = 0;
    int lastChromaticBar = 0;
    for (std::int64_t barStart = 0; barStart < end; ++bar) {
        // Checks for a stop once every 256 bars.
        if ((bar & 0xFF) == 0 && stop.stop_requested()) {
            return std::nullopt;
        }
        const std::int64_t barEnd = std::min(end, barStart + barLengthAt(barStart));
        // The tempo changes within this bar: the last holds from its start.
        int bpm = currentBpm;
        // All tempos before this bar's end are folded into one, the last winning, and written
        // before the bar.
        while (nextTempo < tempos.size() && tempos[nextTempo].atUnit < barEnd) {
            bpm = markerBpm(tempos[nextTempo++]);
        }
        if (bpm != currentBpm) {
            notation::writeTempoLine(text, bpm);
            currentBpm = bpm;
        }
        std::int64_t at = barStart;
        while (at < barEnd) {
            // melody is sorted and has no overlaps, so index only moves forward. A note begun in
            // an earlier bar continues here as dashes, and one running past barEnd is split at the
            // bar line.
            if (index < melody.size() && melody[index].start <= at) {
                const TuneNote& n = melody[index];
                const std::int64_t noteEnd = n.start + n.units;
                const std::int64_t units = std::min(noteEnd, barEnd) - at;
                if (at == n.start) {
                    const Placed p = placed[index];
                    int step = p.step + shift;
                    // Notes still outside the alphabet after the shift move by whole octaves into
                    // the outermost register.
                    while (step < kLowestStep) {
                        step += 7;
                    }
                    while (step > kHighestStep) {
                        step -= 7;
                    }
                    notation::writeNote(text, Pitch{static_cast<Register>(step / 7), 1 + step % 7}, units);
                    if (p.chromatic) {
                        ++result.chromaticNotes;
                        // A bar is listed once, by its 1-based number, however many chromatic
                        // notes it holds.
                        if (lastChromaticBar != bar + 1) {
                            lastChromaticBar = bar + 1;
                            result.chromaticBars.push_back(lastChromaticBar);
                        }
                    }
                } else {
                    notation::writeDashes(text, units);
                }
                at += units;
                if (at >= noteEnd) {
                    ++index;
                }
            } else {
                // Silence runs to the next note's start or the bar's end, whichever comes first.
                const std::int64_t next = index < melody.size() ? melody[index].start : barEnd;
                const std::int64_t units = std::min(next, barEnd) - at;
                notation::writeRest(text, units);
                at += units;
            }
        }
        notation::writeBarLine(text);
        barStart = barEnd;
    }
    return result;
}

} // namespace tonmiro::importing
