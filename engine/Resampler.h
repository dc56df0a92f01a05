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
    // Host samples that readBatch computes together.
    static constexpr int batchSize = 4;
    // Kernel points of one phase, one per input sample of distance 0 to 48,
    // padded to a multiple of four.
    static constexpr int phaseRowLength = 52;

    // Builds the kernel table (allocates) and clears the state.
    void prepare (double inputRate, double outputRate);

    void clear() noexcept;

    void push (float x) noexcept
    {
        // Each sample is kept twice, ringSize apart, so the 96 inputs of any
        // read lie side by side without wrapping.
        const auto index = static_cast<std::size_t> (written & (ringSize - 1));
        ring[index] = x;
        ring[index + ringSize] = x;
        ++written;
    }

    // Input samples still to be pushed before the next read.
    int inputsNeeded() const noexcept
    {
        const auto needed = position + (halfTaps + 1) - written;
        return needed > 0 ? static_cast<int> (needed) : 0;
    }

    float read() noexcept;

    // The next batchSize reads at once, each exactly as read() would give it;
    // their sums run side by side instead of one after the other. Only when
    // inputsNeededForBatch() returned 0 or more and that many were pushed.
    void readBatch (float* output) noexcept;

    // Input samples still to be pushed before readBatch, or -1 when the batch
    // cannot be read together: right after a clear (taps before the first
    // input) or when its inputs would not fit in the ring at once.
    int inputsNeededForBatch() const noexcept;

    double ratio = 1.0; // input rate / output rate
    std::vector<float> table;
    // The table by phase: for j = 256 q + p, entry p x phaseRowLength + q of
    // phaseValues is table[j] and of phaseSlopes table[j + 1] - table[j] (the
    // same float difference as reading both). The taps of one read that share
    // a phase then lie side by side.
    std::vector<float> phaseValues;
    std::vector<float> phaseSlopes;
    std::array<float, 2 * ringSize> ring {};
    std::int64_t written = 0;
    std::int64_t position = 0;
    double fraction = 0.0;
};

} // namespace pfm
