#include "sound/click_sound.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tonmiro::sound {

std::vector<std::int16_t> ClickSound::synthesise(bool accented) {
    // A wood block: two inharmonic partials of a struck bar, each dying away in a few
    // milliseconds, the upper one faster, with a click of attack in the first frames.
    const double base = accented ? 1480.0 : 1020.0;
    const double peak = accented ? 0.55 : 0.38;
    struct Partial {
        double ratio, level, decaySeconds;
    };
    constexpr Partial kPartials[] = {{1.0, 1.0, 0.018}, {2.32, 0.45, 0.008}, {3.91, 0.2, 0.004}};
    std::vector<std::int16_t> frames(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        const double t = static_cast<double>(i) / kSampleRate;
        double v = 0.0;
        for (const Partial& p : kPartials) {
            const double f = base * p.ratio;
            if (f < kSampleRate / 2.0) {
                v += p.level * std::exp(-t / p.decaySeconds) * std::sin(2.0 * std::numbers::pi * f * t);
            }
        }
        // A few frames of fade-in keep the first frame from stepping.
        v *= std::min(1.0, i / 3.0) * peak / 1.3;
        frames[static_cast<std::size_t>(i)] =
            static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767.0));
    }
    return frames;
}

} // namespace tonmiro::sound
