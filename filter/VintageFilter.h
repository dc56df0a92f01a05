// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "HyperionMoog.h"
#include "Ms20Filter.h"
#include "Sh101Filter.h"
#include "Tb303Filter.h"
#include "WaspFilter.h"

// The mono filter stage after the synth: Off (a delay as long as the filtered
// path) or one of five analog models as low-pass or high-pass, run
// oversampled, with smoothed cutoff and resonance, a coefficient refresh
// every 9th oversampled sample, loudness compensation and a DC blocker.
// Audio thread only; everything that allocates happens in prepare.
class VintageFilter
{
public:
    enum Type : int { Off = 0, Moog = 1, Tb303 = 2, Sh101 = 3, Wasp = 4, Ms20 = 5 };

    // Rebuilds the oversampler and all five models for the rate.
    void prepare (double sampleRate, int maximumBlockSize);

    // Filters one channel in place. Blocks longer than the prepared maximum are
    // taken in pieces, so a host that breaks its promise gets sound, not a crash.
    void process (float* samples, int numSamples) noexcept;

    // Clears the five models' states.
    void reset() noexcept;

    // The oversampler's delay in whole base-rate samples (0 before prepare).
    int getLatencySamples() const noexcept;

    void setParameters (int type, bool highPass, float cutoff, float resonanceAmount) noexcept;

    // The ranges setParameters keeps the targets in; a NaN falls to the lower end.
    static float clampCutoff (float hz) noexcept { return hz >= 20.0f ? std::min (hz, 20000.0f) : 20.0f; }
    static float clampResonance (float r) noexcept { return r > 0.0f ? std::min (r, 1.0f) : 0.0f; }

    // One oversampled sample through the active model.
    float processSample (float x, float fc, float r) noexcept;

    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
    std::unique_ptr<HyperionMoogT<HyperionTanhSat>> moog;
    std::unique_ptr<Tb303Filter> tb303;
    std::unique_ptr<Sh101Filter> sh101;
    std::unique_ptr<WaspFilter> wasp;
    std::unique_ptr<Ms20Filter> ms20;

    double oversampledRate = 176400.0;
    std::int32_t requestedType = 0;
    std::int32_t activeType = 0;
    bool requestedHighPass = false;
    bool activeHighPass = false;
    float cutoffHz = 2000.0f;
    float resonance = 0.0f;
    float smoothedLogCutoff = 0.0f;
    float smoothedResonance = 0.0f;
    float smoothingCoeff = 0.0f;
    std::int32_t coeffCountdown = 0;
    bool compensationEnabled = true;
    float dcPrevIn = 0.0f;
    float dcPrevOut = 0.0f;
    float dcCoeff = 0.9997f;
    std::vector<float> bypassDelay;
    std::size_t bypassIndex = 0;

private:
    int preparedBlockSize = 1;

    // Once a glide has settled, the smoothed cutoff and resonance repeat the
    // same values sample after sample. These keep the last result of each
    // costly function of them together with its exact input bits, so a repeat
    // costs a comparison; any other input is computed afresh.
    struct ExpCache
    {
        float logCutoff = 0.0f;
        float cutoff = 0.0f;
        bool valid = false;
    };

    struct KnobCache
    {
        float resonance = 0.0f;
        double wasp = 0.0;
        double ms20 = 0.0;
        bool valid = false;
    };

    struct GainCache
    {
        float resonance = 0.0f;
        std::int32_t type = 0;
        bool highPass = false;
        bool enabled = true;
        float gain = 1.0f;
        bool valid = false;
    };

    struct Sh101CutoffCache
    {
        float cutoff = 0.0f;
        double rate = 0.0;
        float g = 0.0f;
        bool valid = false;
    };

    ExpCache expCache;
    KnobCache knobCache;
    GainCache gainCache;
    Sh101CutoffCache sh101Cache;

    void processFiltered (float* samples, int numSamples) noexcept;
    void applyMode() noexcept;
    void refreshCoefficients (float fc, float r) noexcept;
    float cutoffFromLog (float logCutoff) noexcept;
    float compensationGain (float r) noexcept;
    float sh101Gain (float fc) noexcept;

    // The oversampled loop for a model that reads the smoothed cutoff and
    // resonance on every sample: modelStep (x, fc, r, gain) runs one sample.
    template <typename ModelStep>
    void runPerSample (float* x, std::size_t count, float target, ModelStep&& modelStep) noexcept;

    // The oversampled loop for a model that takes cutoff and resonance only
    // at a refresh: the stretches between refreshes go to
    // modelRun (samples, count, gain) whole.
    template <typename ModelRun>
    void runBetweenRefreshes (float* x, std::size_t count, float target, ModelRun&& modelRun) noexcept;

    template <typename CircuitModel>
    void runCircuitModel (CircuitModel& model, float* x, std::size_t count, float target) noexcept;
};
