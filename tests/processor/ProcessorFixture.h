// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include "AppDataFolder.h"
#include "PluginProcessor.h"
#include "ScratchFolder.h"

// Reaches the audio thread's private state of the processor for checks.
struct PluginProcessorTestAccess
{
    // Returns a reference into the processor rather than a copy, so a check made after further
    // blocks sees whatever the audio thread holds by then.
    static const pfm::VoiceRecord& liveVoice (const PluginProcessor& p) { return p.liveVoice; }
    static int currentVoice (const PluginProcessor& p) { return p.currentVoice; }
    static int requestedVoice (const PluginProcessor& p) { return p.requestedVoice.load(); }
    static int heldProgram (const PluginProcessor& p) { return p.heldProgram; }
    static ParameterValues handoverValues (const PluginProcessor& p) { return p.stateVoice.values; }
    // Reads the refVoice entry of the values that pendingVoice() returns.
    static int pendingVoiceNumber (PluginProcessor& p) { return p.pendingVoice().values[refVoice]; }
    static bool hasStateVoice (const PluginProcessor& p) { return p.hasStateVoice; }
    static PendingHostValues& pending (PluginProcessor& p) { return p.pendingHostValues; }
    static const VintageFilter& filter (const PluginProcessor& p) { return p.vintageFilter; }
    static juce::SpinLock& stateVoiceLock (PluginProcessor& p) { return p.stateVoiceLock; }
    // Counts the entries of voiceByteWrites that hold a value of zero or more; a negative entry is
    // not counted, so entries of -1, 0x44 and -1 give 1.
    static int queuedVoiceWrites (const PluginProcessor& p)
    {
        int waiting = 0;
        for (const auto& byte : p.voiceByteWrites)
            waiting += byte.load() >= 0 ? 1 : 0;
        return waiting;
    }
};

// A MIDI buffer of (message, sample position) pairs.
inline juce::MidiBuffer midiOf (std::initializer_list<std::pair<juce::MidiMessage, int>> events)
{
    juce::MidiBuffer midi;
    // Each event goes in at its own sample position, so a program change given position 3 is met
    // three samples into the block.
    for (const auto& [message, position] : events)
        midi.addEvent (message, position);
    return midi;
}

// The processor's saved state, as a host asks for it.
inline juce::MemoryBlock stateOf (PluginProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// A processor on a scratch application-data folder, prepared at 48 kHz.
class ProcessorTest : public ::testing::Test
{
protected:
    // Shared by makeProcessor and block, so every block a test runs has the size the processor was
    // prepared for.
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 256;

    void SetUp() override
    {
        // The scratch folder is made and set as the application-data override before the processor
        // exists, so the processor's user bank files are created in it.
        appData = std::make_unique<ScratchFolder> ("pfm-appdata");
        ASSERT_TRUE (appData->getFile().isDirectory());
        AppDataFolder::setTestOverride (appData->getFile());
        processor = makeProcessor();
    }

    void TearDown() override
    {
        // Undoes SetUp in reverse order: the processor goes before the override is cleared and the
        // folder removed.
        processor.reset();
        AppDataFolder::clearTestOverride();
        appData.reset();
    }

    static std::unique_ptr<PluginProcessor> makeProcessor (int channels = 2)
    {
        auto p = std::make_unique<PluginProcessor>();
        // No inputs and `channels` outputs, set before prepareToPlay so that preparation sees the
        // layout.
        p->setPlayConfigDetails (0, channels, sampleRate, blockSize);
        p->prepareToPlay (sampleRate, blockSize);
        return p;
    }

    // Runs one block of the given size and returns channel 0.
    std::vector<float> block (juce::MidiBuffer midi = {}, int samples = blockSize, int channels = 2)
    {
        return runBlock (*processor, midi, samples, channels);
    }

    static std::vector<float> runBlock (PluginProcessor& p, juce::MidiBuffer& midi, int samples, int channels = 2)
    {
        juce::AudioBuffer<float> buffer (channels, samples);
        p.processBlock (buffer, midi);
        // With no channels there is no channel 0 to read, so the block still runs but nothing is
        // returned.
        if (channels == 0)
            return {};
        return { buffer.getReadPointer (0), buffer.getReadPointer (0) + samples };
    }

    // Delivers what the audio thread posted for the host.
    void deliverHostUpdates() { processor->handleUpdateNowIfNeeded(); }

    // Dereferences the lookup directly, so `id` must name an existing parameter.
    juce::RangedAudioParameter& param (const char* id) { return *processor->parameters.getParameter (id); }
    int intValue (const char* id) { return parameterAsInt (param (id)); }
    const pfm::VoiceRecord& live() { return PluginProcessorTestAccess::liveVoice (*processor); }

    std::unique_ptr<ScratchFolder> appData;
    std::unique_ptr<PluginProcessor> processor;
};
