/*
 * Ties the sample bank, two synthesised clicks and the mixer to one audio output. `bind()` builds
 * the mixer's source list once and opens the output. Each play call checks the sample number and
 * the atomic open flag before handing a start to the mixer, so starts are ignored while no output
 * is open.
 */
#include "sound/sound_device.h"

#include "sound/audio_output.h"
#include "sound/click_sound.h"
#include "sound/mixer.h"
#include "sound/sample_bank.h"

#include <array>
#include <vector>

namespace tonmiro::sound {

namespace {

// The mixer's sources: the 26 notes, then the two clicks.
constexpr int kAccentedClick = SampleBank::kCount + 1;
// Source numbers are 1-based like sample numbers: 27 and 28. `kPlainClick` is therefore also the
// number of sources.
constexpr int kPlainClick = SampleBank::kCount + 2;
static_assert(ClickSound::kSampleRate == SampleBank::kSampleRate);

} // namespace

SoundDevice::SoundDevice() : m_mixer(std::make_unique<Mixer>()) {}

SoundDevice::~SoundDevice() {
    // Closing the stream waits for the audio thread to leave the mixer; every voice stops.
    m_open.store(false, std::memory_order_release);
    m_output.reset();
    m_mixer->stopAll();
}

void SoundDevice::bind() {
    if (m_bound) {
        return;
    }
    // Set before the open attempt, so a failed open is not retried by a second call.
    m_bound = true;
    const SampleBank& bank = SampleBank::embedded();
    // Static, so the click frames are synthesised once and the spans handed to the output stay
    // valid for the rest of the process.
    static const std::vector<std::int16_t> accented = ClickSound::synthesise(true);
    static const std::vector<std::int16_t> plain = ClickSound::synthesise(false);
    std::array<std::span<const std::int16_t>, kPlainClick> sources;
    for (int i = 0; i < SampleBank::kCount; ++i) {
        // Index i holds sample i + 1.
        sources[static_cast<std::size_t>(i)] = bank.frames(i + 1);
    }
    sources[kAccentedClick - 1] = accented;
    sources[kPlainClick - 1] = plain;
    m_output = std::make_unique<AudioOutput>();
    // If no output opens, `m_open` stays false and every play call is ignored.
    if (m_output->open(*m_mixer, sources, SampleBank::kSampleRate)) {
        m_open.store(true, std::memory_order_release);
    }
}

bool SoundDevice::isBound() const {
    return m_bound;
}

bool SoundDevice::isOutputOpen() const {
    return m_open.load(std::memory_order_acquire);
}

void SoundDevice::playSample(int sample) {
    playSample(sample, Mixer::Clock::now());
}

void SoundDevice::playSample(int sample, std::chrono::steady_clock::time_point requested) {
    if (sample < 1 || sample > SampleBank::kCount || !m_open.load(std::memory_order_acquire)) {
        return;
    }
    m_mixer->start(sample, requested);
}

void SoundDevice::playSampleNow(int sample) {
    if (sample < 1 || sample > SampleBank::kCount || !m_open.load(std::memory_order_acquire)) {
        return;
    }
    m_mixer->startAtOnce(sample);
}

void SoundDevice::playClick(bool accented, std::chrono::steady_clock::time_point requested) {
    if (!m_open.load(std::memory_order_acquire)) {
        return;
    }
    m_mixer->start(accented ? kAccentedClick : kPlainClick, requested);
}

void SoundDevice::setVolume(quint16 left, quint16 right) {
    // Left goes in the low half: left 65535 and right 0 give 0x0000FFFF.
    m_volume = quint32(left) | (quint32(right) << 16);
    // The levels are scaled from 0..65535 to 0..1, so 32768 becomes about 0.5.
    m_mixer->setGains(left / 65535.0f, right / 65535.0f);
}

std::optional<quint32> SoundDevice::volume() const {
    return m_volume;
}

} // namespace tonmiro::sound
