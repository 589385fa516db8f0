#include "notation/gbk_codec.h"
#include "notation/playback_loop.h"
#include "notation/score_reading.h"
#include "tests/support/test_registry.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <vector>

using namespace tonmiro;
using notation::ReadBar;
using notation::ReadEvent;
using notation::ScoreReading;

namespace {

// The GBK bytes of a text; each "\n" becomes a CR LF bar line, as the edit box stores it.
QByteArray g(QStringView text) {
    return gbk::encode(text);
}

// A bar as the tables write it: "b<byte>-<byteEnd> u<start>+<units>: <events>", then "|" when it
// ends with a bar line, and "~" before it when dashes at its start would continue a run. An event: "S<sample>
// u<start>+<units> b<byte>-<byteEnd>" for a note, "R" for a rest, with "~" before it when it is tied from the
// bar before.
QString describe(const ReadEvent& e) {
    QString what = e.kind == ReadEvent::Kind::Note ? QStringLiteral("S%1").arg(e.sample, 2, 10, QChar(u'0'))
                                                   : QStringLiteral("R");
    return QStringLiteral("%1%2 u%3+%4 b%5-%6")
        .arg(e.tiedFromBefore ? QStringLiteral("~") : QString(), what)
        .arg(e.start)
        .arg(e.units)
        .arg(e.byte)
        .arg(e.byteEnd);
}

QStringList barsOf(const ScoreReading& r) {
    QStringList bars;
    for (const ReadBar& bar : r.bars) {
        QStringList events;
        for (const ReadEvent& e : bar.events) {
            events << describe(e);
        }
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

// A tempo marker: "<bpm>/<unitMs> u<atUnit> b<byte>".
QStringList temposOf(const ScoreReading& r) {
    QStringList tempos;
    for (const auto& t : r.tempos) {
        tempos << QStringLiteral("%1/%2 u%3 b%4").arg(t.bpm).arg(t.unitMs).arg(t.atUnit).arg(t.byte);
    }
    return tempos;
}

// What holds for the reading of any text; empty when it holds, else what is wrong.
QString inconsistency(const ScoreReading& r, qsizetype textSize) {
    if (r.bars.empty()) {
        return QStringLiteral("no bar");
    }
    std::int64_t units = 0;
    qsizetype byte = 0;
    bool runOpen = false; // the last event can be continued by a tie
    for (std::size_t b = 0; b < r.bars.size(); ++b) {
        const ReadBar& bar = r.bars[b];
        if (bar.start != units || bar.byte < byte || bar.byteEnd < bar.byte || bar.byteEnd > textSize) {
            return QStringLiteral("bar %1 out of place").arg(b);
        }
        if (bar.runOpenAtStart && !runOpen) {
            return QStringLiteral("bar %1: a run open before anything").arg(b);
        }
        if (b + 1 < r.bars.size() && !bar.endsWithBarLine) {
            return QStringLiteral("bar %1: bar line").arg(b);
        }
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
            if ((e.kind == ReadEvent::Kind::Note) != (e.sample != 0) ||
                (e.sample != 0) != e.pitch.has_value() ||
                (e.pitch && notation::pitchSample(*e.pitch) != e.sample)) {
                return QStringLiteral("bar %1 event %2: pitch").arg(b).arg(k);
            }
            units += e.units;
            byte = e.byteEnd;
            runOpen = true;
        }
        if (bar.start + bar.units != units) {
            return QStringLiteral("bar %1: units").arg(b);
        }
        byte = bar.byteEnd + (bar.endsWithBarLine ? 2 : 0);
    }
    if (r.units != units || units > textSize / 2) {
        return QStringLiteral("units");
    }
    for (std::size_t t = 0; t < r.tempos.size(); ++t) {
        const auto& tempo = r.tempos[t];
        if (tempo.atUnit > units || tempo.unitMs < 0 || tempo.unitMs > 32767 ||
            (t > 0 && (tempo.atUnit < r.tempos[t - 1].atUnit || tempo.byte <= r.tempos[t - 1].byte))) {
            return QStringLiteral("tempo %1").arg(t);
        }
    }
    return {};
}

// Everything the reading holds, as text.
QString describeAll(const ScoreReading& r) {
    return barsOf(r).join(u'\n') + "\ntempos " + temposOf(r).join(u',') +
           QStringLiteral("\nunits %1").arg(r.units);
}

// PlaybackLoop's controls over a byte string, as the program's edit box stores its selection, with
// the toggle down from the start. Each wait is one TimeUnit on a virtual clock. Records what the
// loop does: the samples it starts (with the unit and the selected byte), the tempo positions it
// writes, and the bar lines it passes (a step that reads its two bytes once and goes on).
class RecordingControls final : public notation::PlaybackControls {
public:
    explicit RecordingControls(const QByteArray& text) : m_text(text) {}

    bool playing = true;
    std::int64_t units = 0;
    QStringList starts;   // "S<sample> u<unit> b<byte>"
    QStringList tempos;   // "<position> u<unit> b<byte>" (the position as the slider stores it)
    QStringList barLines; // "u<unit> b<byte>"

    void finishStep() {
        if (m_stepReads == 1 && !m_stepMarker) {
            barLines << QStringLiteral("u%1 b%2").arg(units).arg(m_stepStart);
        }
        m_stepReads = 0;
        m_stepMarker = false;
    }

    bool toggleChecked() override { return playing; }
    void setToggleChecked(bool checked) override { playing = checked; }
    void setToggleCaption(const QString& /*caption*/) override {}
    QByteArray selectedText() override {
        ++m_stepReads;
        return m_text.mid(liveStart(), std::min(m_length, m_text.size() - liveStart()));
    }
    qsizetype selectionStart() override { return liveStart(); }
    void setSelectionStart(qsizetype start) override { m_start = std::max<qsizetype>(start, 0); }
    void setSelectionLength(qsizetype length) override {
        m_length = std::max<qsizetype>(length, 0);
        if (length == 2) {
            finishStep();
            m_stepStart = liveStart();
        } else {
            m_stepMarker = true;
        }
    }
    qsizetype textLength() override { return m_text.size(); }
    int speedPosition() override { return m_speed; }
    void setSpeedPosition(int position) override {
        m_speed = std::clamp(position, 0, 32767);
        tempos << QStringLiteral("%1 u%2 b%3").arg(m_speed).arg(units).arg(liveStart());
    }
    Clock::time_point now() override { return Clock::time_point(std::chrono::milliseconds(m_nowMs)); }
    void playSample(int sample, Clock::time_point /*at*/) override {
        starts << QStringLiteral("S%1 u%2 b%3").arg(sample, 2, 10, QChar(u'0')).arg(units).arg(liveStart());
    }
    Clock::duration startLatency() override { return {}; }
    Clock::duration startLead() override { return {}; }
    void waitUntil(Clock::time_point deadline) override {
        ++units;
        m_nowMs = std::max(
            m_nowMs,
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline.time_since_epoch()).count());
    }
    void idle() override {}

private:
    qsizetype liveStart() const { return std::min(m_start, m_text.size()); }

    const QByteArray& m_text;
    qsizetype m_start = 0;
    qsizetype m_length = 0;
    int m_speed = 88;
    std::int64_t m_nowMs = 0;
    qsizetype m_stepStart = 0;
    int m_stepReads = 0;
    bool m_stepMarker = false;
};

// Compares the reading of a text with what PlaybackLoop does over it; empty when they agree.
QString differenceFromPlayback(const QByteArray& text) {
    RecordingControls controls(text);
    notation::PlaybackLoop loop(controls);
    // Every turn moves on by at least two bytes.
    for (qsizetype turn = 0; controls.playing; ++turn) {
        if (turn > text.size() / 2 + 2) {
            return QStringLiteral("playback never ends");
        }
        loop.turn();
    }
    // The last turn reads the end of the text: it is no bar line.
    controls.finishStep();

    const ScoreReading r = notation::readScore(text);
    QStringList starts;
    QStringList tempos;
    QStringList barLines;
    for (const ReadBar& bar : r.bars) {
        for (const ReadEvent& e : bar.events) {
            if (e.kind == ReadEvent::Kind::Note && !e.tiedFromBefore) {
                starts << QStringLiteral("S%1 u%2 b%3")
                              .arg(e.sample, 2, 10, QChar(u'0'))
                              .arg(e.start)
                              .arg(e.byte);
            }
        }
        if (bar.endsWithBarLine) {
            barLines << QStringLiteral("u%1 b%2").arg(bar.start + bar.units).arg(bar.byteEnd);
        }
    }
    for (const auto& t : r.tempos) {
        tempos << QStringLiteral("%1 u%2 b%3").arg(t.unitMs).arg(t.atUnit).arg(t.byte);
    }
    QStringList wrong;
    if (starts != controls.starts) {
        wrong << "starts " + starts.join(u',') + " / " + controls.starts.join(u',');
    }
    if (tempos != controls.tempos) {
        wrong << "tempos " + tempos.join(u',') + " / " + controls.tempos.join(u',');
    }
    if (barLines != controls.barLines) {
        wrong << "bar lines " + barLines.join(u',') + " / " + controls.barLines.join(u',');
    }
    if (r.units != controls.units) {
        wrong << QStringLiteral("units %1 / %2").arg(r.units).arg(controls.units);
    }
    if (const QString bad = inconsistency(r, text.size()); !bad.isEmpty()) {
        wrong << bad;
    }
    return wrong.join(QStringLiteral("; "));
}

// Pieces that random scores are built of: tokens of every kind, bar lines, marker digits, signs,
// spaces, full-width digits and stray bytes.
QList<QByteArray> scorePieces() {
    return {g(u"①"), g(u"⑤"), g(u"⑴"),  g(u"⒈"), g(u"⑾"), g(u"⒂"), g(u"⒒"), g(u"⒃"),  g(u"—"),     g(u"—"),
            g(u"—"), g(u"·"), g(u"０"), "\r\n",  "\r\n",  "\r",    "\n",    "0",      "1",         "2",
            "9",     "-",     "+",      " ",     "a",     "\xA2",  "\xA3",  g(u"１"), g(u"\u3000")};
}

QByteArray randomScore(QRandomGenerator& rng, int pieces) {
    static const QList<QByteArray> kPieces = scorePieces();
    QByteArray text;
    for (int k = 0; k < pieces; ++k) {
        text += kPieces[rng.bounded(static_cast<int>(kPieces.size()))];
    }
    return text;
}

QByteArray randomBytes(QRandomGenerator& rng, qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& b : bytes) {
        b = static_cast<char>(rng.bounded(256));
    }
    return bytes;
}

} // namespace

