/*
 * Helpers for the export tests: they turn text into GBK bytes, reduce timelines to comparable note
 * and tempo lists, read WAV files back through libsndfile and MIDI bytes through libsmf, and build
 * from an offline playback run the timeline an export is checked against. playedTimeline drives
 * playOffline and folds its steps into notes and tempo changes, one unit per step that takes time.
 * The describe overloads render notes and timelines as one-line strings for failure messages.
 */
#include "tests/export/export_checks.h"

#include "notation/alphabet.h"
#include "notation/gbk_codec.h"
#include "notation/playback_loop.h"
#include "tests/notation/offline_playback.h"

#include <QFile>
#include <QStringList>

#include <smf.h>

#include <chrono>
#include <map>
#include <memory>

namespace tonmiro::exporting::tests {

// CRLF is collapsed to LF before encoding. The parameter is taken by value, so replace changes
// only the copy.
QByteArray gbkOf(QString text) {
    return gbk::encode(text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

QString withDashes(const QString& token, int dashes) {
    // The dashes are U+2014 characters, appended after the token.
    return token + QString(dashes, QChar(0x2014));
}

QString describe(const std::vector<Note>& notes) {
    QStringList parts;
    for (const Note& n : notes) {
        // Each note is written as "S<sample>@<unit>u/<ms>ms x<units>".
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

Tempos temposOf(const ScoreTimeline& t) {
    Tempos tempos;
    for (const auto& c : t.tempos) {
        tempos.emplace_back(c.atUnit, c.unitMs);
    }
    return tempos;
}

WavFile readWav(const QString& path) {
    WavFile wav;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &wav.info);
    if (file == nullptr) {
        return wav;
    }
    // libsndfile delivers interleaved samples, so the buffer holds frames * channels shorts.
    wav.frames.resize(static_cast<std::size_t>(wav.info.frames * wav.info.channels));
    // ok is set only when every frame was read.
    wav.ok = sf_readf_short(file, wav.frames.data(), wav.info.frames) == wav.info.frames;
    sf_close(file);
    return wav;
}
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
            // Set-tempo meta events (0x51) carry microseconds per quarter note in three big-endian
            // bytes after the length byte.
            if (b[1] == 0x51) {
                midi.tempos.emplace_back(e->time_pulses, (b[3] << 16) | (b[4] << 8) | b[5]);
            }
            continue;
        }
        const int status = b[0] & 0xF0;
        // A note-on with velocity 0 counts as a note-off.
        if (status == 0x90 && b[2] > 0) {
            sounding[b[1]] = midi.notes.size();
            midi.notes.push_back({b[1], e->time_pulses, -1, e->time_seconds});
        } else if (status == 0x80 || status == 0x90) {
            if (const auto it = sounding.find(b[1]); it != sounding.end()) {
                // The length is the off pulse minus the on pulse.
                midi.notes[it->second].length = e->time_pulses - midi.notes[it->second].pulse;
                sounding.erase(it);
            }
        } else {
            // All other channel events, such as program or controller changes, are kept raw as
            // set-up bytes.
            midi.setUp.push_back(QByteArray(reinterpret_cast<const char*>(b), e->midi_buffer_length));
        }
    }
    // ok is set only if every started note was also ended.
    midi.ok = sounding.empty();
    return midi;
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A token that takes time is a TimeUnit; one with a sample begins a note, a dash or the dot lengthens the
// note still running, the rest "０" ends it, and so does a token that takes no time (a silent pitch, text
// that is no token): the dashes after it are silence. Bar lines and tempo markers do not end a note.
std::optional<ScoreTimeline> playedTimeline(const QByteArray& text, int speedPosition) {
    using notation::PlayedStep;
    const std::optional<notation::tests::OfflinePlay> played =
        notation::tests::playOffline(text, speedPosition);
    if (!played) {
        return std::nullopt;
    }
    ScoreTimeline timeline;
    timeline.tempos.push_back({0, played->unitMs});
    bool open = false; // the last note's written length is still running
    for (const PlayedStep& step : played->steps) {
        if (step.kind == PlayedStep::Kind::TempoMarker) {
            // A marker at the unit where the last change already stands replaces that change, so
            // markers without a token between them leave one entry.
            if (timeline.tempos.back().atUnit == timeline.units) {
                timeline.tempos.back().unitMs = step.unitMs;
            } else {
                timeline.tempos.push_back({timeline.units, step.unitMs});
            }
        }
        if (step.kind != PlayedStep::Kind::Token) {
            continue;
        }
        if (!step.token.takesTime) {
            // A token that takes no time ends the running note, so the dashes after it are counted
            // as silence.
            open = false;
            continue;
        }
        const std::chrono::nanoseconds at = step.at.time_since_epoch();
        if (step.token.sample != 0) {
            // A sampled token starts a new one-unit note at the current unit.
            timeline.notes.push_back({at, step.token.sample, timeline.units, 1});
            open = true;
        } else if (open && text.mid(step.byte, 2) != notation::kRest) {
            ++timeline.notes.back().units;
        } else {
            open = false;
        }
        ++timeline.units;
        // Each token that takes time advances one unit, and the end becomes that token's start
        // plus its unit length.
        timeline.end = at + std::chrono::milliseconds(step.unitMs);
    }
    return timeline;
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

QString separatedNotes() {
    return withDashes(QStringLiteral("①"), 44) + QStringLiteral("\r\n120\r\n") // 45 x 88 ms
           + withDashes(QStringLiteral("⑸"), 49) + QStringLiteral("\r\n")      // 50 x 62 ms
           + withDashes(QStringLiteral("⒒"), 3)                                // silent, 3 x 62 ms
           + QStringLiteral("040\r\n") + QStringLiteral("⒈");                  // 187 ms
}

} // namespace tonmiro::exporting::tests
