#pragma once

#include "sound/output_stream.h"

#include <cstdint>
#include <memory>
#include <span>

namespace tonmiro::sound {

class Mixer;

// The one output stream, on the system's default device in shared mode, in stereo float frames.
// On Linux it is a PulseAudio stream (PulseAudio or PipeWire's PulseAudio service) whose queue
// at the server is deep enough to ride out a busy machine and short enough to keep a key's sound
// immediate (OutputBuffering); where there is no such server, or SDL_AUDIODRIVER names another SDL driver, it
// is SDL2's default device. The stream's own thread runs the mixer's render only. No audio driver or no
// device: open() fails quietly and everything else goes on silently. UI thread only.
class AudioOutput {
public:
    AudioOutput() = default;
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // Opens the stream, prepares the mixer for its rate (converting the samples, numbered
    // 1..sources.size(), from sourceRate) and starts it. False, silently, when no device could be
    // opened. The mixer must outlive the stream.
    bool open(Mixer& mixer, std::span<const std::span<const std::int16_t>> sources, int sourceRate,
              const OutputBuffering& buffering = {});
    // Stops the stream and waits for the audio thread to leave the mixer.
    void close();

    const char* driver() const { return m_stream ? m_stream->driver() : ""; }
    std::uint64_t underruns() const { return m_stream ? m_stream->underruns() : 0; }

private:
    std::unique_ptr<OutputStream> m_stream;
};

} // namespace tonmiro::sound
