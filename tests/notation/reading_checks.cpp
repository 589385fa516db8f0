/*
 * Helpers for the score-reading tests. `barsOf`, `temposOf` and `describeAll` turn a
 * `ScoreReading` into compact text that tables can compare. `inconsistency` checks the rules any
 * reading must keep. `differenceFromPlayback` plays the same bytes through `playOffline` and
 * compares note starts, tempo markers, bar lines and total units with what `readScore` reports,
 * then adds whatever `inconsistency` finds. `randomScore` and `randomBytes` make inputs for both
 * checks, and `g` gives the GBK bytes that tables write scores in.
 */
#include "tests/notation/reading_checks.h"

#include "notation/gbk_codec.h"
#include "notation/playback_loop.h"
#include "tests/notation/offline_playback.h"

namespace tonmiro::notation::tests {

namespace {

// An event as barsOf writes it: "S<sample> u<start>+<units> b<byte>-<byteEnd>" for a note, "R" for a
// rest, with "~" before it when it is tied from the bar before.
QString describe(const ReadEvent& e) {
    // The sample is zero-padded to two digits, so sample 8 prints as "S08" and sample 22 as "S22".
    QString what = e.kind == ReadEvent::Kind::Note ? QStringLiteral("S%1").arg(e.sample, 2, 10, QChar(u'0'))
                                                   : QStringLiteral("R");
    return QStringLiteral("%1%2 u%3+%4 b%5-%6")
        .arg(e.tiedFromBefore ? QStringLiteral("~") : QString(), what)
        .arg(e.start)
        .arg(e.units)
        .arg(e.byte)
        .arg(e.byteEnd);
}

// Pieces that random scores are built of: tokens of every kind, bar lines, marker digits, signs,
// spaces, full-width digits and stray bytes.
QList<QByteArray> scorePieces() {
    // There are 29 entries, and each is picked with equal chance, so repeats weigh a piece up: the
    // dash comes out 3 times in 29 and CR LF 2 times in 29. The lone 0xA2 and 0xA3 bytes can pair
    // with the first byte of whatever piece follows them.
    return {g(u"①"), g(u"⑤"), g(u"⑴"),  g(u"⒈"), g(u"⑾"), g(u"⒂"), g(u"⒒"), g(u"⒃"),  g(u"—"),     g(u"—"),
            g(u"—"), g(u"·"), g(u"０"), "\r\n",  "\r\n",  "\r",    "\n",    "0",      "1",         "2",
            "9",     "-",     "+",      " ",     "a",     "\xA2",  "\xA3",  g(u"１"), g(u"\u3000")};
}

} // namespace

QByteArray g(QStringView text) {
    return gbk::encode(text);
}

QStringList barsOf(const ScoreReading& r) {
    QStringList bars;
    for (const ReadBar& bar : r.bars) {
        QStringList events;
        for (const ReadEvent& e : bar.events) {
            events << describe(e);
        }
        // A bar prints its byte range, unit range and events, then "|" when a CR LF closes it,
        // with "~" in front when a run is open at its start.
        bars << QStringLiteral("%1b%2-%3 u%4+%5: %6%7")
                    .arg(bar.runOpenAtStart ? QStringLiteral("~") : QString())
                    .arg(bar.byte)
                    .arg(bar.byteEnd)
                    .arg(bar.start)
                    .arg(bar.units)
                    .arg(events.join(QStringLiteral(", ")),
                         bar.endsWithBarLine ? QStringLiteral("|") : QString());
    }
    return bars;
}

QStringList temposOf(const ScoreReading& r) {
    QStringList tempos;
    for (const auto& t : r.tempos) {
        tempos << QStringLiteral("%1/%2 u%3 b%4").arg(t.bpm).arg(t.unitMs).arg(t.atUnit).arg(t.byte);
    }
    return tempos;
}

QString inconsistency(const ScoreReading& r, qsizetype textSize) {
    if (r.bars.empty()) {
        return QStringLiteral("no bar");
    }
    // Bars and events are walked in order with a running unit count and a byte floor, so each one
    // must begin where the one before it ended.
    std::int64_t units = 0;
    qsizetype byte = 0;
    bool runOpen = false; // the last event can be continued by a tie
    for (std::size_t b = 0; b < r.bars.size(); ++b) {
        const ReadBar& bar = r.bars[b];
        // Bars must be back to back in units, must not go back in bytes, must not have a negative
        // span and must not pass the end of the text.
        if (bar.start != units || bar.byte < byte || bar.byteEnd < bar.byte || bar.byteEnd > textSize) {
            return QStringLiteral("bar %1 out of place").arg(b);
        }
        if (bar.runOpenAtStart && !runOpen) {
            return QStringLiteral("bar %1: a run open before anything").arg(b);
        }
        // Every bar except the last must end with a bar line; the last bar may end either way.
        if (b + 1 < r.bars.size() && !bar.endsWithBarLine) {
            return QStringLiteral("bar %1: bar line").arg(b);
        }
        // Raises the floor to the bar's own start, since the bar itself was already checked
        // against the previous bar's end.
        byte = bar.byte;
        for (std::size_t k = 0; k < bar.events.size(); ++k) {
            const ReadEvent& e = bar.events[k];
            if (e.start != units || e.units < 1 || e.byte < byte || e.byteEnd <= e.byte ||
                e.byteEnd > bar.byteEnd) {
                return QStringLiteral("bar %1 event %2 out of place").arg(b).arg(k);
            }
            if (e.tiedFromBefore && (k != 0 || !runOpen)) {
                return QStringLiteral("bar %1 event %2: a tie from nothing").arg(b).arg(k);
            }
            // A note has a nonzero sample and a pitch whose `sampleOf` equals that sample; a rest
            // has neither, and any mix of the two fails.
            if ((e.kind == ReadEvent::Kind::Note) != (e.sample != 0) ||
                (e.sample != 0) != e.pitch.has_value() || (e.pitch && sampleOf(*e.pitch) != e.sample)) {
                return QStringLiteral("bar %1 event %2: pitch").arg(b).arg(k);
            }
            units += e.units;
            byte = e.byteEnd;
            // Once any event has been seen, `runOpen` stays true, so a tie or an open run is
            // rejected only before the first event of the score.
            runOpen = true;
        }
        if (bar.start + bar.units != units) {
            return QStringLiteral("bar %1: units").arg(b);
        }
        // Skips the two CR LF bytes, so the next bar cannot start inside a bar line.
        byte = bar.byteEnd + (bar.endsWithBarLine ? 2 : 0);
    }
    // Each unit comes from a token of two bytes, so a 10-byte text can hold at most 5 units.
    if (r.units != units || units > textSize / 2) {
        return QStringLiteral("units");
    }
    for (std::size_t t = 0; t < r.tempos.size(); ++t) {
        const auto& tempo = r.tempos[t];
        // Markers must lie within the score, keep `unitMs` in 0 to 32767, keep their units from
        // going down, and have strictly increasing bytes.
        if (tempo.atUnit > units || tempo.unitMs < 0 || tempo.unitMs > 32767 ||
            (t > 0 && (tempo.atUnit < r.tempos[t - 1].atUnit || tempo.byte <= r.tempos[t - 1].byte))) {
            return QStringLiteral("tempo %1").arg(t);
        }
    }
    return {};
}

QString describeAll(const ScoreReading& r) {
    return barsOf(r).join(u'\n') + "\ntempos " + temposOf(r).join(u',') +
           QStringLiteral("\nunits %1").arg(r.units);
}

// Compares the reading of a text with the steps PlaybackLoop reports when it plays the text:
// the samples it starts (with the unit and the byte), the tempo positions it leaves, the bar lines
// it passes and the units it takes. Empty when they agree.
QString differenceFromPlayback(const QByteArray& text) {
    // An empty optional means the loop did not stop within the turns that `playOffline` allows for
    // this text.
    const std::optional<OfflinePlay> played = playOffline(text, 88);
    if (!played) {
        return QStringLiteral("playback never ends");
    }
    QStringList playedStarts;
    QStringList playedTempos;
    QStringList playedBarLines;
    std::int64_t playedUnits = 0;
    for (const PlayedStep& step : played->steps) {
        switch (step.kind) {
        case PlayedStep::Kind::Token:
            // Only tokens with a sample count as starts, and the start is stamped with the unit
            // count before this token adds its own unit.
            if (step.token.sample != 0) {
                playedStarts << QStringLiteral("S%1 u%2 b%3")
                                    .arg(step.token.sample, 2, 10, QChar(u'0'))
                                    .arg(playedUnits)
                                    .arg(step.byte);
            }
            // Each token that takes time adds exactly one unit, whether it starts a sample or not.
            playedUnits += step.token.takesTime ? 1 : 0;
            break;
        case PlayedStep::Kind::TempoMarker:
            playedTempos << QStringLiteral("%1 u%2 b%3").arg(step.unitMs).arg(playedUnits).arg(step.byte);
            break;
        case PlayedStep::Kind::BarLine:
            playedBarLines << QStringLiteral("u%1 b%2").arg(playedUnits).arg(step.byte);
            break;
        case PlayedStep::Kind::Idle:
            break;
        }
    }

    const ScoreReading r = readScore(text);
    QStringList starts;
    QStringList tempos;
    QStringList barLines;
    for (const ReadBar& bar : r.bars) {
        for (const ReadEvent& e : bar.events) {
            // A note tied from the bar before is left out, because it is compared against samples
            // that playback starts, and it adds no start of its own there.
            if (e.kind == ReadEvent::Kind::Note && !e.tiedFromBefore) {
                starts << QStringLiteral("S%1 u%2 b%3")
                              .arg(e.sample, 2, 10, QChar(u'0'))
                              .arg(e.start)
                              .arg(e.byte);
            }
        }
        if (bar.endsWithBarLine) {
            // A bar line is expected at the bar's last unit plus one, and at `byteEnd`, where its
            // CR LF begins.
            barLines << QStringLiteral("u%1 b%2").arg(bar.start + bar.units).arg(bar.byteEnd);
        }
    }
    for (const auto& t : r.tempos) {
        tempos << QStringLiteral("%1 u%2 b%3").arg(t.unitMs).arg(t.atUnit).arg(t.byte);
    }
    QStringList wrong;
    if (starts != playedStarts) {
        wrong << "starts " + starts.join(u',') + " / " + playedStarts.join(u',');
    }
    if (tempos != playedTempos) {
        wrong << "tempos " + tempos.join(u',') + " / " + playedTempos.join(u',');
    }
    if (barLines != playedBarLines) {
        wrong << "bar lines " + barLines.join(u',') + " / " + playedBarLines.join(u',');
    }
    if (r.units != playedUnits) {
        wrong << QStringLiteral("units %1 / %2").arg(r.units).arg(playedUnits);
    }
    // Findings from `inconsistency` go into the same list, so one result covers both the
    // comparison and the reading's own rules.
    if (const QString bad = inconsistency(r, text.size()); !bad.isEmpty()) {
        wrong << bad;
    }
    // When nothing differs the list is empty, and joining it gives an empty string, which callers
    // take as agreement.
    return wrong.join(QStringLiteral("; "));
}

QByteArray randomScore(QRandomGenerator& rng, int pieces) {
    // A function-local static, so the piece list is built once, on the first call.
    static const QList<QByteArray> kPieces = scorePieces();
    QByteArray text;
    for (int k = 0; k < pieces; ++k) {
        // Pieces are joined with no separator, so stray bytes and marker digits land next to
        // tokens and bar lines.
        text += kPieces[rng.bounded(static_cast<int>(kPieces.size()))];
    }
    return text;
}

QByteArray randomBytes(QRandomGenerator& rng, qsizetype size) {
    // Leaving the buffer uninitialized does no harm, because the loop overwrites every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& b : bytes) {
        b = static_cast<char>(rng.bounded(256));
    }
    return bytes;
}

} // namespace tonmiro::notation::tests
