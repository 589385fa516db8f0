#include "sound/mixer.h"
#include "sound/output_stream.h"

#include <pulse/pulseaudio.h>
#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

namespace tonmiro::sound {

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr std::size_t kFrameBytes = kChannels * sizeof(float);
// Playback starts are placed one fixed latency (two of these periods) after their request, which
// must cover how late the server's requests for data may come.
constexpr int kSchedulingPeriod = 256;
// How long connecting to the server and setting up the stream may take before the program goes
// on without this output.
constexpr auto kConnectTimeout = std::chrono::seconds(3);
// How often a lost server is looked for again.
constexpr auto kReconnectInterval = std::chrono::milliseconds(500);

// A PulseAudio playback stream driven by libpulse's threaded main loop: the server asks for data
// whenever its queue has room for a request's worth, and the loop's thread renders exactly that
// much with the mixer, straight into the library's buffer. The queue's depth follows the
// server's underflow reports (QueueDepth). When the server goes away (restarted, or its sink
// removed), the loop's thread connects anew every reconnect interval until it is back; notes
// asked for meanwhile are not heard.
//
// Threads: open() and the destructor on the owning thread; everything else on the loop's thread,
// which is the stream's audio thread.
class PulseStream final : public OutputStream {
public:
    PulseStream(Mixer& mixer, const OutputBuffering& buffering) : m_mixer(mixer), m_depth(buffering) {}
    ~PulseStream() override { close(); }
    PulseStream(const PulseStream&) = delete;
    PulseStream& operator=(const PulseStream&) = delete;

    bool open(SampleSources sources, int sourceRate);

    const char* driver() const override { return "pulseaudio"; }
    std::uint64_t underruns() const override { return m_underruns.load(std::memory_order_relaxed); }
    int queueFrames() const override { return m_queueFrames.load(std::memory_order_relaxed); }

private:
    enum class Link { Connecting, Ready, Lost };

    // The loop's lock orders the owning thread's and the loop thread's use of the stream's
    // members, but inside libpulse, out of the thread checker's sight. Each side's turn with the
    // lock held begins by acquiring this counter and ends by releasing it, which makes that order
    // explicit (the mixer does the same for its own hand-over).
    class Turn {
    public:
        explicit Turn(const PulseStream& stream) : m_turns(stream.m_turns) {
            m_turns.load(std::memory_order_acquire);
        }
        ~Turn() { m_turns.fetch_add(1, std::memory_order_release); }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        std::atomic<std::uint64_t>& m_turns;
    };

    void close();
    // Waits on the locked loop until the stream is ready or lost, or the time is up. Loop lock
    // held.
    bool waitUntilLinked();
    // A new context, connecting; its state callback carries on. Loop thread or loop lock held.
    void connect();
    // The stream on a ready context. Loop thread.
    void connectStream();
    // Drops the stream and context and, once the stream has played, connects again after the
    // reconnect interval. Loop thread or loop lock held.
    void lose();
    void release();
    // Asks the server for the queue's depth now. Loop thread.
    void applyDepth(pa_stream* stream);
    pa_buffer_attr bufferAttr() const;
    void raiseThreadPriority();

    static void onContextState(pa_context* context, void* self);
    static void onStreamState(pa_stream* stream, void* self);
    static void onWrite(pa_stream* stream, std::size_t bytes, void* self);
    static void onUnderflow(pa_stream* stream, void* self);
    static void onReconnect(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* self);

    Mixer& m_mixer;
    QueueDepth m_depth;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    pa_time_event* m_reconnect = nullptr;
    Link m_link = Link::Connecting;
    bool m_closing = false;
    std::atomic<pid_t> m_loopThread{0};
    std::atomic<std::uint64_t> m_underruns{0};
    std::atomic<int> m_queueFrames{0};
    mutable std::atomic<std::uint64_t> m_turns{0};
};

void PulseStream::onContextState(pa_context* context, void* self) {
    auto* s = static_cast<PulseStream*>(self);
    const Turn turn(*s);
    if (context != s->m_context) {
        return;
    }
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) {
        s->connectStream();
    } else if (!PA_CONTEXT_IS_GOOD(state)) {
        s->lose();
    }
    pa_threaded_mainloop_signal(s->m_loop, 0);
}

