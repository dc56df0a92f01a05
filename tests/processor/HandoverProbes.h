// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <utility>

#include "ProcessorFixture.h"

// Probes that meet the processor in the middle of its own work.

// Runs an action once, from the first parameter change the processor
// makes while this lives: inside a hand-over, where the audio thread or a
// host's own thread may meet it.
struct InsideHandover : juce::AudioProcessorParameter::Listener
{
    InsideHandover (PluginProcessor& p, std::function<void()> toRun) : processor (p), action (std::move (toRun))
    {
        for (auto* parameter : processor.getParameters())
            parameter->addListener (this);
    }

    ~InsideHandover() override
    {
        for (auto* parameter : processor.getParameters())
            parameter->removeListener (this);
    }

    void parameterValueChanged (int, float) override
    {
        if (auto run = std::exchange (action, nullptr))
            run();
    }

    void parameterGestureChanged (int, bool) override {}

    PluginProcessor& processor;
    std::function<void()> action;
};

// The audio thread meeting a hand-over with a block that holds a program change.
inline std::function<void()> blockWithProgramChange (PluginProcessor& p, int program)
{
    return [&p, program]
    {
        auto midi = midiOf ({ { juce::MidiMessage::programChange (1, program), 3 } });
        juce::AudioBuffer<float> buffer (2, 256);
        p.processBlock (buffer, midi);
    };
}
