#pragma once
// Power of one frequency in a block of samples (Goertzel), to tell a tone
// that came through from noise or another tone.
#include <cmath>
#include <cstddef>
#include <cstdint>

inline double GoertzelPower(const int16_t* x, size_t n, double hz, int rate)
{
    const double k = 2 * std::cos(2 * M_PI * hz / rate);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i) {
        const double s = x[i] + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / double(n * n);
}
