/*
 * Turns a Standard MIDI File into a Tune. The bytes are first checked by checkMidiChunks, then
 * loaded by libsmf while its log messages are counted for this thread, then walked track by track
 * and event by event. Meta events feed tempo, meter and key lists shared by all tracks. Note-on
 * and note-off events are paired per channel and key into Voices keyed by track and channel, with
 * times still in ticks. Ticks become TimeUnits only after every track is read, because an SMPTE
 * file's conversion depends on the first tempo found in any track. Each Voice then becomes a
 * TunePart.
 */
#include "import/midi_import.h"

#include "import/midi_chunks.h"
#include "smf/smf_file.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace tonmiro::importing {

namespace {

constexpr int kDrumChannel = 9;                  // channel 10, counted from 0
constexpr int kDefaultMicrosPerQuarter = 500000; // 120 bpm, the file format's default

// The sixteen families of the General MIDI programs, eight programs each.
const std::array<const char*, 16> kFamilies = {
    "钢琴", "色彩打击乐", "风琴",     "吉他",     "贝斯",     "弦乐",     "合奏",   "铜管",
    "簧管", "笛类",       "合成主音", "合成音色", "合成效果", "民族乐器", "打击乐", "音效",
};

// program comes from a program change masked with 0x7F, so program / 8 picks one of the sixteen
// families, and the shown number counts from 1: program 40 reads as family 5, number 41.
QString programName(int program) {
    return QStringLiteral("%1（音色%2）")
        .arg(QString::fromUtf8(kFamilies[static_cast<std::size_t>(program / 8)]))
        .arg(program + 1);
}

// libsmf reports a file cut short or a malformed event as a critical message and goes on with
// what it could read (it truncates the track). Those messages are counted here, for the thread
// that loads, and a load that caused any is a corrupt file. Its warnings (an unknown chunk, which
// the format allows, skipped) are left aside; nothing of libsmf's is printed.
thread_local int t_smfProblems = 0;

// Counts only the critical and error levels; warnings reach this handler too but change nothing.
void noteSmfMessage(const gchar* /*domain*/, GLogLevelFlags level, const gchar* /*message*/,
                    gpointer /*data*/) {
    if ((level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR)) != 0) {
        ++t_smfProblems;
    }
}

// The handler belongs to the process, not the thread, so call_once sets it once however many
// threads load files; the counter it bumps is still per thread.
void watchSmfMessages() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_log_set_handler(
            "libsmf", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
            &noteSmfMessage, nullptr);
    });
}

QString textOf(const unsigned char* data, int length) {
    // Names in MIDI files are bytes in no stated encoding: UTF-8 when they are valid UTF-8, else
    // the Chinese code page most such files were written in.
    const QByteArray bytes(reinterpret_cast<const char*>(data), length);
    const QString utf8 = QString::fromUtf8(bytes);
    // Any invalid sequence makes fromUtf8 put in U+FFFD, and that is the sign used to fall back; a
    // name that really holds U+FFFD falls back as well.
    if (!utf8.contains(QChar::ReplacementCharacter)) {
        return utf8.trimmed();
    }
    // The fallback reads each byte as one Latin-1 character, so it gives a string for any bytes.
    return QString::fromLatin1(bytes).trimmed();
}

// A meta event's data: after FF, the type and the variable-length size.
bool metaData(const smf_event_t* e, int& type, const unsigned char*& data, int& length) {
    // Needs FF, a type and at least one size byte.
    if (e->midi_buffer_length < 3 || e->midi_buffer[0] != 0xFF) {
        return false;
    }
    type = e->midi_buffer[1];
    int at = 2;
    int size = 0;
    // The size is a variable-length quantity of up to four bytes, seven bits each: the bytes 81 00
    // give 128.
    for (int i = 0; i < 4 && at < e->midi_buffer_length; ++i) {
        const unsigned char b = e->midi_buffer[at++];
        size = (size << 7) | (b & 0x7F);
        if ((b & 0x80) == 0) {
            break;
        }
    }
    // The length is cut to what the buffer holds, so a stated size larger than the event does not
    // let data run past it.
    length = std::min(size, e->midi_buffer_length - at);
    data = e->midi_buffer + at;
    return true;
}

// The notes of one channel within one track. The notes hold ticks, not TimeUnits, until the
// conversion after all tracks are read. program stays -1 when the track gave the channel no
// program change.
struct Voice {
    int track = 0;
    int channel = 0;
    QString trackName;
    int program = -1;
    std::vector<TuneNote> notes;
};

} // namespace

