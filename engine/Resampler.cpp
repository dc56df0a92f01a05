// SPDX-License-Identifier: GPL-3.0-or-later
#include "Resampler.h"

#include <algorithm>
#include <cmath>
#include <utility>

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

    constexpr auto rowLength = static_cast<std::size_t> (phaseRowLength);
    phaseValues.assign (tableResolution * rowLength, 0.0f);
    phaseSlopes.assign (tableResolution * rowLength, 0.0f);

    for (std::size_t j = 0; j + 1 < table.size(); ++j)
    {
        const auto entry = (j % tableResolution) * rowLength + j / tableResolution;
        phaseValues[entry] = table[j];
        phaseSlopes[entry] = table[j + 1] - table[j];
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

namespace
{
    constexpr int taps = 2 * Resampler::halfTaps;

    // Tap n of a read sits at k = n - 47 input samples from the read position
    // and takes the kernel at distance d = |fraction - k| x 256 (double), point
    // j = integer part of d, weight t = d - j.
    //
    // The subtraction is the only rounding: x 256 is exact, and so is d - j.
    // For the taps whose distance lies in one binade [2^e, 2^(e+1)), the
    // nearest double to fraction + |k| (k < 0) is |k| plus fraction rounded to
    // the binade's spacing, ties to even, whatever |k| is: |k| is an even
    // multiple of that spacing. The same holds for k - fraction with k from
    // 2^e + 1 to 2^(e+1) (k > 0). Within such a run of taps d therefore moves
    // by exactly 256 per tap: t stays the same, j moves by 256 and the phase
    // j mod 256 stays the same. So each run needs one distance worked out,
    // and its kernel points are neighbours in the by-phase table.
    //
    // Runs by tap: k = -47..-32, -31..-16, -15..-8, -7..-4, -3..-2, -1, 0, 1,
    // 2, 3..4, 5..8, 9..16, 17..32, 33..48 (k = 0 and k = 1 are runs of their
    // own: their distances are not confined to one binade). Each run is named
    // by its first tap.
    constexpr int runs = 14;
    constexpr std::array<int, runs + 1> runStart { 0, 16, 32, 40, 44, 46, 47, 48, 49, 50, 52, 56, 64, 80, taps };
    // Before the read position (k < 0) each tap of a run comes 256 kernel points closer.
    constexpr int firstRunAfter = 6;

    constexpr std::array<double, runs> runOffsets = []
    {
        std::array<double, runs> k {};
        for (std::size_t r = 0; r < k.size(); ++r)
            k[r] = runStart[r] + 1 - Resampler::halfTaps;
        return k;
    }();

    template <int Run>
    inline void weighRun (const float* values, const float* slopes, const int* points, const float* weights,
                          const float* x, float* __restrict products) noexcept
    {
        constexpr int first = runStart[Run];
        constexpr int length = runStart[Run + 1] - first;
        constexpr bool closer = Run < firstRunAfter;

        const auto j = static_cast<unsigned> (points[Run]);
        const float t = weights[Run];
        const std::size_t entry = (j % Resampler::tableResolution) * Resampler::phaseRowLength + j / Resampler::tableResolution;
        const float* __restrict value = values + entry;
        const float* __restrict slope = slopes + entry;

        for (int i = 0; i < length; ++i)
        {
            const int q = closer ? -i : i;
            const float h = value[q] + slope[q] * t;
            products[first + i] = h * x[first + i];
        }
    }

    template <int... Run>
    inline void weighRuns (const float* values, const float* slopes, const int* points, const float* weights,
                           const float* x, float* __restrict products, std::integer_sequence<int, Run...>) noexcept
    {
        (weighRun<Run> (values, slopes, points, weights, x, products), ...);
    }

    // The 96 products of kernel value and input for one read position, each
    // kernel value exactly table[j] + (table[j+1] - table[j]) x t of its own tap.
    inline void weighInputs (const float* values, const float* slopes, double fraction, const float* x,
                             float* __restrict products) noexcept
    {
        // The first tap of each run, as every tap would be worked out on its own.
        std::array<int, runs> points;
        std::array<float, runs> weights;
        for (std::size_t r = 0; r < runs; ++r)
        {
            const double d = std::abs (fraction - runOffsets[r]) * Resampler::tableResolution;
            const int j = static_cast<int> (d);
            points[r] = j;
            weights[r] = static_cast<float> (d - j);
        }

        weighRuns (values, slopes, points.data(), weights.data(), x, products, std::make_integer_sequence<int, runs>());
    }

    void advance (double ratio, std::int64_t& position, double& fraction) noexcept
    {
        fraction += ratio;

        // For the non-negative values a resampler meets the floor is the
        // truncation, which a cast gives without a library call.
        const auto whole = fraction >= 0.0 && fraction < 0x1p52 ? static_cast<double> (static_cast<std::int64_t> (fraction))
                                                                : std::floor (fraction);
        position += static_cast<std::int64_t> (whole);
        fraction -= whole;
    }
}

float Resampler::read() noexcept
{
    // Right after a clear the taps before the first input are left out of the sum.
    const auto oldest = position + 1 - halfTaps;
    const auto first = static_cast<int> (std::max<std::int64_t> (0, -oldest));
    const float* x = ring.data() + (oldest & (ringSize - 1));

    std::array<float, taps> products;
    weighInputs (phaseValues.data(), phaseSlopes.data(), fraction, x, products.data());

    // The sum in tap order.
    float sum = 0.0f;
    for (int n = first; n < taps; ++n)
        sum += products[static_cast<std::size_t> (n)];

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
    // Each kernel times its inputs, then each sum in tap order, as read()
    // makes it; the batch's sums interleave.
    std::array<std::array<float, taps>, batchSize> products;

    for (std::size_t b = 0; b < batchSize; ++b)
    {
        const float* x = ring.data() + ((position + 1 - halfTaps) & (ringSize - 1));
        weighInputs (phaseValues.data(), phaseSlopes.data(), fraction, x, products[b].data());
        advance (ratio, position, fraction);
    }

    std::array<float, batchSize> sums {};
    for (std::size_t n = 0; n < taps; ++n)
        for (std::size_t b = 0; b < batchSize; ++b)
            sums[b] += products[b][n];

    for (std::size_t b = 0; b < batchSize; ++b)
        output[b] = sums[b];
}

} // namespace pfm
