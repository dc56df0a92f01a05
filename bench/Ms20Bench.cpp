// SPDX-License-Identifier: GPL-3.0-or-later
// The MS-20 model alone at the oversampled rate of a 48 kHz host (192 kHz),
// driven by the held chord the processor benchmark plays, with the coefficient
// refresh on every 9th sample as the filter stage does it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "KnobTaper.h"
#include "Ms20Filter.h"
#include "Scenarios.h"

namespace
{

constexpr double modelRate = 192000.0;
constexpr int refreshInterval = 9;

// The synth's output at the model's rate, with the processor's +13 dB make-up
// gain: close to what the oversampler hands the model.
const std::vector<float>& chordInput()
{
    static const std::vector<float> input = []
    {
        pfm::Synth synth;
        bench::holdTwelveNotes (synth, modelRate, 0);
        std::vector<float> samples (static_cast<std::size_t> (modelRate / 10));
        synth.render (samples.data(), static_cast<int> (samples.size())); // past the attack
        synth.render (samples.data(), static_cast<int> (samples.size()));

        const float makeup = std::pow (10.0f, 13.0f / 20.0f);
        for (auto& x : samples)
            x *= makeup;

        return samples;
    }();

    return input;
}

// Arguments: resonance in percent, then 0 for a fixed 2 kHz cutoff or 1 for a
// cutoff sweeping 20 Hz..20 kHz and back over the input.
void BM_Ms20Model (benchmark::State& state)
{
    const double resonance = static_cast<double> (state.range (0)) / 100.0;
    const bool sweep = state.range (1) != 0;
    const auto& input = chordInput();
    const auto count = input.size();

    Ms20Filter filter;
    filter.setSampleRate (modelRate);
    filter.cutoff = 2000.0;
    filter.knob = knobTaper (ms20KnobKnots, resonance);
    filter.updateResonance();
    filter.reset();

    std::vector<double> cutoffs (count / refreshInterval + 1, 2000.0);
    if (sweep)
        for (std::size_t i = 0; i < cutoffs.size(); ++i)
            cutoffs[i] = 20.0 * std::pow (1000.0, 1.0 - std::abs (2.0 * static_cast<double> (i) / static_cast<double> (cutoffs.size()) - 1.0));

    for (auto _ : state)
    {
        float sum = 0.0f;

        for (std::size_t n = 0; n < count; ++n)
        {
            if (n % refreshInterval == 0)
            {
                filter.cutoff = cutoffs[n / refreshInterval];
                filter.knob = knobTaper (ms20KnobKnots, resonance);
                filter.updateResonance();
            }

            sum += filter.processSample (input[n]);
        }

        benchmark::DoNotOptimize (sum);
    }

    state.SetItemsProcessed (state.iterations() * static_cast<std::int64_t> (count));
    state.counters["per_sample"] = benchmark::Counter (static_cast<double> (state.iterations() * static_cast<std::int64_t> (count)),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK (BM_Ms20Model)
    ->ArgNames ({ "resonance", "sweep" })
    ->ArgsProduct ({ { 0, 50, 100 }, { 0, 1 } });

} // namespace
