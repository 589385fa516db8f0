// sound_probe: what the end-to-end tests need to know of the program's sound, from the program's
// own code, so that they keep no copy of it.
//
//   sound_probe pitches   26 lines "<sample> <frequency_hz> <midi_key>": each sample's fundamental
//                         in the bank's tuning and the key the MIDI export writes for it.
//   sound_probe limit     little-endian float32 mono frames at 48,000 Hz (full scale 1.0) on
//                         stdin until its end, through the output's level rider and limiter, as
//                         many frames on stdout, frame n of the output being frame n of the
//                         input: the mixer places each voice one look-ahead early, so the
//                         limiter's delay does not show.

#include "export/midi_file.h"
#include "sound/level_limiter.h"
#include "sound/tuning.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

using tonmiro::sound::LevelLimiter;
namespace tuning = tonmiro::sound::tuning;

// The rate the mixer renders at and the limiter is prepared for.
constexpr int kRate = 48000;

constexpr const char* kUsage =
    "usage: sound_probe pitches | sound_probe limit < float32-frames > float32-frames\n"
    "  pitches  prints \"<sample> <frequency_hz> <midi_key>\" for samples 1..26\n"
    "  limit    passes little-endian float32 mono frames at 48 kHz through the\n"
    "           output's level rider and limiter\n";

int pitches() {
    for (int sample = 1; sample <= tuning::kSampleCount; ++sample) {
        std::printf("%d %.9f %d\n", sample, tuning::frequency(sample),
                    tonmiro::exporting::midi::noteOfSample(sample));
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

float decode(const unsigned char* bytes) {
    const std::uint32_t bits = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 |
                               std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24;
    return std::bit_cast<float>(bits);
}

void encode(float value, unsigned char* bytes) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
    }
}

// Writes the bytes out and empties them; false when stdout refused them.
bool writeOut(std::vector<unsigned char>& bytes) {
    // An empty vector's data() may be null, which fwrite must not be given.
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
        return false;
    }
    bytes.clear();
    return true;
}

int limit() {
    LevelLimiter limiter;
    limiter.prepare(kRate);
    const auto lookahead = static_cast<std::int64_t>(limiter.lookahead());
    std::int64_t taken = 0;
    std::vector<unsigned char> out;
    const auto put = [&](float frame) {
        // The first frames leaving the delay are the silence it started with.
        const float y = limiter.process(frame);
        if (taken++ >= lookahead) {
            out.resize(out.size() + 4);
            encode(y, out.data() + out.size() - 4);
        }
    };
    std::array<unsigned char, 1 << 16> in{};
    std::size_t kept = 0; // bytes of a frame cut by the end of the last read
    while (true) {
        const std::size_t got = std::fread(in.data() + kept, 1, in.size() - kept, stdin);
        if (got == 0) {
            break;
        }
        const std::size_t bytes = kept + got;
        const std::size_t whole = bytes - bytes % 4;
        for (std::size_t at = 0; at < whole; at += 4) {
            put(decode(in.data() + at));
        }
        kept = bytes - whole;
        std::memmove(in.data(), in.data() + whole, kept);
        if (out.size() >= in.size() && !writeOut(out)) {
            return 1;
        }
    }
    if (std::ferror(stdin) != 0) {
        std::fputs("sound_probe: cannot read the frames\n", stderr);
        return 1;
    }
    if (kept != 0) {
        std::fputs("sound_probe: the input ends inside a frame (not whole float32 frames)\n", stderr);
        return 1;
    }
    // Silence after the end brings the last frames out of the delay.
    for (std::int64_t i = 0; i < lookahead && taken > 0; ++i) {
        put(0.0f);
    }
    return writeOut(out) && std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::string_view command = argc == 2 ? argv[1] : "";
    if (command == "pitches") {
        return pitches();
    }
    if (command == "limit") {
        return limit();
    }
    if (command == "-h" || command == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::fputs(kUsage, stderr);
    return 2;
}
