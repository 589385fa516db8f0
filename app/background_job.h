#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

class QProgressDialog;
class QWidget;

namespace tonmiro::app {

// Work that a command of the window (export, import) runs on a thread of its own while the
// window goes on answering keys, with the progress display those commands share: a job that takes
// longer than kProgressDelayMs shows it beside the window, without taking the keyboard from the
// window, and its Cancel requests the job's stop. One job at a time; the owner starts the next
// one after the last has ended.
//
// The work runs on the job's thread; everything else, `then` included, on the UI thread.
class BackgroundJob : public QObject {
    Q_OBJECT
public:
    static constexpr int kProgressDelayMs = 500;

    // What the progress display says: its text, title and object name.
    struct Display {
        QString label;
        QString title;
        QString objectName;
    };
    // window: the display's parent, given the keyboard back when the display had taken it.
    BackgroundJob(QWidget& window, Display display);
    // Cancels a running job and waits for its thread to end.
    ~BackgroundJob() override;

    // The fraction done (0 to 1) the display shows, read on the UI thread while the job runs;
    // without one, the display's bar runs without a value.
    void setFraction(std::function<double()> fraction) { m_fraction = std::move(fraction); }

    // Runs work on a thread of its own, then `then` on the UI thread, unless the job was ended
    // before that (end() or the destructor).
    void start(std::function<void(const std::stop_token&)> work, std::function<void()> then);
    bool isRunning() const { return m_worker.joinable(); }
    // Requests the work's stop, as the display's Cancel does.
    void cancel();
    // Waits for the work to end, hides the display and gives the window back the keyboard if the
    // display had it; false when the job was cancelled.
    bool end();

    // The progress display while it is shown, else null.
    QProgressDialog* progressDialog() const { return m_progressDialog.get(); }

private:
    void showProgress();
    // The worker's notice that its work is done, on the UI thread.
    void workDone();

    QWidget& m_window;
    Display m_display;
    std::function<double()> m_fraction;
    std::jthread m_worker;
    bool m_cancelled = false;
    std::function<void()> m_then;
    std::uint64_t m_started = 0;     // the jobs started, the last one's number
    std::uint64_t m_doneNotices = 0; // the workers' notices received
    QTimer m_progressTimer;
    QElapsedTimer m_elapsed;
    std::unique_ptr<QProgressDialog> m_progressDialog;
};

} // namespace tonmiro::app
