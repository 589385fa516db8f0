// Export figures: a ten-minute score written to a WAV file, from the score text to the closed
// file, on the thread that calls it. "x_real_time" is the score's duration over the time the
// export took (20 means it takes 5 % of the duration); "rss_mb" is the most memory the process
// held during the export beyond what it held before (the file itself goes to the disk).
// Run it on one core: taskset -c 0 build/default/bench/export/export_bench --benchmark_repetitions=5

#include "export/score_export.h"
#include "export/score_timeline.h"
#include "notation/alphabet.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace {

using tonmiro::exporting::ExportFormat;
using tonmiro::notation::tokenOf;

constexpr double kScoreSeconds = 600.0;

// Resident memory now and at its peak, in kB (Linux).
long statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::stol(line.substr(std::string(field).size()));
        }
    }
    return 0;
}

// Starts a new peak of resident memory from what is resident now.
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A melody: notes walking over all 26 samples, of 1, 2, 4 and 8 units, with bar lines, at the
// unit the slider gives, for ten minutes.
QByteArray melody(int unitMs) {
    const QByteArray dash("\xA1\xAA");
    const int lengths[] = {2, 2, 4, 1, 1, 2, 8, 4};
    QByteArray score;
    long units = 0;
    for (int n = 0; units * unitMs < kScoreSeconds * 1000; ++n) {
        const int length = lengths[n % 8];
        score += QByteArrayView(tokenOf(1 + (n * 5) % 26)).toByteArray() + dash.repeated(length - 1);
        units += length;
        if (n % 8 == 7) {
            score += "\r\n";
        }
    }
    return score;
}

// A note on every unit, notes tokens long: at the slider's fastest, 36 ms, 16,667 notes are
// ten minutes, and about 84 voices sound at once throughout.
QByteArray dense(int notes) {
    QByteArray score;
    for (int n = 0; n < notes; ++n) {
        score += tokenOf(1 + (n * 7) % 26);
    }
    return score;
}

void exportWav(benchmark::State& state, const QByteArray& score, int unitMs) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.wav"));
    long extraKb = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        QFile::remove(path);
        const auto start = std::chrono::steady_clock::now();
        const long before = statusKb("VmRSS:");
        resetPeak();
        const bool ok = tonmiro::exporting::exportScore(score, unitMs, ExportFormat::Wav, path);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        extraKb = std::max(extraKb, statusKb("VmHWM:") - before);
        if (!ok) {
            state.SkipWithError("the export failed");
            break;
        }
    }
    state.counters["x_real_time"] =
        seconds > 0.0 ? kScoreSeconds * double(state.iterations()) / seconds : 0.0;
    state.counters["rss_mb"] = double(extraKb) / 1024.0;
    state.counters["file_mb"] = double(QFile(path).size()) / (1024.0 * 1024.0);
}

void BM_ExportMelody(benchmark::State& state) {
    static const QByteArray score = melody(88);
    exportWav(state, score, 88);
}

void BM_ExportDense(benchmark::State& state) {
    static const QByteArray score = dense(int(kScoreSeconds * 1000 / 36));
    exportWav(state, score, 36);
}

// A score of notes of one unit each, as a MIDI file.
void BM_ExportMidi(benchmark::State& state) {
    const QByteArray score = dense(int(state.range(0)));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.mid"));
    for (auto _ : state) {
        if (!tonmiro::exporting::exportScore(score, 36, ExportFormat::Midi, path)) {
            state.SkipWithError("the export failed");
            break;
        }
    }
    state.counters["file_mb"] = double(QFile(path).size()) / (1024.0 * 1024.0);
}

// The largest of the repetitions: the worst time and memory (and the best speed).
double largest(const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}

// The smallest: the worst speed.
double smallest(const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

} // namespace

BENCHMARK(BM_ExportMelody)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->ComputeStatistics("max", largest)
    ->ComputeStatistics("min", smallest);
BENCHMARK(BM_ExportDense)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->ComputeStatistics("max", largest)
    ->ComputeStatistics("min", smallest);
BENCHMARK(BM_ExportMidi)->Arg(4096)->Arg(16667)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
