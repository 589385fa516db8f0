#pragma once

#include "export/score_timeline.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <vector>

class QIODevice;

namespace tonmiro::sound {
class Mixer;
class SampleBank;
} // namespace tonmiro::sound

namespace tonmiro::exporting {

class ExportProgress;

// Renders a score as the program plays it: the bank's samples through the program's own Mixer
// (the same conversion, voice pool, level rider and limiter), at full level, at 48 kHz stereo.
// Every note starts at the frame of its time (token k at the sum of the units before it), and
// the sound runs on until every voice has ended: to the end of the score's time, or a whole
// sample's length (3.03 s) after the last note starts, whichever comes later.
// One thread at a time.
class ScoreRender {
public:
    static constexpr int kRate = 48000;
    static constexpr int kChannels = 2;

    ScoreRender(const ScoreTimeline& timeline, const sound::SampleBank& bank);
    ~ScoreRender();
    ScoreRender(const ScoreRender&) = delete;
    ScoreRender& operator=(const ScoreRender&) = delete;

    // The frame at which a time of the score sounds.
    static std::int64_t frameAt(std::chrono::nanoseconds time);

    std::int64_t totalFrames() const { return m_total; }
    std::int64_t renderedFrames() const { return m_done; }

    // Renders the next frames, interleaved left and right, full scale at 1.0, into out (room for
    // frames x 2 floats). Returns how many it rendered: fewer than asked only at the end.
    int render(float* out, int frames);

    // The mixer the score goes through (for inspection: its converted samples, dropped starts).
    const sound::Mixer& mixer() const { return *m_mixer; }

private:
    void renderStream(float* out, int frames);

    std::vector<std::int64_t> m_onsets; // the frame of each note, in order
    std::vector<int> m_samples;         // the sample of each note
    std::size_t m_next = 0;             // the first note not yet handed to the mixer
    std::unique_ptr<sound::Mixer> m_mixer;
    std::int64_t m_delay = 0;  // frames from a start's time to its onset in the mixer's stream
    std::int64_t m_stream = 0; // frames the mixer has rendered
    std::int64_t m_total = 0;
    std::int64_t m_done = 0;
};

// Writes the whole render into out as a WAV file (PCM 16-bit, 48 kHz, stereo), with
// libsndfile. out must be open for writing and able to seek. False when writing failed, when
// the sound would not fit into a WAV file (4 GiB) or when a stop was requested; what was
// written then is to be thrown away. progress (may be null) follows the frames.
bool writeWav(ScoreRender& render, QIODevice& out, ExportProgress* progress, const std::stop_token& stop);

} // namespace tonmiro::exporting
