/*
 * Engraver tests use these helpers to build score readings by hand and to read an engraved sheet
 * back as text. reading() turns short event spellings into bars with unit and byte positions, and
 * repeatedBars() repeats one such bar end to end. readBack() finds each system on a page by the
 * baselines of its digits and spells its digits, dashes, bar lines and ties as one line of
 * space-separated tokens. underlineCount() and texts() pick single glyph counts and text items out
 * of a sheet for narrower checks.
 */
#include "tests/engrave/sheet_reader.h"

#include "engrave/engraver.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace tonmiro::engrave::tests {

using notation::Pitch;
using notation::ReadBar;
using notation::ReadEvent;
using notation::Register;

// Passes the reading and header straight to the engraver.
Sheet engrave(const notation::ScoreReading& r, const SheetHeader& header) {
    return engraveScore(r, header);
}

// Each copy is shifted by the units already added. For example, a bar of 8 units repeated 3 times
// gives bars starting at 0, 8 and 16 and 24 units in all. Only the unit starts are shifted; the
// byte fields stay those of the single bar.
notation::ScoreReading repeatedBars(std::initializer_list<E> bar, int count) {
    notation::ScoreReading r;
    const notation::ScoreReading one = reading({bar});
    for (int b = 0; b < count; ++b) {
        ReadBar next = one.bars.front();
        next.start += r.units;
        for (ReadEvent& e : next.events) {
            e.start += r.units;
        }
        r.units += one.units;
        r.bars.push_back(next);
    }
    return r;
}

// An event spelling is an optional leading "~" for a tie from before, then "0" for a rest or a
// digit for a note, with each "'" raising and each "," lowering the register by one. For example,
// {{"1",2}}, {{"5'",1}} gives a first bar at unit 0 and byte 0 with its note at bytes 0 to 4, and
// a second bar at unit 2 and byte 6 with a note of register Middle+1.
notation::ScoreReading reading(std::initializer_list<std::initializer_list<E>> bars,
                               std::vector<notation::ReadTempo> tempos) {
    notation::ScoreReading r;
    std::int64_t unit = 0;
    qsizetype byte = 0;
    for (const auto& events : bars) {
        ReadBar bar;
        bar.start = unit;
        bar.byte = byte;
        for (const E& e : events) {
            QByteArray what(e.what);
            ReadEvent ev;
            ev.tiedFromBefore = what.startsWith('~');
            if (ev.tiedFromBefore) {
                what.remove(0, 1);
            }
            if (what.startsWith('0')) {
                ev.kind = ReadEvent::Kind::Rest;
            } else {
                ev.kind = ReadEvent::Kind::Note;
                // Marks are counted anywhere in the spelling, so "1'," stays in the middle
                // register.
                int reg = static_cast<int>(Register::Middle) + static_cast<int>(what.count('\'')) -
                          static_cast<int>(what.count(','));
                // The first character, once any "~" is removed, is taken as the digit.
                Pitch p{static_cast<Register>(reg), what.at(0) - '0'};
                ev.pitch = p;
                ev.sample = notation::sampleOf(p);
            }
            ev.start = unit;
            ev.units = e.units;
            ev.byte = byte;
            // Each unit of an event takes two bytes of text.
            ev.byteEnd = byte + 2 * e.units;
            unit += e.units;
            byte = ev.byteEnd;
            bar.events.push_back(ev);
        }
        bar.units = unit - bar.start;
        bar.endsWithBarLine = true;
        // The bar line after a bar also takes two bytes, so the next bar's byte position starts
        // past it.
        byte += 2;
        r.bars.push_back(bar);
    }
    // An empty list still yields one empty bar, so back() below is valid and the total is 0 units.
    if (r.bars.empty()) {
        r.bars.emplace_back();
    }
    // Only the last bar has no closing bar line.
    r.bars.back().endsWithBarLine = false;
    r.tempos = std::move(tempos);
    r.units = unit;
    return r;
}

namespace {

double centreX(const Glyph& g) {
    return g.x + g.w / 2.0;
}

} // namespace

