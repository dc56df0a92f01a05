// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cmath>
#include <complex>

namespace sineburst
{
constexpr double twoPi = 6.283185307179586476925286766559;

// Level in dB of a one-sample-at-a-time filter (float -> float) at one frequency:
// a sine burst runs until the response has settled, then the RMS of the output
// is compared with that of the input over the same whole number of periods.
template <typename Filter>
double gainDb (Filter&& filter, double sampleRate, double frequency, double amplitude, double settleSeconds = 0.15)
{
    const int settle = static_cast<int> (settleSeconds * sampleRate);
    const double periods = std::ceil (0.05 * frequency);
    const int window = static_cast<int> (std::lround (periods * sampleRate / frequency));
    const double phaseStep = twoPi * frequency / sampleRate;

    double inEnergy = 0.0, outEnergy = 0.0;

    for (int n = 0; n < settle + window; ++n)
    {
        const auto x = static_cast<float> (amplitude * std::sin (phaseStep * n));
        const double y = static_cast<double> (filter (x));

        if (n >= settle)
        {
            inEnergy += static_cast<double> (x) * static_cast<double> (x);
            outEnergy += y * y;
        }
    }

    return 10.0 * std::log10 (outEnergy / inEnergy);
}

// Frequency response of a trapezoidal (bilinear, prewarped) one-pole low-pass
// with gain g = tan (pi fc / fs).
inline std::complex<double> onePole (double g, double frequency, double sampleRate)
{
    const auto zInv = std::polar (1.0, -twoPi * frequency / sampleRate);
    return g * (1.0 + zInv) / ((1.0 + g) - (1.0 - g) * zInv);
}

inline double toDb (std::complex<double> h) { return 20.0 * std::log10 (std::abs (h)); }
} // namespace sineburst
