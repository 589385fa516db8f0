#include "export/midi_file.h"

#include "smf/smf_file.h"
#include "sound/tuning.h"

#include <QFile>
#include <QTemporaryFile>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace tonmiro::exporting {

namespace midi {

int noteOfSample(int sample) {
    return sound::tuning::midiKey(sample);
}

double tonicOffsetCents() {
    // B2 at A4 = 440 Hz, 22 semitones below A4 (MIDI note 69).
    const double b2 = 440.0 * std::pow(2.0, (sound::tuning::kTonicMidiKey - 69) / 12.0);
    return 1200.0 * std::log2(sound::tuning::kTonicHz / b2);
}

int tonicBend() {
    constexpr double kCentre = 8192.0;
    return static_cast<int>(
        std::lround(kCentre + tonicOffsetCents() / (kBendRangeSemitones * 100.0) * kCentre));
}

} // namespace midi

namespace {

// What comes first among the events at one pulse: the set-up, the ends of the notes before,
// then the tempo that holds from there, then the notes that start.
enum class Order { SetUp, NoteOff, Tempo, NoteOn };

struct Event {
    std::int64_t pulse = 0;
    Order order = Order::SetUp;
    std::array<unsigned char, 6> bytes{};
    int length = 0;
};

Event message(std::int64_t pulse, Order order, std::initializer_list<int> bytes) {
    Event e{pulse, order, {}, 0};
    for (const int b : bytes) {
        e.bytes[static_cast<std::size_t>(e.length++)] = static_cast<unsigned char>(b);
    }
    return e;
}

// A unit of u ms is a quarter note of 8 x u ms; the file's tempo is 24 bits of microseconds,
// and a unit of 0 ms (after a tempo marker read as negative) is the shortest it can give.
Event tempo(std::int64_t pulse, int unitMs) {
    const int perQuarter = std::clamp(unitMs * 8 * 1000, 1, 0xFFFFFF);
    return message(
        pulse, Order::Tempo,
        {0xFF, 0x51, 0x03, (perQuarter >> 16) & 0xFF, (perQuarter >> 8) & 0xFF, perQuarter & 0xFF});
}

std::vector<Event> eventsOf(const ScoreTimeline& timeline) {
    using namespace midi;
    constexpr int kNoteOn = 0x90;
    constexpr int kNoteOff = 0x80;
    constexpr int kController = 0xB0;
    constexpr int kKeySignatureSharps = 5;
    std::vector<Event> events;
    // A score that takes no time is an empty track.
    if (timeline.units == 0 && timeline.notes.empty()) {
        return events;
    }
    events.reserve(8 + timeline.tempos.size() + 2 * timeline.notes.size());
    for (const TempoChange& t : timeline.tempos) {
        events.push_back(tempo(t.atUnit * kPulsesPerUnit, t.unitMs));
    }
    if (!timeline.notes.empty()) {
        // Channel 1: the piano, a bend range of 2 semitones (registered parameter 0, then the
        // null parameter so that later data entry changes nothing), and the tonic's bend.
        const int bend = tonicBend();
        events.push_back(message(0, Order::SetUp, {0xC0, kProgram}));
        events.push_back(message(0, Order::SetUp, {kController, 101, 0}));
        events.push_back(message(0, Order::SetUp, {kController, 100, 0}));
        events.push_back(message(0, Order::SetUp, {kController, 6, kBendRangeSemitones}));
        events.push_back(message(0, Order::SetUp, {kController, 38, 0}));
        events.push_back(message(0, Order::SetUp, {kController, 101, 127}));
        events.push_back(message(0, Order::SetUp, {kController, 100, 127}));
        events.push_back(message(0, Order::SetUp, {0xE0, bend & 0x7F, (bend >> 7) & 0x7F}));
        // The key signature of B major (five sharps), the key the bank's major scale is in.
        events.push_back(message(0, Order::SetUp, {0xFF, 0x59, 0x02, kKeySignatureSharps, 0}));
    }
    for (const ScoreNote& n : timeline.notes) {
        const int key = noteOfSample(n.sample);
        const std::int64_t start = n.startUnit * kPulsesPerUnit;
        events.push_back(message(start, Order::NoteOn, {kNoteOn, key, kVelocity}));
        events.push_back(message(start + std::max<std::int64_t>(n.units, 1) * kPulsesPerUnit, Order::NoteOff,
                                 {kNoteOff, key, 64}));
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return a.pulse != b.pulse ? a.pulse < b.pulse : a.order < b.order;
    });
    return events;
}

} // namespace

QByteArray midiFile(const ScoreTimeline& timeline) {
    const std::vector<Event> events = eventsOf(timeline);
    const std::int64_t end =
        std::max(timeline.units * midi::kPulsesPerUnit, events.empty() ? 0 : events.back().pulse);
    if (end > std::numeric_limits<int>::max()) {
        return {};
    }

    const smf::File smf(smf_new());
    if (!smf || smf_set_ppqn(smf.get(), midi::kPulsesPerQuarter) != 0) {
        return {};
    }
    smf_track_t* track = smf_track_new(); // owned by the file once added
    if (track == nullptr) {
        return {};
    }
    smf_add_track(smf.get(), track);
    if (smf_set_format(smf.get(), 0) != 0) {
        return {};
    }
    for (const Event& e : events) {
        auto bytes = e.bytes;
        smf_event_t* event = smf_event_new_from_pointer(bytes.data(), e.length);
        if (event == nullptr) {
            return {};
        }
        smf_track_add_event_pulses(track, event, static_cast<int>(e.pulse));
    }
    if (smf_track_add_eot_pulses(track, static_cast<int>(end)) != 0) {
        return {};
    }

    // libsmf writes only to a named file.
    QTemporaryFile file;
    if (!file.open() || smf_save(smf.get(), QFile::encodeName(file.fileName()).constData()) != 0) {
        return {};
    }
    QFile written(file.fileName());
    return written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray();
}

} // namespace tonmiro::exporting
