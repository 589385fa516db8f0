/*
 * Sets the spaced segments into systems and pages and writes every glyph and text of the sheet.
 * placeSystems packs segments into a system while their natural plus fixed widths fit, works out a
 * stretch scale, starts a new page when the system does not fit below, and calls placeSystem for
 * each system in turn. placeSystem walks each segment's slots left to right, drawing digits,
 * dashes, dots, ties, tempo marks and bar lines, and stores piece positions in m_pieceLeft and
 * m_pieceRight, which underlines then reads. m_tie, m_system and m_nextTempo carry over from one
 * system to the next, so systems must be placed in order.
 */
#include "engrave/engraving.h"

#include <QRectF>

#include <algorithm>

namespace tonmiro::engrave::detail {

namespace {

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

} // namespace

void Engraving::newPage() {
    // A page holds about as many marks as the one before it.
    const std::size_t glyphs = m_sheet.pages.empty() ? 0 : m_sheet.pages.back().glyphs.size();
    const std::size_t texts = m_sheet.pages.empty() ? 0 : m_sheet.pages.back().texts.size();
    m_sheet.pages.emplace_back();
    // The first page reserves nothing; each later page reserves an eighth more glyphs than the
    // page before held, and two more texts.
    m_sheet.pages.back().glyphs.reserve(glyphs + glyphs / 8);
    m_sheet.pages.back().texts.reserve(texts + 2);
}

// Writes on page 0, so newPage must already have run, and m_beats and m_startBpm must already be
// set. The key takes 32 points and the time signature 30, so the tempo mark moves left when there
// is no time signature.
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
    // Only the first page starts below the header; later pages start at the top margin.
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
            // The first segment is always taken, even when it alone is wider than the line, so
            // each pass moves on and the loop ends.
            if (end > first && natural + fixed + s.natural + s.fixed > kContentWidth) {
                break;
            }
            natural += s.natural;
            fixed += s.fixed;
        }
        // The scale makes natural * scale + fixed fill the width: with natural 400 and fixed 50,
        // scale = (510.2 - 50) / 400 ≈ 1.15. Gaps and pads are never stretched. The check on
        // natural avoids a division by zero.
        double scale = natural > 0 ? (kContentWidth - fixed) / natural : 1.0;
        // Only the last system is left unstretched, and only when it fills less than three
        // quarters of the width (about 383 points). The cap also keeps it from shrinking.
        if (end == m_segments.size() && (natural + fixed) < 0.75 * kContentWidth) {
            scale = std::min(scale, 1.0);
        }
        // The check on top keeps a system at the top of an empty page from opening yet another
        // page. With 64 points per system and a bottom limit of about 799.4, page 1 (first top
        // 88.5) and each later page (first top 42.5) both hold 11 systems.
        if (top + kSystemHeight > kPageHeight - kMargin && top > kMargin) {
            newPage();
            ++pageIndex;
            top = kMargin;
        }
        placeSystem(first, end, scale, pageIndex, top + kSystemAbove);
        // Counts systems across pages. A tie compares it to tell whether its ends lie on the same
        // line.
        ++m_system;
        top += kSystemHeight;
        first = end;
    }
    // Page numbers read "p/N", so they can only be added once the page count is final.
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
        // The number goes only at a system's start and never for a pickup (number 0). A long bar
        // whose later segment starts a system shows its number again.
        if (si == first && bar.number > 0) {
            addText(p, TextItem::Role::BarNumber, TextItem::Align::Right, QString::number(bar.number),
                    kContentLeft - 4, baseline - kDigitHeight + 2, kBarNumberSize);
        }
        x += kBarPad;
        // The right edge of the segment's last mark, used to centre the next bar line.
        double lastMark = x;
        if (seg.firstSlot == 0) { // a long bar's later parts keep its places
            // Indexed by the piece's place within its bar.
            m_pieceLeft.assign(bar.pieces.size(), 0.0);
            m_pieceRight.assign(bar.pieces.size(), 0.0);
        }
        for (std::int32_t i = seg.firstSlot; i < seg.endSlot; ++i) {
            const Slot& slot = bar.cells[static_cast<std::size_t>(i)];
            // The segment's first slot gets no gap, matching the widths makeSegments measured.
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
                // The page of the event's first drawn digit is kept. Later digits on that page
                // widen its box (a tie across two systems of one page gives a box spanning both
                // lines). Digits on later pages leave the box unchanged.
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
                // The dot stands 1.4 points right of the digit. The piece's right edge then
                // includes it, so underlines and the bar line clear it.
                if (piece.value.dotted) {
                    const double dotX = x + kDigitWidth + 1.4;
                    addGlyph(p, Glyph::Kind::AugDot, 0, dotX, baseline - 5.6 - kDot / 2, kDot, kDot,
                             piece.event);
                    m_pieceRight[pi] = dotX + kDot;
                }
                const double centre = x + kDigitWidth / 2;
                // High dots stack upwards. Dot d has its top at digitTop - 1.8 - 2.4 - 3.4·d.
                if (piece.octave > 0) {
                    for (int d = 0; d < piece.octave; ++d) {
                        addGlyph(p, Glyph::Kind::OctaveDot, 1, centre - kDot / 2,
                                 digitTop - kDotClear - kDot - d * kDotStep, kDot, kDot, piece.event);
                    }
                } else if (piece.octave < 0) {
                    // Low dots start below the lowest underline. With two lines, below = baseline
                    // + 2.6 + 2.8 + 0.8 = baseline + 6.2.
                    const double below =
                        piece.value.lines > 0
                            ? baseline + kLineFirst + (piece.value.lines - 1) * kLineStep + kLineThickness
                            : baseline;
                    for (int d = 0; d < -piece.octave; ++d) {
                        addGlyph(p, Glyph::Kind::OctaveDot, -1, centre - kDot / 2,
                                 below + kDotClear + d * kDotStep, kDot, kDot, piece.event);
                    }
                }
                // The same system gets one arc from the stored start to just left of this digit's
                // centre. After a line break, only the closing half is drawn here (code 1),
                // starting 2 points left of the content; the end of the previous placeSystem drew
                // the opening half.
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
                // Cleared at every digit, so a tie links only consecutive digits. Dashes leave it
                // open.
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
                    // A marker with bpm 0 is consumed but not shown.
                    if (bpm > 0) {
                        addText(p, TextItem::Role::Tempo, TextItem::Align::Left,
                                kTempoPrefix + QString::number(bpm), x, baseline - kTempoBaseline,
                                kTempoSize);
                    }
                }
            }
            lastMark = std::max(lastMark, slot.dash ? x + kDigitWidth : m_pieceRight[pi]);
            // Only the slot's natural width is stretched, not its gap.
            x += slot.natural * scale;
        }
        // Runs after the segment's slots so every digit position it reads is already set.
        underlines(bar, seg.firstSlot, seg.endSlot, p, baseline);
        x += kBarEndPad;
        // Only the score's last segment gets the thin-thick final bar line; makeSegments counted
        // its widths in that segment's fixed width.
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
                // Where the next bar's first digit will stand. With lastMark 100 and x 105, next
                // is 110.7 and the line goes at (100 + 110.7 - 0.7) / 2 = 105.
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
    // Dashes are left out, so groups form only from digits.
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
            // A group never crosses a beat, because the beat index of each grid position must
            // match the first piece's.
            while (j < pieces.size() && bar.pieces[pieces[j]].value.lines >= level &&
                   bar.pieces[pieces[j]].grid / kBeatUnits == beat) {
                ++j;
            }
            // The line spans from the first digit's left to the last piece's right (dot included),
            // 0.3 wider on each side.
            const double left = m_pieceLeft[pieces[i]] - 0.3;
            const double right = m_pieceRight[pieces[j - 1]] + 0.3;
            addGlyph(p, Glyph::Kind::Underline, static_cast<std::int8_t>(level), left,
                     baseline + kLineFirst + (level - 1) * kLineStep, right - left, kLineThickness);
            i = j;
        }
    }
}

} // namespace tonmiro::engrave::detail
