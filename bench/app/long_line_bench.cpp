// Long-line figures: what one key press and one Open cost the UI thread when the score is one
// long line (a score written without bar lines, or a file with LF-only line ends, which arrives
// as one line), at 64 kB, 256 kB and 1 MB, next to a 1 MB score of short lines.
//
// A real MainWindow, shown on the offscreen platform, with the file dialog answered by a script.
//
// BM_KeyPress: the edit a note key makes (ScoreEdit::replaceSelection of "⑤" at the caret, as
// the key handler does), then the events it leaves (layout and repaint of the edit box), until
// the box has painted. The caret starts in the middle of the score and moves on with every note.
// Figures per press: the mean (Time), the median and p99 (press_median_ms, press_p99_ms) and the
// slowest (press_max_ms) of the elapsed time, and the median and p99 of the UI thread's CPU time
// (press_cpu_median_ms, press_cpu_p99_ms), which a busy machine does not inflate. This is the UI
// thread's share of "key down to pixel"; the keyboard's 10 ms sampling and the X server come on
// top (bench/app/key_to_pixel.py measures it all).
//
// BM_OpenPainted: ScoreDocument::open() of the score's file and the events it leaves, until the
// box has painted the score.
//
// Scores: bars of "①②③④⑤⑥⑦—" without a line break ("single_line"); notes "①②③④⑤⑥⑦" without a
// dash or a line break ("notes_line": no break opportunity at all, so Qt wraps it anywhere, and on
// a layout of the whole line looks ahead to the line's end for every row); the bars each ended by
// a lone LF ("lf_line", one line too, since a lone LF is a character of its own); bars each ended
// by CR LF ("lines"); random bytes ("random": lines of about 64 kB where a CR LF happens to fall,
// full of bytes that decode to escapes). Runs slower than kRunBudgetMs stop there (the iterations
// made count).
//
// Run with QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy QT_FONT_DPI=96.

#include "app/score_edit.h"
#include "bench/app/bench_program.h"
#include "bench/app/bench_scores.h"
#include "notation/gbk_codec.h"
#include "tests/app/window_controls.h"

#include <QApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using tonmiro::app::tests::scoreEdit;
using tonmiro::bench::settle;
using tonmiro::bench::shownProgram;

namespace {

using Clock = std::chrono::steady_clock;

constexpr qsizetype kKiB = 1024;
constexpr int kRunBudgetMs = 20000;

// Counts the paint events of a widget.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return QObject::eventFilter(watched, event);
    }
};

// Runs the events an edit left until the edit box has painted (a guard, not a wait: the paint
// comes from the first pass).
void untilPainted(const PaintCounter& counter, int before) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    do {
        QCoreApplication::processEvents();
    } while (counter.paints == before && Clock::now() < deadline);
}

// CPU time of the calling thread, in milliseconds.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<size_t>(std::lround(p * double(values.size() - 1)));
    return values[std::min(index, values.size() - 1)];
}

struct Score {
    std::string name;
    QByteArray bytes;
    QString path;
};

// The elapsed and CPU milliseconds of each timed action, until the edit box had painted.
class Times {
public:
    Times(benchmark::State& state, const PaintCounter& counter) : m_state(state), m_counter(counter) {}

    // Times act and the events it leaves until the box has painted; false once the run has
    // taken its budget.
    template <class Act> bool time(Act act) {
        const int before = m_counter.paints;
        const auto start = Clock::now();
        const double cpuStart = threadCpuMs();
        act();
        untilPainted(m_counter, before);
        m_cpuMs.push_back(threadCpuMs() - cpuStart);
        const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        m_state.SetIterationTime(elapsed / 1000.0);
        m_ms.push_back(elapsed);
        return Clock::now() < m_budget;
    }
    size_t count() const { return m_ms.size(); }

    void report(const std::string& what) const {
        m_state.counters[what + "_median_ms"] = percentile(m_ms, 0.5);
        m_state.counters[what + "_p99_ms"] = percentile(m_ms, 0.99);
        m_state.counters[what + "_max_ms"] = percentile(m_ms, 1.0);
        m_state.counters[what + "_cpu_median_ms"] = percentile(m_cpuMs, 0.5);
        m_state.counters[what + "_cpu_p99_ms"] = percentile(m_cpuMs, 0.99);
    }

private:
    benchmark::State& m_state;
    const PaintCounter& m_counter;
    const Clock::time_point m_budget = Clock::now() + std::chrono::milliseconds(kRunBudgetMs);
    std::vector<double> m_ms;
    std::vector<double> m_cpuMs;
};

