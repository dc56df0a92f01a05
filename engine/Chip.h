// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

namespace pfm
{

// What the synth reads of one channel for its sub oscillator.
struct ChannelState
{
    double frequency = 0.0; // base pitch in Hz (fnum and block only)
    float level = 0.0f;     // carrier envelope as a linear factor
};

// The emulated two-operator FM chip behind its 8-bit register interface:
// twelve channels, one signed 16-bit sample per native clock.
class Chip
{
public:
    Chip();
    ~Chip();

    Chip (const Chip&) = delete;
    Chip& operator= (const Chip&) = delete;

    // Every address and data byte is legal; the write takes effect from the next sample.
    void write (std::uint8_t address, std::uint8_t data) noexcept;

    // Runs the chip for count native samples, each clamped to -32768..32767.
    void generate (std::int32_t* output, int count) noexcept;

    // 5 500 000 / 96 Hz.
    static constexpr double sampleRate() noexcept { return 57291.666666666664; }

    ChannelState channelState (int channel) const noexcept;

private:
    // One heap block: the engine's host object, then the engine core.
    struct EngineBlock;
    std::unique_ptr<EngineBlock> engine;
};

} // namespace pfm
