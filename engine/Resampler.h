// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace pfm
{

// Modified Bessel function of the first kind, order 0, by its power series.
double besselI0 (double x) noexcept;

// Kaiser-windowed sinc interpolator (96 taps) from the chip's native rate to
// the host rate. Each output sample lies 48 input samples in the past.
class Resampler
{
public:
    static constexpr int halfTaps = 48;
    static constexpr int tableResolution = 256; // kernel points per input sample
    static constexpr int ringSize = 256;

    // Builds the kernel table (allocates) and clears the state.
    void prepare (double inputRate, double outputRate);

    void clear() noexcept;

    void push (float x) noexcept
    {
        ring[static_cast<std::size_t> (written & (ringSize - 1))] = x;
        ++written;
    }

    // Input samples still to be pushed before the next read.
    int inputsNeeded() const noexcept
    {
        const auto needed = position + (halfTaps + 1) - written;
        return needed > 0 ? static_cast<int> (needed) : 0;
    }

    float read() noexcept;

    double ratio = 1.0; // input rate / output rate
    std::vector<float> table;
    std::array<float, ringSize> ring {};
    std::int64_t written = 0;
    std::int64_t position = 0;
    double fraction = 0.0;
};

} // namespace pfm
