// SPDX-License-Identifier: GPL-3.0-or-later
// The whole processor: processBlock with twelve held notes, for every filter
// type, at three host rates, two block sizes, mono and stereo.
#include <benchmark/benchmark.h>

#include "PluginProcessor.h"
#include "ProcessorScenario.h"

namespace
{

void BM_ProcessBlock (benchmark::State& state)
{
    const double rate = static_cast<double> (state.range (0));
    const int blockSize = static_cast<int> (state.range (1));
    const int filterType = static_cast<int> (state.range (2));
    const int channels = static_cast<int> (state.range (3));

    PluginProcessor processor;
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    // Filter type and resonance are set, low-pass by default, before prepareToPlay gets the same
    // rate, block size and channel count.
    bench::startProcessor (processor, rate, blockSize, channels, filterType, bench::benchResonance);
    // The note-ons go in this untimed first block, so each timed block plays the twelve held notes
    // with an empty MIDI buffer.
    bench::holdTwelveNotes (processor, buffer);

    for (auto _ : state)
    {
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
    // For example, 10000 iterations of 64 samples at 44100 Hz are about 14.5 s of audio, which is
    // then divided by the timed seconds.
    state.counters["rtf"] = benchmark::Counter (static_cast<double> (state.iterations()) * blockSize / rate,
                                                benchmark::Counter::kIsRate);
}

// Every combination runs: 3 rates × 2 block sizes × 6 filter types × 2 channel counts gives 72
// cases.
BENCHMARK (BM_ProcessBlock)
    ->ArgNames ({ "rate", "block", "filter", "channels" })
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { 64, 512 }, { 0, 1, 2, 3, 4, 5 }, { 1, 2 } });

} // namespace