void PulseStream::onStreamState(pa_stream* stream, void* self) {
    auto* s = static_cast<PulseStream*>(self);
    const Turn turn(*s);
    if (stream != s->m_stream) {
        return;
    }
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) {
        s->m_loopThread.store(gettid(), std::memory_order_relaxed);
        s->m_link = Link::Ready;
    } else if (!PA_STREAM_IS_GOOD(state)) {
        s->lose();
    }
    pa_threaded_mainloop_signal(s->m_loop, 0);
}

// The server played silence: from now on the stream's frames are heard later than the mixer's
// clock mapping says, and the queue was too short for this machine.
void PulseStream::onUnderflow(pa_stream* stream, void* self) {
    auto* s = static_cast<PulseStream*>(self);
    const Turn turn(*s);
    s->m_underruns.fetch_add(1, std::memory_order_relaxed);
    s->m_mixer.restartClock();
    if (s->m_depth.underflow(Mixer::Clock::now())) {
        s->applyDepth(stream);
    }
}

// The loop's thread: render what the server asks for into the library's own buffers.
void PulseStream::onWrite(pa_stream* stream, std::size_t bytes, void* self) {
    auto* s = static_cast<PulseStream*>(self);
    const Turn turn(*s);
    auto now = Mixer::Clock::now();
    if (s->m_depth.tick(now)) {
        s->applyDepth(stream);
    }
    while (bytes >= kFrameBytes) {
        void* data = nullptr;
        std::size_t size = bytes;
        if (pa_stream_begin_write(stream, &data, &size) < 0 || data == nullptr) {
            return;
        }
        const int frames = static_cast<int>(std::min(size, bytes) / kFrameBytes);
        if (frames == 0) {
            pa_stream_cancel_write(stream);
            return;
        }
        s->m_mixer.render(static_cast<float*>(data), frames, now);
        if (pa_stream_write(stream, data, static_cast<std::size_t>(frames) * kFrameBytes, nullptr, 0,
                            PA_SEEK_RELATIVE) < 0) {
            return;
        }
        bytes -= static_cast<std::size_t>(frames) * kFrameBytes;
        // A request that spans several buffers is one stretch of the stream's time.
        now += std::chrono::duration_cast<Mixer::Clock::duration>(
            std::chrono::duration<double>(double(frames) / kRate));
    }
}

void PulseStream::onReconnect(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* self) {
    auto* s = static_cast<PulseStream*>(self);
    const Turn turn(*s);
    api->time_free(event);
    s->m_reconnect = nullptr;
    if (!s->m_closing) {
        s->connect();
    }
}

void PulseStream::applyDepth(pa_stream* stream) {
    const pa_buffer_attr attr = bufferAttr();
    if (pa_operation* op = pa_stream_set_buffer_attr(stream, &attr, nullptr, nullptr)) {
        pa_operation_unref(op);
    }
    m_queueFrames.store(m_depth.frames(), std::memory_order_relaxed);
}

pa_buffer_attr PulseStream::bufferAttr() const {
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(m_depth.frames() * kFrameBytes);
    attr.minreq = static_cast<std::uint32_t>(m_depth.requestFrames() * kFrameBytes);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    return attr;
}

void PulseStream::connect() {
    m_link = Link::Connecting;
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Tonmiro");
    if (m_context == nullptr) {
        lose();
        return;
    }
    pa_context_set_state_callback(m_context, &PulseStream::onContextState, this);
    // No server started on the program's behalf: without one, SDL's drivers are tried.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        lose();
    }
}

void PulseStream::connectStream() {
    const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, kRate, kChannels};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    m_stream = pa_stream_new(m_context, "Notes", &format, &map);
    if (m_stream == nullptr) {
        lose();
        return;
    }
    // A stream starts with nothing left over from the one before it: the notes asked for while
    // the server was away are not all played at once when it comes back.
    m_mixer.stopAll();
    pa_stream_set_state_callback(m_stream, &PulseStream::onStreamState, this);
    pa_stream_set_write_callback(m_stream, &PulseStream::onWrite, this);
    pa_stream_set_underflow_callback(m_stream, &PulseStream::onUnderflow, this);
    const pa_buffer_attr attr = bufferAttr();
    m_queueFrames.store(m_depth.frames(), std::memory_order_relaxed);
    // The server sets the device's own latency to suit the queue, so the whole way from the
    // stream to the device is about the queue's length.
    if (pa_stream_connect_playback(m_stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) <
        0) {
        lose();
    }
}

