// SPDX-License-Identifier: GPL-3.0-or-later
// Loads the built VST3 module through the framework's VST3 host and checks it
// behaves as the instrument it says it is.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <X11/Xlib.h>

namespace
{

// Without a window manager some X requests fail; Xlib's default handler would
// end the process, so errors are ignored for the host's whole life.
const bool xErrorHandlerInstalled = []
{
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    return true;
}();

juce::File bundleFile() { return juce::File (juce::String (PFM_VST3_PATH)); }

std::unique_ptr<juce::PluginDescription> describePlugin()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundleFile().getFullPathName());
    if (found.isEmpty())
        return {};
    return std::make_unique<juce::PluginDescription> (*found[0]);
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (double sampleRate = 48000.0, int blockSize = 512)
{
    auto description = describePlugin();
    if (description == nullptr)
        return {};

    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription (*description, sampleRate, blockSize, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

// Renders count blocks, with the given MIDI in the first one; returns all of channel 0.
std::vector<float> render (juce::AudioPluginInstance& plugin, int blocks, int blockSize,
                           const juce::MidiBuffer& firstBlockMidi, int channels = 2)
{
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (channels, blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0)
            midi = firstBlockMidi;
        buffer.clear();
        plugin.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
    }
    return out;
}

} // namespace

TEST (Vst3Host, BundleIsBuilt)
{
    ASSERT_TRUE (bundleFile().isDirectory()) << bundleFile().getFullPathName();
    EXPECT_EQ (bundleFile().getFileName(), "Pelkora FM.vst3");
}

TEST (Vst3Host, DescribesAnInstrument)
{
    auto description = describePlugin();
    ASSERT_NE (description, nullptr);
    EXPECT_EQ (description->name, "Pelkora FM");
    EXPECT_EQ (description->manufacturerName, "Quenmark");
    EXPECT_EQ (description->version, "1.0.0");
    EXPECT_TRUE (description->isInstrument);
    EXPECT_TRUE (description->category.contains ("Instrument"));
    EXPECT_TRUE (description->category.contains ("Synth"));
    EXPECT_EQ (description->numInputChannels, 0);
    EXPECT_EQ (description->numOutputChannels, 2);
}

TEST (Vst3Host, LoadsPreparesAndRenders)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), "Pelkora FM");
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());

    plugin->setPlayConfigDetails (0, 2, 48000.0, 512);
    plugin->prepareToPlay (48000.0, 512);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 0);
    const auto out = render (*plugin, 8, 512, midi);
    for (auto s : out)
        ASSERT_TRUE (std::isfinite (s));

    plugin->releaseResources();
}

TEST (Vst3Host, StateRoundTrips)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);

    juce::MemoryBlock first, second;
    plugin->getStateInformation (first);
    plugin->setStateInformation (first.getData(), (int) first.getSize());
    plugin->getStateInformation (second);
    EXPECT_EQ (first, second);
}
