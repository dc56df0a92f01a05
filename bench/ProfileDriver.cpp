// SPDX-License-Identifier: GPL-3.0-or-later
// A fixed amount of work for an instruction-counting profiler, which is steadier
// than wall-clock timing on a busy machine:
//
//   valgrind --tool=callgrind pfm_profile_driver [processor|synth|chip] [blocks] [filter] [rate]
//
// processor: processBlock of 512 samples, stereo, twelve held notes (the
// processor benchmark's set-up); synth: Synth::render of 512 samples; chip: 1024
// native samples of the bare chip with all twelve channels keyed. Divide the
// inclusive count of processBlock, render or generate by the samples made.
// pfm_engine_profile is the same without the framework: synth and chip only.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined (PFM_PROFILE_PROCESSOR)
 #include <juce_events/juce_events.h>
 #include "AppDataFolder.h"
 #include "ProcessorScenario.h"
#else
 #include "Scenarios.h"
#endif

namespace
{

constexpr int blockSize = 512;

#if defined (PFM_PROFILE_PROCESSOR)
void runProcessor (int blocks, int filterType, double rate)
{
    PluginProcessor processor;
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    bench::startProcessor (processor, rate, blockSize, 2, filterType, bench::benchResonance);
    bench::holdTwelveNotes (processor, buffer);

    for (int block = 0; block < blocks; ++block)
        processor.processBlock (buffer, midi);

    std::printf ("%d blocks of %d samples, last sample %g\n", blocks, blockSize,
                 static_cast<double> (buffer.getSample (0, blockSize - 1)));
}
#endif

void runSynth (int blocks, double rate)
{
    pfm::Synth synth;
    bench::holdTwelveNotes (synth, rate, 0);
    std::vector<float> out (blockSize);

    for (int block = 0; block < blocks; ++block)
        synth.render (out.data(), blockSize);

    std::printf ("%d blocks of %d samples, last sample %g\n", blocks, blockSize, static_cast<double> (out.back()));
}

void runChip (int blocks)
{
    pfm::Chip chip;
    bench::keyTwelveChannels (chip);
    std::vector<std::int32_t> out (1024);

    for (int block = 0; block < blocks; ++block)
        chip.generate (out.data(), static_cast<int> (out.size()));

    std::printf ("%d blocks of %zu native samples, last sample %d\n", blocks, out.size(), out.back());
}

} // namespace

int main (int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "processor";
    const int blocks = argc > 2 ? std::atoi (argv[2]) : 200;
    const int filterType = argc > 3 ? std::atoi (argv[3]) : 0;
    const double rate = argc > 4 ? std::atof (argv[4]) : 48000.0;

    if (std::strcmp (mode, "chip") == 0)
    {
        runChip (blocks);
        return 0;
    }

    if (std::strcmp (mode, "synth") == 0)
    {
        runSynth (blocks, rate);
        return 0;
    }

   #if defined (PFM_PROFILE_PROCESSOR)
    juce::ScopedJuceInitialiser_GUI juce;
    const auto appData = juce::File::createTempFile ("pfm-profile");
    appData.createDirectory();
    AppDataFolder::setTestOverride (appData);

    runProcessor (blocks, filterType, rate);

    AppDataFolder::clearTestOverride();
    appData.deleteRecursively();
   #else
    (void) filterType;
    std::printf ("the processor is profiled by pfm_profile_driver\n");
   #endif
    return 0;
}
