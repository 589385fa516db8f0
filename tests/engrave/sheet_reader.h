#pragma once

#include "engrave/sheet.h"
#include "notation/score_reading.h"

#include <QString>
#include <QStringList>

#include <initializer_list>
#include <vector>

namespace tonmiro::engrave::tests {

// A note or rest of a reading built by hand: a pitch as "5" (middle), "5," (low), "5,," (super-low),
// "5'" (high), "5''" (super-high), or "0" for a rest; "~" in front continues the note before the
// bar line.
struct E {
    const char* what;
    std::int64_t units;
};

// A reading of the given bars; each event's bytes are two per TimeUnit, bars one line each.
notation::ScoreReading reading(std::initializer_list<std::initializer_list<E>> bars,
                               std::vector<notation::ReadTempo> tempos = {});

// A reading of `count` bars of the same events, one after another (each event starts where the
// one before it ends, as in `reading`).
notation::ScoreReading repeatedBars(std::initializer_list<E> bar, int count);

// The reading engraved under the tests' header: the title "歌" at tempo 88 unless given.
Sheet engrave(const notation::ScoreReading& r, const SheetHeader& header = {QStringLiteral("歌"), 88});

// The music of a sheet read back from the positions of its glyphs, system by system (one
// string each), the way a musician reads it: a digit with "_" per underline under it, "." for
// its augmentation dot, "'" per dot above, "," per dot below, "~" in front when a tie ends at
// it; "-" a dash, "|" a bar line, "|]" the final bar line, "~>" a tie open at the line's end,
// "<~" one opening a line. Symbols separated by spaces.
QStringList readBack(const Sheet& sheet);

// The underline glyphs of a level on every page.
int underlineCount(const Sheet& sheet, int level);

// The texts of a role on a page.
QStringList texts(const Sheet& sheet, int page, TextItem::Role role);

} // namespace tonmiro::engrave::tests
