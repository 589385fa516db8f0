#include "tools/note_render.h"

#include "tools/pitch.h"

#include <fluidsynth.h>
#include <soxr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string_view>

namespace tonmiro::tools::render {

namespace {

constexpr double kRenderRate = 44100.0;
constexpr double kRenderSeconds = 3.4; // longer than a sample after the attack is found
constexpr int kVelocity = 127;
constexpr int kProgram = 0; // General MIDI: acoustic grand piano
// The attack starts at the first frame above this share of the note's peak.
constexpr double kAttackThreshold = 0.07;
// A ramp over the first frames, so that starting at the threshold makes no click.
constexpr int kFadeInFrames = 12;
constexpr double kFadeSeconds = 0.15;
constexpr double kLoudnessSeconds = 0.3;
// The loudest note peaks here (-1.6 dBFS), so that a note alone stays under the output's ceiling.
constexpr double kLoudestPeak = 0.83;

struct SettingsDeleter {
    void operator()(fluid_settings_t* s) const { delete_fluid_settings(s); }
};
struct SynthDeleter {
    void operator()(fluid_synth_t* s) const { delete_fluid_synth(s); }
};

// Equal-tempered cents above MIDI key 0 (8.18 Hz) of a frequency, the unit of FluidSynth's tuning.
double midiCents(double hz) {
    return 6900.0 + 1200.0 * std::log2(hz / 440.0);
}

std::vector<float> renderNote(fluid_synth_t* synth, int soundfontId, int key) {
    const auto frames = static_cast<int>(kRenderSeconds * kRenderRate);
    std::vector<float> left(static_cast<std::size_t>(frames));
    std::vector<float> right(static_cast<std::size_t>(frames));
    fluid_synth_system_reset(synth);
    if (fluid_synth_program_select(synth, 0, soundfontId, 0, kProgram) != FLUID_OK) {
        throw std::runtime_error("the soundfont has no acoustic grand piano (bank 0, program 0)");
    }
    fluid_synth_activate_tuning(synth, 0, 0, 0, 1);
    if (fluid_synth_noteon(synth, 0, key, kVelocity) != FLUID_OK) {
        throw std::runtime_error("FluidSynth refused a note");
    }
    // Held for the whole note: a free decay, no damper.
    if (fluid_synth_write_float(synth, frames, left.data(), 0, 1, right.data(), 0, 1) != FLUID_OK) {
        throw std::runtime_error("FluidSynth could not render");
    }
    std::vector<float> mono(left.size());
    for (std::size_t i = 0; i < mono.size(); ++i) {
        mono[i] = 0.5f * (left[i] + right[i]);
    }
    return mono;
}

std::vector<double> toSampleRate(const std::vector<float>& in) {
    std::vector<double> out(static_cast<std::size_t>(std::ceil(in.size() * kSampleRate / kRenderRate)));
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    std::size_t done = 0;
    const soxr_error_t error = soxr_oneshot(kRenderRate, kSampleRate, 1, in.data(), in.size(), nullptr,
                                            out.data(), out.size(), &done, &io, &quality, nullptr);
    if (error != nullptr) {
        throw std::runtime_error(std::string("soxr: ") + error);
    }
    out.resize(done);
    return out;
}

// kFrames frames from the first frame of the attack on, faded out over the last kFadeSeconds.
std::vector<double> shape(const std::vector<double>& note) {
    double peak = 0.0;
    for (double v : note) {
        peak = std::max(peak, std::abs(v));
    }
    if (peak <= 0.0) {
        throw std::runtime_error("the soundfont rendered silence");
    }
    const auto first = static_cast<std::size_t>(
        std::find_if(note.begin(), note.end(),
                     [&](double v) { return std::abs(v) >= kAttackThreshold * peak; }) -
        note.begin());
    if (first + kFrames > note.size()) {
        throw std::runtime_error("the rendered note is too short");
    }
    std::vector<double> out(note.begin() + static_cast<std::ptrdiff_t>(first),
                            note.begin() + static_cast<std::ptrdiff_t>(first + kFrames));
    for (int i = 0; i < kFadeInFrames; ++i) {
        out[static_cast<std::size_t>(i)] *=
            0.5 - 0.5 * std::cos(std::numbers::pi * (i + 1) / (kFadeInFrames + 1));
    }
    const auto fade = static_cast<std::size_t>(kFadeSeconds * kSampleRate);
    for (std::size_t i = 0; i < fade; ++i) {
        // A raised cosine from 1 down to exactly 0 on the last frame.
        const double t = static_cast<double>(i + 1) / static_cast<double>(fade);
        out[kFrames - fade + i] *= 0.5 + 0.5 * std::cos(std::numbers::pi * t);
    }
    return out;
}

double loudness(const std::vector<double>& note) {
    const auto n = static_cast<std::size_t>(kLoudnessSeconds * kSampleRate);
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        sum += note[i] * note[i];
    }
    return std::sqrt(sum / static_cast<double>(n));
}

} // namespace

