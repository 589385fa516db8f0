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

// A PulseAudio playback stream driven by libpulse's threaded main loop: the server asks for data
// whenever its queue has room for a request's worth, and the loop's thread renders exactly that
// much with the mixer, straight into the library's buffer.
class PulseStream final : public OutputStream {
public:
    explicit PulseStream(Mixer& mixer) : m_mixer(mixer) {}
    ~PulseStream() override { close(); }
    PulseStream(const PulseStream&) = delete;
    PulseStream& operator=(const PulseStream&) = delete;

    bool open(SampleSources sources, int sourceRate, const OutputBuffering& buffering);

    const char* driver() const override { return "pulseaudio"; }
    std::uint64_t underruns() const override { return m_underruns.load(std::memory_order_relaxed); }

private:
    void close();
    // Waits on the locked loop until ready() holds, the context or stream fails, or the time is
    // up. Loop lock held.
    template <typename Ready> bool waitFor(Ready ready);
    void raiseThreadPriority();

    static void onContextState(pa_context*, void* self);
    static void onStreamState(pa_stream*, void* self);
    static void onWrite(pa_stream* stream, std::size_t bytes, void* self);
    static void onUnderflow(pa_stream*, void* self);

    Mixer& m_mixer;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    int m_requestFrames = 0;
    std::atomic<pid_t> m_loopThread{0};
    std::atomic<std::uint64_t> m_underruns{0};
};

// State callbacks: the last one, the stream's readiness, comes on the loop's own thread (the
// first ones may come on the thread that connects).
void PulseStream::onContextState(pa_context*, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseStream*>(self)->m_loop, 0);
}

void PulseStream::onStreamState(pa_stream*, void* self) {
    auto* s = static_cast<PulseStream*>(self);
    s->m_loopThread.store(gettid(), std::memory_order_relaxed);
    pa_threaded_mainloop_signal(s->m_loop, 0);
}

void PulseStream::onUnderflow(pa_stream*, void* self) {
    static_cast<PulseStream*>(self)->m_underruns.fetch_add(1, std::memory_order_relaxed);
}

// The loop's thread: render what the server asks for into the library's own buffers.
void PulseStream::onWrite(pa_stream* stream, std::size_t bytes, void* self) {
    auto* s = static_cast<PulseStream*>(self);
    auto now = Mixer::Clock::now();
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

template <typename Ready> bool PulseStream::waitFor(Ready ready) {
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
    bool result = false;
    for (;;) {
        const int r = ready();
        if (r != 0) {
            result = r > 0;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        pa_threaded_mainloop_wait(m_loop);
    }
    api->time_free(timer);
    return result;
}

bool PulseStream::open(SampleSources sources, int sourceRate, const OutputBuffering& buffering) {
    m_loop = pa_threaded_mainloop_new();
    if (m_loop == nullptr) {
        return false;
    }
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Tonmiro");
    if (m_context == nullptr) {
        return false;
    }
    pa_context_set_state_callback(m_context, &PulseStream::onContextState, this);
    // No server started on the program's behalf: without one, SDL's drivers are tried.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return false;
    }
    pa_threaded_mainloop_lock(m_loop);
    if (pa_threaded_mainloop_start(m_loop) < 0) {
        pa_threaded_mainloop_unlock(m_loop);
        return false;
    }
    bool ok = waitFor([this] {
        const pa_context_state_t state = pa_context_get_state(m_context);
        return state == PA_CONTEXT_READY ? 1 : PA_CONTEXT_IS_GOOD(state) ? 0 : -1;
    });
    if (ok) {
        // The server converts to the device's own rate and format when they differ.
        m_requestFrames = std::max(buffering.requestFrames, 32);
        m_mixer.prepare(sources, sourceRate, kRate, kSchedulingPeriod);
        const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, kRate, kChannels};
        pa_channel_map map;
        pa_channel_map_init_stereo(&map);
        m_stream = pa_stream_new(m_context, "Notes", &format, &map);
        ok = m_stream != nullptr;
    }
    if (ok) {
        pa_stream_set_state_callback(m_stream, &PulseStream::onStreamState, this);
        pa_stream_set_write_callback(m_stream, &PulseStream::onWrite, this);
        pa_stream_set_underflow_callback(m_stream, &PulseStream::onUnderflow, this);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength =
            static_cast<std::uint32_t>(std::max(buffering.targetFrames, 2 * m_requestFrames) * kFrameBytes);
        attr.minreq = static_cast<std::uint32_t>(m_requestFrames * kFrameBytes);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(-1);
        // The server sets the device's own latency to suit the queue, so the whole way from the
        // stream to the device is about targetFrames long.
        ok = pa_stream_connect_playback(m_stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr,
                                        nullptr) == 0 &&
             waitFor([this] {
                 const pa_stream_state_t state = pa_stream_get_state(m_stream);
                 return state == PA_STREAM_READY ? 1 : PA_STREAM_IS_GOOD(state) ? 0 : -1;
             });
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
    pa_threaded_mainloop_unlock(m_loop);
    // Joins the loop's thread: after this no render runs.
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
    m_loop = nullptr;
}

} // namespace

std::unique_ptr<OutputStream> openPulseStream(Mixer& mixer, SampleSources sources, int sourceRate,
                                              const OutputBuffering& buffering) {
    auto stream = std::make_unique<PulseStream>(mixer);
    if (!stream->open(sources, sourceRate, buffering)) {
        return nullptr;
    }
    return stream;
}

} // namespace tonmiro::sound
