#pragma once

#include "notation/alphabet.h"

#include <QByteArray>
#include <QImage>
#include <QRgb>

#include <optional>

namespace tonmiro::input {

// The four built-in groups of 9 x 43 jianpu glyph pictures (group 1: no underline ... group 4:
// three underlines), addressed by (group, index). Stateless; safe from any thread.
class GlyphSet {
public:
    static constexpr int kWidth = 9;
    static constexpr int kHeight = 43;

    // Indices 0..35 mean the same in every group: 0 is the rest, 1..35 the pitches, degrees 1..7
    // of each register from super-low up to super-high. 36 is the centre dot in groups 1..3.
    static constexpr int kCentreDotIndex = 36;

    // The index of a pitch's picture.
    static constexpr int pitchIndex(notation::Pitch p) {
        return notation::kDegreeCount * static_cast<int>(p.reg) + p.degree;
    }

    // The pitch a picture index shows: nothing for the rest and the indices above 35.
    static constexpr std::optional<notation::Pitch> pitchAt(int index) {
        constexpr int kLast = notation::kDegreeCount * notation::kRegisterCount;
        if (index < 1 || index > kLast)
            return std::nullopt;
        return notation::Pitch{static_cast<notation::Register>((index - 1) / notation::kDegreeCount),
                               (index - 1) % notation::kDegreeCount + 1};
    }

    // 39, 38, 38, 37 for groups 1 to 4; 0 for any other group.
    static int pictureCount(int group);

    // A complete 24-bit BMP file of the picture: ink black, every other pixel the background.
    // Empty for a group or index out of range.
    static QByteArray picture(int group, int index, QRgb background = 0xFFFFFF);

    // The same picture as an image (Format_RGB32); a null image when out of range.
    static QImage image(int group, int index, QRgb background = 0xFFFFFF);
};

} // namespace tonmiro::input
