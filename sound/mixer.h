#pragma once

#include "sound/level_limiter.h"
#include "sound/stream_clock.h"
#include "sound/voice_start_queue.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

namespace tonmiro::sound {

// Mixes any number of overlapping note voices into one stereo float stream.
//
// Voices come from a preallocated pool; a start that finds no free voice is not heard, and a
// sounding voice is never cut or stolen. Starts reach the audio thread through a lock-free
// queue and carry the time they were asked for: the render places each one at that time plus
// one fixed latency, at the exact frame inside its buffer, so onsets keep the spacing of the
// requests; a note played live starts at once, from the next buffer. A sample's trailing
// digital silence is not mixed: a voice ends, and frees its slot, at its last audible frame. The
// times map to frames through the stream's clock (StreamClock). The sum goes through the output's
// level rider and look-ahead limiter (LevelLimiter): a single note passes both unchanged, a dense
// passage keeps a steady level instead of pumping, and no frame goes over -1 dBFS. The master
// left and right gains apply after it.
//
// Threads: prepare() and stopAll() while no render() runs (before the stream starts or after
// it stops); render() and restartClock() on the audio thread only; start() and setGains() from
// any thread, through the lock-free start queue and atomics. The voices, the clock mapping and
// the limiter are the render's own state, reset only by prepare() and stopAll(). The render never
// locks, allocates or does I/O.
class Mixer {
public:
    using Clock = std::chrono::steady_clock;
    // Enough for every note of a score at 7 ms per unit (433 voices sounding at once).
    static constexpr int kVoiceCount = 512;
    // The output's ceiling, -1 dBFS.
    static constexpr float kCeiling = LevelLimiter::kCeiling;
    // Latency between a request and its onset, in periods of the stream: one period for the
    // buffer being rendered when the request comes, one for jitter of the callback's timing.
    static constexpr int kLatencyPeriods = 2;

    // How the stream tells that it fell behind its clock (an underflow: the device played
    // silence, and every frame after it is heard later). Reported: the stream calls
    // restartClock(), and a late callback only means the callback ran late while the queue
    // behind it still played. Inferred: the stream tells nothing, and a callback more than a
    // period late is taken as an underflow.
    using Underflows = StreamClock::Underflows;

    Mixer();
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    // Converts the samples (numbered 1..sources.size()) once from sourceRate to deviceRate
    // (band-limited, high quality) and resets every voice. periodFrames is the stream's
    // buffer size, which sets the fixed latency and how far the callback's timing may stray. Not while
    // render() may run.
    void prepare(std::span<const std::span<const std::int16_t>> sources, int sourceRate, int deviceRate,
                 int periodFrames, Underflows underflows = Underflows::Inferred);

    // The stream fell behind its clock: the next render anchors the clock mapping anew. Audio
    // thread only (the stream's own thread, between renders).
    void restartClock() { m_clock.restart(); }

    // Asks for sample 1..N to start, as requested at the given time. Any thread, lock-free,
    // never blocks; false when the request could not be queued (the voice is not heard).
    bool start(int sample, Clock::time_point requested = Clock::now());
    // Asks for sample 1..N to start at the first frame of the next buffer rendered, whatever the
    // clock mapping says: a note played live has no timing to keep. Any thread, lock-free.
    bool startAtOnce(int sample) { return start(sample, kAtOnce); }

    // Master gains 0..1 for the left and right channel. Any thread; ramped in the render.
    void setGains(float left, float right);

    // Fills frames interleaved stereo frames; now is the time the buffer's first frame is
    // rendered. Audio thread only.
    void render(float* out, int frames, Clock::time_point now);

    // Silences every voice and forgets every pending start. Not while render() may run.
    void stopAll();

    int sampleRate() const { return m_rate; }
    Clock::duration latency() const { return m_latency; }
    // How far the limiter looks ahead: every voice leaves the mixer this many frames after it
    // is placed. Voices with a requested time are placed this much earlier to make up for it.
    int lookaheadFrames() const { return m_limiter.lookahead(); }
    // A sample as converted to the device rate (empty for an unknown number).
    std::span<const float> converted(int sample) const;

    // Voices sounding or waiting for their onset, and starts that found no free voice.
    // Written by the render; readable from any thread.
    int activeVoices() const { return m_activeCount.load(std::memory_order_relaxed); }
    std::uint64_t droppedStarts() const { return m_dropped.load(std::memory_order_relaxed); }
    // The gain of the level rider and the limiter together at the end of the last buffer (1 while
    // the sum is neither loud nor near the ceiling).
    // Written by the render; readable from any thread.
    float limiterGain() const { return m_gainOut.load(std::memory_order_relaxed); }

private:
    struct Voice {
        const float* data = nullptr;
        std::int64_t length = 0;
        std::int64_t position = 0;   // next frame of data to play
        std::int64_t startFrame = 0; // stream frame of data[0]
    };
    static constexpr Clock::time_point kAtOnce = Clock::time_point::min();
    static constexpr int kChunk = 256;

    void takeStarts();
    void mixChunk(float* out, int frames);

    VoiceStartQueue m_queue;
    std::vector<std::vector<float>> m_sources;
    int m_rate = 48000;
    Clock::duration m_latency{};
    double m_latencyFrames = 0.0;

    std::array<Voice, kVoiceCount> m_voices{};
    // Every voice index once: the first m_activeVoices are the voices sounding or waiting, in
    // mixing order, and the rest are free.
    std::array<std::uint16_t, kVoiceCount> m_order{};
    int m_activeVoices = 0;
    std::atomic<int> m_activeCount{0};
    // Hands the mixer over between the owning thread (prepare, stopAll) and the audio thread
    // (render). The audio stream's own start and stop already order the two, but inside SDL or
    // libpulse, out of sight of the thread checker; these acquire/release steps make the order
    // explicit.
    std::atomic<std::uint64_t> m_handover{0};
    std::atomic<std::uint64_t> m_dropped{0};

    // Stream time: frame m_frame is the next to render; the clock maps request times to frames.
    std::int64_t m_frame = 0;
    StreamClock m_clock;

    std::atomic<float> m_targetLeft{1.0f};
    std::atomic<float> m_targetRight{1.0f};
    float m_left = 1.0f;
    float m_right = 1.0f;

    LevelLimiter m_limiter;
    // The gain of the rider and the limiter at the end of the last buffer.
    std::atomic<float> m_gainOut{1.0f};

    std::array<float, kChunk> m_mix{};
};

} // namespace tonmiro::sound
