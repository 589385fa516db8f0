#include "sound/audio_output.h"

#include <cstdlib>
#include <string_view>

namespace tonmiro::sound {

namespace {

// SDL_AUDIODRIVER chooses SDL's driver; one other than PulseAudio's (or PipeWire's, which serves
// the same clients) is a deliberate choice of SDL and its driver, such as the dummy driver.
bool pulseWanted() {
    const char* wanted = std::getenv("SDL_AUDIODRIVER");
    if (wanted == nullptr || *wanted == '\0') {
        return true;
    }
    const std::string_view name(wanted);
    return name == "pulseaudio" || name == "pipewire";
}

} // namespace

#if !defined(TONMIRO_HAVE_PULSE)
std::unique_ptr<OutputStream> openPulseStream(Mixer&, SampleSources, int, const OutputBuffering&) {
    return nullptr;
}
#endif

AudioOutput::~AudioOutput() {
    close();
}

bool AudioOutput::open(Mixer& mixer, std::span<const std::span<const std::int16_t>> sources, int sourceRate,
                       const OutputBuffering& buffering) {
    close();
    if (pulseWanted()) {
        m_stream = openPulseStream(mixer, sources, sourceRate, buffering);
    }
    if (!m_stream) {
        m_stream = openSdlStream(mixer, sources, sourceRate);
    }
    return m_stream != nullptr;
}

void AudioOutput::close() {
    m_stream.reset();
}

} // namespace tonmiro::sound
