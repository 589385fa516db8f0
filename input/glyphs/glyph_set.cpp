/*
 * Draws each glyph picture into a 9 x 43 ink mask from a few primitives (digit rows, full-width
 * underlines, 4 x 4 dots, a two-column bar line), then encodes that mask either as a 24-bit BMP
 * file or as a QImage. inkOf alone decides what a (group, index) shows: indices up to 35 are notes
 * or the rest, 36 is the centre dot outside group 4, 37 in group 1 is the dash, and anything else
 * in range is the bar line. The underline count is always group - 1. picture and image both start
 * from inkOf, so the two forms agree pixel for pixel.
 */
#include "input/glyphs/glyph_set.h"

#include <array>
#include <cstdint>
#include <optional>

namespace tonmiro::input {

namespace {

using InkMask = std::array<std::array<bool, GlyphSet::kWidth>, GlyphSet::kHeight>;

// The digit fills rows 11 to 21, which leaves rows 1 to 9 for the high dots and row 23 onwards for
// the underlines and low dots.
constexpr int kDigitTop = 11;
constexpr int kDigitRows = 11;

// The digits 0 to 7 as they stand in rows 11 to 21 of a picture, "#" = ink.
constexpr std::array<std::array<const char*, kDigitRows>, 8> kDigits = {{
    {"...###...", "..##.##..", ".##...##.", ".##...##.", ".##...##.", ".##...##.", ".##...##.", ".##...##.",
     ".##...##.", "..##.##..", "...###..."},
    {"...##....", ".####....", "...##....", "...##....", "...##....", "...##....", "...##....", "...##....",
     "...##....", "...##....", ".######.."},
    {"..#####..", ".##...##.", ".##...##.", ".##...##.", ".....##..", ".....##..", "....##...", "...##....",
     "..##.....", ".##...##.", ".#######."},
    {"..#####..", ".##...##.", ".##...##.", ".....##..", "...###...", ".....##..", "......##.", "......##.",
     ".##...##.", ".##..##..", "..####..."},
    {".....##..", "....###..", "...####..", "..##.##..", "..##.##..", ".##..##..", ".##..##..", ".#######.",
     ".....##..", ".....##..", "...#####."},
    {".#######.", ".##......", ".##......", ".##......", ".#####...", ".###.##..", "......##.", "......##.",
     ".##...##.", ".##..##..", "..####..."},
    {"...####..", "..##.##..", ".##......", ".##......", ".#####...", ".###.##..", ".##...##.", ".##...##.",
     ".##...##.", "..##.##..", "...###..."},
    {".#######.", ".##..##..", ".##..##..", "....##...", "....##...", "...##....", "...##....", "...##....",
     "...##....", "...##....", "...##...."},
}};

// Rows of the underlines, first to third.
constexpr std::array<int, 3> kUnderlineRows = {24, 27, 30};

// Both column bounds are inclusive; the callers pass columns inside 0..8.
void setInk(InkMask& mask, int row, int firstColumn, int lastColumn) {
    for (int c = firstColumn; c <= lastColumn; ++c)
        mask[row][c] = true;
}

// Every cell of the digit's rows is written, false included; the underlines and dots lie outside
// rows 11 to 21, so drawing the digit after them erases nothing.
void drawDigit(InkMask& mask, int digit) {
    for (int r = 0; r < kDigitRows; ++r) {
        for (int c = 0; c < GlyphSet::kWidth; ++c)
            mask[kDigitTop + r][c] = kDigits[digit][r][c] == '#';
    }
}

// A dot is a 4 x 4 rounded blob whose top row is `top`.
void drawDot(InkMask& mask, int top) {
    setInk(mask, top, 3, 4);
    setInk(mask, top + 1, 2, 5);
    setInk(mask, top + 2, 2, 5);
    setInk(mask, top + 3, 3, 4);
}

// count is group - 1, so 0 to 3 lines, the first at row 24 and each next one three rows lower.
void drawUnderlines(InkMask& mask, int count) {
    for (int i = 0; i < count; ++i)
        setInk(mask, kUnderlineRows[i], 0, GlyphSet::kWidth - 1);
}

// Columns 3 and 4, the same two columns as a dot's middle, from row 3 to row 39.
void drawBarLine(InkMask& mask) {
    for (int r = 3; r <= 39; ++r)
        setInk(mask, r, 3, 4);
}

// Rest (index 0) or a pitch (1..35): the digit, the group's underlines and the octave dots.
void drawNote(InkMask& mask, int index, int underlines) {
    drawUnderlines(mask, underlines);
    const std::optional<notation::Pitch> pitch = GlyphSet::pitchAt(index);
    if (!pitch) {
        drawDigit(mask, 0);
        return;
    }
    drawDigit(mask, pitch->degree);
    // Low dots start three rows under the last underline, or at row 23 without one. Example: group
    // 4 has 3 underlines, the last at row 30, so the first dot covers rows 33 to 36 and a
    // super-low second dot covers rows 38 to 41, still inside the 43 rows.
    const int below = underlines == 0 ? 23 : kUnderlineRows[underlines - 1] + 3;
    switch (pitch->reg) {
    case notation::Register::SuperLow:
        drawDot(mask, below);
        drawDot(mask, below + 5);
        break;
    case notation::Register::Low:
        drawDot(mask, below);
        break;
    case notation::Register::Middle:
        break;
    case notation::Register::High:
        drawDot(mask, 6);
        break;
    case notation::Register::SuperHigh:
        drawDot(mask, 1);
        drawDot(mask, 6);
        break;
    }
}

// pictureCount is 0 for an unknown group, so this one test rejects a bad group as well as a bad
// index.
std::optional<InkMask> inkOf(int group, int index) {
    if (index < 0 || index >= GlyphSet::pictureCount(group))
        return std::nullopt;
    InkMask mask{};
    const int underlines = group - 1;
    if (index <= 35) {
        drawNote(mask, index, underlines);
    } else if (index == 36 && group != 4) {
        drawUnderlines(mask, underlines);
        drawDot(mask, 14); // the augmentation dot stands where a digit's middle would be
    } else if (index == 37 && group == 1) {
        // The dash is a two-row stroke at the height of the digit's middle.
        setInk(mask, 16, 1, 7);
        setInk(mask, 17, 1, 7);
    } else {
        drawBarLine(mask); // the last picture of every group
    }
    return mask;
}

// BMP header fields are little-endian; writing them byte by byte keeps the file the same on any
// host byte order.
void putLe16(QByteArray& out, int offset, std::uint16_t v) {
    out[offset] = static_cast<char>(v & 0xFF);
    out[offset + 1] = static_cast<char>((v >> 8) & 0xFF);
}

void putLe32(QByteArray& out, int offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

} // namespace

// Group 1 has the dash at 37 and the bar line at 38; groups 2 and 3 end with the bar line at 37;
// group 4 ends with it at 36.
int GlyphSet::pictureCount(int group) {
    switch (group) {
    case 1:
        return 39;
    case 2:
    case 3:
        return 38;
    case 4:
        return 37;
    default:
        return 0;
    }
}

// The result is an empty array for anything out of range, which callers can test with isEmpty.
QByteArray GlyphSet::picture(int group, int index, QRgb background) {
    const std::optional<InkMask> ink = inkOf(group, index);
    if (!ink)
        return {};

    constexpr int kFileHeader = 14;
    constexpr int kInfoHeader = 40;
    constexpr int kPixelOffset = kFileHeader + kInfoHeader;
    // 9 pixels x 3 bytes = 27, rounded up to 28; 28 x 43 = 1,204 pixel bytes, so the file is 54 +
    // 1,204 = 1,258 bytes.
    constexpr int kRowBytes = (kWidth * 3 + 3) / 4 * 4; // 28: rows padded to 4 bytes
    constexpr int kPixelBytes = kRowBytes * kHeight;    // 1,204
    constexpr int kFileSize = kPixelOffset + kPixelBytes;

    QByteArray out(kFileSize, '\0');
    out[0] = 'B';
    out[1] = 'M';
    putLe32(out, 2, kFileSize);
    putLe32(out, 10, kPixelOffset);
    putLe32(out, 14, kInfoHeader);
    putLe32(out, 18, kWidth);
    // Because the height is positive, mask row 0 is stored last: below, row 0 starts at byte 54 +
    // 42 x 28 = 1,230.
    putLe32(out, 22, kHeight); // positive: rows stored bottom-up
    putLe16(out, 26, 1);       // planes
    putLe16(out, 28, 24);      // bits per pixel
    putLe32(out, 30, 0);       // BI_RGB, no compression
    putLe32(out, 34, kPixelBytes);

    // A BMP stores each pixel as blue, green, red, in that order.
    const char blue = static_cast<char>(qBlue(background));
    const char green = static_cast<char>(qGreen(background));
    const char red = static_cast<char>(qRed(background));
    for (int row = 0; row < kHeight; ++row) {
        const int base = kPixelOffset + (kHeight - 1 - row) * kRowBytes;
        for (int col = 0; col < kWidth; ++col) {
            const int p = base + col * 3;
            // The array was created zero-filled, so ink needs no write, and the single padding
            // byte at the end of each row stays zero.
            if ((*ink)[row][col])
                continue; // ink stays black (zero bytes)
            out[p] = blue;
            out[p + 1] = green;
            out[p + 2] = red;
        }
    }
    return out;
}

// The background colour is rebuilt with qRgb, so it comes out opaque whatever alpha was passed in.
QImage GlyphSet::image(int group, int index, QRgb background) {
    const std::optional<InkMask> ink = inkOf(group, index);
    if (!ink)
        return {};
    QImage img(kWidth, kHeight, QImage::Format_RGB32);
    const QRgb paper = qRgb(qRed(background), qGreen(background), qBlue(background));
    for (int row = 0; row < kHeight; ++row) {
        for (int col = 0; col < kWidth; ++col)
            img.setPixel(col, row, (*ink)[row][col] ? qRgb(0, 0, 0) : paper);
    }
    return img;
}

} // namespace tonmiro::input
