// SPDX-License-Identifier: GPL-3.0-or-later
#include "VintageFilter.h"

#include "KnobTaper.h"
#include "LoudnessCompensation.h"

#include <algorithm>
#include <cmath>

namespace
{

constexpr int refreshInterval = 8; // reload value: refreshes fall on every 9th sample

bool isFinite (float y) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &y, sizeof (bits));
    return (bits & 0x7F800000u) != 0x7F800000u;
}

} // namespace

void VintageFilter::prepare (double sampleRate, int maximumBlockSize)
{
    const size_t stages = sampleRate < 50000.0 ? 2 : (sampleRate < 100000.0 ? 1 : 0);

    oversampler = std::make_unique<juce::dsp::Oversampling<float>> (
        1, stages, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, true);
    preparedBlockSize = std::max (1, maximumBlockSize);
    oversampler->initProcessing ((size_t) preparedBlockSize);

    oversampledRate = sampleRate * (double) (1 << stages);

    moog = std::make_unique<HyperionMoogT<HyperionTanhSat>> ((float) oversampledRate);
    tb303 = std::make_unique<Tb303Filter>();
    sh101 = std::make_unique<Sh101Filter>();
    wasp = std::make_unique<WaspFilter>();
    ms20 = std::make_unique<Ms20Filter>();

    applyMode();

    tb303->setSampleRate (oversampledRate);
    wasp->setSampleRate (oversampledRate);
    ms20->setSampleRate (oversampledRate);

    reset();

    bypassDelay.assign ((size_t) getLatencySamples() + 1, 0.0f);
    bypassIndex = 0;

    smoothedLogCutoff = std::log (cutoffHz);
    smoothedResonance = resonance;
    smoothingCoeff = 1.0f - std::exp (-1.0f / (0.02f * (float) oversampledRate));

    dcCoeff = 1.0f - (float) (16.0 * juce::MathConstants<double>::pi / sampleRate);
    dcPrevIn = 0.0f;
    dcPrevOut = 0.0f;
}

void VintageFilter::reset() noexcept
{
    if (moog == nullptr)
        return;

    moog->reset();
    tb303->reset();
    sh101->reset();
    wasp->reset();
    ms20->reset();
}

int VintageFilter::getLatencySamples() const noexcept
{
    return oversampler == nullptr ? 0 : juce::roundToInt (oversampler->getLatencyInSamples());
}

void VintageFilter::setParameters (int type, bool highPass, float cutoff, float resonanceAmount) noexcept
{
    requestedType = std::clamp (type, 0, 5);
    requestedHighPass = highPass;
    cutoffHz = cutoff < 20.0f ? 20.0f : std::min (cutoff, 20000.0f);
    resonance = resonanceAmount < 0.0f ? 0.0f : std::min (resonanceAmount, 1.0f);
}

void VintageFilter::applyMode() noexcept
{
    moog->setMode (activeHighPass ? 5 : 1);
    const double mode = activeHighPass ? 1.0 : 0.0;
    tb303->mode = mode;
    wasp->mode = mode;
    ms20->mode = mode;
}

void VintageFilter::refreshCoefficients (float fc, float r) noexcept
{
    moog->setCutoff (fc);
    moog->setResonance (r);

    tb303->setCutoff ((double) fc);
    tb303->setResonance ((double) r);

    const double circuitCutoff = std::clamp ((double) fc, 10.0, 20000.0);

    wasp->cutoff = circuitCutoff;
    wasp->knob = knobTaper (waspKnobKnots, (double) r);
    wasp->updateResonance();

    ms20->cutoff = circuitCutoff;
    ms20->knob = knobTaper (ms20KnobKnots, (double) r);
    ms20->updateResonance();
}

float VintageFilter::processSample (float x, float fc, float r) noexcept
{
    switch (activeType)
    {
        case Moog:
            moog->process (&x, 1);
            return x;

        case Tb303:
            return tb303->processSample (x);

        case Sh101:
        {
            const auto c = Sh101Filter::coefficients (fc, r, oversampledRate);
            const float y = sh101->tick (x, c.g, c.k);
            return activeHighPass ? sh101->highPassOutput() : y;
        }

        case Wasp:
            return wasp->processSample (x);

        case Ms20:
            return ms20->processSample (x);

        default:
            return x;
    }
}

void VintageFilter::process (float* samples, int numSamples) noexcept
{
    if (oversampler == nullptr || numSamples <= 0)
        return;

    if (requestedType != activeType)
        reset();

    if (requestedType != activeType || requestedHighPass != activeHighPass)
    {
        activeType = requestedType;
        activeHighPass = requestedHighPass;
        applyMode();
        coeffCountdown = 0;
    }

    if (activeType == Off)
    {
        const auto length = bypassDelay.size();
        for (int i = 0; i < numSamples; ++i)
        {
            bypassDelay[bypassIndex] = samples[i];
            bypassIndex = (bypassIndex + 1) % length;
            samples[i] = bypassDelay[bypassIndex];
        }
        return;
    }

    for (int start = 0; start < numSamples; start += preparedBlockSize)
        processFiltered (samples + start, std::min (preparedBlockSize, numSamples - start));
}

void VintageFilter::processFiltered (float* samples, int numSamples) noexcept
{
    float* channels[] = { samples };
    juce::dsp::AudioBlock<float> block (channels, 1, (size_t) numSamples);
    auto up = oversampler->processSamplesUp (block);
    float* x = up.getChannelPointer (0);
    const auto upCount = up.getNumSamples();

    const float target = std::log (cutoffHz);
    float gain = loudnessCompensationGain (activeType, activeHighPass, smoothedResonance, compensationEnabled);

    for (size_t i = 0; i < upCount; ++i)
    {
        smoothedLogCutoff += (target - smoothedLogCutoff) * smoothingCoeff;
        smoothedResonance += (resonance - smoothedResonance) * smoothingCoeff;
        const float fc = std::exp (smoothedLogCutoff);
        const float r = smoothedResonance;

        if (coeffCountdown-- <= 0)
        {
            coeffCountdown = refreshInterval;
            refreshCoefficients (fc, r);
            gain = loudnessCompensationGain (activeType, activeHighPass, r, compensationEnabled);
        }

        const float y = activeType == Moog ? processSample (x[i] * gain, fc, r)
                                           : processSample (x[i], fc, r) * gain;
        x[i] = isFinite (y) ? y : 0.0f;
    }

    oversampler->processSamplesDown (block);

    for (int i = 0; i < numSamples; ++i)
    {
        const float in = samples[i];
        const float y = dcCoeff * dcPrevOut + (in - dcPrevIn);
        dcPrevIn = in;
        dcPrevOut = y;
        samples[i] = y;
    }
}
