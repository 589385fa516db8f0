#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace tonmiro::notation {

// The notation alphabet: every time unit of a melody is one two-byte GBK NoteToken.
// Registers, counted as the glyph pictures count them.
enum class Register { SuperLow = 0, Low = 1, Middle = 2, High = 3, SuperHigh = 4 };
inline constexpr int kRegisterCount = 5;
inline constexpr int kDegreeCount = 7; // the degrees 1..7 of a major scale in each register

inline constexpr char kRest[] = "\xA3\xB0"; // "０"
inline constexpr char kDash[] = "\xA1\xAA"; // "—"  prolongation
inline constexpr char kDot[] = "\xA1\xA4";  // "·"  augmentation dot
inline constexpr char kBarLine[] = "\r\n";  // a line break is a bar line
inline constexpr int kSampleCount = 26;     // S01..S26

// One pitch of the alphabet: a register and a degree 1..7.
struct Pitch {
    Register reg = Register::Middle;
    int degree = 1;
    friend constexpr bool operator==(Pitch, Pitch) = default;
};

constexpr bool isPitch(Pitch p) {
    const int r = static_cast<int>(p.reg);
    return r >= 0 && r < kRegisterCount && p.degree >= 1 && p.degree <= kDegreeCount;
}

namespace detail {

inline constexpr unsigned char kPitchLead = 0xA2;

// The trail byte of degree 1 of each register; degrees 2..7 follow one by one.
inline constexpr std::array<unsigned char, kRegisterCount> kFirstTrail = {
    0xBB, // super-low  ⒒..⒘
    0xB1, // low        ⒈..⒎
    0xD9, // middle     ①..⑦
    0xC5, // high       ⑴..⑺
    0xCF, // super-high ⑾..⒄
};

// Every pitch token, register by register from super-low, degrees 1 to 7 each: the storage that
// tokenOf() views, so that constant tables can hold a pitch's text.
inline constexpr auto kPitchTokens = [] {
    constexpr std::size_t kPitches = std::size_t{kRegisterCount} * kDegreeCount;
    std::array<char, 2 * kPitches> bytes{};
    for (std::size_t i = 0; i < kPitches; ++i) {
        bytes[2 * i] = static_cast<char>(kPitchLead);
        bytes[2 * i + 1] = static_cast<char>(kFirstTrail[i / kDegreeCount] + i % kDegreeCount);
    }
    return bytes;
}();

} // namespace detail

// The two GBK bytes of a pitch token; empty for a register or degree out of range. A string view
// rather than a QByteArrayView so that constant tables can hold it (QByteArrayView's checks are
// not constant expressions in every build); QByteArray appends it as it is.
constexpr std::string_view tokenOf(Pitch p) {
    if (!isPitch(p)) {
        return {};
    }
    const int at = 2 * (kDegreeCount * static_cast<int>(p.reg) + p.degree - 1);
    return {detail::kPitchTokens.data() + at, 2};
}

// The sample a pitch sounds: S01..S26 go up the pitches in order from the low 1 (⒈) to the
// super-high 5 (⒂). The super-low register, ⒃ and ⒄ have none: 0.
constexpr int sampleOf(Pitch p) {
    if (!isPitch(p) || p.reg == Register::SuperLow) {
        return 0;
    }
    const int sample = kDegreeCount * (static_cast<int>(p.reg) - 1) + p.degree;
    return sample <= kSampleCount ? sample : 0;
}

// The pitch that sounds a sample (1..26), the inverse of sampleOf(Pitch).
constexpr std::optional<Pitch> pitchOf(int sample) {
    if (sample < 1 || sample > kSampleCount) {
        return std::nullopt;
    }
    return Pitch{static_cast<Register>(1 + (sample - 1) / kDegreeCount), 1 + (sample - 1) % kDegreeCount};
}

// The token of a sample (1..26): S01 is "⒈" ... S26 is "⒂"; empty for any other number.
constexpr std::string_view tokenOf(int sample) {
    const std::optional<Pitch> pitch = pitchOf(sample);
    return pitch ? tokenOf(*pitch) : std::string_view();
}

// The pitch whose token a two-byte piece of score text is, if any.
std::optional<Pitch> pitchOf(QByteArrayView piece);

// What playback does with a two-byte piece of score text.
struct TokenInfo {
    int sample = 0;         // 1..26 for S01..S26, 0 for none
    bool takesTime = false; // one TimeUnit
};

// Byte-for-byte lookup in the token-to-sample table. Anything that is not one of the 26 pitch
// tokens with a sample, the rest, the dash or the dot gives {0, false}.
TokenInfo lookupToken(QByteArrayView piece);

// The sample (1..26) a piece of score text sounds, 0 when it has none.
inline int sampleOf(QByteArrayView token) {
    return lookupToken(token).sample;
}

} // namespace tonmiro::notation