class ScoreReadingTest : public QObject {
    Q_OBJECT

private slots:
    void reads_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("bars");
        QTest::addColumn<QStringList>("tempos");

        QTest::newRow("empty text: one empty bar")
            << QByteArray() << QStringList{"b0-0 u0+0: "} << QStringList{};
        QTest::newRow("a note's dashes, the next note")
            << g(u"①——②") << QStringList{"b0-8 u0+4: S08 u0+3 b0-6, S09 u3+1 b6-8"} << QStringList{};
        QTest::newRow("the dot's run belongs to the note")
            << g(u"⑤—·—⑴") << QStringList{"b0-10 u0+5: S12 u0+4 b0-8, S15 u4+1 b8-10"} << QStringList{};
        QTest::newRow("bar line, the last line without one")
            << g(u"①\n②—") << QStringList{"b0-2 u0+1: S08 u0+1 b0-2|", "~b4-8 u1+2: S09 u1+2 b4-8"}
            << QStringList{};
        QTest::newRow("a text ending with a bar line has no empty bar after it")
            << g(u"①\n") << QStringList{"b0-2 u0+1: S08 u0+1 b0-2|"} << QStringList{};
        QTest::newRow("only a bar line") << g(u"\n") << QStringList{"b0-0 u0+0: |"} << QStringList{};
        QTest::newRow("dashes after a bar line: a tie")
            << g(u"①—\n—②")
            << QStringList{"b0-4 u0+2: S08 u0+2 b0-4|", "~b6-10 u2+2: ~S08 u2+1 b6-8, S09 u3+1 b8-10"}
            << QStringList{};
        QTest::newRow("a tie over an empty bar")
            << g(u"⑤\n\n·—")
            << QStringList{"b0-2 u0+1: S12 u0+1 b0-2|", "~b4-4 u1+0: |", "~b6-10 u1+2: ~S12 u1+2 b6-10"}
            << QStringList{};
        QTest::newRow("a rest's run, tied over the bar line")
            << g(u"①０—·\n—")
            << QStringList{"b0-8 u0+4: S08 u0+1 b0-2, R u1+3 b2-8|", "~b10-12 u4+1: ~R u4+1 b10-12"}
            << QStringList{};
        QTest::newRow("dashes at the start are silence")
            << g(u"——①") << QStringList{"b0-6 u0+3: R u0+2 b0-4, S08 u2+1 b4-6"} << QStringList{};
        QTest::newRow("a bar line at the start, then dashes: silence, no tie")
            << g(u"\n—") << QStringList{"b0-0 u0+0: |", "b2-4 u0+1: R u0+1 b2-4"} << QStringList{};
        QTest::newRow("a silent pitch ends the note; its dashes are silence")
            << g(u"①—⒒——⒃—⑵")
            << QStringList{"b0-16 u0+6: S08 u0+2 b0-4, R u2+2 b6-10, R u4+1 b12-14, S16 u5+1 b14-16"}
            << QStringList{};
        QTest::newRow("dashes after a silent pitch and a bar line: new silence, no tie")
            << g(u"⒒\n—") << QStringList{"b0-2 u0+0: |", "b4-6 u0+1: R u0+1 b4-6"} << QStringList{};
        QTest::newRow("a rest ends a note")
            << g(u"⑤０—") << QStringList{"b0-6 u0+3: S12 u0+1 b0-2, R u1+2 b2-6"} << QStringList{};
        QTest::newRow("a marker at the start, its CR LF passed over")
            << QByteArray("120\r\n") + g(u"①") << QStringList{"b0-7 u0+1: S08 u0+1 b5-7"}
            << QStringList{"120/62 u0 b0"};
        QTest::newRow("a marker mid-note does not end it")
            << g(u"①—") + "100\r\n" + g(u"—②") << QStringList{"b0-13 u0+4: S08 u0+3 b0-11, S09 u3+1 b11-13"}
            << QStringList{"100/75 u2 b4"};
        QTest::newRow("a marker line after a bar line belongs to the next bar")
            << g(u"①\n") + "040\r\n" + g(u"—")
            << QStringList{"b0-2 u0+1: S08 u0+1 b0-2|", "~b4-11 u1+1: ~S08 u1+1 b9-11"}
            << QStringList{"40/187 u1 b4"};
        QTest::newRow("a marker at the end: a bar with nothing that plays")
            << g(u"①\n") + "120\r\n"
            << QStringList{"b0-2 u0+1: S08 u0+1 b0-2|", "~b4-9 u1+0: "} << QStringList{"120/62 u1 b4"};
        QTest::newRow("several markers at one place")
            << QByteArray("120\r\n100\r\n") + g(u"①") << QStringList{"b0-12 u0+1: S08 u0+1 b10-12"}
            << QStringList{"120/62 u0 b0", "100/75 u0 b5"};
        QTest::newRow("a marker passes over the token after it")
            << QByteArray("120") + g(u"①②") << QStringList{"b0-7 u0+1: S09 u0+1 b5-7"}
            << QStringList{"120/62 u0 b0"};
        QTest::newRow("a negative marker stores 0")
            << QByteArray("-12\r\n") + g(u"①①") << QStringList{"b0-9 u0+2: S08 u0+1 b5-7, S08 u1+1 b7-9"}
            << QStringList{"-12/0 u0 b0"};
        QTest::newRow("a marker cut short by the end")
            << g(u"①") + "12" << QStringList{"b0-4 u0+1: S08 u0+1 b0-2"} << QStringList{"12/625 u1 b2"};
        QTest::newRow("full-width digits start a marker")
            << g(u"１２０") << QStringList{"b0-6 u0+0: "} << QStringList{"1/7500 u0 b0"};
        QTest::newRow("a space and a digit start a marker")
            << QByteArray(" 5\r") + g(u"①") << QStringList{"b0-5 u0+0: "} << QStringList{"5/1500 u0 b0"};
        // "00" reads as 0: no marker, no token; the third digit puts the reading out of step.
        QTest::newRow("000 is no marker")
            << QByteArray("000") + g(u"①") << QStringList{"b0-5 u0+0: "} << QStringList{};
        QTest::newRow("000 and a byte back in step")
            << QByteArray("000 ") + g(u"①") << QStringList{"b0-6 u0+1: S08 u0+1 b4-6"} << QStringList{};
        QTest::newRow("a stray byte puts the reading out of step")
            << g(u"⑤") + "A" + g(u"①②") << QStringList{"b0-7 u0+1: S12 u0+1 b0-2"} << QStringList{};
        QTest::newRow("a stray byte pair puts it back in step")
            << QByteArray("A\xA2") + g(u"①—") << QStringList{"b0-6 u0+2: S08 u0+2 b2-6"} << QStringList{};
        QTest::newRow("CR LF out of step is no bar line")
            << QByteArray("A\r\n") + g(u"①") << QStringList{"b0-5 u0+0: "} << QStringList{};
        QTest::newRow("a lone CR or LF is no bar line")
            << g(u"①") + "\n\r" + g(u"—") << QStringList{"b0-6 u0+2: S08 u0+1 b0-2, R u1+1 b4-6"}
            << QStringList{};
        QTest::newRow("an odd byte at the end")
            << g(u"①—") + "x" << QStringList{"b0-5 u0+2: S08 u0+2 b0-4"} << QStringList{};
    }

    void reads() {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, bars);
        QFETCH(QStringList, tempos);
        const ScoreReading r = notation::readScore(text);
        QCOMPARE(barsOf(r), bars);
        QCOMPARE(temposOf(r), tempos);
        QCOMPARE(inconsistency(r, text.size()), QString());
        QCOMPARE(differenceFromPlayback(text), QString());
    }

    // The pitch of a note is its token's; its sample is the one playback sounds.
    void pitches() {
        for (int sample = 1; sample <= notation::kSampleCount; ++sample) {
            const ScoreReading r = notation::readScore(notation::tokenOfSample(sample) + g(u"—"));
            QCOMPARE(r.bars.size(), std::size_t(1));
            QCOMPARE(r.bars[0].events.size(), std::size_t(1));
            const ReadEvent& e = r.bars[0].events[0];
            QCOMPARE(e.sample, sample);
            QCOMPARE(e.pitch, notation::pitchOfSample(sample));
            QCOMPARE(e.units, 2);
        }
    }

    // A reading updated after edits is the reading of the whole edited text: random edits (up to
    // a dozen bytes taken out, pieces or bytes put in) at random places, one after another, on
    // scores built of pieces and on random bytes.
    void updateIsAWholeReading_data() {
        QTest::addColumn<int>("seed");
        QTest::addColumn<bool>("bytes");
        QTest::newRow("pieces of scores 1") << 11 << false;
        QTest::newRow("pieces of scores 2") << 12 << false;
        QTest::newRow("random bytes") << 13 << true;
    }

    void updateIsAWholeReading() {
        QFETCH(int, seed);
        QFETCH(bool, bytes);
        QRandomGenerator rng(static_cast<quint32>(seed));
        for (int i = 0; i < 200; ++i) {
            const int size = static_cast<int>(rng.bounded(80));
            QByteArray text = bytes ? randomBytes(rng, size) : randomScore(rng, size);
            ScoreReading reading = notation::readScore(text);
            for (int edit = 0; edit < 12; ++edit) {
                const QByteArray before = text;
                const auto at = static_cast<qsizetype>(rng.bounded(static_cast<int>(text.size()) + 1));
                const auto removed = static_cast<qsizetype>(
                    rng.bounded(static_cast<int>(std::min<qsizetype>(12, text.size() - at)) + 1));
                const int pieces = static_cast<int>(rng.bounded(4));
                const QByteArray added = bytes ? randomBytes(rng, pieces) : randomScore(rng, pieces);
                text.replace(at, removed, added);
                notation::updateReading(reading, text, at, removed, added.size());
                const QString whole = describeAll(notation::readScore(text));
                if (describeAll(reading) != whole) {
                    QFAIL(qPrintable(
                        QStringLiteral("%1 at %2 -%3 +%4: %5\nupdated:\n%6\nwhole:\n%7")
                            .arg(QString::fromLatin1(before.toHex(' ')))
                            .arg(at)
                            .arg(removed)
                            .arg(QString::fromLatin1(added.toHex(' ')), describeAll(reading), whole)));
                }
            }
        }
    }

    // An edit in one bar of a long score reads that bar again, not the bars after it: they are
    // kept (the same storage), moved along.
    void updateKeepsTheBarsAfterTheEdit() {
        QByteArray text;
        for (int bar = 0; bar < 100; ++bar) {
            text += notation::tokenOfSample(1 + bar % 26) + g(u"—·—\n");
        }
        ScoreReading reading = notation::readScore(text);
        const ReadEvent* kept = reading.bars[50].events.data();
        const qsizetype at = reading.bars[10].byte + 2; // after bar 10's note: a dash more
        text.insert(at, g(u"—"));
        notation::updateReading(reading, text, at, 0, 2);
        QCOMPARE(describeAll(reading), describeAll(notation::readScore(text)));
        QCOMPARE(reading.bars[50].events.data(), kept);
        QCOMPARE(reading.bars[10].events[0].units, std::int64_t(5));
        QCOMPARE(reading.bars[50].start, std::int64_t(50 * 4 + 1));

        // Arguments that do not fit the text read it whole.
        notation::updateReading(reading, text, text.size(), 0, 5);
        QCOMPARE(describeAll(reading), describeAll(notation::readScore(text)));
    }

    // The event a byte falls in (what playback highlights, where a click lands), as "bar/event".
    void eventAt_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QList<int>>("bytes");
        QTest::addColumn<QStringList>("events");
        // ① 0-2, — 2-4, CR LF 4-6, — 6-8, "100" 8-11 with its CR LF 11-13, — 13-15, ② 15-17,
        // ⒒ 17-19, — 19-21: the tie after the bar line runs over the marker.
        const QByteArray text = g(u"①—\n—") + "100\r\n" + g(u"—②⒒—");
        QTest::newRow("a score") << text << QList<int>{0,  1,  3,  4,  5,  6,  7,  9,  12, 13,
                                                       14, 15, 16, 17, 18, 19, 20, 21, 99}
                                 << QStringList{"0/0", "0/0", "0/0", "-",   "-",   "1/0", "1/0",
                                                "1/0", "1/0", "1/0", "1/0", "1/1", "1/1", "-",
                                                "-",   "1/2", "1/2", "-",   "-"};
        QTest::newRow("empty") << QByteArray() << QList<int>{-1, 0, 1} << QStringList{"-", "-", "-"};
        QTest::newRow("text before the first event")
            << QByteArray("ab") + g(u"\n\n①") << QList<int>{0, 2, 4, 6, 7}
            << QStringList{"-", "-", "-", "2/0", "2/0"};
    }

    void eventAt() {
        QFETCH(QByteArray, text);
        QFETCH(QList<int>, bytes);
        QFETCH(QStringList, events);
        const ScoreReading r = notation::readScore(text);
        QStringList found;
        for (const int byte : bytes) {
            const auto at = notation::eventAt(r, byte);
            found << (at ? QStringLiteral("%1/%2").arg(at->bar).arg(at->event) : QStringLiteral("-"));
        }
        QCOMPARE(found, events);
    }

    // The reading against what PlaybackLoop does, on scores built of tokens, bar lines, digits
    // and stray bytes, and on random bytes.
    void agreesWithPlayback_data() {
        QTest::addColumn<int>("seed");
        QTest::addColumn<bool>("bytes");
        QTest::newRow("pieces of scores 1") << 1 << false;
        QTest::newRow("pieces of scores 2") << 2 << false;
        QTest::newRow("random bytes") << 3 << true;
    }

    void agreesWithPlayback() {
        QFETCH(int, seed);
        QFETCH(bool, bytes);
        QRandomGenerator rng(static_cast<quint32>(seed));
        for (int i = 0; i < 400; ++i) {
            const int size = static_cast<int>(rng.bounded(i < 300 ? 24 : 400));
            const QByteArray text = bytes ? randomBytes(rng, size) : randomScore(rng, size);
            const QString difference = differenceFromPlayback(text);
            if (!difference.isEmpty()) {
                QFAIL(qPrintable(text.toHex(' ') + ": " + difference));
            }
        }
    }

    // A megabyte of random bytes, and of score pieces, is read in one pass (the reading is linear:
    // a slow one would show as a test that takes minutes, not as a failure here).
    void readsAMegabyte() {
        QRandomGenerator rng(7);
        for (const QByteArray& text : {randomBytes(rng, 1 << 20), randomScore(rng, 1 << 19)}) {
            const ScoreReading r = notation::readScore(text);
            QCOMPARE(inconsistency(r, text.size()), QString());
            QVERIFY(r.units > 0);
        }
    }
};

TONMIRO_TEST_CLASS(ScoreReadingTest)

#include "test_score_reading.moc"
