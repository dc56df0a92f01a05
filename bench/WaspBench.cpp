// SPDX-License-Identifier: GPL-3.0-or-later
// The Wasp filter model alone, as the filter stage drives it at 48 kHz: one
// processSample per oversampled sample at 192 kHz, cutoff and knob handed over
// at every 9th sample. The input is the twelve held notes of the processor
// benchmark, rendered by the synth at the oversampled rate with the
// processor's +13 dB make-up gain, so the Newton solver sees a realistic load.
#include <benchmark/benchmark.h>

#include "KnobTaper.h"
#include "Scenarios.h"
#include "WaspFilter.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{

constexpr double oversampledRate = 192000.0;

const std::vector<float>& heldChord()
{
    static const std::vector<float> samples = []
    {
        pfm::Synth synth;
        bench::holdTwelveNotes (synth, oversampledRate, 0);
        std::vector<float> out (static_cast<std::size_t> (oversampledRate / 4));
        synth.render (out.data(), static_cast<int> (out.size()));

        const auto makeup = static_cast<float> (std::pow (10.0, 13.0 / 20.0));
        for (auto& x : out)
            x *= makeup;

        return out;
    }();

    return samples;
}

// Arguments: resonance in percent, mode (0 low-pass, 1 high-pass).
void BM_WaspModel (benchmark::State& state)
{
    const double resonance = static_cast<double> (state.range (0)) / 100.0;
    const auto& input = heldChord();

    WaspFilter filter;
    filter.mode = static_cast<double> (state.range (1));
    filter.setSampleRate (oversampledRate);
    filter.cutoff = 2000.0;
    filter.knob = knobTaper (waspKnobKnots, resonance);
    filter.updateResonance();
    filter.reset();

    int countdown = 0;

    for (auto _ : state)
    {
        float sum = 0.0f;

        for (const float x : input)
        {
            if (--countdown < 0)
            {
                countdown = 8;
                filter.cutoff = 2000.0;
                filter.knob = knobTaper (waspKnobKnots, resonance);
                filter.updateResonance();
            }

            sum += filter.processSample (x);
        }

        benchmark::DoNotOptimize (sum);
    }

    const auto samples = static_cast<double> (state.iterations()) * static_cast<double> (input.size());
    state.SetItemsProcessed (static_cast<std::int64_t> (samples));
    state.counters["nsPerSample"] = benchmark::Counter (samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK (BM_WaspModel)
    ->ArgNames ({ "res", "hp" })
    ->ArgsProduct ({ { 0, 50, 100 }, { 0, 1 } })
    ->Unit (benchmark::kMillisecond);

} // namespace
