#include "import/midi_import.h"

#include <smf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace tonmiro::importing {

namespace {

constexpr int kDrumChannel = 9; // channel 10, counted from 0
constexpr double kUnitsPerQuarter = 8.0;
constexpr int kDefaultMicrosPerQuarter = 500000; // 120 bpm, the file format's default

// The sixteen families of the General MIDI programs, eight programs each.
const std::array<const char*, 16> kFamilies = {
    "钢琴", "色彩打击乐", "风琴",     "吉他",     "贝斯",     "弦乐",     "合奏",   "铜管",
    "簧管", "笛类",       "合成主音", "合成音色", "合成效果", "民族乐器", "打击乐", "音效",
};

QString programName(int program) {
    return QStringLiteral("%1（音色%2）")
        .arg(QString::fromUtf8(kFamilies[static_cast<std::size_t>(program / 8)]))
        .arg(program + 1);
}

// Deletes a loaded file in time linear in its events: libsmf deletes a track's events one by one,
// each time searching the track and numbering the rest anew (the square of the events), unless
// they are detached from their track first.
void deleteFile(smf_t* smf) {
    for (int t = 1; t <= smf->number_of_tracks; ++t) {
        smf_track_t* track = smf_get_track_by_number(smf, t);
        std::vector<smf_event_t*> events;
        events.reserve(track->events_array->len);
        for (guint i = 0; i < track->events_array->len; ++i) {
            auto* event = static_cast<smf_event_t*>(g_ptr_array_index(track->events_array, i));
            event->track = nullptr;
            events.push_back(event);
        }
        g_ptr_array_set_size(track->events_array, 0);
        track->number_of_events = 0;
        for (smf_event_t* event : events) {
            smf_event_delete(event);
        }
    }
    smf_delete(smf);
}

// libsmf reports a file cut short or a malformed event as a critical message and goes on with
// what it could read (it truncates the track). Those messages are counted here, for the thread
// that loads, and a load that caused any is a corrupt file. Its warnings (an unknown chunk, which
// the format allows, skipped) are left aside; nothing of libsmf's is printed.
thread_local int t_smfProblems = 0;

void noteSmfMessage(const gchar* /*domain*/, GLogLevelFlags level, const gchar* /*message*/,
                    gpointer /*data*/) {
    if ((level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR)) != 0) {
        ++t_smfProblems;
    }
}

void watchSmfMessages() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_log_set_handler(
            "libsmf", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
            &noteSmfMessage, nullptr);
    });
}

// Whether a track chunk's events are well formed: delta times, statuses (running status after
// a channel message or a meta event), the data bytes each message takes, meta and sysex events
// that end within the chunk, and an End of Track event. libsmf stops the program on an assertion for some
// malformed events, so a track is checked before it is handed to libsmf.
bool wellFormedTrack(const unsigned char* data, qsizetype length) {
    qsizetype at = 0;
    const auto number = [&](quint32& value) { // a variable-length quantity, at most 4 bytes
        value = 0;
        for (int i = 0; i < 4; ++i) {
            if (at >= length) {
                return false;
            }
            const unsigned char b = data[at++];
            value = (value << 7) | (b & 0x7Fu);
            if ((b & 0x80) == 0) {
                return true;
            }
        }
        return false;
    };
    unsigned char running = 0;
    while (at < length) {
        quint32 delta = 0;
        if (!number(delta) || at >= length) {
            return false;
        }
        const unsigned char b = data[at];
        if (b == 0xFF || b == 0xF0 || b == 0xF7) {
            const bool endOfTrack = b == 0xFF && at + 1 < length && data[at + 1] == 0x2F;
            at += b == 0xFF ? 2 : 1; // a meta event's type
            quint32 size = 0;
            if (at > length || !number(size) || size > static_cast<quint64>(length - at)) {
                return false;
            }
            if (endOfTrack) {
                return true; // the end of the track: what follows is not read
            }
            at += static_cast<qsizetype>(size);
            if (b != 0xFF) {
                running = 0;
            }
            continue;
        }
        unsigned char status = running;
        if ((b & 0x80) != 0) {
            if (b > 0xEF) {
                return false; // system messages have no place in a file
            }
            status = b;
            ++at;
        }
        if (status == 0) {
            return false;
        }
        running = status;
        const int bytes = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
        for (int i = 0; i < bytes; ++i) {
            if (at >= length || (data[at++] & 0x80) != 0) {
                return false;
            }
        }
    }
    return false; // no End of Track: libsmf would read on past the chunk
}