TuneOrError readMidi(const QByteArray& bytes, const std::stop_token& stop) {
    // The header chunk is 14 bytes, and checkMidiChunks reads the division from bytes 12 and 13,
    // so shorter input is refused first.
    if (bytes.size() < 14 || !bytes.startsWith("MThd")) {
        return {std::nullopt, QStringLiteral("这不是MIDI文件")};
    }
    const MidiChunks chunks = checkMidiChunks(bytes);
    if (!chunks.error.isEmpty()) {
        return {std::nullopt, chunks.error};
    }
    const QByteArray& loaded = chunks.bytes;
    const bool smpte = chunks.smpte;
    double ticksPerQuarter = chunks.ticksPerQuarter;

    watchSmfMessages();
    // Reset before each load so that only this load's problems count; the handler adds to this
    // thread's counter while smf_load_from_memory runs.
    t_smfProblems = 0;
    const smf::File smf(smf_load_from_memory(loaded.constData(), static_cast<int>(loaded.size())));
    if (!smf || t_smfProblems > 0) {
        return {std::nullopt, QStringLiteral("MIDI文件已损坏或不完整")};
    }
    if (smf->format > 1) {
        return {std::nullopt, QStringLiteral("不支持格式2的MIDI文件（各轨是独立的乐曲）")};
    }

    Tune tune;
    std::vector<std::pair<int, int>> tempoTicks; // tick, µs per quarter
    struct MeterAt {
        int tick;
        int numerator;
        int denominator;
    };
    std::vector<MeterAt> meters;
    std::vector<std::pair<int, TuneKey>> keys;
    // std::map keeps the voices in track then channel order, and that becomes the order of
    // tune.parts.
    std::map<std::pair<int, int>, Voice> voices; // by track, channel
    // The latest event tick over all tracks, so trailing silence after the last note stays in
    // tune.end.
    int endTick = 0;
    std::size_t seen = 0;

    struct Open {
        int tick;
    };
    for (int t = 1; t <= smf->number_of_tracks; ++t) {
        smf_track_t* track = smf_get_track_by_number(smf.get(), t);
        QString trackName;
        // The last program change per channel within this track. It is reset for each track, so
        // one track's program does not carry over to another.
        std::array<int, 16> program{};
        program.fill(-1);
        // The sounding notes of each channel and key, earliest first.
        std::map<std::pair<int, int>, std::deque<Open>> sounding;
        std::map<int, std::vector<std::pair<std::pair<int, int>, int>>>
            noteTicks; // channel -> (start,end),key
        for (guint i = 0; i < track->events_array->len; ++i) {
            // Checked once every 4096 events, counted over all tracks, to keep the check cheap; a
            // stop returns an empty TuneOrError.
            if ((++seen & 0xFFF) == 0 && stop.stop_requested()) {
                return {};
            }
            const auto* e = static_cast<const smf_event_t*>(g_ptr_array_index(track->events_array, i));
            const int tick = e->time_pulses;
            endTick = std::max(endTick, tick);
            if (e->midi_buffer_length < 1) {
                continue;
            }
            const unsigned char status = e->midi_buffer[0];
            int type = 0;
            const unsigned char* data = nullptr;
            int length = 0;
            if (metaData(e, type, data, length)) {
                // Type 3 is the track name; only the first one is kept.
                if (type == 0x03 && trackName.isEmpty()) {
                    trackName = textOf(data, length);
                } else if (type == 0x51 && length >= 3) {
                    // Set Tempo holds µs per quarter in three big-endian bytes: 07 A1 20 gives
                    // 500000, which is 120 bpm.
                    const int micros = (data[0] << 16) | (data[1] << 8) | data[2];
                    if (micros > 0) {
                        tempoTicks.emplace_back(tick, micros);
                    }
                } else if (type == 0x58 && length >= 2 && data[0] > 0 && data[1] <= 6) {
                    // Time Signature stores the denominator as a power of two; capping it at 6
                    // keeps 1 << data[1] at 64 or less. For example, 3 and 3 give 3/8.
                    meters.push_back({tick, data[0], 1 << data[1]});
                } else if (type == 0x59 && length >= 2) {
                    const int fifths = data[0] < 0x80 ? data[0] : data[0] - 256; // a signed byte
                    if (fifths >= -7 && fifths <= 7) {
                        // In the Key Signature event a mode byte of 1 means minor; fifths outside
                        // -7..7 are dropped.
                        keys.emplace_back(tick, TuneKey{0, fifths, data[1] == 1});
                    }
                }
                continue;
            }
            // Skips sysex and other system messages, and channel events too short to carry a data
            // byte.
            if (status < 0x80 || status >= 0xF0 || e->midi_buffer_length < 2) {
                continue;
            }
            const int channel = status & 0x0F;
            const int kind = status & 0xF0;
            if (kind == 0xC0) {
                // The Voice takes the value left here once the track is done, so the last change a
                // track gives a channel names its part.
                program[static_cast<std::size_t>(channel)] = e->midi_buffer[1] & 0x7F;
                if (voices.contains({t, channel}) && voices[{t, channel}].program < 0) {
                    voices[{t, channel}].program = program[static_cast<std::size_t>(channel)];
                }
                continue;
            }
            // Only note-on and note-off events with both data bytes go on. The drum channel and
            // other channel messages, such as controllers, are skipped.
            if ((kind != 0x90 && kind != 0x80) || e->midi_buffer_length < 3 || channel == kDrumChannel) {
                continue;
            }
            const int key = e->midi_buffer[1] & 0x7F;
            auto& open = sounding[{channel, key}];
            // A note-on with velocity 0 falls through and acts as a note-off.
            if (kind == 0x90 && e->midi_buffer[2] != 0) {
                open.push_back({tick});
                continue;
            }
            // A note-off with nothing sounding on its key is ignored. Otherwise it closes the
            // earliest open note: two C4s starting at ticks 0 and 10, ended at 20 and 30, become
            // 0–20 and 10–30.
            if (!open.empty()) {
                noteTicks[channel].push_back({{open.front().tick, tick}, key});
                open.pop_front();
            }
        }
        // Notes still sounding end with their track.
        const int trackEnd = track->events_array->len > 0
                                 ? static_cast<const smf_event_t*>(
                                       g_ptr_array_index(track->events_array, track->events_array->len - 1))
                                       ->time_pulses
                                 : 0;
        // Notes that are never closed end at the tick of the track's last event.
        for (auto& [channelKey, open] : sounding) {
            for (const Open& o : open) {
                noteTicks[channelKey.first].push_back({{o.tick, trackEnd}, channelKey.second});
            }
        }
        // A Voice exists only for a track and channel with at least one note, so a channel that
        // only changes program makes no part.
        for (auto& [channel, ticks] : noteTicks) {
            if (ticks.empty()) {
                continue;
            }
            Voice& v = voices[{t, channel}];
            v.track = t;
            v.channel = channel;
            v.trackName = trackName;
            if (v.program < 0) {
                v.program = program[static_cast<std::size_t>(channel)];
            }
            // Sorted by start, then end, then key, so each part's notes come in time order
            // whatever order their note-offs arrived in.
            std::sort(ticks.begin(), ticks.end());
            v.notes.reserve(ticks.size());
            for (const auto& [span, key] : ticks) {
                // units holds the length in ticks until the conversion below.
                v.notes.push_back({span.first, span.second - span.first, key}); // ticks for now
            }
        }
    }

    // Ticks to TimeUnits.
    std::sort(tempoTicks.begin(), tempoTicks.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    // For SMPTE, ticksPerQuarter held ticks per second. Multiplying by the first tempo's seconds
    // per quarter gives ticks per quarter: 25 fps × 40 is 1000 ticks per second, and at 500000 µs
    // that is 500 ticks per quarter.
    if (smpte) {
        const int micros = tempoTicks.empty() ? kDefaultMicrosPerQuarter : tempoTicks.front().second;
        ticksPerQuarter = ticksPerQuarter * micros / 1e6;
    }
    // Each tick is converted from tick 0 rather than by adding lengths, so rounding errors do not
    // add up.
    const auto unitOf = [ticksPerQuarter](std::int64_t tick) {
        return static_cast<std::int64_t>(
            std::llround(static_cast<double>(tick) * kUnitsPerQuarter / ticksPerQuarter));
    };

    for (auto& [id, v] : voices) {
        TunePart part;
        // The part's name is the track's name, or its number when it has none, plus the channel
        // counted from 1.
        part.name = v.trackName.isEmpty() ? QStringLiteral("第%1轨").arg(v.track) : v.trackName;
        part.name += QStringLiteral(" · 通道%1").arg(v.channel + 1);
        // A part whose channel had no program change is named after program 0.
        part.instrument = v.program >= 0 ? programName(v.program) : programName(0);
        part.notes.reserve(v.notes.size());
        for (const TuneNote& n : v.notes) {
            const std::int64_t start = unitOf(n.start);
            // The end is rounded on its own rather than as start plus a rounded length, so two
            // notes that meet at one tick also meet at one unit.
            const std::int64_t end = unitOf(n.start + n.units);
            part.notes.push_back({start, end - start, n.key});
            tune.end = std::max(tune.end, end);
        }
        tune.parts.push_back(std::move(part));
    }
    if (tune.parts.empty()) {
        return {std::nullopt, QStringLiteral("MIDI文件中没有音符（鼓轨除外）")};
    }
    // tune.end also covers the latest event when that comes after the last note ends.
    tune.end = std::max(tune.end, unitOf(endTick));
    for (const auto& [tick, micros] : tempoTicks) {
        // 60e6 / micros gives bpm, so 500000 gives 120. An SMPTE file keeps only its first tempo,
        // at unit 0, since that tempo alone fixed the conversion.
        tune.tempos.push_back({smpte ? 0 : unitOf(tick), 60e6 / micros, micros});
        if (smpte) {
            break; // an SMPTE file's times do not follow its tempo
        }
    }
    // The sort is stable, so meters at one tick keep reading order: lower track number first, then
    // file order.
    std::stable_sort(meters.begin(), meters.end(),
                     [](const MeterAt& a, const MeterAt& b) { return a.tick < b.tick; });
    for (const MeterAt& m : meters) {
        tune.meters.push_back({unitOf(m.tick), m.numerator, m.denominator});
    }
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto [tick, key] : keys) {
        // The key was made with atUnit 0; the unit is filled in only here.
        key.atUnit = unitOf(tick);
        tune.keys.push_back(key);
    }
    return {std::move(tune), {}};
}

} // namespace tonmiro::importing
