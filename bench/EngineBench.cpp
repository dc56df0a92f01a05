// SPDX-License-Identifier: GPL-3.0-or-later
// The chip alone and the whole synth, with all twelve channels sounding.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "Scenarios.h"

namespace
{

// Seconds of audio per second of CPU.
void reportRealTimeFactor (benchmark::State& state, double audioSecondsPerIteration)
{
    // kIsRate divides the summed audio seconds by the timed seconds. For example, 1000 iterations
    // of 512 samples at 48 kHz are about 10.67 s of audio, so 0.1 s of timing reads as an rtf near
    // 107.
    state.counters["rtf"] = benchmark::Counter (audioSecondsPerIteration * static_cast<double> (state.iterations()),
                                                benchmark::Counter::kIsRate);
}

void BM_Chip (benchmark::State& state)
{
    constexpr int samples = 1024;

    pfm::Chip chip;
    // Every channel is keyed and held, so each iteration renders all twelve at once.
    bench::keyTwelveChannels (chip);
    std::array<std::int32_t, samples> out {};
    chip.generate (out.data(), samples); // past the attack

    for (auto _ : state)
    {
        chip.generate (out.data(), samples);
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * samples);
    // Audio seconds come from the chip's own sample rate, because generate makes native samples
    // rather than host ones.
    reportRealTimeFactor (state, samples / pfm::Chip::sampleRate());
}
BENCHMARK (BM_Chip);

void BM_Synth (benchmark::State& state)
{
    constexpr double rate = 48000.0;
    const int samples = static_cast<int> (state.range (1));
    const int subOctaves = static_cast<int> (state.range (0));

    pfm::Synth synth;
    bench::holdTwelveNotes (synth, rate, subOctaves);
    std::vector<float> out (static_cast<std::size_t> (samples));
    // One untimed render first, so the timed loop starts past the attack, as the chip's warm-up
    // does.
    synth.render (out.data(), samples);

    for (auto _ : state)
    {
        synth.render (out.data(), samples);
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * samples);
    reportRealTimeFactor (state, samples / rate);
}
// Two runs, both with 512-sample blocks: one without a sub octave and one with a sub octave.
BENCHMARK (BM_Synth)->ArgNames ({ "sub", "block" })->Args ({ 0, 512 })->Args ({ 1, 512 });

} // namespace
