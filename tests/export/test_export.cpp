// Tests of export/: the score read as playback reads it, the WAV render and file, the MIDI file,
// and the whole export with its failure and cancel paths.

#include "export/midi_file.h"
#include "export/score_export.h"
#include "export/score_render.h"
#include "export/score_timeline.h"
#include "notation/gbk_codec.h"
#include "notation/playback_controls.h"
#include "notation/playback_loop.h"
#include "sound/mixer.h"
#include "sound/sample_bank.h"
#include "tests/support/test_registry.h"
#include "tools/pitch.h"

#include <QBuffer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <smf.h>
#include <sndfile.h>

#include <cmath>
#include <memory>
#include <thread>

using namespace tonmiro;
using exporting::ExportFormat;
using exporting::ScoreRender;
using exporting::ScoreTimeline;
using sound::SampleBank;
using namespace std::chrono_literals;

namespace {

// The score bytes of a text written with CR LF bar lines, as the edit box stores it.
QByteArray gbkOf(QString text) {
    return gbk::encode(text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

// "⑤" followed by n dashes.
QString withDashes(const QString& token, int dashes) {
    return token + QString(dashes, QChar(0x2014));
}

// A note as a test expects it: sample, units before it, written length, time in ms.
struct Note {
    int sample;
    qint64 startUnit;
    qint64 units;
    qint64 startMs;
    bool operator==(const Note&) const = default;
};

QString describe(const std::vector<Note>& notes) {
    QStringList parts;
    for (const Note& n : notes) {
        parts
            << QStringLiteral("S%1@%2u/%3ms x%4").arg(n.sample).arg(n.startUnit).arg(n.startMs).arg(n.units);
    }
    return parts.join(QStringLiteral(", "));
}

std::vector<Note> notesOf(const ScoreTimeline& t) {
    std::vector<Note> notes;
    for (const auto& n : t.notes) {
        notes.push_back({n.sample, n.startUnit, n.units,
                         std::chrono::duration_cast<std::chrono::milliseconds>(n.start).count()});
    }
    return notes;
}

using Tempos = std::vector<std::pair<qint64, int>>; // (unit, ms)

Tempos temposOf(const ScoreTimeline& t) {
    Tempos tempos;
    for (const auto& c : t.tempos) {
        tempos.emplace_back(c.atUnit, c.unitMs);
    }
    return tempos;
}

// A WAV file read back with libsndfile.
struct WavFile {
    SF_INFO info{};
    std::vector<std::int16_t> frames; // interleaved
    bool ok = false;
};

WavFile readWav(const QString& path) {
    WavFile wav;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &wav.info);
    if (file == nullptr) {
        return wav;
    }
    wav.frames.resize(static_cast<std::size_t>(wav.info.frames * wav.info.channels));
    wav.ok = sf_readf_short(file, wav.frames.data(), wav.info.frames) == wav.info.frames;
    sf_close(file);
    return wav;
}

// A MIDI file read back with libsmf: its notes (key, start pulse, length in pulses, start in
// seconds by the file's tempo map), its tempo events and its other channel messages.
struct MidiNote {
    int key;
    int pulse;
    int length;
    double seconds;
};
struct MidiFile {
    bool ok = false;
    int format = -1;
    int tracks = 0;
    int ppqn = 0;
    std::vector<MidiNote> notes;
    Tempos tempos; // (pulse, microseconds per quarter)
    std::vector<QByteArray> setUp;
    int lengthPulses = 0;
};

MidiFile readMidi(const QByteArray& bytes) {
    MidiFile midi;
    std::unique_ptr<smf_t, decltype(&smf_delete)> smf(
        smf_load_from_memory(bytes.constData(), int(bytes.size())), &smf_delete);
    if (!smf) {
        return midi;
    }
    midi.format = smf->format;
    midi.tracks = smf->number_of_tracks;
    midi.ppqn = smf->ppqn;
    midi.lengthPulses = smf_get_length_pulses(smf.get());
    std::map<int, std::size_t> sounding; // key -> index in notes
    while (smf_event_t* e = smf_get_next_event(smf.get())) {
        const unsigned char* b = e->midi_buffer;
        if (smf_event_is_metadata(e)) {
            if (b[1] == 0x51) {
                midi.tempos.emplace_back(e->time_pulses, (b[3] << 16) | (b[4] << 8) | b[5]);
            }
            continue;
        }
        const int status = b[0] & 0xF0;
        if (status == 0x90 && b[2] > 0) {
            sounding[b[1]] = midi.notes.size();
            midi.notes.push_back({b[1], e->time_pulses, -1, e->time_seconds});
        } else if (status == 0x80 || status == 0x90) {
            if (const auto it = sounding.find(b[1]); it != sounding.end()) {
                midi.notes[it->second].length = e->time_pulses - midi.notes[it->second].pulse;
                sounding.erase(it);
            }
        } else {
            midi.setUp.push_back(QByteArray(reinterpret_cast<const char*>(b), e->midi_buffer_length));
        }
    }
    midi.ok = sounding.empty();
    return midi;
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The timeline as PlaybackLoop plays the score, the reference the reading's timeline must equal:
// the loop runs over controls held in memory whose waits move a virtual clock, and its calls are
// read as a log of its steps (every step begins by selecting two bytes, and a tempo marker then
// three), which tells where a note's written length ends.
constexpr int kMaxPosition = 32767;

class OfflineControls final : public notation::PlaybackControls {
public:
    OfflineControls(const QByteArray& text, int speedPosition)
        : m_text(text), m_speed(std::clamp(speedPosition, 0, kMaxPosition)) {
        m_timeline.tempos.push_back({0, m_speed});
    }

    bool playing() const { return m_playing; }

    ScoreTimeline finish() {
        endStep();
        m_timeline.end = m_now;
        m_timeline.units = m_units;
        return std::move(m_timeline);
    }

    bool toggleChecked() override { return m_playing; }
    void setToggleChecked(bool checked) override { m_playing = checked; }
    void setToggleCaption(const QString& /*caption*/) override {}

    QByteArray selectedText() override {
        const qsizetype start = liveStart();
        return m_text.mid(start, std::min(m_length, m_text.size() - start));
    }
    qsizetype selectionStart() override { return liveStart(); }
    void setSelectionStart(qsizetype start) override { m_start = std::max<qsizetype>(start, 0); }
    void setSelectionLength(qsizetype length) override {
        m_length = std::max<qsizetype>(length, 0);
        if (m_length == 2) {
            endStep();
            m_step.begun = true;
            m_step.barLine = selectedText() == notation::kBarLine;
        } else if (m_length == 3) {
            m_step.tempoMarker = true;
        }
    }
    qsizetype textLength() override { return m_text.size(); }

    int speedPosition() override { return m_speed; }
    void setSpeedPosition(int position) override {
        m_speed = std::clamp(position, 0, kMaxPosition);
        std::vector<exporting::TempoChange>& tempos = m_timeline.tempos;
        if (tempos.back().atUnit == m_units) {
            tempos.back().unitMs = m_speed;
        } else {
            tempos.push_back({m_units, m_speed});
        }
    }

    // The virtual clock's time is its time since the clock's epoch.
    Clock::time_point now() override {
        return Clock::time_point(std::chrono::duration_cast<Clock::duration>(m_now));
    }
    void playSample(int sample, Clock::time_point at) override { startNote(sample, at.time_since_epoch()); }
    // Nothing comes late and nothing needs asking for early: every start is on its time.
    Clock::duration startLatency() override { return Clock::duration::zero(); }
    Clock::duration startLead() override { return Clock::duration::zero(); }
    void waitUntil(Clock::time_point deadline) override {
        takeUnit();
        m_now = std::max(m_now, std::chrono::nanoseconds(deadline.time_since_epoch()));
    }
    void idle() override {}

private:
    struct Step {
        bool begun = false;
        bool barLine = false;
        bool tempoMarker = false;
        bool timed = false;
    };

    qsizetype liveStart() const { return std::min(m_start, m_text.size()); }

    void startNote(int sample, std::chrono::nanoseconds at) {
        m_timeline.notes.push_back({at, sample, m_units, 0});
        m_open = true;
    }

    // The step's unit: a note's own, a dash or the dot lengthen the open note, a rest ends it.
    void takeUnit() {
        m_step.timed = true;
        const QByteArray piece = selectedText();
        if (m_open) {
            if (piece == notation::kRest) {
                m_open = false;
            } else {
                ++m_timeline.notes.back().units;
            }
        }
        ++m_units;
    }

    // A step that took no time and was neither a bar line nor a tempo marker (a silent note,
    // text that is no token) ends the open note: the dashes after it are silence.
    void endStep() {
        if (m_step.begun && !m_step.timed && !m_step.barLine && !m_step.tempoMarker) {
            m_open = false;
        }
        m_step = Step{};
    }

    const QByteArray& m_text;
    qsizetype m_start = 0;
    qsizetype m_length = 0;
    int m_speed;
    bool m_playing = true;

    std::chrono::nanoseconds m_now{};
    std::int64_t m_units = 0;
    Step m_step;
    bool m_open = false; // the last note's written length is still running
    ScoreTimeline m_timeline;
};

ScoreTimeline playedTimeline(const QByteArray& text, int speedPosition) {
    OfflineControls controls(text, speedPosition);
    notation::PlaybackLoop loop(controls);
    while (controls.playing()) {
        loop.turn();
    }
    return controls.finish();
}

QString describe(const ScoreTimeline& t) {
    QStringList parts;
    for (const auto& n : t.notes) {
        parts << QStringLiteral("S%1@%2u/%3ns x%4")
                     .arg(n.sample)
                     .arg(n.startUnit)
                     .arg(n.start.count())
                     .arg(n.units);
    }
    for (const auto& c : t.tempos) {
        parts << QStringLiteral("T%1@%2u").arg(c.unitMs).arg(c.atUnit);
    }
    parts << QStringLiteral("end %1ns %2u").arg(t.end.count()).arg(t.units);
    return parts.join(QStringLiteral(", "));
}

// A score of notes far enough apart that no two sound at once: each note's run lasts longer
// than a sample (3.03 s). Tempo markers and bar lines between them change the unit.
QString separatedNotes() {
    return withDashes(QStringLiteral("①"), 44) + QStringLiteral("\r\n120\r\n") // 45 x 88 ms
           + withDashes(QStringLiteral("⑸"), 49) + QStringLiteral("\r\n")      // 50 x 62 ms
           + withDashes(QStringLiteral("⒒"), 3)                                // silent, 3 x 62 ms
           + QStringLiteral("040\r\n") + QStringLiteral("⒈");                  // 187 ms
}

} // namespace

class ExportTest : public QObject {
    Q_OBJECT
private slots:
    void readsTheScoreAsPlaybackDoes_data();
    void readsTheScoreAsPlaybackDoes();
    void timelineIsWhatPlaybackPlays_data();
    void timelineIsWhatPlaybackPlays();
    void framesOfTimes();
    void rendersEachNoteOnItsFrame();
    void writesAReadableWav();
    void emptyScore();
    void midiReadsBack_data();
    void midiReadsBack();
    void midiPitch();
    void hostileScores_data();
    void hostileScores();
    void failureAndCancelLeaveNoFile();
    void formatOfPath_data();
    void formatOfPath();
};

void ExportTest::readsTheScoreAsPlaybackDoes_data() {
    QTest::addColumn<QString>("score");
    QTest::addColumn<int>("speed");
    QTest::addColumn<std::vector<Note>>("notes");
    QTest::addColumn<Tempos>("tempos");
    QTest::addColumn<qint64>("units");
    QTest::addColumn<qint64>("endMs");

    QTest::newRow("empty") << QString() << 88 << std::vector<Note>{} << Tempos{{0, 88}} << qint64(0)
                           << qint64(0);
    QTest::newRow("one note") << QStringLiteral("①") << 88 << std::vector<Note>{{8, 0, 1, 0}}
                              << Tempos{{0, 88}} << qint64(1) << qint64(88);
    QTest::newRow("dashes lengthen, the next note follows")
        << QStringLiteral("①——②") << 88 << std::vector<Note>{{8, 0, 3, 0}, {9, 3, 1, 264}} << Tempos{{0, 88}}
        << qint64(4) << qint64(352);
    QTest::newRow("a bar line takes no time")
        << QStringLiteral("①\r\n②") << 88 << std::vector<Note>{{8, 0, 1, 0}, {9, 1, 1, 88}} << Tempos{{0, 88}}
        << qint64(2) << qint64(176);
    QTest::newRow("a marker at the start replaces the slider's unit")
        << QStringLiteral("120\r\n①") << 88 << std::vector<Note>{{8, 0, 1, 0}} << Tempos{{0, 62}} << qint64(1)
        << qint64(62);
    QTest::newRow("a marker passes over the token after it")
        << QStringLiteral("120①②") << 88 << std::vector<Note>{{9, 0, 1, 0}} << Tempos{{0, 62}} << qint64(1)
        << qint64(62);
    QTest::newRow("a marker in the middle, the note tied over it and the bar line")
        << QStringLiteral("⑤—\r\n100\r\n——②") << 36 << std::vector<Note>{{12, 0, 4, 0}, {9, 4, 1, 222}}
        << Tempos{{0, 36}, {2, 75}} << qint64(5) << qint64(297);
    QTest::newRow("the dot's run belongs to the note")
        << QStringLiteral("⑤—·—②") << 100 << std::vector<Note>{{12, 0, 4, 0}, {9, 4, 1, 400}}
        << Tempos{{0, 100}} << qint64(5) << qint64(500);
    QTest::newRow("a rest ends a note, its dashes are silence")
        << QStringLiteral("⑤—０—·②") << 50 << std::vector<Note>{{12, 0, 2, 0}, {9, 5, 1, 250}}
        << Tempos{{0, 50}} << qint64(6) << qint64(300);
    QTest::newRow("silent notes are rests")
        << QStringLiteral("⑤—⒒——⒃—⑵") << 40 << std::vector<Note>{{12, 0, 2, 0}, {16, 5, 1, 200}}
        << Tempos{{0, 40}} << qint64(6) << qint64(240);
    QTest::newRow("super-low only: seven units of silence")
        << withDashes(QStringLiteral("⒒"), 7) << 88 << std::vector<Note>{} << Tempos{{0, 88}} << qint64(7)
        << qint64(616);
    QTest::newRow("a negative marker: every later unit takes no time")
        << QStringLiteral("①-12\r\n②—③") << 88
        << std::vector<Note>{{8, 0, 1, 0}, {9, 1, 2, 88}, {10, 3, 1, 88}} << Tempos{{0, 88}, {1, 0}}
        << qint64(4) << qint64(88);
    QTest::newRow("several markers at one place: the last holds")
        << QStringLiteral("①\r\n120\r\n100\r\n②") << 88 << std::vector<Note>{{8, 0, 1, 0}, {9, 1, 1, 88}}
        << Tempos{{0, 88}, {1, 75}} << qint64(2) << qint64(163);
    QTest::newRow("the speed slider's position beyond its range")
        << QStringLiteral("⑾⒂") << 500 << std::vector<Note>{{22, 0, 1, 0}, {26, 1, 1, 500}}
        << Tempos{{0, 500}} << qint64(2) << qint64(1000);
    // "A" puts the reading out of step: "A\xA2" and "\xD9\xA2" are no tokens, then "\xDA" and
    // the end of the text.
    QTest::newRow("a stray byte puts the reading out of step")
        << QStringLiteral("⑤A①②") << 88 << std::vector<Note>{{12, 0, 1, 0}} << Tempos{{0, 88}} << qint64(1)
        << qint64(88);
}

void ExportTest::readsTheScoreAsPlaybackDoes() {
    QFETCH(QString, score);
    QFETCH(int, speed);
    QFETCH(std::vector<Note>, notes);
    QFETCH(Tempos, tempos);
    QFETCH(qint64, units);
    QFETCH(qint64, endMs);

    const auto timeline = exporting::scoreTimeline(gbkOf(score), speed);
    QVERIFY(timeline);
    QVERIFY2(notesOf(*timeline) == notes, qPrintable(describe(notesOf(*timeline)) + " / " + describe(notes)));
    QCOMPARE(temposOf(*timeline), tempos);
    QCOMPARE(timeline->units, units);
    QCOMPARE(timeline->end, std::chrono::nanoseconds(std::chrono::milliseconds(endMs)));
}

void ExportTest::timelineIsWhatPlaybackPlays_data() {
    QTest::addColumn<QByteArray>("score");
    QTest::addColumn<int>("speed");
    const QStringList texts{
        QString(),
        QStringLiteral("①"),
        QStringLiteral("①——②"),
        QStringLiteral("①\r\n②"),
        QStringLiteral("120\r\n①"),
        QStringLiteral("120①②"),
        QStringLiteral("⑤—\r\n100\r\n——②"),
        QStringLiteral("⑤—\r\n\r\n·—②\r\n"),
        QStringLiteral("⑤—·—②"),
        QStringLiteral("⑤—０—·②"),
        QStringLiteral("⑤—⒒——⒃—⑵"),
        QStringLiteral("——⑤\r\n——"),
        QStringLiteral("①-12\r\n②—③"),
        QStringLiteral("①\r\n120\r\n100\r\n②"),
        QStringLiteral("⑤A①②"),
        QStringLiteral("000①"),
        QStringLiteral("１２０①—"),
        separatedNotes(),
    };
    for (const QString& text : texts) {
        for (const int speed : {0, 88, 32767}) {
            QString name = text.left(24);
            QTest::addRow("%s at %d", qPrintable(name.replace(QStringLiteral("\r\n"), QStringLiteral("|"))),
                          speed)
                << gbkOf(text) << speed;
        }
    }
    QTest::newRow("a slider position beyond the slider's values") << gbkOf(QStringLiteral("①—")) << 40000;
}

void ExportTest::timelineIsWhatPlaybackPlays() {
    QFETCH(QByteArray, score);
    QFETCH(int, speed);
    const auto timeline = exporting::scoreTimeline(score, speed);
    QVERIFY(timeline);
    QCOMPARE(describe(*timeline), describe(playedTimeline(score, speed)));
}

void ExportTest::framesOfTimes() {
    // Every whole millisecond is a whole number of frames; a token k starts at the sum of the
    // units before it.
    QCOMPARE(ScoreRender::frameAt(0ms), 0);
    QCOMPARE(ScoreRender::frameAt(88ms), 88 * 48);
    QCOMPARE(ScoreRender::frameAt(std::chrono::hours(5) + 7ms), (5 * 3600 * 1000 + 7) * 48);
    QCOMPARE(ScoreRender::frameAt(std::chrono::nanoseconds(20'834)), 1); // the nearest frame
}

void ExportTest::rendersEachNoteOnItsFrame() {
    // The render equals the samples, as the mixer converts them, placed by hand at the frames of
    // the notes' times: 0, 45 x 88 ms, then 50 x 62 + 3 x 62 ms later. A note alone passes the
    // level rider and the limiter unchanged.
    const auto timeline = exporting::scoreTimeline(gbkOf(separatedNotes()), 88);
    QVERIFY(timeline);
    ScoreRender render(*timeline, SampleBank::embedded());
    const std::vector<std::pair<std::int64_t, int>> placed = {
        {0, 8}, {45 * 88 * 48, 19}, {(45 * 88 + 53 * 62) * 48, 1}};
    QCOMPARE(timeline->notes.size(), placed.size());

    const std::int64_t tail = (std::int64_t{SampleBank::kFrames} * 48000 + 11024) / 11025;
    QCOMPARE(render.totalFrames(), placed.back().first + tail);
    std::vector<float> expected(static_cast<std::size_t>(render.totalFrames()), 0.0f);
    for (const auto& [frame, sample] : placed) {
        const auto data = render.mixer().converted(sample);
        QVERIFY(!data.empty() && std::int64_t(data.size()) <= tail);
        for (std::size_t i = 0; i < data.size(); ++i) {
            expected[static_cast<std::size_t>(frame) + i] += data[i];
        }
    }

    std::vector<float> out(2 * expected.size());
    // In pieces of odd sizes, as a writer may ask for them.
    std::size_t done = 0;
    for (int piece = 1; done < expected.size(); piece = piece * 3 % 10007 + 1) {
        const int n = render.render(out.data() + 2 * done, piece);
        QVERIFY(n > 0);
        done += static_cast<std::size_t>(n);
    }
    QCOMPARE(render.render(out.data(), 100), 0);
    float worst = 0.0f;
    std::size_t worstAt = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        for (int c = 0; c < 2; ++c) {
            const float d = std::abs(out[2 * i + c] - expected[i]);
            if (d > worst) {
                worst = d;
                worstAt = i;
            }
        }
    }
    QVERIFY2(worst < 1e-6f, qPrintable(QStringLiteral("off by %1 at frame %2").arg(worst).arg(worstAt)));
    QCOMPARE(render.mixer().droppedStarts(), 0u);
}

void ExportTest::writesAReadableWav() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tune.wav"));
    QVERIFY(exporting::exportScore(gbkOf(separatedNotes()), 88, ExportFormat::Wav, path));
    const WavFile wav = readWav(path);
    QVERIFY(wav.ok);
    QCOMPARE(wav.info.samplerate, 48000);
    QCOMPARE(wav.info.channels, 2);
    QCOMPARE(wav.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);

    // Each note starts at its frame with its pitch; before the first frame of a note after a
    // silence there is nothing.
    const std::vector<std::pair<std::int64_t, int>> placed = {
        {0, 8}, {45 * 88 * 48, 19}, {(45 * 88 + 53 * 62) * 48, 1}};
    const std::int64_t tail = (std::int64_t{SampleBank::kFrames} * 48000 + 11024) / 11025;
    QCOMPARE(wav.info.frames, placed.back().first + tail);
    for (const auto& [frame, sample] : placed) {
        std::vector<float> left;
        for (std::int64_t i = frame;
             i < std::min<std::int64_t>(frame + std::int64_t{48000} * 2, wav.info.frames); ++i) {
            left.push_back(wav.frames[static_cast<std::size_t>(2 * i)] / 32768.0f);
            QCOMPARE(wav.frames[static_cast<std::size_t>(2 * i + 1)],
                     wav.frames[static_cast<std::size_t>(2 * i)]);
        }
        // The attack: the first 2 ms of the note carry sound from its first frames on.
        const auto attack = std::max_element(left.begin(), left.begin() + 96,
                                             [](float a, float b) { return std::abs(a) < std::abs(b); });
        QVERIFY2(std::abs(*attack) > 0.01f, qPrintable(QStringLiteral("no attack at frame %1").arg(frame)));
        if (frame > 0) {
            QCOMPARE(wav.frames[static_cast<std::size_t>(2 * (frame - 1))], 0);
        }
        const double f0 = tools::measureFundamental(left, 48000);
        const double nominal = SampleBank::kTonicHz * std::pow(2.0, SampleBank::semitones(sample) / 12.0);
        QVERIFY2(std::abs(tools::cents(f0, nominal)) < 5.0,
                 qPrintable(QStringLiteral("S%1: %2 Hz, nominal %3 Hz").arg(sample).arg(f0).arg(nominal)));
    }
}

void ExportTest::emptyScore() {
    QTemporaryDir dir;
    const QString wavPath = dir.filePath(QStringLiteral("empty.wav"));
    QVERIFY(exporting::exportScore(QByteArray(), 88, ExportFormat::Wav, wavPath));
    const WavFile wav = readWav(wavPath);
    QVERIFY(wav.ok);
    QCOMPARE(wav.info.frames, 0);
    QCOMPARE(wav.info.samplerate, 48000);

    const QString midiPath = dir.filePath(QStringLiteral("empty.mid"));
    QVERIFY(exporting::exportScore(QByteArray(), 88, ExportFormat::Midi, midiPath));
    const MidiFile midi = readMidi(readAll(midiPath));
    QVERIFY(midi.ok);
    QCOMPARE(midi.format, 0);
    QCOMPARE(midi.tracks, 1);
    QVERIFY(midi.notes.empty());
    QVERIFY(midi.tempos.empty());
    QVERIFY(midi.setUp.empty());

    // Rests only: silence as long as the rests, and a track of their length without notes.
    const QByteArray rests = gbkOf(withDashes(QStringLiteral("０"), 3));
    QVERIFY(exporting::exportScore(rests, 100, ExportFormat::Wav, wavPath));
    const WavFile silence = readWav(wavPath);
    QCOMPARE(silence.info.frames, 400 * 48);
    QVERIFY(std::all_of(silence.frames.begin(), silence.frames.end(), [](std::int16_t v) { return v == 0; }));
    QVERIFY(exporting::exportScore(rests, 100, ExportFormat::Midi, midiPath));
    const MidiFile restsMidi = readMidi(readAll(midiPath));
    QVERIFY(restsMidi.notes.empty());
    QCOMPARE(restsMidi.lengthPulses, 4 * exporting::midi::kPulsesPerUnit);
}

void ExportTest::midiReadsBack_data() {
    QTest::addColumn<QString>("score");
    QTest::addColumn<int>("speed");
    // (sample, start unit, length in units, start ms)
    QTest::addColumn<std::vector<Note>>("notes");
    QTest::addColumn<Tempos>("tempos"); // (unit, ms per unit)

    QTest::newRow("a phrase") << QStringLiteral("⑤———⑥—⑤—③—\r\n②———①———") << 88
                              << std::vector<Note>{{12, 0, 4, 0},   {13, 4, 2, 352}, {12, 6, 2, 528},
                                                   {10, 8, 2, 704}, {9, 10, 4, 880}, {8, 14, 4, 1232}}
                              << Tempos{{0, 88}};
    QTest::newRow("markers, a dotted note, rests and a silent note")
        << QStringLiteral("100\r\n⒈———·—０—\r\n240\r\n⒃—⑾—\r\n080\r\n⒂") << 88
        << std::vector<Note>{{1, 0, 6, 0}, {22, 9, 2, 600 + 31}, {26, 11, 1, 600 + 31 * 3}}
        << Tempos{{0, 75}, {8, 31}, {11, 93}};
    QTest::newRow("a negative marker: the shortest tempo the file has")
        << QStringLiteral("①-12\r\n②") << 88 << std::vector<Note>{{8, 0, 1, 0}, {9, 1, 1, 88}}
        << Tempos{{0, 88}, {1, 0}};
}

void ExportTest::midiReadsBack() {
    QFETCH(QString, score);
    QFETCH(int, speed);
    QFETCH(std::vector<Note>, notes);
    QFETCH(Tempos, tempos);
    using namespace exporting::midi;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tune.mid"));
    QVERIFY(exporting::exportScore(gbkOf(score), speed, ExportFormat::Midi, path));
    const MidiFile midi = readMidi(readAll(path));
    QVERIFY(midi.ok);
    QCOMPARE(midi.format, 0);
    QCOMPARE(midi.tracks, 1);
    QCOMPARE(midi.ppqn, 480);

    QCOMPARE(midi.notes.size(), notes.size());
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const MidiNote& got = midi.notes[i];
        QCOMPARE(got.key, noteOfSample(notes[i].sample));
        QCOMPARE(got.pulse, notes[i].startUnit * kPulsesPerUnit);
        QCOMPARE(got.length, notes[i].units * kPulsesPerUnit);
        // The file's tempo map puts each note at the time playback sounds it.
        QVERIFY2(std::abs(got.seconds - notes[i].startMs / 1000.0) < 1e-4,
                 qPrintable(QStringLiteral("note %1 at %2 s").arg(i).arg(got.seconds)));
    }
    QCOMPARE(midi.tempos.size(), tempos.size());
    for (std::size_t i = 0; i < tempos.size(); ++i) {
        QCOMPARE(midi.tempos[i].first, tempos[i].first * kPulsesPerUnit);
        QCOMPARE(midi.tempos[i].second, std::max(tempos[i].second * 8000, 1));
    }
}

void ExportTest::midiPitch() {
    using namespace exporting::midi;
    // S01 is the tonic, 120.7 Hz: B2 (note 47) bent down by 39.3 cents; S26, degree 5 of the
    // super-high register, is 43 semitones above it.
    QCOMPARE(noteOfSample(1), 47);
    QCOMPARE(noteOfSample(8), 59);
    QCOMPARE(noteOfSample(26), 90);
    QVERIFY(std::abs(tonicOffsetCents() + 39.3) < 0.1);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pitch.mid"));
    QVERIFY(exporting::exportScore(gbkOf(QStringLiteral("⒈⑤⒂")), 88, ExportFormat::Midi, path));
    const MidiFile midi = readMidi(readAll(path));
    // The set-up: the piano, a bend range of 2 semitones, and the bend; each note's frequency
    // with the bend is 120.7 Hz x 2^(k/12).
    int range = -1;
    int bend = -1;
    int rpn = -1;
    for (const QByteArray& m : midi.setUp) {
        const auto b = [&m](int i) { return static_cast<unsigned char>(m[i]); };
        if ((b(0) & 0xF0) == 0xB0 && b(1) == 101) {
            rpn = b(2) == 0 ? 0 : -1;
        } else if ((b(0) & 0xF0) == 0xB0 && b(1) == 6 && rpn == 0) {
            range = b(2);
        } else if ((b(0) & 0xF0) == 0xE0) {
            bend = b(1) | (b(2) << 7);
        } else if ((b(0) & 0xF0) == 0xC0) {
            QCOMPARE(int(b(1)), 0);
        }
    }
    QCOMPARE(range, 2);
    QVERIFY(bend >= 0);
    for (const MidiNote& n : midi.notes) {
        const double hz = 440.0 * std::pow(2.0, (n.key - 69 + (bend - 8192) / 8192.0 * range) / 12.0);
        const int semitones = n.key - 47;
        QVERIFY2(std::abs(tools::cents(hz, 120.7 * std::pow(2.0, semitones / 12.0))) < 0.1,
                 qPrintable(QStringLiteral("key %1: %2 Hz").arg(n.key).arg(hz)));
    }
    QCOMPARE(midi.notes.size(), 3u);
}

void ExportTest::hostileScores_data() {
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<bool>("tokens"); // random bytes, or a random mix of the alphabet's pieces
    for (quint32 seed = 1; seed <= 4; ++seed) {
        QTest::addRow("random bytes %u", seed) << seed << false;
        QTest::addRow("random pieces %u", seed) << seed << true;
    }
}

void ExportTest::hostileScores() {
    QFETCH(quint32, seed);
    QFETCH(bool, tokens);
    QRandomGenerator random(seed);
    QByteArray score;
    if (tokens) {
        // Notes, silent notes, rests, dashes, dots, bar lines, markers (one negative), single
        // stray bytes and zero bytes.
        const QList<QByteArray> pieces = {gbkOf(QStringLiteral("①")),
                                          gbkOf(QStringLiteral("⑿")),
                                          gbkOf(QStringLiteral("⒗")),
                                          gbkOf(QStringLiteral("０")),
                                          gbkOf(QStringLiteral("—")),
                                          gbkOf(QStringLiteral("·")),
                                          "\r\n",
                                          "300",
                                          "-99",
                                          "200",
                                          "A",
                                          QByteArray(1, '\0'),
                                          "\xA2"};
        while (score.size() < 8000) {
            score += pieces[int(random.bounded(pieces.size()))];
        }
    } else {
        score.resize(qsizetype{64} * 1024);
        random.fillRange(reinterpret_cast<quint32*>(score.data()), score.size() / 4);
    }
    QTemporaryDir dir;
    const auto timeline = exporting::scoreTimeline(score, 36);
    QVERIFY(timeline);
    // The reading's timeline is the one PlaybackLoop plays.
    QVERIFY(describe(*timeline) == describe(playedTimeline(score, 36)));
    for (const ExportFormat format : {ExportFormat::Wav, ExportFormat::Midi}) {
        const QString path =
            dir.filePath(format == ExportFormat::Wav ? QStringLiteral("h.wav") : QStringLiteral("h.mid"));
        QVERIFY(exporting::exportScore(score, 36, format, path));
        if (format == ExportFormat::Wav) {
            const WavFile wav = readWav(path);
            QVERIFY(wav.ok);
            QCOMPARE(wav.info.frames, ScoreRender(*timeline, SampleBank::embedded()).totalFrames());
        } else {
            const MidiFile midi = readMidi(readAll(path));
            QVERIFY(midi.ok);
            QCOMPARE(midi.notes.size(), timeline->notes.size());
        }
    }
}

void ExportTest::failureAndCancelLeaveNoFile() {
    QTemporaryDir dir;
    const QByteArray longScore = gbkOf(withDashes(QStringLiteral("①"), 7).repeated(600)); // 7 min at 88 ms
    const QString path = dir.filePath(QStringLiteral("tune.wav"));

    // Stopped before it starts, and while it renders: no file.
    std::stop_source stopped;
    stopped.request_stop();
    QVERIFY(!exporting::exportScore(longScore, 88, ExportFormat::Wav, path, nullptr, stopped.get_token()));
    QVERIFY(!QFile::exists(path));

    const auto cancelWhileRendering = [&](const QString& target) {
        std::stop_source stop;
        exporting::ExportProgress progress;
        bool result = true;
        std::thread worker([&] {
            result =
                exporting::exportScore(longScore, 88, ExportFormat::Wav, target, &progress, stop.get_token());
        });
        QTRY_VERIFY_WITH_TIMEOUT(progress.fraction() > 0.01, 60000);
        stop.request_stop();
        worker.join();
        QVERIFY(!result);
        QVERIFY(progress.fraction() < 1.0);
    };
    cancelWhileRendering(path);
    QVERIFY(!QFile::exists(path));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());

    // An old file stays as it was when the export is cancelled or fails, and is replaced when it
    // succeeds.
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    cancelWhileRendering(path);
    QCOMPARE(readAll(path), QByteArray("old"));
    QVERIFY(!exporting::exportScore(longScore, 88, ExportFormat::Wav,
                                    dir.filePath(QStringLiteral("no/such/dir.wav"))));
    QVERIFY(!exporting::exportScore(longScore, 88, ExportFormat::Wav, dir.path())); // a folder
    QVERIFY(exporting::exportScore(gbkOf(QStringLiteral("①")), 88, ExportFormat::Midi, path));
    QVERIFY(readMidi(readAll(path)).ok);
}

void ExportTest::formatOfPath_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("format"); // -1: none
    QTest::newRow("wav") << QStringLiteral("/tmp/a.wav") << int(ExportFormat::Wav);
    QTest::newRow("WAV") << QStringLiteral("/tmp/歌.WAV") << int(ExportFormat::Wav);
    QTest::newRow("mid") << QStringLiteral("a.mid") << int(ExportFormat::Midi);
    QTest::newRow("midi") << QStringLiteral("a.b.Midi") << int(ExportFormat::Midi);
    QTest::newRow("txt") << QStringLiteral("a.txt") << -1;
    QTest::newRow("none") << QStringLiteral("/tmp/wav") << -1;
}

void ExportTest::formatOfPath() {
    QFETCH(QString, path);
    QFETCH(int, format);
    const auto found = exporting::formatOfPath(path);
    QCOMPARE(found ? int(*found) : -1, format);
}

TONMIRO_TEST_CLASS(ExportTest)

#include "test_export.moc"
