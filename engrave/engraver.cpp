#include "engrave/engraver.h"

#include "engrave/note_values.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace tonmiro::engrave {

using notation::ReadBar;
using notation::ReadEvent;
using notation::Register;

std::int32_t Sheet::eventAtByte(qsizetype byte) const {
    // Events are in the order of their bytes.
    const auto after = std::upper_bound(events.begin(), events.end(), byte,
                                        [](qsizetype b, const EngravedEvent& e) { return b < e.byte; });
    if (after == events.begin()) {
        return -1;
    }
    const auto at = std::prev(after);
    return byte < at->byteEnd ? static_cast<std::int32_t>(at - events.begin()) : -1;
}

namespace {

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

// Vertical measures relative to a system's baseline (the digits' baseline), in points.
constexpr float kDigitWidth = 8.4f;
constexpr float kDigitHeight = 11.0f;
constexpr float kLineFirst = 2.6f; // the first underline's top below the baseline
constexpr float kLineStep = 2.8f;
constexpr float kLineThickness = 0.8f;
constexpr float kDot = 2.4f;      // octave and augmentation dots' diameter
constexpr float kDotStep = 3.4f;  // from one stacked octave dot to the next
constexpr float kDotClear = 1.8f; // between a digit or underline and its first octave dot
constexpr float kTieEnd = 20.0f;  // a tie's ends above the baseline
constexpr float kTieRise = 5.0f;  // its height
constexpr float kTempoBaseline = 29.0f;
constexpr float kBarLineAbove = kDigitHeight + 3.0f;
constexpr float kBarLineBelow = 5.0f;
constexpr double kSystemAbove = 38.0; // from a system's top to its baseline
constexpr double kSystemHeight = 64.0;

// Header and page numbers.
constexpr double kTitleBaseline = kMargin + 16.0;
constexpr double kTitleSize = 18.0;
constexpr double kKeyBaseline = kMargin + 40.0;
constexpr double kKeySize = 11.0;
constexpr double kHeaderHeight = 46.0;
constexpr double kPageNumberSize = 9.0;
constexpr double kBarNumberSize = 8.0;
constexpr double kTempoSize = 9.0;

const QString kTempoPrefix = QStringLiteral("\u2669=");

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

int octaveDots(Register reg) {
    switch (reg) {
    case Register::SuperLow:
        return -2;
    case Register::Low:
        return -1;
    case Register::Middle:
        return 0;
    case Register::High:
        return 1;
    case Register::SuperHigh:
        return 2;
    }
    return 0;
}

std::int64_t headUnits(const WrittenValue& v) {
    return v.dashes > 0 ? kBeatUnits : v.units;
}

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

void Engraving::collectBars() {
    std::vector<const ReadBar*> bars;
    for (const ReadBar& bar : m_reading.bars) {
        if (!bar.events.empty() && bar.units > 0) {
            bars.push_back(&bar);
        }
    }
    const bool pickup = bars.size() >= 2 && bars[0]->units < bars[1]->units;
    // The time signature: every bar but a pickup and a shorter last bar holds n beats.
    std::size_t from = pickup ? 1 : 0;
    std::size_t to = bars.size();
    if (to - from >= 2 && bars[to - 1]->units < bars[from]->units) {
        --to;
    }
    if (to > from) {
        const std::int64_t units = bars[from]->units;
        const bool same = std::all_of(bars.begin() + static_cast<std::ptrdiff_t>(from),
                                      bars.begin() + static_cast<std::ptrdiff_t>(to),
                                      [units](const ReadBar* b) { return b->units == units; });
        if (same && units % kBeatUnits == 0 && units / kBeatUnits >= 1 && units / kBeatUnits <= 12) {
            m_beats = static_cast<int>(units / kBeatUnits);
        }
    }

    // The flat list of events, numbered in reading order.
    std::int32_t eventIndex = 0;
    std::vector<std::int32_t> firstEvent;
    firstEvent.reserve(m_reading.bars.size());
    std::size_t eventCount = 0;
    for (const ReadBar& bar : m_reading.bars) {
        eventCount += bar.events.size();
    }
    m_sheet.events.reserve(eventCount);
    for (const ReadBar& bar : m_reading.bars) {
        firstEvent.push_back(eventIndex);
        for (const ReadEvent& e : bar.events) {
            m_sheet.events.push_back({e.byte, e.byteEnd, -1, {}});
            ++eventIndex;
        }
    }

    // Tempo: markers before any time set the start; later ones are written at their notes.
    for (const notation::ReadTempo& t : m_reading.tempos) {
        if (t.atUnit <= 0) {
            m_startBpm = t.bpm;
        } else if (t.atUnit < m_reading.units) {
            if (!m_tempos.empty() && m_tempos.back().first == t.atUnit) {
                m_tempos.back().second = t.bpm;
            } else {
                m_tempos.emplace_back(t.atUnit, t.bpm);
            }
        }
    }
    if (m_startBpm == 0 && m_header.unitMs > 0) {
        m_startBpm = 7500 / m_header.unitMs;
    }

    // Pieces: every event as its written values.
    int number = 0;
    m_bars.reserve(bars.size());
    m_pieces.reserve(eventCount + eventCount / 4);
    m_cells.reserve(eventCount + eventCount / 2);
    m_segments.reserve(bars.size() + bars.size() / 4);
    for (std::size_t b = 0; b < bars.size(); ++b) {
        const ReadBar& read = *bars[b];
        BarWork bar;
        bar.firstPiece = m_pieces.size();
        bar.firstCell = m_cells.size();
        bar.number = pickup && b == 0 ? 0 : ++number;
        const std::int64_t shift =
            pickup && b == 0 ? (kBeatUnits - read.units % kBeatUnits) % kBeatUnits : std::int64_t{0};
        const auto barIndex = static_cast<std::size_t>(&read - m_reading.bars.data());
        std::int32_t event = firstEvent[barIndex];
        for (const ReadEvent& e : read.events) {
            const std::int32_t thisEvent = event++;
            if (e.units <= 0) {
                continue;
            }
            const bool rest = e.kind == ReadEvent::Kind::Rest || !e.pitch;
            const std::int64_t gridStart = shift + (e.start - read.start);
            std::vector<WrittenValue>& values = m_values;
            values.clear();
            // In 4/4 the middle of the bar stays visible: a note over it is split there and tied,
            // unless it fills the bar.
            constexpr std::int64_t kMiddle = std::int64_t{2} * kBeatUnits;
            const std::int64_t gridEnd = gridStart + e.units;
            if (m_beats == 4 && read.units == std::int64_t{4} * kBeatUnits && gridStart < kMiddle &&
                gridEnd > kMiddle && !(gridStart == 0 && gridEnd >= std::int64_t{4} * kBeatUnits)) {
                appendWrittenValues(static_cast<int>(gridStart % kBeatUnits), kMiddle - gridStart, rest,
                                    values);
                appendWrittenValues(0, gridEnd - kMiddle, rest, values);
            } else {
                appendWrittenValues(static_cast<int>(gridStart % kBeatUnits), e.units, rest, values);
            }
            std::int64_t at = gridStart;
            const std::size_t first = m_pieces.size();
            for (const WrittenValue& v : values) {
                Piece p;
                p.event = thisEvent;
                p.start = e.start + (at - gridStart);
                p.grid = at;
                p.value = v;
                p.rest = rest;
                if (!rest) {
                    p.digit = static_cast<char>('0' + e.pitch->degree);
                    p.octave = octaveDots(e.pitch->reg);
                }
                at += v.units;
                m_pieces.push_back(p);
            }
            if (rest) {
                continue;
            }
            for (std::size_t i = first; i + 1 < m_pieces.size(); ++i) {
                m_pieces[i].tieToNext = true;
                m_pieces[i + 1].tieFromPrev = true;
            }
            if (e.tiedFromBefore && first < m_pieces.size() && first > 0) {
                // Tied to the last piece before it, in this bar or the last bar that has any.
                Piece& before = m_pieces[first - 1];
                if (!before.rest) {
                    before.tieToNext = true;
                    m_pieces[first].tieFromPrev = true;
                }
            }
        }
        if (m_pieces.size() > bar.firstPiece) {
            addSlots(bar.firstPiece);
            m_bars.push_back(bar);
        }
    }
    // The runs, now that the lists no longer grow.
    for (std::size_t b = 0; b < m_bars.size(); ++b) {
        BarWork& bar = m_bars[b];
        const std::size_t endPiece = b + 1 < m_bars.size() ? m_bars[b + 1].firstPiece : m_pieces.size();
        const std::size_t endCell = b + 1 < m_bars.size() ? m_bars[b + 1].firstCell : m_cells.size();
        bar.pieces = std::span<Piece>(m_pieces).subspan(bar.firstPiece, endPiece - bar.firstPiece);
        bar.cells = std::span<Slot>(m_cells).subspan(bar.firstCell, endCell - bar.firstCell);
    }
}

void Engraving::addSlots(std::size_t firstPiece) {
    // The slots of the bar whose pieces run from firstPiece to the end of the list.
    const std::size_t firstCell = m_cells.size();
    for (std::size_t i = 0; firstPiece + i < m_pieces.size(); ++i) {
        const Piece& p = m_pieces[firstPiece + i];
        const double least = p.value.dotted ? kMinDottedSlot : kMinSlot;
        const bool onBeat = p.grid % kBeatUnits == 0 && m_cells.size() > firstCell;
        m_cells.push_back({static_cast<std::int32_t>(i), false,
                           std::max(least, static_cast<double>(headUnits(p.value)) * kUnitWidth),
                           onBeat ? kBeatGap : 0.0});
        for (std::int64_t d = 0; d < p.value.dashes; ++d) {
            m_cells.push_back(
                {static_cast<std::int32_t>(i), true, std::max(kMinSlot, kBeatUnits * kUnitWidth), kBeatGap});
        }
    }
}

void Engraving::makeSegments() {
    const double room = kContentWidth - kBarPad - kBarEndPad - kThickWidth - kFinalThinToThick;
    for (std::size_t b = 0; b < m_bars.size(); ++b) {
        const BarWork& bar = m_bars[b];
        const auto slotCount = static_cast<std::int32_t>(bar.cells.size());
        std::int32_t first = 0;
        while (first < slotCount) {
            Segment s;
            s.bar = static_cast<std::int32_t>(b);
            s.firstSlot = first;
            double width = 0;
            std::int32_t end = first;
            std::int32_t lastBeat = -1; // the last slot before which the segment may end
            for (; end < slotCount; ++end) {
                const Slot& slot = bar.cells[static_cast<std::size_t>(end)];
                const double add = slot.natural + (end > first ? slot.gapBefore : 0.0);
                if (end > first && width + add > room) {
                    break;
                }
                if (end > first && slot.gapBefore > 0) {
                    lastBeat = end;
                }
                width += add;
            }
            if (end < slotCount && lastBeat > first) {
                end = lastBeat; // break at a beat
            }
            s.endSlot = end;
            s.endsBar = end == slotCount;
            s.fixed = kBarPad + kBarEndPad + (s.endsBar ? kBarLineWidth : 0.0);
            for (std::int32_t i = first; i < end; ++i) {
                const Slot& slot = bar.cells[static_cast<std::size_t>(i)];
                s.natural += slot.natural;
                s.fixed += i > first ? slot.gapBefore : 0.0;
            }
            m_segments.push_back(s);
            first = end;
        }
    }
    if (!m_segments.empty()) {
        m_segments.back().fixed += kFinalThinToThick + kThickWidth;
    }
}

void Engraving::newPage() {
    // A page holds about as many marks as the one before it.
    const std::size_t glyphs = m_sheet.pages.empty() ? 0 : m_sheet.pages.back().glyphs.size();
    const std::size_t texts = m_sheet.pages.empty() ? 0 : m_sheet.pages.back().texts.size();
    m_sheet.pages.emplace_back();
    m_sheet.pages.back().glyphs.reserve(glyphs + glyphs / 8);
    m_sheet.pages.back().texts.reserve(texts + 2);
}

void Engraving::header() {
    const QString title = m_header.title.isEmpty() ? QStringLiteral("未命名") : m_header.title;
    addText(0, TextItem::Role::Title, TextItem::Align::Centre, title, kPageWidth / 2, kTitleBaseline,
            kTitleSize);
    double x = kContentLeft;
    addText(0, TextItem::Role::Key, TextItem::Align::Left, QStringLiteral("1=B"), x, kKeyBaseline, kKeySize);
    x += 32;
    if (m_beats > 0) {
        addText(0, TextItem::Role::TimeSignature, TextItem::Align::Left, QStringLiteral("%1/4").arg(m_beats),
                x, kKeyBaseline, kKeySize);
        x += 30;
    }
    if (m_startBpm > 0) {
        addText(0, TextItem::Role::Tempo, TextItem::Align::Left, kTempoPrefix + QString::number(m_startBpm),
                x, kKeyBaseline, kKeySize);
    }
}

void Engraving::placeSystems() {
    newPage();
    header();
    double top = kMargin + kHeaderHeight;
    int pageIndex = 0;
    std::size_t first = 0;
    while (first < m_segments.size()) {
        // As many segments as fit the width.
        double natural = 0;
        double fixed = 0;
        std::size_t end = first;
        for (; end < m_segments.size(); ++end) {
            const Segment& s = m_segments[end];
            if (end > first && natural + fixed + s.natural + s.fixed > kContentWidth) {
                break;
            }
            natural += s.natural;
            fixed += s.fixed;
        }
        double scale = natural > 0 ? (kContentWidth - fixed) / natural : 1.0;
        if (end == m_segments.size() && (natural + fixed) < 0.75 * kContentWidth) {
            scale = std::min(scale, 1.0);
        }
        if (top + kSystemHeight > kPageHeight - kMargin && top > kMargin) {
            newPage();
            ++pageIndex;
            top = kMargin;
        }
        placeSystem(first, end, scale, pageIndex, top + kSystemAbove);
        ++m_system;
        top += kSystemHeight;
        first = end;
    }
    const int pages = static_cast<int>(m_sheet.pages.size());
    for (int p = 0; p < pages; ++p) {
        addText(p, TextItem::Role::PageNumber, TextItem::Align::Centre,
                QStringLiteral("%1/%2").arg(p + 1).arg(pages), kPageWidth / 2, kPageHeight - kMargin / 2 + 3,
                kPageNumberSize);
    }
}

void Engraving::placeSystem(std::size_t first, std::size_t end, double scale, int p, double baseline) {
    const double digitTop = baseline - kDigitHeight;
    double x = kContentLeft;
    for (std::size_t si = first; si < end; ++si) {
        const Segment& seg = m_segments[si];
        const BarWork& bar = m_bars[static_cast<std::size_t>(seg.bar)];
        if (si == first && bar.number > 0) {
            addText(p, TextItem::Role::BarNumber, TextItem::Align::Right, QString::number(bar.number),
                    kContentLeft - 4, baseline - kDigitHeight + 2, kBarNumberSize);
        }
        x += kBarPad;
        double lastMark = x;
        if (seg.firstSlot == 0) { // a long bar's later parts keep its places
            m_pieceLeft.assign(bar.pieces.size(), 0.0);
            m_pieceRight.assign(bar.pieces.size(), 0.0);
        }
        for (std::int32_t i = seg.firstSlot; i < seg.endSlot; ++i) {
            const Slot& slot = bar.cells[static_cast<std::size_t>(i)];
            if (i > seg.firstSlot) {
                x += slot.gapBefore;
            }
            const auto pi = static_cast<std::size_t>(slot.piece);
            const Piece& piece = bar.pieces[pi];
            if (slot.dash) {
                addGlyph(p, Glyph::Kind::Dash, 0, x + 0.6, baseline - 6.0, kDigitWidth - 1.2, 1.1,
                         piece.event);
            } else {
                addGlyph(p, Glyph::Kind::Digit, static_cast<std::int8_t>(piece.digit), x, digitTop,
                         kDigitWidth, kDigitHeight, piece.event);
                EngravedEvent& ev = m_sheet.events[static_cast<std::size_t>(piece.event)];
                const QRectF box(x, digitTop, kDigitWidth, kDigitHeight);
                if (ev.page < 0) {
                    ev.page = p;
                    ev.box = box;
                } else if (ev.page == p) {
                    ev.box = ev.box.united(box);
                }
                m_pieceLeft[pi] = x;
                m_pieceRight[pi] = x + kDigitWidth;
                if (piece.value.dotted) {
                    const double dotX = x + kDigitWidth + 1.4;
                    addGlyph(p, Glyph::Kind::AugDot, 0, dotX, baseline - 5.6 - kDot / 2, kDot, kDot,
                             piece.event);
                    m_pieceRight[pi] = dotX + kDot;
                }
                const double centre = x + kDigitWidth / 2;
                if (piece.octave > 0) {
                    for (int d = 0; d < piece.octave; ++d) {
                        addGlyph(p, Glyph::Kind::OctaveDot, 1, centre - kDot / 2,
                                 digitTop - kDotClear - kDot - d * kDotStep, kDot, kDot, piece.event);
                    }
                } else if (piece.octave < 0) {
                    const double below =
                        piece.value.lines > 0
                            ? baseline + kLineFirst + (piece.value.lines - 1) * kLineStep + kLineThickness
                            : baseline;
                    for (int d = 0; d < -piece.octave; ++d) {
                        addGlyph(p, Glyph::Kind::OctaveDot, -1, centre - kDot / 2,
                                 below + kDotClear + d * kDotStep, kDot, kDot, piece.event);
                    }
                }
                if (piece.tieFromPrev && m_tie.page >= 0) {
                    const double toX = centre - 0.5;
                    if (m_tie.system == m_system) {
                        addGlyph(p, Glyph::Kind::Tie, 0, m_tie.x, baseline - kTieEnd - kTieRise,
                                 toX - m_tie.x, kTieRise);
                    } else {
                        // Split at the line break: to the end of the line, and again from the start of this
                        // one.
                        const double openLeft = kContentLeft - 2;
                        addGlyph(p, Glyph::Kind::Tie, 1, openLeft, baseline - kTieEnd - kTieRise,
                                 std::max(4.0, toX - openLeft), kTieRise);
                    }
                }
                m_tie = {};
                if (piece.tieToNext) {
                    m_tie = {p, m_system, centre + 0.5};
                }
                // A tempo marker that takes effect at this note.
                if (m_nextTempo < m_tempos.size() && m_tempos[m_nextTempo].first <= piece.start) {
                    int bpm = 0;
                    while (m_nextTempo < m_tempos.size() && m_tempos[m_nextTempo].first <= piece.start) {
                        bpm = m_tempos[m_nextTempo++].second;
                    }
                    if (bpm > 0) {
                        addText(p, TextItem::Role::Tempo, TextItem::Align::Left,
                                kTempoPrefix + QString::number(bpm), x, baseline - kTempoBaseline,
                                kTempoSize);
                    }
                }
            }
            lastMark = std::max(lastMark, slot.dash ? x + kDigitWidth : m_pieceRight[pi]);
            x += slot.natural * scale;
        }
        underlines(bar, seg.firstSlot, seg.endSlot, p, baseline);
        x += kBarEndPad;
        if (si + 1 == m_segments.size()) {
            // The final bar line, thin then thick.
            addGlyph(p, Glyph::Kind::BarLine, 0, x, baseline - kBarLineAbove, kBarLineWidth,
                     kBarLineAbove + kBarLineBelow);
            addGlyph(p, Glyph::Kind::ThickBar, 0, x + kFinalThinToThick, baseline - kBarLineAbove,
                     kThickWidth, kBarLineAbove + kBarLineBelow);
            x += kFinalThinToThick + kThickWidth;
        } else if (seg.endsBar) {
            // Midway between the bar's last mark and the next bar's first digit; at the end of
            // the system, on its right edge.
            double at = x;
            if (si + 1 < end) {
                const double next = x + kBarLineWidth + kBarPad;
                at = (lastMark + next - kBarLineWidth) / 2;
            }
            addGlyph(p, Glyph::Kind::BarLine, 0, at, baseline - kBarLineAbove, kBarLineWidth,
                     kBarLineAbove + kBarLineBelow);
            x += kBarLineWidth;
        }
    }
    // A tie still open goes on at the next line: its first half runs to this line's end.
    if (m_tie.page >= 0 && m_tie.system == m_system) {
        const double toX = kContentRight + 2;
        addGlyph(p, Glyph::Kind::Tie, 2, m_tie.x, baseline - kTieEnd - kTieRise, std::max(4.0, toX - m_tie.x),
                 kTieRise);
    }
}

void Engraving::underlines(const BarWork& bar, std::int32_t firstSlot, std::int32_t endSlot, int p,
                           double baseline) {
    // The pieces whose digits are in this segment.
    std::vector<std::size_t>& pieces = m_segmentPieces;
    pieces.clear();
    for (std::int32_t i = firstSlot; i < endSlot; ++i) {
        const Slot& slot = bar.cells[static_cast<std::size_t>(i)];
        if (!slot.dash) {
            pieces.push_back(static_cast<std::size_t>(slot.piece));
        }
    }
    for (int level = 1; level <= 3; ++level) {
        std::size_t i = 0;
        while (i < pieces.size()) {
            const Piece& start = bar.pieces[pieces[i]];
            if (start.value.lines < level) {
                ++i;
                continue;
            }
            const std::int64_t beat = start.grid / kBeatUnits;
            std::size_t j = i + 1;
            while (j < pieces.size() && bar.pieces[pieces[j]].value.lines >= level &&
                   bar.pieces[pieces[j]].grid / kBeatUnits == beat) {
                ++j;
            }
            const double left = m_pieceLeft[pieces[i]] - 0.3;
            const double right = m_pieceRight[pieces[j - 1]] + 0.3;
            addGlyph(p, Glyph::Kind::Underline, static_cast<std::int8_t>(level), left,
                     baseline + kLineFirst + (level - 1) * kLineStep, right - left, kLineThickness);
            i = j;
        }
    }
}

} // namespace

Sheet engraveScore(const notation::ScoreReading& reading, const SheetHeader& header) {
    return Engraving(reading, header).run();
}

} // namespace tonmiro::engrave