void PulseStream::release() {
    if (m_stream != nullptr) {
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        pa_stream_set_underflow_callback(m_stream, nullptr, nullptr);
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
    if (m_context != nullptr) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
}

void PulseStream::lose() {
    m_link = Link::Lost;
    m_queueFrames.store(0, std::memory_order_relaxed);
    release();
    // A stream that never played is not looked for again: open() fails and SDL's drivers are
    // tried instead.
    if (m_closing || m_reconnect != nullptr || m_loopThread.load(std::memory_order_relaxed) == 0) {
        return;
    }
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_loop);
    timeval when{};
    pa_timeval_add(pa_gettimeofday(&when),
                   static_cast<pa_usec_t>(
                       std::chrono::duration_cast<std::chrono::microseconds>(kReconnectInterval).count()));
    m_reconnect = api->time_new(api, &when, &PulseStream::onReconnect, this);
}

bool PulseStream::waitUntilLinked() {
    const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
    // The loop is woken by every state change; a timer wakes it when the time is up.
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_loop);
    timeval when{};
    pa_timeval_add(pa_gettimeofday(&when),
                   static_cast<pa_usec_t>(
                       std::chrono::duration_cast<std::chrono::microseconds>(kConnectTimeout).count()));
    pa_time_event* timer = api->time_new(
        api, &when,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* loop) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
        },
        m_loop);
    while (m_link == Link::Connecting && std::chrono::steady_clock::now() < deadline) {
        m_turns.fetch_add(1, std::memory_order_release);
        pa_threaded_mainloop_wait(m_loop);
        m_turns.load(std::memory_order_acquire);
    }
    api->time_free(timer);
    return m_link == Link::Ready;
}

bool PulseStream::open(SampleSources sources, int sourceRate) {
    m_loop = pa_threaded_mainloop_new();
    if (m_loop == nullptr) {
        return false;
    }
    // The server converts to the device's own rate and format when they differ.
    m_mixer.prepare(sources, sourceRate, kRate, kSchedulingPeriod, Mixer::Underflows::Reported);
    pa_threaded_mainloop_lock(m_loop);
    bool ok = pa_threaded_mainloop_start(m_loop) >= 0;
    if (ok) {
        const Turn turn(*this);
        connect();
        ok = waitUntilLinked();
        if (!ok) {
            release();
        }
    }
    pa_threaded_mainloop_unlock(m_loop);
    if (ok) {
        raiseThreadPriority();
    }
    return ok;
}

// The audio thread must run as soon as the server asks for data, even while other programs keep
// every core busy: real-time scheduling where the system allows it (directly, or through
// RealtimeKit), else the highest nice level it allows. Each step fails silently.
void PulseStream::raiseThreadPriority() {
    const pid_t thread = m_loopThread.load(std::memory_order_relaxed);
    if (thread == 0) {
        return;
    }
    sched_param param{};
    param.sched_priority = std::min(sched_get_priority_max(SCHED_FIFO), 40);
    if (sched_setscheduler(thread, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0) {
        return;
    }
    if (SDL_LinuxSetThreadPriorityAndPolicy(thread, SDL_THREAD_PRIORITY_TIME_CRITICAL, SCHED_RR) == 0) {
        return;
    }
    SDL_LinuxSetThreadPriorityAndPolicy(thread, SDL_THREAD_PRIORITY_TIME_CRITICAL, SCHED_OTHER);
}

void PulseStream::close() {
    if (m_loop == nullptr) {
        return;
    }
    pa_threaded_mainloop_lock(m_loop);
    {
        const Turn turn(*this);
        m_closing = true;
        if (m_reconnect != nullptr) {
            pa_threaded_mainloop_get_api(m_loop)->time_free(m_reconnect);
            m_reconnect = nullptr;
        }
        release();
    }
    pa_threaded_mainloop_unlock(m_loop);
    // Joins the loop's thread: after this no render runs.
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
    m_loop = nullptr;
}

} // namespace

std::unique_ptr<OutputStream> openPulseStream(Mixer& mixer, SampleSources sources, int sourceRate,
                                              const OutputBuffering& buffering) {
    auto stream = std::make_unique<PulseStream>(mixer, buffering);
    if (!stream->open(sources, sourceRate)) {
        return nullptr;
    }
    return stream;
}

} // namespace tonmiro::sound
