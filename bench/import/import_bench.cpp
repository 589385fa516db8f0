// A 100,000-note MIDI file (a score of about 1 MB exported by this program: notes of 1 to 8
// units over all 26 sounding pitches, in 4/4 bars) read with libsmf and written as score text,
// as the 导入 button does on its worker thread.

#include "export/midi_file.h"
#include "export/score_timeline.h"
#include "import/midi_import.h"
#include "import/score_of_tune.h"
#include "notation/token_writer.h"

#include <benchmark/benchmark.h>

#include <QRandomGenerator>

namespace {

QByteArray bigMidi(int notes) {
    QRandomGenerator random(22);
    QByteArray text;
    tonmiro::notation::writeTempoLine(text, 120);
    std::int64_t inBar = 0;
    for (int i = 0; i < notes; ++i) {
        const std::int64_t units = random.bounded(1, 9);
        const auto pitch = tonmiro::notation::pitchOf(static_cast<int>(random.bounded(1, 27)));
        tonmiro::notation::writeNote(text, *pitch, units);
        inBar += units;
        if (inBar >= 32) {
            tonmiro::notation::writeBarLine(text);
            inBar = 0;
        }
    }
    const auto timeline = tonmiro::exporting::scoreTimeline(text, 62);
    return tonmiro::exporting::midiFile(*timeline);
}

void importMidi(benchmark::State& state) {
    const QByteArray midi = bigMidi(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const auto read = tonmiro::importing::readMidi(midi);
        const auto written = tonmiro::importing::scoreOfTune(*read.tune, 0);
        benchmark::DoNotOptimize(written->text.size());
    }
    state.counters["file_bytes"] = static_cast<double>(midi.size());
}

} // namespace

BENCHMARK(importMidi)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(false);

BENCHMARK_MAIN();
