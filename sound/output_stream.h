#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace tonmiro::sound {

class Mixer;

// How deep the output is buffered at the sound server, where the output lets the program choose
// (the PulseAudio stream): the server keeps about targetFrames queued and asks for more in
// pieces of requestFrames. A deeper queue survives longer stalls of the audio thread and the
// server; part of its length is added to the time from a key to its sound. Measured on a loaded
// 2-core machine (bench/sound/output_tradeoff.py), 768 / 128 frames is the shortest queue that
// left no hole the program could have prevented, at 9 ms from a start to its sound leaving the
// server (480 / 128: 6 ms, but 34 holes a minute).
struct OutputBuffering {
    int targetFrames = 768; // 16 ms at 48 kHz
    int requestFrames = 128;
};

// One open output stream that calls Mixer::render from its own audio thread until it is
// destroyed; destruction waits until that thread has left the mixer for good.
class OutputStream {
public:
    virtual ~OutputStream() = default;
    // The driver behind the stream ("pulseaudio", or SDL's driver name).
    virtual const char* driver() const = 0;
    // Times the server found the stream's queue empty (0 where the driver does not tell).
    virtual std::uint64_t underruns() const { return 0; }
};

using SampleSources = std::span<const std::span<const std::int16_t>>;

// A stream on the PulseAudio server (or PipeWire's PulseAudio service) that the client library
// finds by its usual rules; null when there is none or the build has no PulseAudio support.
std::unique_ptr<OutputStream> openPulseStream(Mixer& mixer, SampleSources sources, int sourceRate,
                                              const OutputBuffering& buffering);

// A stream on SDL2's default audio device, with whatever driver SDL picks (SDL_AUDIODRIVER);
// null when no driver or device can be opened.
std::unique_ptr<OutputStream> openSdlStream(Mixer& mixer, SampleSources sources, int sourceRate);

} // namespace tonmiro::sound
