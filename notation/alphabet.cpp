/*
 * Maps two-byte pieces of score text to pitches and to what playback does with them: a pitch is
 * the lead byte followed by a trail byte within one register's run of seven, and the rest, dash
 * and dot take time without a sample.
 */
#include "notation/alphabet.h"

namespace tonmiro::notation {

namespace {

// True only when the piece is exactly the token's two bytes; the token's terminating null is not
// compared.
bool equals(QByteArrayView piece, const char (&token)[3]) {
    return piece.size() == 2 && piece[0] == token[0] && piece[1] == token[1];
}

} // namespace

std::optional<Pitch> pitchOf(QByteArrayView piece) {
    if (piece.size() != 2 || static_cast<unsigned char>(piece[0]) != detail::kPitchLead) {
        return std::nullopt;
    }
    const auto trail = static_cast<unsigned char>(piece[1]);
    // The registers' trail ranges do not overlap, so at most one matches; for example, trail 0xDB
    // falls in the middle register (first 0xD9), giving degree 3.
    for (int r = 0; r < kRegisterCount; ++r) {
        const int first = detail::kFirstTrail[r];
        if (trail >= first && trail < first + kDegreeCount) {
            return Pitch{static_cast<Register>(r), trail - first + 1};
        }
    }
    return std::nullopt;
}

TokenInfo lookupToken(QByteArrayView piece) {
    if (equals(piece, kRest) || equals(piece, kDash) || equals(piece, kDot)) {
        return {0, true};
    }
    if (const std::optional<Pitch> pitch = pitchOf(piece)) {
        // A pitch without a sample (super-low, ⒃, ⒄) takes no time either.
        const int sample = sampleOf(*pitch);
        return {sample, sample != 0};
    }
    return {};
}

} // namespace tonmiro::notation