QString textOf(const unsigned char* data, int length) {
    // Names in MIDI files are bytes in no stated encoding: UTF-8 when they are valid UTF-8, else
    // the Chinese code page most such files were written in.
    const QByteArray bytes(reinterpret_cast<const char*>(data), length);
    const QString utf8 = QString::fromUtf8(bytes);
    if (!utf8.contains(QChar::ReplacementCharacter)) {
        return utf8.trimmed();
    }
    return QString::fromLatin1(bytes).trimmed();
}

// A meta event's data: after FF, the type and the variable-length size.
bool metaData(const smf_event_t* e, int& type, const unsigned char*& data, int& length) {
    if (e->midi_buffer_length < 3 || e->midi_buffer[0] != 0xFF) {
        return false;
    }
    type = e->midi_buffer[1];
    int at = 2;
    int size = 0;
    for (int i = 0; i < 4 && at < e->midi_buffer_length; ++i) {
        const unsigned char b = e->midi_buffer[at++];
        size = (size << 7) | (b & 0x7F);
        if ((b & 0x80) == 0) {
            break;
        }
    }
    length = std::min(size, e->midi_buffer_length - at);
    data = e->midi_buffer + at;
    return true;
}

struct Voice {
    int track = 0;
    int channel = 0;
    QString trackName;
    int program = -1;
    std::vector<TuneNote> notes;
};

} // namespace

