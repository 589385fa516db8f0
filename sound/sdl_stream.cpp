#include "sound/mixer.h"
#include "sound/output_stream.h"

#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <cstring>

namespace tonmiro::sound {

namespace {

constexpr int kWantedRate = 48000;
constexpr int kWantedPeriod = 256;

// SDL's audio thread: hand the buffer to the mixer, stamped with the time it is filled.
void renderCallback(void* user, Uint8* stream, int bytes) {
    auto* mixer = static_cast<Mixer*>(user);
    const int frames = bytes / static_cast<int>(2 * sizeof(float));
    mixer->render(reinterpret_cast<float*>(stream), frames, Mixer::Clock::now());
    const int rest = bytes - frames * static_cast<int>(2 * sizeof(float));
    if (rest > 0) {
        std::memset(stream + (bytes - rest), 0, static_cast<std::size_t>(rest));
    }
}

// SDL2's default device: stereo float frames in buffers of about 256 frames at 48 kHz (the
// driver may give another size or rate). SDL keeps only about one buffer queued at the server, so
// this stream is the fallback where the PulseAudio stream cannot be had.
class SdlStream final : public OutputStream {
public:
    SdlStream() = default;
    ~SdlStream() override {
        if (m_device != 0) {
            SDL_CloseAudioDevice(m_device);
        }
        if (m_subsystem) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
    }
    SdlStream(const SdlStream&) = delete;
    SdlStream& operator=(const SdlStream&) = delete;

    bool open(Mixer& mixer, SampleSources sources, int sourceRate) {
        SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Tonmiro");
        // The program handles its own signals; SDL must not install any.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            return false;
        }
        m_subsystem = true;
        SDL_AudioSpec wanted;
        SDL_zero(wanted);
        wanted.freq = kWantedRate;
        wanted.format = AUDIO_F32SYS;
        wanted.channels = 2;
        wanted.samples = kWantedPeriod;
        wanted.callback = renderCallback;
        wanted.userdata = &mixer;
        SDL_AudioSpec obtained;
        SDL_zero(obtained);
        // SDL converts to the device's own format and channel count; rate and buffer size are
        // taken as the device gives them, and the mixer is prepared for those.
        m_device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained,
                                       SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
        if (m_device == 0) {
            return false;
        }
        mixer.prepare(sources, sourceRate, obtained.freq, obtained.samples);
        SDL_PauseAudioDevice(m_device, 0);
        return true;
    }

    const char* driver() const override {
        const char* name = SDL_GetCurrentAudioDriver();
        return name != nullptr ? name : "";
    }

private:
    SDL_AudioDeviceID m_device = 0;
    bool m_subsystem = false;
};

} // namespace

std::unique_ptr<OutputStream> openSdlStream(Mixer& mixer, SampleSources sources, int sourceRate) {
    auto stream = std::make_unique<SdlStream>();
    if (!stream->open(mixer, sources, sourceRate)) {
        return nullptr;
    }
    return stream;
}

} // namespace tonmiro::sound
