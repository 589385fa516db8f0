// Plays a score through the real program's playback for the playback timing bench
// (playback_timing.py), which records what the sound server plays and finds every onset in it.
//
// A real MainWindow with its own playback thread and SoundDevice (the program's own output: run it
// against the sound server to be recorded) plays bars of "①②③④⑤⑥⑦—" from the start of the
// score, or, under the "repaint" load, the same bars at the end of a 1 MB score of such lines
// while the window is shown. The speed slider's position is set to the unit, as a tempo marker
// would set it.
//
// Loads on the UI thread while it plays:
//   idle     nothing else.
//   busy     5 ms of work every 30 ms (a timer that spins).
//   repaint  the 1 MB score, shown, and its visible part repainted every 16 ms.
//
// Usage: playback_timing_player UNIT_MS LOAD BARS SAMPLES_DIR
// Before it plays, it writes the samples S08..S14 exactly as the mixer holds them (float32 at the
// output's rate, one file sNN.f32 each) into SAMPLES_DIR and prints "rate R latency_us L". It
// clicks the play toggle half a second after the output opened, quits 3.3 s after the toggle
// popped up (every voice has died away) and prints how long the playback took.
//
// Run with QT_QPA_PLATFORM=offscreen.

#include "app/main_window.h"
#include "app/score_document.h"
#include "app/score_edit.h"
#include "app/speed_slider.h"
#include "bench/app/bench_scores.h"
#include "sound/mixer.h"
#include "sound/sound_device.h"
#include "tests/app/window_controls.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using tonmiro::app::tests::playToggle;
using tonmiro::app::tests::scoreEdit;
using tonmiro::app::tests::speedSlider;

struct NoDialogs final : tonmiro::app::DocumentDialogs {
    std::optional<QString> askSavePath(const QString&) override { return std::nullopt; }
    std::optional<QString> askOpenPath(const QString&) override { return std::nullopt; }
    Answer askSaveChanges() override { return Answer::No; }
};

int usage() {
    std::fprintf(stderr, "usage: playback_timing_player UNIT_MS idle|busy|repaint BARS SAMPLES_DIR\n");
    return 2;
}

bool writeSamples(const tonmiro::sound::Mixer& mixer, const QString& folder) {
    for (int sample = 8; sample <= 14; ++sample) {
        const std::span<const float> data = mixer.converted(sample);
        QFile file(QDir(folder).filePath(QStringLiteral("s%1.f32").arg(sample, 2, 10, QChar(u'0'))));
        if (data.empty() || !file.open(QIODevice::WriteOnly) ||
            file.write(reinterpret_cast<const char*>(data.data()), qint64(data.size_bytes())) !=
                qint64(data.size_bytes())) {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 5) {
        return usage();
    }
    const int unit = std::atoi(argv[1]);
    const std::string load = argv[2];
    const int bars = std::atoi(argv[3]);
    const QString samplesDir = QString::fromLocal8Bit(argv[4]);
    if (unit < 0 || bars < 1 || (load != "idle" && load != "busy" && load != "repaint")) {
        return usage();
    }

    NoDialogs dialogs;
    tonmiro::sound::SoundDevice sound;
    tonmiro::app::MainWindow window(sound, &dialogs);
    if (!sound.isOutputOpen()) {
        std::fprintf(stderr, "no sound output could be opened\n");
        return 1;
    }
    if (!writeSamples(sound.mixer(), samplesDir)) {
        std::fprintf(stderr, "cannot write the samples into %s\n", argv[4]);
        return 1;
    }
    std::printf("rate %d latency_us %lld\n", sound.mixer().sampleRate(),
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::microseconds>(sound.mixer().latency()).count()));
    std::fflush(stdout);

    tonmiro::app::ScoreEdit* edit = scoreEdit(window);
    const QByteArray played = tonmiro::bench::linesScore(1).repeated(bars);
    const QByteArray prefix =
        load == "repaint" ? tonmiro::bench::linesScore(qsizetype(1024) * 1024) : QByteArray();
    edit->setText(prefix + played);
    edit->setSelectionStart(prefix.size());
    speedSlider(window)->setPosition(unit);

    QTimer work;
    work.setTimerType(Qt::PreciseTimer);
    if (load == "busy") {
        QObject::connect(&work, &QTimer::timeout, [] {
            const auto until = Clock::now() + std::chrono::milliseconds(5);
            while (Clock::now() < until) {
            }
        });
        work.start(30);
    } else if (load == "repaint") {
        window.show();
        QObject::connect(&work, &QTimer::timeout, [edit] { edit->viewport()->repaint(); });
        work.start(16);
    }

    QPushButton* toggle = playToggle(window);
    Clock::time_point began;
    QObject::connect(toggle, &QPushButton::toggled, [&](bool checked) {
        if (checked) {
            began = Clock::now();
            return;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
        std::printf("played %d bars in %.3f s\n", bars, seconds);
        std::fflush(stdout);
        QTimer::singleShot(3300, &app, &QCoreApplication::quit);
    });
    QTimer::singleShot(500, toggle, &QPushButton::click);
    return QApplication::exec();
}
