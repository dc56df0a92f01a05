// SPDX-License-Identifier: GPL-3.0-or-later
#include "Synth.h"

#include <algorithm>
#include <cmath>

namespace pfm
{

namespace
{
    constexpr double twoPi = 2.0 * 3.14159265358979323846;
    constexpr float subGain = 0.06175f;
    constexpr float silentLevel = 1e-4f;
}

Synth::Synth()
    : voices (chip)
{
    outputStage.prepare (Chip::sampleRate());
    resampler.prepare (Chip::sampleRate(), outputRate);
}

void Synth::handleMidi (std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept
{
    switch (status & 0xF0)
    {
        case 0x80:
            voices.noteOff (data1);
            break;

        case 0x90:
            if (data2 == 0)
                voices.noteOff (data1);
            else
                voices.noteOn (data1, data2);
            break;

        case 0xB0:
            if (data1 == 1)
                voices.setVibrato (data2 >= 64);
            else if (data1 == 64)
                voices.setSustainPedal (data2 >= 64);
            else if (data1 == 120 || data1 == 123)
                voices.allNotesOff();
            break;

        case 0xE0:
            voices.setPitchBend (data2 * 128 + data1);
            break;

        default:
            break;
    }
}

float Synth::subOscillator() noexcept
{
    // A sine octaves below each sounding channel's base pitch, shaped by its
    // carrier envelope.
    const double divisor = std::ldexp (Chip::sampleRate(), subOctaves);
    float sum = 0.0f;

    for (std::size_t ch = 0; ch < subPhase.size(); ++ch)
    {
        const auto state = chip.channelState (static_cast<int> (ch));

        if (state.level < silentLevel)
            continue;

        const double phase = state.frequency / divisor + subPhase[ch];
        subPhase[ch] = phase - std::floor (phase);
        sum += static_cast<float> (std::sin (twoPi * subPhase[ch])) * state.level;
    }

    return sum * subLevel * subGain;
}

float Synth::nextNativeSample() noexcept
{
    std::int32_t sample = 0;
    chip.generate (&sample, 1);
    voices.tick();

    float x = outputStage.process (static_cast<float> (sample) / 32768.0f);

    // Added after the output stage, so never filtered or inverted by it.
    if (subOctaves > 0)
        x += subOscillator();

    return x;
}

void Synth::pushNativeSamples (int count) noexcept
{
    while (count > 0)
    {
        // The sub oscillator reads the chip after every tick.
        if (subOctaves > 0)
        {
            resampler.push (nextNativeSample());
            --count;
            continue;
        }

        // Ticks before the last of a run write nothing, so the chip can render
        // the run in one call and every write still lands between the same
        // two samples.
        const int run = std::min ({ count, voices.quietTicks() + 1, nativeRunLength });
        chip.generate (nativeRun.data(), run);
        voices.skipQuietTicks (run - 1);
        voices.tick();

        for (int n = 0; n < run; ++n)
            resampler.push (outputStage.process (static_cast<float> (nativeRun[static_cast<std::size_t> (n)]) / 32768.0f));

        count -= run;
    }
}

void Synth::render (float* output, int count) noexcept
{
    int i = 0;
    while (i < count)
    {
        // Whole batches where the resampler can take them: the native samples
        // come first, in the same order as for one host sample at a time.
        const int needed = count - i >= Resampler::batchSize ? resampler.inputsNeededForBatch() : -1;
        if (needed >= 0)
        {
            pushNativeSamples (needed);
            resampler.readBatch (output + i);
            i += Resampler::batchSize;
            continue;
        }

        pushNativeSamples (resampler.inputsNeeded());
        output[i++] = resampler.read();
    }
}

void Synth::setOutputRate (double hostRate)
{
    // A rate that is not a positive finite number would send the resampler's
    // read position out of its ring.
    if (std::isfinite (hostRate) && hostRate > 0.0)
        outputRate = hostRate;

    outputStage.prepare (Chip::sampleRate());
    resampler.prepare (Chip::sampleRate(), outputRate);
}

void Synth::reset() noexcept
{
    voices.allNotesOff();
    outputStage.clear();
    resampler.clear();
}

int Synth::latencySamples() const noexcept
{
    return static_cast<int> (std::lround (outputRate * 48.0 / Chip::sampleRate()));
}

} // namespace pfm
