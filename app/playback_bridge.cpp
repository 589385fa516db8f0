#include "app/playback_bridge.h"

#include "app/score_edit.h"
#include "app/speed_slider.h"
#include "notation/playback_loop.h"
#include "sound/mixer.h"
#include "sound/sound_device.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPushButton>

#include <chrono>
#include <memory>
#include <type_traits>

namespace tonmiro::app {

namespace {

// One request from the playback thread, answered on the UI thread.
template <class R> struct Request {
    std::atomic<bool> done{false};
    R value{};
};

template <> struct Request<void> { std::atomic<bool> done{false}; };

// The UI thread serves a request within microseconds once it runs; a requester that waits this
// long before going to sleep saves a thread wake-up on most requests of a playback step.
constexpr auto kAnswerSpin = std::chrono::microseconds(200);

const QEvent::Type kServeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// An idle playback thread also looks at the toggle this often, in case a change was missed.
constexpr auto kIdlePoll = std::chrono::milliseconds(250);

// With no output open no onset is placed; a step may still come this late and keep the tempo.
constexpr auto kSilentStartLatency = std::chrono::milliseconds(10);

// How long before its time each start is asked for. The output's mixer takes starts in at the
// beginning of each buffer it renders (every 5.3 ms) and renders up to the server's whole queue
// (16 ms) ahead of its clock, while it places a start one latency (10.7 ms) after its time; a
// start asked for 20 ms ahead is placed at its exact frame even when the step's own requests to
// the UI thread take several milliseconds.
constexpr auto kStartLead = std::chrono::milliseconds(20);

} // namespace

PlaybackBridge::PlaybackBridge(QPushButton& toggle, ScoreEdit& edit, SpeedSlider& slider,
                               sound::SoundDevice& sound)
    : m_toggle(toggle), m_edit(edit), m_slider(slider), m_sound(sound), m_uiContext(*this) {
    QObject::connect(&m_toggle, &QPushButton::toggled, &m_uiContext, [this] { toggleChanged(); });
}

PlaybackBridge::~PlaybackBridge() {
    stop();
}

void PlaybackBridge::start() {
    if (m_thread.joinable() || m_stopping) {
        return;
    }
    // The output has been opened (or not) by now and keeps its latency while it is open.
    m_startLatency =
        m_sound.isOutputOpen() ? m_sound.mixer().latency() : Clock::duration(kSilentStartLatency);
    m_thread = std::jthread([this](std::stop_token stop) {
        m_stop = stop;
        notation::PlaybackLoop loop(*this);
        loop.run(std::move(stop));
    });
}

void PlaybackBridge::stop() {
    m_stopping = true; // from here on no posted request touches a control
    if (m_thread.joinable()) {
        m_thread.request_stop(); // wakes the wait and any blocked request
        m_thread.join();
    }
}

void PlaybackBridge::toggleChanged() {
    {
        std::lock_guard lock(m_mutex);
        ++m_toggleGeneration;
    }
    m_wake.notify_all();
}

template <class F> auto PlaybackBridge::onUiThread(F&& f) -> decltype(f()) {
    using R = decltype(f());
    if (m_stop.stop_requested()) {
        return R();
    }
    auto request = std::make_shared<Request<R>>();
    {
        // The request travels in a slot of our own, under our own lock, and the posted event
        // only says "serve it": the hand-over is then visible to the thread checker, which
        // cannot see inside Qt's event queue.
        std::lock_guard lock(m_mutex);
        m_pending = [this, request, fn = std::forward<F>(f)]() mutable {
            if constexpr (std::is_void_v<R>) {
                fn();
            } else {
                R value = fn();
                std::lock_guard valueLock(m_mutex);
                request->value = std::move(value);
            }
            {
                std::lock_guard doneLock(m_mutex);
                request->done.store(true, std::memory_order_release);
            }
            m_wake.notify_all();
        };
    }
    QCoreApplication::postEvent(&m_uiContext, new QEvent(kServeEvent));
    const auto spinUntil = std::chrono::steady_clock::now() + kAnswerSpin;
    while (!request->done.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < spinUntil) {
        std::this_thread::yield();
    }
    std::unique_lock lock(m_mutex);
    m_wake.wait(lock, m_stop, [&] { return request->done.load(std::memory_order_acquire); });
    if constexpr (!std::is_void_v<R>) {
        return request->done.load(std::memory_order_acquire) ? request->value : R();
    }
}

void PlaybackBridge::serve() {
    std::function<void()> pending;
    {
        std::lock_guard lock(m_mutex);
        pending.swap(m_pending);
    }
    if (pending && !m_stopping) { // once shutdown has begun the controls are no longer ours
        pending();
    }
}

bool PlaybackBridge::UiContext::event(QEvent* event) {
    if (event->type() == kServeEvent) {
        m_bridge.serve();
        return true;
    }
    return QObject::event(event);
}

bool PlaybackBridge::toggleChecked() {
    const auto [checked, generation] =
        onUiThread([this] { return std::pair(m_toggle.isChecked(), m_toggleGeneration.load()); });
    m_seenGeneration = generation;
    return checked;
}

void PlaybackBridge::setToggleChecked(bool checked) {
    onUiThread([this, checked] { m_toggle.setChecked(checked); });
}

void PlaybackBridge::setToggleCaption(const QString& caption) {
    onUiThread([this, caption] { m_toggle.setText(caption); });
}

QByteArray PlaybackBridge::selectedText() {
    return onUiThread([this] { return m_edit.selectedText(); });
}

qsizetype PlaybackBridge::selectionStart() {
    return onUiThread([this] { return m_edit.selectionStart(); });
}

void PlaybackBridge::setSelectionStart(qsizetype start) {
    onUiThread([this, start] { m_edit.setSelectionStart(start); });
}

void PlaybackBridge::setSelectionLength(qsizetype length) {
    onUiThread([this, length] { m_edit.setSelectionLength(length); });
}

qsizetype PlaybackBridge::textLength() {
    return onUiThread([this] { return m_edit.textLength(); });
}

int PlaybackBridge::speedPosition() {
    return onUiThread([this] { return m_slider.position(); });
}

void PlaybackBridge::setSpeedPosition(int position) {
    onUiThread([this, position] { m_slider.setPosition(position); });
}

PlaybackBridge::Clock::time_point PlaybackBridge::now() {
    return Clock::now();
}

void PlaybackBridge::playSample(int sample, Clock::time_point at) {
    // Starting a sample is thread-safe and returns at once: no trip to the UI thread.
    if (!m_stop.stop_requested()) {
        m_sound.playSample(sample, at);
    }
}

PlaybackBridge::Clock::duration PlaybackBridge::startLatency() {
    return m_startLatency;
}

PlaybackBridge::Clock::duration PlaybackBridge::startLead() {
    return kStartLead;
}

void PlaybackBridge::waitUntil(Clock::time_point deadline) {
    // Returns at once on stop, or when the deadline has passed.
    std::unique_lock lock(m_mutex);
    m_wake.wait_until(lock, m_stop, deadline, [] { return false; });
}

void PlaybackBridge::idle() {
    std::unique_lock lock(m_mutex);
    m_wake.wait_for(lock, m_stop, kIdlePoll,
                    [this] { return m_toggleGeneration.load() != m_seenGeneration; });
}

} // namespace tonmiro::app
