#include "notation/tempo.h"

#include <limits>

namespace tonmiro::notation {

namespace {

bool isSpace(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

int textToInt(QByteArrayView text) {
    // The characters after folding the full-width forms of ASCII and the ideographic space to
    // single bytes, taken one by one (the reading runs once per step of the whole score: no copy).
    qsizetype at = 0;
    const auto next = [&]() -> int {
        if (at >= text.size()) {
            return -1;
        }
        const auto b = static_cast<unsigned char>(text[at]);
        if (at + 1 < text.size()) {
            const auto trail = static_cast<unsigned char>(text[at + 1]);
            if (b == 0xA3 && trail >= 0xA1 && trail <= 0xFE) {
                at += 2;
                return trail - 0x80;
            }
            if (b == 0xA1 && trail == 0xA1) {
                at += 2;
                return ' ';
            }
        }
        ++at;
        return b;
    };

    int c = next();
    while (isSpace(c)) {
        c = next();
    }
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = next();
    }
    // Accumulate as a negative number so that the most negative int is reachable; saturate.
    constexpr int kMin = std::numeric_limits<int>::min();
    int value = 0;
    for (; c >= '0' && c <= '9'; c = next()) {
        const int digit = c - '0';
        if (value < (kMin + digit) / 10) {
            value = kMin;
        } else {
            value = value * 10 - digit;
        }
    }
    if (negative) {
        return value;
    }
    return value == kMin ? std::numeric_limits<int>::max() : -value;
}

int unitForTempo(int bpm) {
    if (bpm == 0) {
        return kMaxUnitMs; // what the slider stores for an endless unit
    }
    return static_cast<int>(60000.0 / bpm / 8.0);
}

int storedUnitForTempo(int bpm) {
    return storedUnit(unitForTempo(bpm));
}

} // namespace tonmiro::notation
