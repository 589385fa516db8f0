#include "sound/mixer.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <utility>

namespace tonmiro::sound {

namespace {

// Limiter: how far it looks ahead, and how slowly its gain comes back up after a peak (the time
// constant of the release): slow enough that a passage of notes some tens of milliseconds apart
// keeps one level, quick enough that a quiet phrase after a loud one is soon heard at its own.
constexpr double kLookaheadSeconds = 0.001;
constexpr double kReleaseSeconds = 1.5;
// Level rider ahead of the limiter: the sum's loudness (mean square over about 0.3 s) is held at
// or under the loudness of two or three notes together (a note alone is at -17 dBFS RMS), coming
// down over 50 ms and back up over 1 s, so that a dense passage sits at one level and its peaks
// rarely reach the limiter.
constexpr double kLoudnessSeconds = 0.3;
constexpr float kLoudestRms = 0.2f;
constexpr double kRiderAttackSeconds = 0.05;
constexpr double kRiderReleaseSeconds = 1.0;
// Frames quieter than this (half of a 16-bit step) are inaudible; a sample ends at its last frame
// above it.
constexpr float kInaudible = 0.5f / 32768.0f;

// How far the callback's clock may stray from the stream's before the mapping is set anew.
// Where the stream does not report its underflows, a callback more than a period late is taken
// to mean the stream fell behind the clock (an underrun or a stalled device: the frames now
// rendered are heard later than the old mapping says), so the mapping follows at once; where it
// reports them, a report does that, and a late callback whose queue still played (later than the
// period, earlier than the whole queue) is followed slowly like any other timing error. Early
// callbacks come in bursts while the device fills its buffer
// and are only followed slowly, unless the stream runs far ahead (a driver not paced by a
// clock).
constexpr double kLateResyncPeriods = 1.0;
constexpr double kEarlyResyncPeriods = 4.0;
// Share of each callback's timing error taken into the mapping.
constexpr double kClockFollow = 0.005;
// The fastest the mapping moves while it follows, as a share of the time passing: a sound
// device's clock strays from the system's by some tens of parts per million. A larger timing
// error that lasts, such as the early callbacks after the server refilled its queue, would
// otherwise stretch the spacing of onsets by up to 1 % for a second after every underrun;
// starts are asked for far enough ahead to be placed whatever that error.
constexpr double kMaxClockSlew = 200e-6;

std::vector<float> convert(std::span<const std::int16_t> in, int sourceRate, int deviceRate) {
    if (in.empty()) {
        return {};
    }
    if (sourceRate == deviceRate) {
        std::vector<float> out(in.size());
        std::transform(in.begin(), in.end(), out.begin(), [](std::int16_t v) { return v / 32768.0f; });
        return out;
    }
    const auto outFrames =
        static_cast<std::size_t>(std::ceil(static_cast<double>(in.size()) * deviceRate / sourceRate));
    std::vector<float> out(outFrames);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    std::size_t done = 0;
    const soxr_error_t error = soxr_oneshot(sourceRate, deviceRate, 1, in.data(), in.size(), nullptr,
                                            out.data(), out.size(), &done, &io, &quality, nullptr);
    if (error != nullptr) {
        return {};
    }
    out.resize(done);
    return out;
}

// The frames up to the last audible one: a sample's trailing silence is never mixed.
void dropTrailingSilence(std::vector<float>& frames) {
    const auto last =
        std::find_if(frames.rbegin(), frames.rend(), [](float v) { return std::abs(v) >= kInaudible; });
    frames.erase(last.base(), frames.end());
}

} // namespace

Mixer::Mixer() {
    stopAll();
}

void Mixer::prepare(std::span<const std::span<const std::int16_t>> sources, int sourceRate, int deviceRate,
                    int periodFrames, Underflows underflows) {
    stopAll();
    m_handover.fetch_add(1, std::memory_order_acq_rel);
    m_rate = std::max(deviceRate, 1);
    m_sources.clear();
    m_sources.reserve(sources.size());
    for (const auto& source : sources) {
        m_sources.push_back(convert(source, sourceRate, m_rate));
        dropTrailingSilence(m_sources.back());
    }
    m_periodFrames = std::max(periodFrames, 1);
    m_underflows = underflows;
    m_latencyFrames = static_cast<double>(kLatencyPeriods) * m_periodFrames;
    m_latency = std::chrono::round<Clock::duration>(std::chrono::duration<double>(m_latencyFrames / m_rate));
    m_lookahead = std::clamp(static_cast<int>(std::lround(kLookaheadSeconds * m_rate)), 1, kMaxLookahead);
    m_releaseStep = static_cast<float>(1.0 - std::exp(-1.0 / (kReleaseSeconds * m_rate)));
    m_loudnessStep = static_cast<float>(1.0 - std::exp(-1.0 / (kLoudnessSeconds * m_rate)));
    m_riderDown = static_cast<float>(1.0 - std::exp(-1.0 / (kRiderAttackSeconds * m_rate)));
    m_riderUp = static_cast<float>(1.0 - std::exp(-1.0 / (kRiderReleaseSeconds * m_rate)));
    resetLimiter();
    m_handover.fetch_add(1, std::memory_order_release);
}

bool Mixer::start(int sample, Clock::time_point requested) {
    return m_queue.push({sample, requested});
}

void Mixer::setGains(float left, float right) {
    m_targetLeft.store(std::clamp(left, 0.0f, 1.0f), std::memory_order_relaxed);
    m_targetRight.store(std::clamp(right, 0.0f, 1.0f), std::memory_order_relaxed);
}

void Mixer::stopAll() {
    m_handover.fetch_add(1, std::memory_order_acq_rel); // after the audio thread's last render
    VoiceStart ignored;
    while (m_queue.pop(ignored)) {
    }
    m_activeVoices = 0;
    std::iota(m_order.begin(), m_order.end(), std::uint16_t{0});
    m_activeCount.store(0, std::memory_order_relaxed);
    m_frame = 0;
    m_followedFrame = 0;
    m_clockValid = false;
    resetLimiter();
}

void Mixer::resetLimiter() {
    m_delay.fill(0.0f);
    m_delayAt = 0;
    m_minHead = 0;
    m_minCount = 0;
    m_limiterFrame = 0;
    m_held = 1.0f;
    m_boxValues.fill(1.0f);
    m_boxSum = m_lookahead;
    m_boxAt = 0;
    m_meanSquare = 0.0f;
    m_rider = 1.0f;
    m_gainOut.store(1.0f, std::memory_order_relaxed);
}

float Mixer::rideLevel(float in) {
    m_meanSquare += (in * in - m_meanSquare) * m_loudnessStep;
    const float wanted =
        m_meanSquare > kLoudestRms * kLoudestRms ? kLoudestRms / std::sqrt(m_meanSquare) : 1.0f;
    m_rider += (wanted - m_rider) * (wanted < m_rider ? m_riderDown : m_riderUp);
    return in * m_rider;
}

float Mixer::limiterStep(float in) {
    constexpr int kSlots = kMaxLookahead + 1;
    const float level = std::abs(in);
    const float need = level > kCeiling ? kCeiling / level : 1.0f;
    const std::int64_t frame = m_limiterFrame++;
    // The least gain needed by the frames now in the delay and the one entering it.
    while (m_minCount > 0 &&
           m_minValues[static_cast<std::size_t>((m_minHead + m_minCount - 1) % kSlots)] >= need) {
        --m_minCount;
    }
    const auto back = static_cast<std::size_t>((m_minHead + m_minCount) % kSlots);
    m_minValues[back] = need;
    m_minFrames[back] = frame;
    ++m_minCount;
    while (m_minFrames[static_cast<std::size_t>(m_minHead)] < frame - m_lookahead) {
        m_minHead = (m_minHead + 1) % kSlots;
        --m_minCount;
    }
    const float least = m_minValues[static_cast<std::size_t>(m_minHead)];
    // Down at once, back up slowly.
    m_held = least < m_held ? least : m_held + (least - m_held) * m_releaseStep;
    // Averaged over the look-ahead: every value averaged is at most the gain the frame leaving
    // the delay needs, and the average moves in steps of at most 1/lookahead.
    m_boxSum += static_cast<double>(m_held) - m_boxValues[static_cast<std::size_t>(m_boxAt)];
    m_boxValues[static_cast<std::size_t>(m_boxAt)] = m_held;
    m_boxAt = m_boxAt + 1 == m_lookahead ? 0 : m_boxAt + 1;
    return std::min(static_cast<float>(m_boxSum / m_lookahead), 1.0f);
}

std::span<const float> Mixer::converted(int sample) const {
    if (sample < 1 || sample > static_cast<int>(m_sources.size())) {
        return {};
    }
    return m_sources[static_cast<std::size_t>(sample - 1)];
}

void Mixer::followClock(Clock::time_point now) {
    const double nsPerFrame = 1e9 / m_rate;
    const double elapsedNs = static_cast<double>(m_frame - m_followedFrame) * nsPerFrame;
    m_followedFrame = m_frame;
    if (!m_clockValid) {
        m_base = now;
        m_anchorFrame = m_frame;
        m_anchorNs = 0.0;
        m_clockValid = true;
        return;
    }
    const double nowNs = std::chrono::duration<double, std::nano>(now - m_base).count();
    const double predictedNs = m_anchorNs + static_cast<double>(m_frame - m_anchorFrame) * nsPerFrame;
    const double error = nowNs - predictedNs;
    const double period = std::max(m_periodFrames, 64) * nsPerFrame;
    // Where underflows are reported, a callback later than any queue the stream keeps cannot
    // have had frames left to play: the stream stopped (before it first started playing, or at
    // an underflow whose report is still on its way).
    const double late = m_underflows == Underflows::Inferred ? kLateResyncPeriods : kEarlyResyncPeriods;
    if (error > late * period || error < -kEarlyResyncPeriods * period) {
        m_anchorFrame = m_frame;
        m_anchorNs = nowNs;
    } else {
        const double slew = kMaxClockSlew * elapsedNs;
        m_anchorNs += std::clamp(kClockFollow * error, -slew, slew);
    }
}

void Mixer::takeStarts() {
    const double framesPerNs = m_rate / 1e9;
    VoiceStart start;
    while (m_queue.pop(start)) {
        const std::span<const float> data = converted(start.sample);
        if (data.empty()) {
            continue;
        }
        if (m_activeVoices == kVoiceCount) {
            m_dropped.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        Voice& voice = m_voices[m_order[static_cast<std::size_t>(m_activeVoices++)]];
        voice.data = data.data();
        voice.length = static_cast<std::int64_t>(data.size());
        voice.position = 0;
        if (start.requested == kAtOnce) {
            voice.startFrame = m_frame;
            continue;
        }
        const double requestNs = std::chrono::duration<double, std::nano>(start.requested - m_base).count();
        const std::int64_t onset =
            m_anchorFrame + std::llround((requestNs - m_anchorNs) * framesPerNs + m_latencyFrames);
        // Placed a look-ahead early, it leaves the limiter at its onset; a start that comes too
        // late for its frame sounds at once, from its beginning.
        voice.startFrame = std::max(onset - m_lookahead, m_frame);
    }
}

void Mixer::render(float* out, int frames, Clock::time_point now) {
    m_handover.load(std::memory_order_acquire);
    followClock(now);
    takeStarts();
    while (frames > 0) {
        const int n = std::min(frames, kChunk);
        mixChunk(out, n);
        out += 2 * static_cast<std::ptrdiff_t>(n);
        frames -= n;
    }
    m_activeCount.store(m_activeVoices, std::memory_order_relaxed);
    m_handover.fetch_add(1, std::memory_order_release);
}

void Mixer::mixChunk(float* out, int frames) {
    std::fill_n(m_mix.begin(), frames, 0.0f);
    const std::int64_t chunkStart = m_frame;
    const std::int64_t chunkEnd = m_frame + frames;
    for (int a = 0; a < m_activeVoices;) {
        Voice& voice = m_voices[m_order[static_cast<std::size_t>(a)]];
        if (voice.startFrame >= chunkEnd) {
            ++a;
            continue;
        }
        const std::int64_t begin = std::max<std::int64_t>(voice.startFrame + voice.position, chunkStart);
        const auto offset = static_cast<int>(begin - chunkStart);
        const auto count =
            static_cast<int>(std::min<std::int64_t>(frames - offset, voice.length - voice.position));
        const float* src = voice.data + voice.position;
        float* dst = m_mix.data() + offset;
        for (int i = 0; i < count; ++i) {
            dst[i] += src[i];
        }
        voice.position += count;
        if (voice.position >= voice.length) {
            // The last active voice takes its place in the mixing order; it joins the free ones.
            std::swap(m_order[static_cast<std::size_t>(a)],
                      m_order[static_cast<std::size_t>(--m_activeVoices)]);
        } else {
            ++a;
        }
    }

    // Ramp the master gains over the chunk so a volume change makes no step.
    const float targetLeft = m_targetLeft.load(std::memory_order_relaxed);
    const float targetRight = m_targetRight.load(std::memory_order_relaxed);
    const float stepLeft = (targetLeft - m_left) / frames;
    const float stepRight = (targetRight - m_right) / frames;
    float gain = 1.0f;
    for (int i = 0; i < frames; ++i) {
        const float x = rideLevel(m_mix[static_cast<std::size_t>(i)]);
        gain = limiterStep(x);
        const auto slot = static_cast<std::size_t>(m_delayAt);
        // The clamp only takes out rounding: the gain already keeps the frame under the ceiling.
        const float y = std::clamp(m_delay[slot] * gain, -kCeiling, kCeiling);
        m_delay[slot] = x;
        m_delayAt = m_delayAt + 1 == m_lookahead ? 0 : m_delayAt + 1;
        m_left += stepLeft;
        m_right += stepRight;
        const auto at = 2 * static_cast<std::ptrdiff_t>(i);
        out[at] = y * m_left;
        out[at + 1] = y * m_right;
    }
    m_left = targetLeft;
    m_right = targetRight;
    m_frame = chunkEnd;
    m_gainOut.store(gain * m_rider, std::memory_order_relaxed);
}

} // namespace tonmiro::sound
