#pragma once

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
// digital silence is not mixed: a voice ends, and frees its slot, at its last audible frame. A
// slow level rider holds the sum's loudness at or under that of a few notes together, and a
// look-ahead limiter keeps every frame at or under -1 dBFS, coming down smoothly 1 ms ahead of a
// peak and going back up slowly: a single note passes both unchanged, and a dense passage keeps a
// steady level instead of pumping. The master left and right gains apply after it.
//
// Threads: prepare() and stopAll() while no render() runs (before the stream starts or after
// it stops); render() on the audio thread only; start() and setGains() from any thread. The
// render never locks, allocates or does I/O.
class Mixer {
public:
    using Clock = std::chrono::steady_clock;
    // Enough for every note of a score at 7 ms per unit (433 voices sounding at once).
    static constexpr int kVoiceCount = 512;
    // The output's ceiling, -1 dBFS.
    static constexpr float kCeiling = 0.89f;
    // Latency between a request and its onset, in periods of the stream: one period for the
    // buffer being rendered when the request comes, one for jitter of the callback's timing.
    static constexpr int kLatencyPeriods = 2;

    // How the stream tells that it fell behind its clock (an underflow: the device played
    // silence, and every frame after it is heard later). Reported: the stream calls
    // restartClock(), and a late callback only means the callback ran late while the queue
    // behind it still played. Inferred: the stream tells nothing, and a callback more than a
    // period late is taken as an underflow.
    enum class Underflows { Reported, Inferred };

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
    void restartClock() { m_clockValid = false; }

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
    int lookaheadFrames() const { return m_lookahead; }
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
    static constexpr int kMaxLookahead = 256;

    void followClock(Clock::time_point now);
    void takeStarts();
    void mixChunk(float* out, int frames);
    // The frame entering the limiter's delay, with the level rider's gain applied.
    float rideLevel(float in);
    // The gain for the frame leaving the look-ahead delay now, given the frame entering it.
    float limiterStep(float in);
    void resetLimiter();

    VoiceStartQueue m_queue;
    std::vector<std::vector<float>> m_sources;
    int m_rate = 48000;
    // The stream's period as prepared: the callback's timing may stray by this much before the
    // clock mapping is set anew (a stream that asks for data in smaller pieces than its period,
    // with a deeper queue behind them, is not late when one of them comes a little late).
    int m_periodFrames = 256;
    Underflows m_underflows = Underflows::Inferred;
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

    // Stream time: frame m_frame is the next to render. The mapping from clock to frames is
    // anchored at m_anchorFrame <-> m_anchorNs (ns after m_base) and follows the callback's
    // timing slowly, so scheduling jitter of the callback does not move onsets, and no faster
    // than two clocks drift apart, so that it never changes the spacing of onsets audibly.
    std::int64_t m_frame = 0;
    bool m_clockValid = false;
    Clock::time_point m_base{};
    std::int64_t m_anchorFrame = 0;
    double m_anchorNs = 0.0;
    std::int64_t m_followedFrame = 0; // m_frame at the last followClock()

    std::atomic<float> m_targetLeft{1.0f};
    std::atomic<float> m_targetRight{1.0f};
    float m_left = 1.0f;
    float m_right = 1.0f;

    // Limiter: the mix is delayed by m_lookahead frames. For each frame entering the delay the
    // gain it needs (1, or ceiling / level) goes into a sliding minimum over the look-ahead; that
    // minimum rises back slowly (release) and is averaged over the look-ahead, so the gain is
    // already down when a peak leaves the delay, and it never steps.
    int m_lookahead = 48;
    float m_releaseStep = 0.0f;
    std::array<float, kMaxLookahead> m_delay{};
    int m_delayAt = 0;
    std::array<float, kMaxLookahead + 1> m_minValues{}; // monotonic queue of (need, frame)
    std::array<std::int64_t, kMaxLookahead + 1> m_minFrames{};
    int m_minHead = 0;
    int m_minCount = 0;
    std::int64_t m_limiterFrame = 0;
    float m_held = 1.0f;
    std::array<float, kMaxLookahead> m_boxValues{};
    double m_boxSum = 0.0;
    int m_boxAt = 0;
    std::atomic<float> m_gainOut{1.0f};
    float m_loudnessStep = 0.0f;
    float m_riderDown = 0.0f;
    float m_riderUp = 0.0f;
    float m_meanSquare = 0.0f;
    float m_rider = 1.0f;

    std::array<float, kChunk> m_mix{};
};

} // namespace tonmiro::sound
