#pragma once

#include "sound/queue_depth.h"

#include <cstdint>
#include <memory>
#include <span>

namespace tonmiro::sound {

class Mixer;

// One open output stream that calls Mixer::render from its own audio thread until it is
// destroyed; destruction waits until that thread has left the mixer for good.
class OutputStream {
public:
    virtual ~OutputStream() = default;
    // The driver behind the stream ("pulseaudio", or SDL's driver name).
    virtual const char* driver() const = 0;
    // Times the server found the stream's queue empty (0 where the driver does not tell).
    virtual std::uint64_t underruns() const { return 0; }
    // The queue the stream now asks the server to keep, in frames (0 where the driver does not
    // tell, or while the stream has no server).
    virtual int queueFrames() const { return 0; }
};

using SampleSources = std::span<const std::span<const std::int16_t>>;

// A stream on the PulseAudio server (or PipeWire's PulseAudio service) that the client library
// finds by its usual rules; null when there is none or the build has no PulseAudio support. When
// the server goes away later, the stream is silent until the server is back, then plays on.
std::unique_ptr<OutputStream> openPulseStream(Mixer& mixer, SampleSources sources, int sourceRate,
                                              const OutputBuffering& buffering);

// A stream on SDL2's default audio device, with whatever driver SDL picks (SDL_AUDIODRIVER);
// null when no driver or device can be opened.
std::unique_ptr<OutputStream> openSdlStream(Mixer& mixer, SampleSources sources, int sourceRate);

} // namespace tonmiro::sound
