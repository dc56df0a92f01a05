// SPDX-License-Identifier: GPL-3.0-or-later
// The processor set up to play: shared by the processor benchmark and the
// render-hash check.
#pragma once

#include "PluginProcessor.h"
#include "Scenarios.h"

namespace bench
{

// Resonance at half the knob: the circuit models' solvers work harder than at 0.
inline constexpr float benchResonance = 0.5f;

inline void setParameter (PluginProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

inline void startProcessor (PluginProcessor& processor, double rate, int blockSize, int channels,
                            int filterType, float resonance, bool highPass = false)
{
    setParameter (processor, "filterType", static_cast<float> (filterType));
    setParameter (processor, "filterMode", highPass ? 1.0f : 0.0f);
    setParameter (processor, "filterResonance", resonance);
    processor.setPlayConfigDetails (0, channels, rate, blockSize);
    processor.prepareToPlay (rate, blockSize);
}

// The first block: the twelve note-ons at its start.
inline void holdTwelveNotes (PluginProcessor& processor, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    for (auto note : heldNotes)
        midi.addEvent (juce::MidiMessage::noteOn (1, note, static_cast<juce::uint8> (100)), 0);
    processor.processBlock (buffer, midi);
}

} // namespace bench
