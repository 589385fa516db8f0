#pragma once

#include <QRectF>
#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <vector>

namespace tonmiro::engrave {

// The engraved score: pages of positioned symbols in page units (typographic points, 1/72 inch,
// origin at the page's top left, y downwards). Nothing here knows how it is shown: one painter
// draws it on the screen, a printer, a PDF, PNG or SVG file.

// A4 portrait with margins of 15 mm on every side.
inline constexpr double kPointsPerMm = 72.0 / 25.4;
inline constexpr double kPageWidth = 210.0 * kPointsPerMm;
inline constexpr double kPageHeight = 297.0 * kPointsPerMm;
inline constexpr double kMargin = 15.0 * kPointsPerMm;

// The size in points of the digits' font; a digit's box is its advance and its height.
inline constexpr double kDigitFontSize = 15.0;

// A drawn mark. Its box is in page units.
struct Glyph {
    enum class Kind : std::uint8_t {
        Digit,     // a note's degree 1..7 or the rest 0: text, baseline at the box's bottom
        Dash,      // a further beat of the note before it: a short horizontal stroke
        Underline, // one duration line; level 1 nearest the digits
        AugDot,    // the augmentation dot, right of its digit
        OctaveDot, // above the digit (high) or below it and its underlines (low)
        Tie,       // an arc above two notes, its ends at the box's bottom corners
        BarLine,   // a thin bar line
        ThickBar,  // the thick stroke of the final bar line
    };
    Kind kind = Kind::Digit;
    // Digit: the character ('0'..'7'). Underline: its level 1..3. OctaveDot: +1 above, -1 below.
    // Tie: bit 1 when it is open at its left (it continues a tie from the line before), bit 2
    // when it is open at its right (it goes on at the next line).
    std::int8_t code = 0;
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
    std::int32_t event = -1; // the note or rest it belongs to (Sheet::events), -1 for none

    QRectF box() const { return {x, y, w, h}; }
};

// A line of words: the title, the key, time signature and tempo marks, bar and page numbers.
struct TextItem {
    enum class Role : std::uint8_t { Title, Key, TimeSignature, Tempo, BarNumber, PageNumber };
    enum class Align : std::uint8_t { Left, Centre, Right };
    Role role = Role::Title;
    Align align = Align::Left;
    QString text;
    double x = 0;        // the anchor: the left end, the centre or the right end of the text
    double baseline = 0; // its baseline
    double size = 10;    // the font's size in points
};

struct Page {
    std::vector<Glyph> glyphs;
    std::vector<TextItem> texts;
};

// A note or rest of the reading as engraved: where its text is and where it was drawn (its first
// written symbol: a long note split and tied has several).
struct EngravedEvent {
    qsizetype byte = 0;    // its first token in the score text
    qsizetype byteEnd = 0; // one past its last token
    std::int32_t page = -1;
    QRectF box; // the union of its digits on that page
};

struct Sheet {
    std::vector<Page> pages; // at least one
    std::vector<EngravedEvent> events;

    // The event whose bytes hold the given byte position, or -1.
    std::int32_t eventAtByte(qsizetype byte) const;
};

// What the sheet states beside the music: the title (the file's name without its extension, or
// "未命名") and the starting TimeUnit in ms (the speed slider's position), which gives the tempo
// when the text sets none before its first note.
struct SheetHeader {
    QString title;
    int unitMs = 0;
};

} // namespace tonmiro::engrave
