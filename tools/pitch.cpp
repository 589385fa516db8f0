#include "tools/pitch.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace tonmiro::tools {

namespace {

void fft(std::vector<std::complex<double>>& a) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        if (i < j) {
            std::swap(a[i], a[j]);
        }
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2.0 * std::numbers::pi / static_cast<double>(len);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w(1.0);
            for (std::size_t k = 0; k < len / 2; ++k) {
                const auto u = a[i + k];
                const auto v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

} // namespace

double measureFundamental(std::span<const float> frames, double rate, double fromSeconds, double seconds) {
    const auto first = static_cast<std::size_t>(fromSeconds * rate);
    const auto length = static_cast<std::size_t>(seconds * rate);
    if (length < 16 || first + length > frames.size()) {
        return 0.0;
    }
    std::vector<double> windowed(length);
    for (std::size_t i = 0; i < length; ++i) {
        const double hann =
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / (length - 1));
        windowed[i] = frames[first + i] * hann;
    }
    // Coarse: the spectrum zero-padded to at least 8 times the stretch.
    std::size_t n = 1;
    while (n < 8 * length) {
        n <<= 1;
    }
    std::vector<std::complex<double>> spectrum(n);
    std::copy(windowed.begin(), windowed.end(), spectrum.begin());
    fft(spectrum);
    std::vector<double> magnitude(n / 2);
    for (std::size_t k = 0; k < n / 2; ++k) {
        magnitude[k] = std::abs(spectrum[k]);
    }
    const double binHz = rate / static_cast<double>(n);
    const auto lowest = static_cast<std::size_t>(50.0 / binHz);
    const double strongest =
        *std::max_element(magnitude.begin() + static_cast<std::ptrdiff_t>(lowest), magnitude.end());
    // The fundamental is the lowest local maximum of at least a fifth of the strongest peak.
    std::size_t peak = 0;
    for (std::size_t k = lowest; k + 1 < magnitude.size(); ++k) {
        if (magnitude[k] >= 0.2 * strongest && magnitude[k] >= magnitude[k - 1] &&
            magnitude[k] > magnitude[k + 1]) {
            peak = k;
            break;
        }
    }
    if (peak == 0) {
        return 0.0;
    }
    // Fine: the spectrum of the windowed stretch on a grid of 0.25 cent within 20 cents of the
    // peak; the fundamental is the power-weighted mean frequency of the line there. A piano's
    // unison strings make the line of two or three components a few cents apart, whose beating
    // is heard at their mean pitch.
    const double centre = static_cast<double>(peak) * binHz;
    double weighted = 0.0;
    double total = 0.0;
    std::vector<std::pair<double, double>> line;
    for (int step = -80; step <= 80; ++step) {
        const double hz = centre * std::pow(2.0, step / 4800.0);
        std::complex<double> sum = 0.0;
        const std::complex<double> rotation = std::polar(1.0, -2.0 * std::numbers::pi * hz / rate);
        std::complex<double> turn = 1.0;
        for (std::size_t i = 0; i < length; ++i) {
            sum += windowed[i] * turn;
            turn *= rotation;
            if ((i & 1023) == 1023) {
                turn /= std::abs(turn); // keep the rotation on the unit circle
            }
        }
        line.emplace_back(hz, std::norm(sum));
    }
    const double top = std::max_element(line.begin(), line.end(), [](auto x, auto y) {
                           return x.second < y.second;
                       })->second;
    for (const auto& [hz, power] : line) {
        if (power >= 0.1 * top) {
            weighted += hz * power;
            total += power;
        }
    }
    return weighted / total;
}

double cents(double frequency, double reference) {
    return 1200.0 * std::log2(frequency / reference);
}

} // namespace tonmiro::tools
