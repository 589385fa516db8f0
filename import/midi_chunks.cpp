#include "import/midi_chunks.h"

namespace tonmiro::importing {

namespace {

MidiChunks refused(const QString& reason) {
    MidiChunks refusal;
    refusal.error = reason;
    return refusal;
}

} // namespace

// libsmf stops the program on an assertion for some malformed events, so a track is checked
// before it is handed to libsmf.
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

MidiChunks checkMidiChunks(const QByteArray& bytes) {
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
            return refused(QStringLiteral("MIDI文件的时间单位无效"));
        }
        smpte = true;
        ticksPerQuarter = (frames == 29 ? 29.97 : frames) * perFrame; // per second, for now
        loaded[12] = 0;
        loaded[13] = 1;
    } else if (division == 0) {
        return refused(QStringLiteral("MIDI文件的时间单位无效"));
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
            return refused(QStringLiteral("MIDI文件不完整（在第%1字节处被截断）").arg(loaded.size()));
        }
        if (loaded.mid(at, 4) == "MTrk" &&
            !wellFormedTrack(reinterpret_cast<const unsigned char*>(loaded.constData()) + at + 8,
                             static_cast<qsizetype>(length))) {
            return refused(QStringLiteral("MIDI文件已损坏（第%1字节起的音轨有误）").arg(at));
        }
        at += 8 + static_cast<qsizetype>(length);
        wholeChunks = at;
    }
    loaded.truncate(wholeChunks);
    return {loaded, ticksPerQuarter, smpte, {}};
}

} // namespace tonmiro::importing
