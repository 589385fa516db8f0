// Reading figures: notation::readScore over a score of 1 MB, from the bytes to the bars of notes
// and rests ("bytes_per_second" is the speed of the reading; "events" what it found), and
// updateReading after an edit of one token in it.
//   melody: lines of notes of 1 to 8 units with dashes and dots, rests, a tempo marker every
//           64 bars (the score a keyboard writes);
//   one_line: the same melody with no bar line at all;
//   random: uniform random bytes (mostly text that is no token, many stray digits).
// Run it on one core: taskset -c 0 build/default/bench/notation/reading_bench --benchmark_repetitions=5

#include "notation/alphabet.h"
#include "notation/score_reading.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

namespace {

using namespace tonmiro::notation;

constexpr qsizetype kScoreBytes = qsizetype{1} << 20;

QByteArray melody(bool barLines) {
    const int lengths[] = {2, 2, 4, 1, 1, 2, 8, 4};
    QByteArray score;
    score.reserve(kScoreBytes + 64);
    for (int n = 0; score.size() < kScoreBytes; ++n) {
        const int length = lengths[n % 8];
        score += n % 13 == 12 ? QByteArray(kRest) : QByteArrayView(tokenOf(1 + (n * 5) % 26)).toByteArray();
        for (int k = 1; k < length; ++k) {
            score += k == 4 ? kDot : kDash;
        }
        if (barLines && n % 8 == 7) {
            score += (n / 8) % 64 == 63 ? "100\r\n" : kBarLine;
        }
    }
    score.truncate(kScoreBytes);
    return score;
}

QByteArray randomBytes() {
    QByteArray score(kScoreBytes, Qt::Uninitialized);
    QRandomGenerator rng(1);
    rng.fillRange(reinterpret_cast<quint32*>(score.data()), score.size() / 4);
    return score;
}

void read(benchmark::State& state, const QByteArray& score) {
    std::size_t events = 0;
    for (auto _ : state) {
        const ScoreReading reading = readScore(score);
        events = 0;
        for (const ReadBar& bar : reading.bars) {
            events += bar.events.size();
        }
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * score.size());
    state.counters["events"] = static_cast<double>(events);
}

void BM_Melody(benchmark::State& state) {
    static const QByteArray score = melody(true);
    read(state, score);
}

void BM_OneLine(benchmark::State& state) {
    static const QByteArray score = melody(false);
    read(state, score);
}

void BM_Random(benchmark::State& state) {
    static const QByteArray score = randomBytes();
    read(state, score);
}

// A key press on a 1 MB score: a dash put in after a note near the start (every bar after it
// moves along) or in the middle (of the melody, or of the melody on one line), then taken out
// again, each followed by updateReading. The time is that of the two edits.
void update(benchmark::State& state, double where, bool barLines = true) {
    QByteArray score = melody(barLines);
    ScoreReading reading = readScore(score);
    const std::vector<ReadEvent>& events = reading.bars.back().events;
    const auto bar = static_cast<std::size_t>(where * static_cast<double>(reading.bars.size() - 1));
    const qsizetype at =
        barLines ? reading.bars[bar].events.front().byteEnd
                 : events[static_cast<std::size_t>(where * static_cast<double>(events.size()))].byteEnd;
    const QByteArray dash(kDash);
    for (auto _ : state) {
        score.insert(at, dash);
        updateReading(reading, score, at, 0, dash.size());
        score.remove(at, dash.size());
        updateReading(reading, score, at, dash.size(), 0);
        benchmark::DoNotOptimize(reading.units);
    }
    if (reading.units != readScore(score).units) {
        state.SkipWithError("the updated reading is not the score's");
    }
}

void BM_UpdateNearTheStart(benchmark::State& state) {
    update(state, 0.0);
}

void BM_UpdateInTheMiddle(benchmark::State& state) {
    update(state, 0.5);
}

void BM_UpdateOneLine(benchmark::State& state) {
    update(state, 0.5, false);
}

BENCHMARK(BM_Melody)->Name("read_1MB/melody")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneLine)->Name("read_1MB/one_line")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Random)->Name("read_1MB/random")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateNearTheStart)->Name("two_edits_1MB/near_the_start")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpdateInTheMiddle)->Name("two_edits_1MB/in_the_middle")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpdateOneLine)->Name("two_edits_1MB/one_line_in_the_middle")->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