std::vector<std::vector<std::int16_t>> renderBank(const std::string& soundfont) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(soundfont, error)) {
        throw std::runtime_error("no soundfont at " + soundfont +
                                 " (Debian: apt-get install fluid-soundfont-gm, or give --soundfont)");
    }
    // Checked here, so that a wrong file gets one clear message instead of FluidSynth's and its
    // loaders' complaints.
    std::ifstream file(soundfont, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read the soundfont " + soundfont);
    }
    std::array<char, 12> head{};
    file.read(head.data(), head.size());
    if (file.gcount() != std::streamsize(head.size()) || std::string_view(head.data(), 4) != "RIFF" ||
        std::string_view(head.data() + 8, 4) != "sfbk") {
        throw std::runtime_error(soundfont + " is not a SoundFont 2 file");
    }
    fluid_set_log_function(FLUID_ERR, nullptr, nullptr);
    fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
    fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
    fluid_set_log_function(FLUID_DBG, nullptr, nullptr);
    std::unique_ptr<fluid_settings_t, SettingsDeleter> settings(new_fluid_settings());
    fluid_settings_setnum(settings.get(), "synth.sample-rate", kRenderRate);
    fluid_settings_setint(settings.get(), "synth.reverb.active", 0);
    fluid_settings_setint(settings.get(), "synth.chorus.active", 0);
    fluid_settings_setint(settings.get(), "synth.cpu-cores", 1);
    fluid_settings_setint(settings.get(), "synth.polyphony", 64);
    fluid_settings_setnum(settings.get(), "synth.gain", 0.5);
    std::unique_ptr<fluid_synth_t, SynthDeleter> synth(new_fluid_synth(settings.get()));
    if (!synth) {
        throw std::runtime_error("FluidSynth could not start");
    }
    const int soundfontId = fluid_synth_sfload(synth.get(), soundfont.c_str(), 1);
    if (soundfontId == FLUID_FAILED) {
        throw std::runtime_error("FluidSynth cannot read the soundfont " + soundfont);
    }
    // Every key keeps its equal-tempered pitch but the 26 used here, which are set to sound at
    // the bank's tuning (sound/tuning.h). The soundfont's recordings are not all exactly in tune
    // with what its own tables say, so the notes are rendered once, their fundamentals measured,
    // and each key's tuning corrected by its measured error before the final rendering.
    std::array<double, 128> pitch{};
    for (int key = 0; key < 128; ++key) {
        pitch[static_cast<std::size_t>(key)] = 100.0 * key;
    }
    for (int sample = 1; sample <= kSampleCount; ++sample) {
        const int key = sound::tuning::midiKey(sample);
        pitch[static_cast<std::size_t>(key)] = midiCents(sound::tuning::frequency(sample));
    }
    std::vector<std::vector<double>> notes;
    for (int pass = 0; pass < 3; ++pass) {
        if (fluid_synth_activate_key_tuning(synth.get(), 0, 0, "Tonmiro", pitch.data(), 1) != FLUID_OK) {
            throw std::runtime_error("FluidSynth refused the tuning");
        }
        notes.clear();
        for (int sample = 1; sample <= kSampleCount; ++sample) {
            const int key = sound::tuning::midiKey(sample);
            notes.push_back(shape(toSampleRate(renderNote(synth.get(), soundfontId, key))));
            const std::vector<float> measured(notes.back().begin(), notes.back().end());
            const double f0 = measureFundamental(measured, kSampleRate);
            if (f0 <= 0.0) {
                throw std::runtime_error("no fundamental found in a rendered note");
            }
            pitch[static_cast<std::size_t>(key)] -= cents(f0, sound::tuning::frequency(sample));
        }
    }
    // The same loudness over the first 300 ms for all, the loudest peak at kLoudestPeak.
    double highest = 0.0;
    for (auto& note : notes) {
        const double gain = 1.0 / loudness(note);
        for (double& v : note) {
            v *= gain;
            highest = std::max(highest, std::abs(v));
        }
    }
    std::vector<std::vector<std::int16_t>> bank;
    for (const auto& note : notes) {
        std::vector<std::int16_t> frames(note.size());
        for (std::size_t i = 0; i < note.size(); ++i) {
            frames[i] = static_cast<std::int16_t>(std::lround(note[i] * (kLoudestPeak / highest) * 32767.0));
        }
        bank.push_back(std::move(frames));
    }
    return bank;
}

std::vector<std::uint8_t> waveImage(std::span<const std::int16_t> frames) {
    const auto dataBytes = static_cast<std::uint32_t>(frames.size() * 2);
    constexpr std::uint32_t kTrailer = 8;
    // The trailer stays zero: the image starts out all zeros.
    std::vector<std::uint8_t> out(44 + dataBytes + kTrailer, 0);
    std::size_t at = 0;
    const auto put16 = [&](std::uint32_t v) {
        out[at++] = static_cast<std::uint8_t>(v & 0xff);
        out[at++] = static_cast<std::uint8_t>((v >> 8) & 0xff);
    };
    const auto put32 = [&](std::uint32_t v) {
        put16(v & 0xffff);
        put16(v >> 16);
    };
    const auto tag = [&](const char(&t)[5]) {
        for (int i = 0; i < 4; ++i) {
            out[at++] = static_cast<std::uint8_t>(t[i]);
        }
    };
    tag("RIFF");
    put32(4 + (8 + 16) + (8 + dataBytes) + kTrailer);
    tag("WAVE");
    tag("fmt ");
    put32(16);
    put16(1); // PCM
    put16(1); // mono
    put32(kSampleRate);
    put32(2 * kSampleRate); // bytes per second
    put16(2);               // block alignment
    put16(16);              // bits per sample
    tag("data");
    put32(dataBytes);
    for (std::int16_t v : frames) {
        put16(static_cast<std::uint16_t>(v));
    }
    return out;
}

} // namespace tonmiro::tools::render
