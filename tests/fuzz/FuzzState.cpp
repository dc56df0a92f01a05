// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes as a saved plug-in state, then blocks that take what was restored.
// The restored edit buffer is what plays; a state the processor writes after
// that must restore to itself.
#include "FuzzSupport.h"
#include "PluginProcessor.h"

#include <cmath>
#include <limits>

namespace
{

void runBlocks (PluginProcessor& processor)
{
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    for (int block = 0; block < 2; ++block)
    {
        processor.processBlock (buffer, midi);
        midi.clear();
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float sample = buffer.getSample (0, i);
            PFM_FUZZ_CHECK (std::isfinite (sample) && std::abs (sample) <= 1.0f);
        }
    }
    processor.handleUpdateNowIfNeeded();
}

// A restored value the host would see as NaN or infinity, or a save would
// write back, is a fault even while the output stays quiet.
void checkParametersAreFinite (PluginProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
    {
        PFM_FUZZ_CHECK (std::isfinite (parameter->getValue()));
        if (const auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            PFM_FUZZ_CHECK (std::isfinite (processor.parameters.getRawParameterValue (ranged->paramID)->load()));
    }
}

juce::MemoryBlock stateOf (PluginProcessor& processor)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    fuzz::environment();

    PluginProcessor processor;
    processor.setPlayConfigDetails (0, 2, 48000.0, 64);
    processor.prepareToPlay (48000.0, 64);

    processor.setStateInformation (data, (int) juce::jmin (size, (std::size_t) std::numeric_limits<int>::max()));
    checkParametersAreFinite (processor);
    // The restored edit buffer plays as it came: no restored parameter value
    // counts as an edit of it, whatever the state holds.
    PFM_FUZZ_CHECK (processor.getPendingVoice() == processor.getUiVoice());
    runBlocks (processor);

    const auto written = stateOf (processor);
    processor.setStateInformation (written.getData(), (int) written.getSize());
    checkParametersAreFinite (processor);
    runBlocks (processor);
    PFM_FUZZ_CHECK (stateOf (processor) == written);

    return 0;
}
