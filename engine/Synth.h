// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>

#include "Chip.h"
#include "OutputStage.h"
#include "Resampler.h"
#include "VoiceManager.h"

namespace pfm
{

// The whole sound generator: MIDI in, the chip at its native rate, the analog
// output stage, the sub oscillator, and the resampler to the host rate.
class Synth
{
public:
    Synth();

    // Any bytes are accepted; the MIDI channel is ignored.
    void handleMidi (std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept;

    // Writes count mono samples at the host rate.
    void render (float* output, int count) noexcept;

    // Allocates; call while audio is stopped.
    void setOutputRate (double hostRate);

    // Releases every note and clears the output stage and the resampler.
    void reset() noexcept;

    // The resampler's delay of 48 native samples, in host samples.
    int latencySamples() const noexcept;

    // The voice manager refers to the chip, so the chip comes first.
    Chip chip;
    VoiceManager voices;
    OutputStage outputStage;
    Resampler resampler;
    double outputRate = 48000.0;
    int subOctaves = 0;   // 0 = sub oscillator off
    float subLevel = 0.5f;
    std::array<double, VoiceManager::numSlots> subPhase {}; // cycles, 0 to 1

private:
    // Native samples rendered by the chip in one call, between ticks that
    // write nothing.
    static constexpr int nativeRunLength = 64;

    float nextNativeSample() noexcept;
    float subOscillator() noexcept;
    void pushNativeSamples (int count) noexcept;

    std::array<std::int32_t, nativeRunLength> nativeRun {};
};

} // namespace pfm