void BM_KeyPress(benchmark::State& state, const Score& score) {
    auto p = shownProgram(score.path);
    p->window.document().open();
    tonmiro::app::ScoreEdit* edit = scoreEdit(p->window);
    PaintCounter counter;
    edit->viewport()->installEventFilter(&counter);
    untilPainted(counter, 0);
    edit->setSelectionLength(0);
    edit->setSelectionStart((score.bytes.size() / 2) & ~qsizetype(1));
    settle(50);
    const QByteArray note = tonmiro::gbk::encode(QString::fromUtf8("⑤"));
    Times times(state, counter);
    for (auto _ : state) {
        if (!times.time([&] { edit->replaceSelection(note); })) {
            break;
        }
    }
    if (edit->textLength() != score.bytes.size() + qsizetype(times.count()) * note.size()) {
        state.SkipWithError("the score does not hold the notes written");
    }
    times.report("press");
}

void BM_OpenPainted(benchmark::State& state, const Score& score) {
    auto p = shownProgram(score.path);
    tonmiro::app::ScoreEdit* edit = scoreEdit(p->window);
    PaintCounter counter;
    edit->viewport()->installEventFilter(&counter);
    Times times(state, counter);
    for (auto _ : state) {
        const bool more = times.time([&] { p->window.document().open(); });
        if (edit->textLength() != score.bytes.size()) {
            state.SkipWithError("the opened score has the wrong length");
            break;
        }
        // Something else in the box, so that every Open replaces a whole score.
        edit->setText(QByteArray("\xA2\xD9"));
        untilPainted(counter, counter.paints);
        if (!more) {
            break;
        }
    }
    times.report("open");
}

// Bars each ended by a lone LF, at least bytes long.
QByteArray lfLine(qsizetype bytes) {
    const QByteArray bar = tonmiro::bench::bar() + "\n";
    QByteArray score;
    while (score.size() < bytes) {
        score += bar;
    }
    return score;
}

// Random bytes from a fixed seed, without a zero byte (Open stops at the first one).
QByteArray randomBytes(qsizetype bytes) {
    QRandomGenerator rng(15);
    QByteArray out(bytes, Qt::Uninitialized);
    for (char& c : out) {
        c = char(1 + rng.bounded(255));
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    static std::vector<Score> scores;
    scores.push_back({"single_line_64KB", tonmiro::bench::singleLineScore(64 * kKiB), {}});
    scores.push_back({"single_line_256KB", tonmiro::bench::singleLineScore(256 * kKiB), {}});
    scores.push_back({"single_line_1MB", tonmiro::bench::singleLineScore(1024 * kKiB), {}});
    scores.push_back({"notes_line_64KB", tonmiro::bench::notesLineScore(64 * kKiB), {}});
    scores.push_back({"notes_line_256KB", tonmiro::bench::notesLineScore(256 * kKiB), {}});
    scores.push_back({"notes_line_1MB", tonmiro::bench::notesLineScore(1024 * kKiB), {}});
    scores.push_back({"lf_line_1MB", lfLine(1024 * kKiB), {}});
    scores.push_back({"lines_1MB", tonmiro::bench::linesScore(1024 * kKiB), {}});
    scores.push_back({"random_1MB", randomBytes(1024 * kKiB), {}});
    for (Score& s : scores) {
        s.path = dir.filePath(QString::fromStdString(s.name) + QStringLiteral(".txt"));
        QFile f(s.path);
        if (!f.open(QIODevice::WriteOnly) || f.write(s.bytes) != s.bytes.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(s.path));
            return 1;
        }
    }
    for (const Score& s : scores) {
        benchmark::RegisterBenchmark(("BM_KeyPress/" + s.name).c_str(),
                                     [&s](benchmark::State& state) { BM_KeyPress(state, s); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    for (const Score& s : scores) {
        benchmark::RegisterBenchmark(("BM_OpenPainted/" + s.name).c_str(),
                                     [&s](benchmark::State& state) { BM_OpenPainted(state, s); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
