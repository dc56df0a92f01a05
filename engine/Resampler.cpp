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

    steps.resize (table.size() - 1);
    for (std::size_t j = 0; j < steps.size(); ++j)
        steps[j] = { table[j], table[j + 1] - table[j] };

    clear();
}

void Resampler::clear() noexcept
{
    ring.fill (0.0f);
    written = 0;
    position = 0;
    fraction = 0.0;
}

namespace
{
    constexpr int taps = 2 * Resampler::halfTaps;

    // The kernel values for one read position, independent of each other:
    // first every table index and weight (plain arithmetic the compiler can
    // vectorise), then the table look-ups.
    void interpolateKernel (const std::array<float, 2>* steps, double fraction, float* h) noexcept
    {
        std::array<int, taps> index;
        std::array<float, taps> weight;

        for (int n = 0; n < taps; ++n)
        {
            const int k = n + 1 - Resampler::halfTaps;
            const double d = std::abs (fraction - k) * Resampler::tableResolution;
            const int j = static_cast<int> (d);
            index[static_cast<std::size_t> (n)] = j;
            weight[static_cast<std::size_t> (n)] = static_cast<float> (d - j);
        }

        for (std::size_t n = 0; n < taps; ++n)
        {
            const auto& step = steps[index[n]];
            h[n] = step[0] + step[1] * weight[n];
        }
    }

    void advance (double ratio, std::int64_t& position, double& fraction) noexcept
    {
        fraction += ratio;
        const double whole = std::floor (fraction);
        position += static_cast<std::int64_t> (whole);
        fraction -= whole;
    }
}

float Resampler::read() noexcept
{
    std::array<float, taps> h;
    interpolateKernel (steps.data(), fraction, h.data());

    // Taps before the first input (right after a clear) are skipped.
    const auto oldest = position + 1 - halfTaps;
    const auto first = static_cast<int> (std::max<std::int64_t> (0, -oldest));
    const float* x = ring.data() + (oldest & (ringSize - 1));

    // The sum in tap order.
    float sum = 0.0f;
    for (int n = first; n < taps; ++n)
        sum += h[static_cast<std::size_t> (n)] * x[n];

    advance (ratio, position, fraction);
    return sum;
}

int Resampler::inputsNeededForBatch() const noexcept
{
    if (position + 1 - halfTaps < 0)
        return -1;

    auto last = position;
    auto f = fraction;
    for (int b = 1; b < batchSize; ++b)
        advance (ratio, last, f);

    // Every input of the batch, from the first read's oldest tap to the last
    // read's newest, must be in the ring together.
    if (last - position + taps > ringSize)
        return -1;

    const auto needed = last + (halfTaps + 1) - written;
    return needed > 0 ? static_cast<int> (needed) : 0;
}

void Resampler::readBatch (float* output) noexcept
{
    std::array<std::array<float, taps>, batchSize> h;
    std::array<const float*, batchSize> x;

    for (std::size_t b = 0; b < batchSize; ++b)
    {
        interpolateKernel (steps.data(), fraction, h[b].data());
        x[b] = ring.data() + ((position + 1 - halfTaps) & (ringSize - 1));
        advance (ratio, position, fraction);
    }

    // Each sum in tap order, as read() makes it; the four chains interleave.
    static_assert (batchSize == 4, "one sum per read of the batch");
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    for (std::size_t n = 0; n < taps; ++n)
    {
        s0 += h[0][n] * x[0][n];
        s1 += h[1][n] * x[1][n];
        s2 += h[2][n] * x[2][n];
        s3 += h[3][n] * x[3][n];
    }

    output[0] = s0;
    output[1] = s1;
    output[2] = s2;
    output[3] = s3;
}

} // namespace pfm
