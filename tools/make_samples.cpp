// Writes the 26 note samples s01.wav .. s26.wav into a folder, rendered with FluidSynth from a
// General MIDI soundfont (by default Debian's fluid-soundfont-gm).
//
//     make_samples [--soundfont FILE.sf2] FOLDER

#include "tools/note_render.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

// Takes at most one folder and an optional --soundfont FILE. A second folder, any other option, or
// a --soundfont with no file after it clears the folder, which prints the usage and exits with 2.
int main(int argc, char** argv) {
    namespace render = tonmiro::tools::render;
    std::string soundfont = render::kDefaultSoundfont;
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--soundfont") == 0 && i + 1 < argc) {
            soundfont = argv[++i];
        } else if (folder.empty() && argv[i][0] != '-') {
            folder = argv[i];
        } else {
            folder.clear();
            break;
        }
    }
    if (folder.empty()) {
        std::fprintf(stderr, "usage: make_samples [--soundfont FILE.sf2] FOLDER\n");
        return 2;
    }
    std::vector<std::vector<std::int16_t>> bank;
    try {
        // Rendering errors are thrown as exceptions and lead to exit status 1 before anything is
        // written.
        bank = render::renderBank(soundfont);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_samples: %s\n", error.what());
        return 1;
    }
    std::error_code error;
    // A failure here is held in error, not thrown or reported. An unusable folder shows up instead
    // when the first file fails to write, which also exits with 1.
    std::filesystem::create_directories(folder, error);
    for (int sample = 1; sample <= render::kSampleCount; ++sample) {
        // The bank holds one note for each sample, in order, so sample n is at index n - 1.
        const auto image = render::waveImage(bank[static_cast<std::size_t>(sample - 1)]);
        char name[16];
        // Zero-padded names: sample 1 becomes s01.wav and sample 26 becomes s26.wav.
        std::snprintf(name, sizeof name, "s%02d.wav", sample);
        const auto path = std::filesystem::path(folder) / name;
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        if (!file) {
            std::fprintf(stderr, "make_samples: cannot write %s\n", path.string().c_str());
            return 1;
        }
    }
    return 0;
}
