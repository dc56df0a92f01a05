// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <functional>
#include <thread>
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

// Runs a step over and over on a thread of its own until stopped or destroyed.
class Repeatedly
{
public:
    explicit Repeatedly (std::function<void()> step)
        : thread ([this, s = std::move (step)] { while (running.load()) s(); })
    {
    }

    ~Repeatedly() { stop(); }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

private:
    std::atomic<bool> running { true };
    std::thread thread;
};

// An audio thread's step: one block of 64 samples without MIDI.
inline std::function<void()> audioBlock (PluginProcessor& p)
{
    return [&p, buffer = std::make_shared<juce::AudioBuffer<float>> (2, 64)]
    {
        juce::MidiBuffer midi;
        p.processBlock (*buffer, midi);
    };
}
