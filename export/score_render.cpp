#include "export/score_render.h"

#include "export/export_progress.h"
#include "sound/mixer.h"
#include "sound/sample_bank.h"

#include <QIODevice>

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <span>

namespace tonmiro::exporting {

namespace {

using sound::Mixer;
using sound::SampleBank;

// The mixer renders in pieces of this many frames, as the program's output asks for them.
constexpr int kPeriod = 256;
// Frames rendered and written at a time.
constexpr int kWriteBlock = 4096;
// The most frames of 16-bit stereo a WAV file holds: its sizes are 32-bit, and libsndfile
// writes a header of a few dozen bytes.
constexpr std::int64_t kMaxWavFrames =
    (std::int64_t{0xFFFFFFFF} - 1024) / (std::int64_t{2} * ScoreRender::kChannels);

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// The steady-clock time that stands for a frame of the render: the mixer is told this time
// with every piece it renders and every start, so each start lands on its frame.
Mixer::Clock::time_point timeOfFrame(std::int64_t frame) {
    const std::int64_t ns = frame / ScoreRender::kRate * kNanosPerSecond +
                            frame % ScoreRender::kRate * kNanosPerSecond / ScoreRender::kRate;
    return Mixer::Clock::time_point(std::chrono::nanoseconds(ns));
}

// libsndfile writes through the device: a QSaveFile, so the file appears only when it is whole.
sf_count_t deviceLength(void* user) {
    return static_cast<QIODevice*>(user)->size();
}

sf_count_t deviceSeek(sf_count_t offset, int whence, void* user) {
    auto* device = static_cast<QIODevice*>(user);
    const qint64 base = whence == SEEK_CUR ? device->pos() : whence == SEEK_END ? device->size() : 0;
    return device->seek(base + offset) ? device->pos() : -1;
}

sf_count_t deviceRead(void* ptr, sf_count_t count, void* user) {
    return std::max<qint64>(static_cast<QIODevice*>(user)->read(static_cast<char*>(ptr), count), 0);
}

sf_count_t deviceWrite(const void* ptr, sf_count_t count, void* user) {
    return std::max<qint64>(static_cast<QIODevice*>(user)->write(static_cast<const char*>(ptr), count), 0);
}

sf_count_t deviceTell(void* user) {
    return static_cast<QIODevice*>(user)->pos();
}

} // namespace

std::int64_t ScoreRender::frameAt(std::chrono::nanoseconds time) {
    const std::int64_t ns = std::max<std::int64_t>(time.count(), 0);
    return ns / kNanosPerSecond * kRate +
           (ns % kNanosPerSecond * kRate + kNanosPerSecond / 2) / kNanosPerSecond;
}

ScoreRender::ScoreRender(const ScoreTimeline& timeline, const SampleBank& bank)
    : m_mixer(std::make_unique<Mixer>()) {
    std::array<std::span<const std::int16_t>, SampleBank::kCount> sources;
    std::int64_t longest = 0;
    for (int sample = 1; sample <= SampleBank::kCount; ++sample) {
        sources[static_cast<std::size_t>(sample - 1)] = bank.frames(sample);
        longest = std::max<std::int64_t>(longest, static_cast<std::int64_t>(bank.frames(sample).size()));
    }
    m_mixer->prepare(sources, SampleBank::kSampleRate, kRate, kPeriod);
    m_delay = std::llround(std::chrono::duration<double>(m_mixer->latency()).count() * kRate);

    m_onsets.reserve(timeline.notes.size());
    m_samples.reserve(timeline.notes.size());
    for (const ScoreNote& note : timeline.notes) {
        m_onsets.push_back(frameAt(note.start));
        m_samples.push_back(note.sample);
    }
    // A whole sample's length after the last note starts, in frames of the render (rounded up).
    const std::int64_t tail = (longest * kRate + SampleBank::kSampleRate - 1) / SampleBank::kSampleRate;
    m_total = std::max(frameAt(timeline.end), m_onsets.empty() ? 0 : m_onsets.back() + tail);

    // The stream's first frames come before the time of the score's first frame: run through
    // them (they may already hold the start of a note at frame 0, placed a look-ahead early).
    std::array<float, std::size_t{ScoreRender::kChannels} * kPeriod> lead{};
    for (std::int64_t left = m_delay; left > 0; left -= kPeriod) {
        renderStream(lead.data(), static_cast<int>(std::min<std::int64_t>(left, kPeriod)));
    }
}

ScoreRender::~ScoreRender() = default;

void ScoreRender::renderStream(float* out, int frames) {
    // Starts go in just before the piece in which the mixer places them, so the voice pool
    // holds what sounds, as it does while the program plays.
    const std::int64_t end = m_stream + frames;
    const int lookahead = m_mixer->lookaheadFrames();
    while (m_next < m_onsets.size() && m_onsets[m_next] + m_delay - lookahead < end) {
        m_mixer->start(m_samples[m_next], timeOfFrame(m_onsets[m_next]));
        ++m_next;
    }
    m_mixer->render(out, frames, timeOfFrame(m_stream));
    m_stream = end;
}

int ScoreRender::render(float* out, int frames) {
    const auto count = static_cast<int>(std::clamp<std::int64_t>(m_total - m_done, 0, frames));
    for (int at = 0; at < count; at += kPeriod) {
        renderStream(out + static_cast<std::ptrdiff_t>(kChannels) * at, std::min(kPeriod, count - at));
    }
    m_done += count;
    return count;
}

bool writeWav(ScoreRender& render, QIODevice& out, ExportProgress* progress, const std::stop_token& stop) {
    if (render.totalFrames() > kMaxWavFrames) {
        return false;
    }
    SF_VIRTUAL_IO io{&deviceLength, &deviceSeek, &deviceRead, &deviceWrite, &deviceTell};
    SF_INFO info{};
    info.samplerate = ScoreRender::kRate;
    info.channels = ScoreRender::kChannels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &out);
    if (file == nullptr) {
        return false;
    }
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    if (progress != nullptr) {
        progress->setTotal(render.totalFrames());
    }
    std::vector<float> block(static_cast<std::size_t>(ScoreRender::kChannels) * kWriteBlock);
    bool ok = true;
    while (ok) {
        if (stop.stop_requested()) {
            ok = false;
            break;
        }
        const int frames = render.render(block.data(), kWriteBlock);
        if (frames == 0) {
            break;
        }
        ok = sf_writef_float(file, block.data(), frames) == frames;
        if (progress != nullptr) {
            progress->setDone(render.renderedFrames());
        }
    }
    // Closing writes the header's sizes.
    return sf_close(file) == 0 && ok;
}

} // namespace tonmiro::exporting
