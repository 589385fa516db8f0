/*
 * Turns queued start requests into voices placed at stream frames, sums them in chunks and sends
 * the sum through the level limiter before the master gains. prepare() converts every sample once
 * to the device rate and sets the clock, the latency and the limiter. render() then follows the
 * clock, drains the start queue and mixes at most kChunk frames at a time. Voices are taken and
 * freed through m_order, whose first m_activeVoices entries are the ones sounding or waiting.
 */
#include "sound/mixer.h"

#include "sound/resampling.h"

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <utility>

namespace tonmiro::sound {

Mixer::Mixer() {
    stopAll();
}

void Mixer::prepare(std::span<const std::span<const std::int16_t>> sources, int sourceRate, int deviceRate,
                    int periodFrames, Underflows underflows) {
    stopAll();
    // Stopping first empties the voices and the queue, so no voice keeps a pointer into the sample
    // buffers replaced below.
    m_handover.fetch_add(1, std::memory_order_acq_rel);
    m_rate = std::max(deviceRate, 1);
    m_sources.clear();
    m_sources.reserve(sources.size());
    for (const auto& source : sources) {
        m_sources.push_back(convertRate(source, sourceRate, m_rate));
        dropTrailingSilence(m_sources.back());
    }
    const int period = std::max(periodFrames, 1);
    m_clock.prepare(m_rate, period, underflows);
    // With a period of 256 frames at 48000 Hz this is 512 frames, about 10.7 ms.
    m_latencyFrames = static_cast<double>(kLatencyPeriods) * period;
    m_latency = std::chrono::round<Clock::duration>(std::chrono::duration<double>(m_latencyFrames / m_rate));
    m_limiter.prepare(m_rate);
    // Pairs with the acquire load at the start of render(), so the next render sees the converted
    // samples and the new settings.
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
    // Resets the order to 0, 1, 2, ..., so with no voice active every index counts as free.
    std::iota(m_order.begin(), m_order.end(), std::uint16_t{0});
    m_activeCount.store(0, std::memory_order_relaxed);
    m_frame = 0;
    m_clock.reset();
    m_limiter.reset();
    m_gainOut.store(1.0f, std::memory_order_relaxed);
}

std::span<const float> Mixer::converted(int sample) const {
    // Sample numbers start at 1; 0 or any number past the last sample gives an empty span, which
    // takeStarts() skips.
    if (sample < 1 || sample > static_cast<int>(m_sources.size())) {
        return {};
    }
    return m_sources[static_cast<std::size_t>(sample - 1)];
}

void Mixer::takeStarts() {
    VoiceStart start;
    while (m_queue.pop(start)) {
        const std::span<const float> data = converted(start.sample);
        if (data.empty()) {
            continue;
        }
        // With the pool full the start is only counted; no sounding voice is cut to make room.
        if (m_activeVoices == kVoiceCount) {
            m_dropped.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        // The entry just past the active ones is always a free voice, so taking it is a single
        // increment.
        Voice& voice = m_voices[m_order[static_cast<std::size_t>(m_activeVoices++)]];
        voice.data = data.data();
        voice.length = static_cast<std::int64_t>(data.size());
        voice.position = 0;
        if (start.requested == kAtOnce) {
            voice.startFrame = m_frame;
            continue;
        }
        const std::int64_t onset = m_clock.frameAt(start.requested, m_latencyFrames);
        // Placed a look-ahead early, it leaves the limiter at its onset; a start that comes too
        // late for its frame sounds at once, from its beginning.
        voice.startFrame = std::max(onset - m_limiter.lookahead(), m_frame);
    }
}

void Mixer::render(float* out, int frames, Clock::time_point now) {
    m_handover.load(std::memory_order_acquire);
    // The clock is brought up to date before any start is placed, so frameAt() maps request times
    // with this buffer's timing.
    m_clock.follow(m_frame, now);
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
        // A voice whose onset falls inside this chunk begins at its own frame: with the chunk
        // starting at frame 1000 and the onset at 1100, offset is 100 and at most 156 frames are
        // added.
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
    // Steps spread over the chunk so that the last frame reaches the target gain.
    const float stepLeft = (targetLeft - m_left) / frames;
    const float stepRight = (targetRight - m_right) / frames;
    for (int i = 0; i < frames; ++i) {
        const float y = m_limiter.process(m_mix[static_cast<std::size_t>(i)]);
        m_left += stepLeft;
        m_right += stepRight;
        const auto at = 2 * static_cast<std::ptrdiff_t>(i);
        out[at] = y * m_left;
        out[at + 1] = y * m_right;
    }
    // Setting the targets exactly discards the rounding the repeated additions built up.
    m_left = targetLeft;
    m_right = targetRight;
    m_frame = chunkEnd;
    m_gainOut.store(m_limiter.gain(), std::memory_order_relaxed);
}

} // namespace tonmiro::sound