TuneOrError readMidi(const QByteArray& bytes, const std::stop_token& stop) {
    if (bytes.size() < 14 || !bytes.startsWith("MThd")) {
        return {std::nullopt, QStringLiteral("这不是MIDI文件")};
    }
    // An SMPTE division counts frames and their parts, not quarter notes. libsmf reads only files
    // of quarter notes, so the division is read here and the file handed to it as one of
    // 1 pulse to the quarter note: its pulses are then the file's ticks.
    const auto division = static_cast<quint16>((static_cast<unsigned char>(bytes[12]) << 8) |
                                               static_cast<unsigned char>(bytes[13]));
    double ticksPerQuarter = division;
    bool smpte = false;
    QByteArray loaded = bytes;
    if ((division & 0x8000) != 0) {
        const int frames = -static_cast<qint8>(division >> 8); // 24, 25, 29 (29.97) or 30
        const int perFrame = division & 0xFF;
        if (frames <= 0 || perFrame == 0) {
            return {std::nullopt, QStringLiteral("MIDI文件的时间单位无效")};
        }
        smpte = true;
        ticksPerQuarter = (frames == 29 ? 29.97 : frames) * perFrame; // per second, for now
        loaded[12] = 0;
        loaded[13] = 1;
    } else if (division == 0) {
        return {std::nullopt, QStringLiteral("MIDI文件的时间单位无效")};
    }

    // Every chunk must lie whole within the file: libsmf copies a chunk by its stated length and
    // would read past the end of a file cut short. Bytes after the last whole chunk are left out.
    qsizetype wholeChunks = 0;
    for (qsizetype at = 0; at + 8 <= loaded.size();) {
        const auto length = static_cast<quint32>((static_cast<unsigned char>(loaded[at + 4]) << 24) |
                                                 (static_cast<unsigned char>(loaded[at + 5]) << 16) |
                                                 (static_cast<unsigned char>(loaded[at + 6]) << 8) |
                                                 static_cast<unsigned char>(loaded[at + 7]));
        if (length > static_cast<quint64>(loaded.size() - at - 8)) {
            return {std::nullopt, QStringLiteral("MIDI文件不完整（在第%1字节处被截断）").arg(loaded.size())};
        }
        if (loaded.mid(at, 4) == "MTrk" &&
            !wellFormedTrack(reinterpret_cast<const unsigned char*>(loaded.constData()) + at + 8,
                             static_cast<qsizetype>(length))) {
            return {std::nullopt, QStringLiteral("MIDI文件已损坏（第%1字节起的音轨有误）").arg(at)};
        }
        at += 8 + static_cast<qsizetype>(length);
        wholeChunks = at;
    }
    loaded.truncate(wholeChunks);

    watchSmfMessages();
    t_smfProblems = 0;
    const std::unique_ptr<smf_t, decltype(&deleteFile)> smf(
        smf_load_from_memory(loaded.constData(), static_cast<int>(loaded.size())), &deleteFile);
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
    std::map<std::pair<int, int>, Voice> voices; // by track, channel
    int endTick = 0;
    std::size_t seen = 0;

    struct Open {
        int tick;
    };
    for (int t = 1; t <= smf->number_of_tracks; ++t) {
        smf_track_t* track = smf_get_track_by_number(smf.get(), t);
        QString trackName;
        std::array<int, 16> program{};
        program.fill(-1);
        // The sounding notes of each channel and key, earliest first.
        std::map<std::pair<int, int>, std::deque<Open>> sounding;
        std::map<int, std::vector<std::pair<std::pair<int, int>, int>>>
            noteTicks; // channel -> (start,end),key
        for (guint i = 0; i < track->events_array->len; ++i) {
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
                if (type == 0x03 && trackName.isEmpty()) {
                    trackName = textOf(data, length);
                } else if (type == 0x51 && length >= 3) {
                    const int micros = (data[0] << 16) | (data[1] << 8) | data[2];
                    if (micros > 0) {
                        tempoTicks.emplace_back(tick, micros);
                    }
                } else if (type == 0x58 && length >= 2 && data[0] > 0 && data[1] <= 6) {
                    meters.push_back({tick, data[0], 1 << data[1]});
                } else if (type == 0x59 && length >= 2) {
                    const int fifths = data[0] < 0x80 ? data[0] : data[0] - 256; // a signed byte
                    if (fifths >= -7 && fifths <= 7) {
                        keys.emplace_back(tick, TuneKey{0, fifths, data[1] == 1});
                    }
                }
                continue;
            }
            if (status < 0x80 || status >= 0xF0 || e->midi_buffer_length < 2) {
                continue;
            }
            const int channel = status & 0x0F;
            const int kind = status & 0xF0;
            if (kind == 0xC0) {
                program[static_cast<std::size_t>(channel)] = e->midi_buffer[1] & 0x7F;
                if (voices.contains({t, channel}) && voices[{t, channel}].program < 0) {
                    voices[{t, channel}].program = program[static_cast<std::size_t>(channel)];
                }
                continue;
            }
            if ((kind != 0x90 && kind != 0x80) || e->midi_buffer_length < 3 || channel == kDrumChannel) {
                continue;
            }
            const int key = e->midi_buffer[1] & 0x7F;
            auto& open = sounding[{channel, key}];
            if (kind == 0x90 && e->midi_buffer[2] != 0) {
                open.push_back({tick});
                continue;
            }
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
        for (auto& [channelKey, open] : sounding) {
            for (const Open& o : open) {
                noteTicks[channelKey.first].push_back({{o.tick, trackEnd}, channelKey.second});
            }
        }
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
            std::sort(ticks.begin(), ticks.end());
            v.notes.reserve(ticks.size());
            for (const auto& [span, key] : ticks) {
                v.notes.push_back({span.first, span.second - span.first, key}); // ticks for now
            }
        }
    }

    // Ticks to TimeUnits.
    std::sort(tempoTicks.begin(), tempoTicks.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    if (smpte) {
        const int micros = tempoTicks.empty() ? kDefaultMicrosPerQuarter : tempoTicks.front().second;
        ticksPerQuarter = ticksPerQuarter * micros / 1e6;
    }
    const auto unitOf = [ticksPerQuarter](std::int64_t tick) {
        return static_cast<std::int64_t>(
            std::llround(static_cast<double>(tick) * kUnitsPerQuarter / ticksPerQuarter));
    };

    for (auto& [id, v] : voices) {
        TunePart part;
        part.name = v.trackName.isEmpty() ? QStringLiteral("第%1轨").arg(v.track) : v.trackName;
        part.name += QStringLiteral(" · 通道%1").arg(v.channel + 1);
        part.instrument = v.program >= 0 ? programName(v.program) : programName(0);
        part.notes.reserve(v.notes.size());
        for (const TuneNote& n : v.notes) {
            const std::int64_t start = unitOf(n.start);
            const std::int64_t end = unitOf(n.start + n.units);
            part.notes.push_back({start, end - start, n.key});
            tune.end = std::max(tune.end, end);
        }
        tune.parts.push_back(std::move(part));
    }
    if (tune.parts.empty()) {
        return {std::nullopt, QStringLiteral("MIDI文件中没有音符（鼓轨除外）")};
    }
    tune.end = std::max(tune.end, unitOf(endTick));
    for (const auto& [tick, micros] : tempoTicks) {
        tune.tempos.push_back({smpte ? 0 : unitOf(tick), 60e6 / micros, micros});
        if (smpte) {
            break; // an SMPTE file's times do not follow its tempo
        }
    }
    std::stable_sort(meters.begin(), meters.end(),
                     [](const MeterAt& a, const MeterAt& b) { return a.tick < b.tick; });
    for (const MeterAt& m : meters) {
        tune.meters.push_back({unitOf(m.tick), m.numerator, m.denominator});
    }
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto [tick, key] : keys) {
        key.atUnit = unitOf(tick);
        tune.keys.push_back(key);
    }
    return {std::move(tune), {}};
}

} // namespace tonmiro::importing
