#pragma once

#include "engrave/note_values.h"
#include "engrave/sheet.h"
#include "notation/score_reading.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

// The working state of one engraving, shared by its steps: the reading turned into bars of
// pieces (engraver.cpp), the pieces given their horizontal space and long bars broken into
// segments (engraving_spacing.cpp), and the segments set into systems and pages
// (engraving_pages.cpp). Internal to the engraver.
namespace tonmiro::engrave::detail {

// Horizontal measures, in points.
constexpr double kContentLeft = kMargin;
constexpr double kContentRight = kPageWidth - kMargin;
constexpr double kContentWidth = kContentRight - kContentLeft;
constexpr double kUnitWidth = 3.0;      // a TimeUnit's natural space: 24 points a beat
constexpr double kMinSlot = 11.0;       // the least space of a digit or dash
constexpr double kMinDottedSlot = 14.0; // of a dotted digit
constexpr double kBeatGap = 3.0;        // before each beat but a bar's first
constexpr double kBarPad = 5.0;         // after a bar line, before the first symbol
constexpr double kBarEndPad = 2.0;      // after the last symbol's space, before the bar line
constexpr double kBarLineWidth = 0.7;
constexpr double kFinalThinToThick = 2.6;
constexpr double kThickWidth = 2.2;

struct Piece {
    std::int32_t event = -1;
    std::int64_t start = 0; // TimeUnits from the start of the score
    std::int64_t grid = 0;  // TimeUnits from the bar's first beat
    WrittenValue value;
    char digit = '0';
    int octave = 0; // dots: -2..2, negative below
    bool rest = true;
    bool tieToNext = false;
    bool tieFromPrev = false;
};

// The space of a digit or of one of its dashes.
struct Slot {
    std::int32_t piece = 0;
    bool dash = false;
    double natural = 0;   // stretched with the system
    double gapBefore = 0; // fixed
};

// A bar's pieces and slots are runs of the engraving's flat lists (one allocation for all bars).
struct BarWork {
    std::span<Piece> pieces;
    std::span<Slot> cells;
    std::size_t firstPiece = 0;
    std::size_t firstCell = 0;
    int number = 0; // 0: a pickup, not counted
};

// A bar, or the part of a long bar that fits a system.
struct Segment {
    std::int32_t bar = 0;
    std::int32_t firstSlot = 0;
    std::int32_t endSlot = 0;
    bool endsBar = true;
    double natural = 0;
    double fixed = 0;
};

class Engraving {
public:
    Engraving(const notation::ScoreReading& reading, const SheetHeader& header)
        : m_reading(reading), m_header(header) {}

    Sheet run() {
        collectBars();
        makeSegments();
        placeSystems();
        return std::move(m_sheet);
    }

private:
    void collectBars();
    void addSlots(std::size_t firstPiece);
    void makeSegments();
    void placeSystems();
    void placeSystem(std::size_t first, std::size_t end, double scale, int page, double baseline);
    void underlines(const BarWork& bar, std::int32_t firstSlot, std::int32_t endSlot, int p, double baseline);
    void newPage();
    void header();
    Page& page(int p) { return m_sheet.pages[static_cast<std::size_t>(p)]; }
    void addGlyph(int p, Glyph::Kind kind, std::int8_t code, double x, double y, double w, double h,
                  std::int32_t event = -1) {
        page(p).glyphs.push_back({kind, code, static_cast<float>(x), static_cast<float>(y),
                                  static_cast<float>(w), static_cast<float>(h), event});
    }
    void addText(int p, TextItem::Role role, TextItem::Align align, QString text, double x, double baseline,
                 double size) {
        page(p).texts.push_back({role, align, std::move(text), x, baseline, size});
    }

    const notation::ScoreReading& m_reading;
    const SheetHeader& m_header;
    Sheet m_sheet;
    std::vector<BarWork> m_bars;
    std::vector<Piece> m_pieces;
    std::vector<Slot> m_cells;
    std::vector<Segment> m_segments;
    int m_beats = 0; // the time signature's beats, 0 for none
    int m_startBpm = 0;
    // The later tempo markers (unit, bpm), in order, and the next one to write.
    std::vector<std::pair<std::int64_t, int>> m_tempos;
    std::size_t m_nextTempo = 0;
    // Piece x positions of the bar being placed (its digits' left and right, dot included).
    std::vector<double> m_pieceLeft;
    std::vector<double> m_pieceRight;
    // Scratch storage kept from one note or segment to the next.
    std::vector<WrittenValue> m_values;
    std::vector<std::size_t> m_segmentPieces;
    // The open end of a tie: where its note's digit stands.
    struct TieStart {
        int page = -1;
        int system = -1;
        double x = 0;
    } m_tie;
    int m_system = 0;
};

} // namespace tonmiro::engrave::detail
