#pragma once

#include "app/main_window.h"
#include "app/score_document.h"
#include "sound/sound_device.h"

#include <QEventLoop>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

namespace tonmiro::bench {

// Answers every file dialog with one path; never asked about changes by Open or Save.
struct ScriptedDialogs final : app::DocumentDialogs {
    QString path;
    std::optional<QString> askSavePath(const QString&) override { return path; }
    std::optional<QString> askOpenPath(const QString&) override { return path; }
    Answer askSaveChanges() override { return Answer::No; }
};

// The real main window with its sound device, its file dialog answered by a script.
struct Program {
    ScriptedDialogs dialogs;
    sound::SoundDevice sound;
    app::MainWindow window{sound, &dialogs};
};

// Runs the event loop for ms milliseconds.
inline void settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A program shown (on the offscreen platform) whose file dialog answers path.
inline std::unique_ptr<Program> shownProgram(const QString& path) {
    auto p = std::make_unique<Program>();
    p->dialogs.path = path;
    p->window.show();
    settle(50);
    return p;
}

} // namespace tonmiro::bench
