#include "app/background_job.h"

#include <QApplication>
#include <QProgressDialog>

namespace tonmiro::app {

namespace {

constexpr int kProgressSteps = 1000;
constexpr int kProgressPollMs = 50;

} // namespace

BackgroundJob::BackgroundJob(QWidget& window, Display display)
    : m_window(window), m_display(std::move(display)) {
    m_progressTimer.setInterval(kProgressPollMs);
    connect(&m_progressTimer, &QTimer::timeout, this, &BackgroundJob::showProgress);
}

BackgroundJob::~BackgroundJob() {
    if (isRunning()) {
        cancel();
        end();
    }
}

void BackgroundJob::start(std::function<void(const std::stop_token&)> work, std::function<void()> then) {
    m_cancelled = false;
    m_elapsed.start();
    m_progressTimer.start();
    m_then = std::move(then);
    ++m_started;
    // The worker posts one notice when its work is done; the notices come in the order of the
    // jobs, since a job's thread has posted its notice before it is joined and the next starts.
    m_worker = std::jthread([this, work = std::move(work)](const std::stop_token& stop) {
        work(stop);
        QMetaObject::invokeMethod(this, &BackgroundJob::workDone, Qt::QueuedConnection);
    });
}

void BackgroundJob::workDone() {
    // Not when this job was ended already, whether or not another has started since.
    if (++m_doneNotices == m_started && isRunning()) {
        const std::function<void()> then = m_then; // `then` may start the next job
        then();
    }
}

void BackgroundJob::cancel() {
    m_cancelled = true;
    m_worker.request_stop();
}

void BackgroundJob::showProgress() {
    if (!m_progressDialog) {
        if (m_elapsed.elapsed() < kProgressDelayMs) {
            return;
        }
        // Beside the main window, which keeps the keyboard: notes go on being played and entered.
        m_progressDialog = std::make_unique<QProgressDialog>(m_display.label, QStringLiteral("取消"), 0,
                                                             m_fraction ? kProgressSteps : 0, &m_window);
        m_progressDialog->setObjectName(m_display.objectName);
        m_progressDialog->setWindowTitle(m_display.title);
        m_progressDialog->setWindowModality(Qt::NonModal);
        m_progressDialog->setAutoClose(false);
        m_progressDialog->setAutoReset(false);
        m_progressDialog->setMinimumDuration(0);
        m_progressDialog->setAttribute(Qt::WA_ShowWithoutActivating);
        m_progressDialog->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
        // Cancel hides the progress display at once: if the click had made it the active
        // window, no window of the program is active now, and the main window takes the
        // keyboard back.
        connect(m_progressDialog.get(), &QProgressDialog::canceled, this, [this] {
            cancel();
            const QWidget* active = QApplication::activeWindow();
            if (active == nullptr || active == m_progressDialog.get()) {
                m_window.activateWindow();
            }
        });
        m_progressDialog->show();
    }
    if (m_fraction) {
        m_progressDialog->setValue(static_cast<int>(m_fraction() * kProgressSteps));
    }
}

bool BackgroundJob::end() {
    if (m_worker.joinable()) {
        m_worker.join();
    }
    m_progressTimer.stop();
    if (m_progressDialog && QApplication::activeWindow() == m_progressDialog.get()) {
        m_window.activateWindow(); // the user had clicked into the progress display
    }
    m_progressDialog.reset();
    return !m_cancelled;
}

} // namespace tonmiro::app
