// SPDX-License-Identifier: GPL-3.0-or-later
#include "Resampler.h"

#include <algorithm>
#include <cmath>

namespace pfm
{

namespace
{
    constexpr double pi = 3.14159265358979323846;
    constexpr double kaiserBeta = 9.0;
    constexpr int tableSize = Resampler::halfTaps * Resampler::tableResolution + 2;
}

double besselI0 (double x) noexcept
{
    double sum = 1.0;
    double term = 1.0;

    for (int k = 1; k <= 49; ++k)
    {
        const double q = x / (2.0 * k);
        term = term * (q * q);
        sum += term;

        if (term < sum * 1e-12)
            break;
    }

    return sum;
}

void Resampler::prepare (double inputRate, double outputRate)
{
    ratio = inputRate / outputRate;

    // Cutoff relative to the input Nyquist frequency: 92% of the lower Nyquist.
    const double c = 0.92 * std::min (outputRate / inputRate, 1.0);
    const double i9 = besselI0 (kaiserBeta);

    // The last two entries stay 0: the window's end, reached by the
    // interpolation at a distance of exactly 48.
    table.assign (static_cast<std::size_t> (tableSize), 0.0f);

    for (int i = 0; i < halfTaps * tableResolution; ++i)
    {
        const double x = i / static_cast<double> (tableResolution);
        const double xc = x * c;
        const double s = xc <= 0.0 ? 1.0 : std::sin (pi * c * x) / (pi * c * x);
        const double r = x / halfTaps;
        const double w = besselI0 (kaiserBeta * std::sqrt (1.0 - r * r)) / i9;
        table[static_cast<std::size_t> (i)] = static_cast<float> (w * s * c);
    }

    clear();
}

void Resampler::clear() noexcept
{
    ring.fill (0.0f);
    written = 0;
    position = 0;
    fraction = 0.0;
}

float Resampler::read() noexcept
{
    constexpr int taps = 2 * halfTaps;
    const float* kernel = table.data();

    // The kernel values first, independent of each other; then the sum, in
    // tap order.
    std::array<float, taps> h;

    for (int n = 0; n < taps; ++n)
    {
        const int k = n + 1 - halfTaps;
        const double d = std::abs (fraction - k) * tableResolution;
        const int j = static_cast<int> (d);
        const auto t = static_cast<float> (d - j);
        h[static_cast<std::size_t> (n)] = kernel[j] + (kernel[j + 1] - kernel[j]) * t;
    }

    // Taps before the first input (right after a clear) are skipped.
    const auto oldest = position + 1 - halfTaps;
    const auto first = static_cast<int> (std::max<std::int64_t> (0, -oldest));
    float sum = 0.0f;

    for (int n = first; n < taps; ++n)
        sum += h[static_cast<std::size_t> (n)] * ring[static_cast<std::size_t> ((oldest + n) & (ringSize - 1))];

    fraction += ratio;
    const double whole = std::floor (fraction);
    position += static_cast<std::int64_t> (whole);
    fraction -= whole;

    return sum;
}

} // namespace pfm
