// Signal helpers for the media tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace qp::stack::media::testutil {

inline std::vector<int16_t> sine(unsigned rate, double freq, size_t count, double amp = 8000,
                                 size_t start = 0) {
    std::vector<int16_t> out(count);
    for (size_t i = 0; i < count; ++i) {
        out[i] = int16_t(std::lround(amp * std::sin(2 * std::numbers::pi * freq * double(start + i) / rate)));
    }
    return out;
}

// Power of one frequency (Goertzel), normalised so a full-scale sine gives about 1.
inline double goertzel(const int16_t* s, size_t n, unsigned rate, double freq) {
    const double w = 2 * std::numbers::pi * freq / rate;
    const double c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i) {
        const double s0 = s[i] / 32768.0 + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return power / (double(n) * double(n) / 4.0);
}

inline double goertzel(const std::vector<int16_t>& s, unsigned rate, double freq) {
    return goertzel(s.data(), s.size(), rate, freq);
}

inline double db(double ratio) {
    return 10 * std::log10(ratio + 1e-30);
}

}  // namespace qp::stack::media::testutil