// Systems come out page by page and, within a page, top to bottom by baseline.
QStringList readBack(const Sheet& sheet) {
    QStringList systems;
    for (const Page& page : sheet.pages) {
        // The systems' baselines, from their digits.
        std::vector<double> baselines;
        for (const Glyph& g : page.glyphs) {
            if (g.kind == Glyph::Kind::Digit) {
                const double b = g.y + g.h;
                // Digits whose lower edges lie within 0.5 of each other share one baseline.
                if (std::none_of(baselines.begin(), baselines.end(),
                                 [b](double x) { return std::abs(x - b) < 0.5; })) {
                    baselines.push_back(b);
                }
            }
        }
        std::sort(baselines.begin(), baselines.end());
        for (const double b : baselines) {
            const auto inSystem = [b](const Glyph& g) {
                const double mid = g.y + g.h / 2.0;
                // A glyph belongs to the system whose baseline is less than 40 below its middle
                // and less than 24 above it.
                return mid > b - 40 && mid < b + 24;
            };
            // Keyed on x, the tokens come out left to right; glyphs at equal x keep the order in
            // which they were found.
            std::multimap<double, QString> row;
            bool openRight = false;
            for (const Glyph& g : page.glyphs) {
                if (!inSystem(g)) {
                    continue;
                }
                switch (g.kind) {
                case Glyph::Kind::Digit: {
                    QString s;
                    for (const Glyph& t : page.glyphs) {
                        // A tie whose code has bit 2 clear and whose right end lies within this
                        // digit's width, give or take 0.5, is spelled before the digit: "<~" when
                        // bit 1 is set, "~" otherwise.
                        if (t.kind == Glyph::Kind::Tie && inSystem(t) && (t.code & 2) == 0 &&
                            t.x + t.w >= g.x - 0.5 && t.x + t.w <= g.x + g.w + 0.5) {
                            s += (t.code & 1) != 0 ? QStringLiteral("<~") : QStringLiteral("~");
                        }
                    }
                    s += QChar(g.code);
                    int lines = 0;
                    int above = 0;
                    int below = 0;
                    bool dot = false;
                    for (const Glyph& m : page.glyphs) {
                        if (!inSystem(m)) {
                            continue;
                        }
                        // Each underline that spans the digit's centre and lies below the baseline
                        // adds one "_", so a digit with one underline, a dot and an octave dot
                        // above reads as "5_.'".
                        if (m.kind == Glyph::Kind::Underline && m.x <= centreX(g) &&
                            m.x + m.w >= centreX(g) && m.y > b) {
                            ++lines;
                        } else if (m.kind == Glyph::Kind::AugDot && m.x >= g.x + g.w && m.x < g.x + g.w + 4) {
                            dot = true;
                        } else if (m.kind == Glyph::Kind::OctaveDot &&
                                   std::abs(centreX(m) - centreX(g)) < 1) {
                            (m.y < b ? above : below) += 1;
                        }
                    }
                    s += QString(lines, QLatin1Char('_'));
                    if (dot) {
                        s += QLatin1Char('.');
                    }
                    s += QString(above, QLatin1Char('\'')) + QString(below, QLatin1Char(','));
                    row.emplace(g.x, s);
                    break;
                }
                case Glyph::Kind::Dash:
                    row.emplace(g.x, QStringLiteral("-"));
                    break;
                case Glyph::Kind::BarLine:
                    row.emplace(g.x, QStringLiteral("|"));
                    break;
                case Glyph::Kind::ThickBar:
                    row.emplace(g.x, QStringLiteral("]"));
                    break;
                case Glyph::Kind::Tie:
                    // A tie with bit 2 set belongs to no digit; it only marks the system as tied
                    // onward.
                    openRight = openRight || (g.code & 2) != 0;
                    break;
                default:
                    break;
                }
            }
            QStringList items;
            for (const auto& [x, s] : row) {
                // A thick bar that directly follows a thin one merges into a single "|]" token.
                if (s == QLatin1String("]") && !items.isEmpty() && items.back() == QLatin1String("|")) {
                    items.back() = QStringLiteral("|]");
                } else {
                    items.append(s);
                }
            }
            if (openRight) {
                items.append(QStringLiteral("~>"));
            }
            systems.append(items.join(QLatin1Char(' ')));
        }
    }
    return systems;
}

// Underlines are counted on all pages when their code equals the level asked for.
int underlineCount(const Sheet& sheet, int level) {
    int n = 0;
    for (const Page& page : sheet.pages) {
        n += static_cast<int>(std::count_if(page.glyphs.begin(), page.glyphs.end(), [level](const Glyph& g) {
            return g.kind == Glyph::Kind::Underline && g.code == level;
        }));
    }
    return n;
}

QStringList texts(const Sheet& sheet, int page, TextItem::Role role) {
    QStringList out;
    // The page is looked up with at(), so an index past the last page throws std::out_of_range.
    for (const TextItem& t : sheet.pages.at(static_cast<std::size_t>(page)).texts) {
        if (t.role == role) {
            out.append(t.text);
        }
    }
    return out;
}

} // namespace tonmiro::engrave::tests
