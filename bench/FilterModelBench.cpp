// SPDX-License-Identifier: GPL-3.0-or-later
// The filter models alone, driven the way the filter stage drives them, on the
// synth's twelve held notes rendered at 192 kHz. "rtf" here is seconds of 48 kHz
// host audio per CPU second for the model alone (four model samples per host
// sample), so it reads against the processor benchmark.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "HyperionMoog.h"
#include "Scenarios.h"
#include "Sh101Filter.h"
#include "Tb303Filter.h"

namespace
{

constexpr double modelRate = 192000.0;
constexpr float cutoffHz = 2000.0f;
constexpr float resonance = 0.5f;

// The synth's output at the model rate with the processor's +13 dB make-up gain.
const std::vector<float>& input()
{
    static const std::vector<float> samples = []
    {
        pfm::Synth synth;
        bench::holdTwelveNotes (synth, modelRate, 0);

        std::vector<float> out (16384);
        synth.render (out.data(), static_cast<int> (out.size())); // past the attack
        synth.render (out.data(), static_cast<int> (out.size()));

        const float makeUp = std::pow (10.0f, 13.0f / 20.0f);
        for (auto& x : out)
            x *= makeUp;

        return out;
    }();

    return samples;
}

void reportRealTimeFactor (benchmark::State& state, std::size_t samplesPerIteration)
{
    const auto samples = static_cast<double> (samplesPerIteration) * static_cast<double> (state.iterations());
    state.SetItemsProcessed (static_cast<std::int64_t> (samples));
    state.counters["rtf"] = benchmark::Counter (samples / modelRate, benchmark::Counter::kIsRate);
}

// The stage hands the Moog and the TB-303 the stretches between two coefficient
// refreshes, which fall on every ninth sample.
constexpr std::size_t stretch = 9;

void BM_Moog (benchmark::State& state)
{
    const auto& x = input();
    std::vector<float> y (x.size());

    HyperionMoogT<HyperionTanhSat> moog (static_cast<float> (modelRate));
    moog.setMode (state.range (0) != 0 ? 5 : 1);
    moog.setCutoff (cutoffHz);
    moog.setResonance (resonance);

    for (auto _ : state)
    {
        y = x;
        for (std::size_t i = 0; i < y.size(); i += stretch)
            moog.process (y.data() + i, static_cast<unsigned int> (std::min (stretch, y.size() - i)));

        benchmark::DoNotOptimize (y.data());
        benchmark::ClobberMemory();
    }

    reportRealTimeFactor (state, x.size());
}
BENCHMARK (BM_Moog)->ArgName ("highPass")->Arg (0)->Arg (1);

void BM_Tb303 (benchmark::State& state)
{
    const auto& x = input();
    std::vector<float> y (x.size());

    Tb303Filter tb303;
    tb303.setSampleRate (modelRate);
    tb303.setCutoff (cutoffHz);
    tb303.setResonance (resonance);
    tb303.mode = state.range (0) != 0 ? 1.0 : 0.0;

    for (auto _ : state)
    {
        y = x;
        for (std::size_t i = 0; i < y.size(); i += stretch)
            tb303.process (y.data() + i, std::min (stretch, y.size() - i));

        benchmark::DoNotOptimize (y.data());
        benchmark::ClobberMemory();
    }

    reportRealTimeFactor (state, x.size());
}
BENCHMARK (BM_Tb303)->ArgName ("highPass")->Arg (0)->Arg (1);

// The SH-101 as the stage runs it once the cutoff has settled: g computed
// once, the record held as a local, the chosen output per sample.
void BM_Sh101 (benchmark::State& state)
{
    const auto& x = input();
    std::vector<float> y (x.size());
    const bool highPass = state.range (0) != 0;
    const auto c = Sh101Filter::coefficients (cutoffHz, resonance, modelRate);

    Sh101Filter sh101 {};

    for (auto _ : state)
    {
        auto model = sh101;

        for (std::size_t i = 0; i < x.size(); ++i)
        {
            const float low = model.tick (x[i], c.g, c.k);
            y[i] = highPass ? model.highPassOutput() : low;
        }

        sh101 = model;
        benchmark::DoNotOptimize (y.data());
        benchmark::ClobberMemory();
    }

    reportRealTimeFactor (state, x.size());
}
BENCHMARK (BM_Sh101)->ArgName ("highPass")->Arg (0)->Arg (1);

// What the stage's coefficient refresh costs these models every 9th sample,
// with settled values (arg 0) and during a cutoff glide (arg 1).
void BM_Refresh (benchmark::State& state)
{
    const bool gliding = state.range (0) != 0;

    HyperionMoogT<HyperionTanhSat> moog (static_cast<float> (modelRate));
    LadderFilterBase& ladder = moog;
    Tb303Filter tb303;
    tb303.setSampleRate (modelRate);

    float fc = cutoffHz;
    constexpr int refreshes = 1024;

    for (auto _ : state)
    {
        for (int i = 0; i < refreshes; ++i)
        {
            if (gliding)
                fc = fc < 10000.0f ? fc * 1.001f : 100.0f;

            ladder.setCutoff (fc);
            ladder.setResonance (resonance);
            tb303.setCutoff (static_cast<double> (fc));
            tb303.setResonance (static_cast<double> (resonance));
        }

        benchmark::DoNotOptimize (&moog);
        benchmark::DoNotOptimize (&tb303);
        benchmark::ClobberMemory();
    }

    // One refresh per nine model samples.
    reportRealTimeFactor (state, refreshes * 9);
}
BENCHMARK (BM_Refresh)->ArgName ("gliding")->Arg (0)->Arg (1);

} // namespace
