// Drives the program's audio output alone, for bench/sound/output_tradeoff.py: a steady quiet
// tone (so that any hole in the output shows as digital silence) with a click started "now", as a
// key's note is, every 100 to 300 ms. Writes the monotonic time of every click request, one per
// line, to the log file, and prints the driver and the server's underrun count at the end.
//
//     output_probe SECONDS TARGET_FRAMES REQUEST_FRAMES LOG [MAX_FRAMES]
//
// TARGET_FRAMES 0: SDL2's output. The queue stays at TARGET_FRAMES unless MAX_FRAMES lets it
// grow on underflows (as the program's output does); the depth it ended at is printed too.

#include "sound/mixer.h"
#include "sound/output_stream.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

using tonmiro::sound::Mixer;

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: output_probe SECONDS TARGET_FRAMES REQUEST_FRAMES LOG [MAX_FRAMES]\n");
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    tonmiro::sound::OutputBuffering buffering;
    buffering.startFrames = std::atoi(argv[2]);
    buffering.requestFrames = std::atoi(argv[3]);
    buffering.maxFrames = argc == 6 ? std::atoi(argv[5]) : buffering.startFrames;
    constexpr int kRate = 48000;
    // 1: six seconds of a quiet 440 Hz tone; 2: a 5 ms click.
    std::vector<std::int16_t> tone(std::size_t{6} * kRate);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] = std::int16_t(3000 * std::sin(2 * std::numbers::pi * 440.0 * double(i) / kRate));
    }
    std::vector<std::int16_t> click(kRate / 200, 16000);
    const std::span<const std::int16_t> sources[] = {tone, click};

    Mixer mixer;
    const auto stream = buffering.startFrames == 0
                            ? tonmiro::sound::openSdlStream(mixer, sources, kRate)
                            : tonmiro::sound::openPulseStream(mixer, sources, kRate, buffering);
    if (!stream) {
        std::fprintf(stderr, "output_probe: no output\n");
        return 1;
    }
    std::FILE* log = std::fopen(argv[4], "w");
    std::mt19937 random(5);
    std::uniform_int_distribution<int> gap(100, 300);
    const auto start = Mixer::Clock::now();
    auto nextTone = start;
    while (Mixer::Clock::now() - start < std::chrono::duration<double>(seconds)) {
        const auto now = Mixer::Clock::now();
        if (now >= nextTone) {
            mixer.startAtOnce(1);
            nextTone += std::chrono::seconds(5);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(gap(random)));
        const auto request = Mixer::Clock::now();
        mixer.startAtOnce(2);
        std::fprintf(log, "%.6f\n", std::chrono::duration<double>(request.time_since_epoch()).count());
    }
    std::fclose(log);
    std::printf("%s %llu %d\n", stream->driver(), static_cast<unsigned long long>(stream->underruns()),
                stream->queueFrames());
    return 0;
}
