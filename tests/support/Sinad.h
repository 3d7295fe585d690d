#pragma once

// Signal to noise and distortion of a steady tone of known frequency.

#include <cmath>
#include <cstdint>
#include <vector>

// The ratio of the tone's power to that of everything else, in dB, over
// frames [from, to) of the first channel: the tone is fitted by least
// squares at its frequency, its amplitude and phase free.
inline double Sinad(const std::vector<int16_t> &pcm, int channels, double rate, int64_t from, int64_t to,
                    double hz = 1000.0)
{
    double ss = 0, sc = 0, cc = 0, sy = 0, cy = 0;
    for (int64_t i = from; i < to; ++i) {
        const double t = 2 * M_PI * hz * double(i) / rate;
        const double s = std::sin(t), c = std::cos(t), y = pcm[size_t(i * channels)];
        ss += s * s;
        sc += s * c;
        cc += c * c;
        sy += s * y;
        cy += c * y;
    }
    const double det = ss * cc - sc * sc;
    const double a = (sy * cc - cy * sc) / det, b = (cy * ss - sy * sc) / det;
    double signal = 0, rest = 0;
    for (int64_t i = from; i < to; ++i) {
        const double t = 2 * M_PI * hz * double(i) / rate;
        const double fit = a * std::sin(t) + b * std::cos(t);
        const double y = pcm[size_t(i * channels)];
        signal += fit * fit;
        rest += (y - fit) * (y - fit);
    }
    return 10 * std::log10(signal / rest);
}
