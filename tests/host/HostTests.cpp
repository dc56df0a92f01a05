// SPDX-License-Identifier: GPL-3.0-or-later
// Loads the built VST3 module through the framework's VST3 host and checks it
// behaves as the instrument it says it is.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "../support/QuietXErrors.h"

namespace
{

// Without a window manager some X requests fail; errors are ignored for the
// host's whole life.
const bool xErrorsIgnored = ignoreXErrors();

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

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& id)
{
    // The VST3 wrapper identifies a parameter by a hash of its id.
    const auto vstId = juce::String ((juce::uint32) (id.hashCode() & 0x7fffffff));
    for (auto* p : plugin.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (hosted->getParameterID() == vstId)
                return p;
    return nullptr;
}

void setParameter (juce::AudioPluginInstance& plugin, const juce::String& id, float normalised)
{
    auto* p = findParameter (plugin, id);
    ASSERT_NE (p, nullptr) << id;
    p->setValueNotifyingHost (normalised);
}

std::unique_ptr<juce::AudioPluginInstance> loadPrepared (double rate, int blockSize = 512)
{
    auto plugin = loadPlugin (rate, blockSize);
    if (plugin != nullptr)
    {
        plugin->setPlayConfigDetails (0, 2, rate, blockSize);
        plugin->prepareToPlay (rate, blockSize);
    }
    return plugin;
}

// Frequency of a periodic signal from its rising zero crossings, interpolated.
double measureFrequency (const std::vector<float>& x, size_t from, double rate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = from + 1; i < x.size(); ++i)
    {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double t = (double) (i - 1) + (double) x[i - 1] / (double) (x[i - 1] - x[i]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

void runMessageLoop (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

// Runs the message loop, and each round whatever else it needs, until the
// condition holds or ten seconds have gone: what the module posts to the
// message thread arrives late on a busy machine.
bool runMessageLoopUntil (const std::function<bool()>& condition, const std::function<void()>& eachRound = {})
{
    const auto end = juce::Time::getMillisecondCounter() + 10000;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        runMessageLoop (10);
        if (eachRound)
            eachRound();
    }
    return true;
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

TEST (Vst3Host, ExposesTheParametersWithTheirNamesDefaultsAndTexts)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);

    struct Expected { const char* id; const char* name; const char* text; };
    const Expected expected[] = {
        { "voice", "Program", "Factory 00 Synth Brass" }, { "attack1", "Attack OP1", "39" },
        { "attack2", "Attack OP2", "47" }, { "decay1", "Decay OP1", "0" }, { "decay2", "Decay OP2", "0" },
        { "freq1", "Frequency OP1", "1" }, { "freq2", "Frequency OP2", "1" }, { "feedback", "Feedback", "7" },
        { "modLevel", "Modulation Level", "71" }, { "totalLevel", "Total Level", "79" },
        { "vibrato", "Vibrato", "On" }, { "sustain", "Sustain", "Off" }, { "reverb", "Reverb", "Off" },
        { "portamento", "Portamento", "Off" }, { "sub", "Sub", "Off" }, { "filterType", "Filter Type", "Off" },
        { "filterMode", "Filter Mode", "LPF" }, { "filterCutoff", "Filter Cutoff", "2.00 kHz" },
        { "filterResonance", "Filter Resonance", "0%" }, { "subLevel", "Sub Level", "-6.0" },
        { "bendRange", "Pitch Bend Range", "12" }, { "tuning", "Tuning", "0" },
        { "analog", "Analog Output Stage", "On" }, { "gain", "Output Gain", "0.0" },
    };

    for (const auto& e : expected)
    {
        auto* p = findParameter (*plugin, e.id);
        ASSERT_NE (p, nullptr) << e.id;
        EXPECT_EQ (p->getName (100), e.name);
        EXPECT_FLOAT_EQ (p->getValue(), p->getDefaultValue()) << e.id;
        EXPECT_EQ (p->getText (p->getValue(), 100), e.text) << e.id;
    }

    EXPECT_NEAR (findParameter (*plugin, "filterCutoff")->getDefaultValue(), 2.0f / 3.0f, 1e-5f);
}

TEST (Vst3Host, ListsThe300Programs)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    ASSERT_EQ (plugin->getNumPrograms(), 300);
    EXPECT_EQ (plugin->getProgramName (0), "Factory 00 Synth Brass");
    EXPECT_EQ (plugin->getProgramName (5), "Factory 05 Electric Piano 1");
    EXPECT_EQ (plugin->getProgramName (105), "Techno/Electro 05 WAH BASS");
    EXPECT_EQ (plugin->getProgramName (199), "Techno/Electro 99 UFO");
    EXPECT_EQ (plugin->getProgramName (207), "User 07 INIT");
    for (int i = 0; i < 300; ++i)
        ASSERT_FALSE (plugin->getProgramName (i).isEmpty()) << i;
}

TEST (Vst3Host, ReportsLatencyAtEachRate)
{
    for (const auto& [rate, atLeast] : { std::pair { 44100.0, 37 }, { 48000.0, 40 }, { 96000.0, 80 } })
    {
        auto plugin = loadPrepared (rate);
        ASSERT_NE (plugin, nullptr);
        // The module reports a latency change asynchronously.
        runMessageLoopUntil ([&] { return plugin->getLatencySamples() > 0; });
        // The resampler's delay plus the filter stage's oversampling delay.
        EXPECT_GT (plugin->getLatencySamples(), atLeast) << rate;
        EXPECT_LT (plugin->getLatencySamples(), atLeast + 64) << rate;
    }
}

TEST (Vst3Host, PlaysA4At440HzOnIdenticalChannels)
{
    const double rate = 48000.0;
    auto plugin = loadPrepared (rate);
    ASSERT_NE (plugin, nullptr);
    setParameter (*plugin, "voice", 200.0f / 299.0f); // an empty USER slot: the plain INIT sine

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 0);

    std::vector<float> left;
    juce::AudioBuffer<float> buffer (2, 512);
    for (int b = 0; b < 188; ++b) // two seconds
    {
        buffer.clear();
        plugin->processBlock (buffer, midi);
        midi.clear();
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (buffer.getSample (0, i), buffer.getSample (1, i));
        left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
    }

    EXPECT_NEAR (measureFrequency (left, 4800, rate), 440.05, 0.01);
}

TEST (Vst3Host, MidiProgramChangeSelectsAVoiceTheHostSees)
{
    auto plugin = loadPrepared (48000.0);
    ASSERT_NE (plugin, nullptr);
    auto* voice = findParameter (*plugin, "voice");
    ASSERT_NE (voice, nullptr);

    juce::MidiBuffer midi;
    render (*plugin, 2, 512, midi);
    midi.addEvent (juce::MidiMessage::programChange (1, 5), 10);
    render (*plugin, 2, 512, midi);

    runMessageLoopUntil ([&] { return std::abs (voice->getValue() - 5.0f / 299.0f) <= 1e-4f; },
                         [&] { render (*plugin, 1, 512, {}); });
    EXPECT_NEAR (voice->getValue(), 5.0f / 299.0f, 1e-4f);
    EXPECT_EQ (voice->getText (voice->getValue(), 100), "Factory 05 Electric Piano 1");
}

TEST (Vst3Host, StateGivenToAFreshInstancePlaysIdentically)
{
    // The same settings reached two ways: by parameters on a fresh instance,
    // and through the state of an instance that has played a block. The voice
    // parameters and switches are set to the voice's own values ("ACID FM":
    // sub one octave down), as the host has them once the module has reported
    // the voice; the module reports from its own message thread at any time,
    // and then changes nothing.
    const auto configure = [] (juce::AudioPluginInstance& plugin)
    {
        const std::pair<const char*, float> values[] = {
            { "voice", 101.0f / 299.0f }, { "attack1", 1.0f }, { "attack2", 1.0f }, { "decay1", 18.0f / 63.0f },
            { "decay2", 8.0f / 63.0f }, { "freq1", 1.0f / 15.0f }, { "freq2", 1.0f / 15.0f }, { "feedback", 1.0f },
            { "modLevel", 73.0f / 99.0f }, { "totalLevel", 85.0f / 99.0f }, { "vibrato", 0.0f }, { "sustain", 0.0f },
            { "sub", 0.5f }, { "filterType", 1.0f /* MS-20 */ }, { "filterResonance", 0.5f }, { "tuning", 0.75f },
            { "analog", 0.0f },
        };
        // (A float on a logarithmic range comes back from a state within an ulp,
        // which a resonant filter would make audible as rounding noise; these
        // parameters travel through the state exactly.)
        for (const auto& [id, value] : values)
            setParameter (plugin, id, value);
    };

    auto original = loadPrepared (48000.0);
    ASSERT_NE (original, nullptr);
    configure (*original);
    render (*original, 1, 512, {});
    juce::MemoryBlock state;
    original->getStateInformation (state);

    auto twin = loadPrepared (48000.0);
    auto restored = loadPrepared (48000.0);
    ASSERT_NE (twin, nullptr);
    ASSERT_NE (restored, nullptr);
    configure (*twin);
    restored->setStateInformation (state.getData(), (int) state.getSize());

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 48, (juce::uint8) 110), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 55, (juce::uint8) 90), 100);
    const auto a = render (*twin, 40, 512, midi);
    const auto b = render (*restored, 40, 512, midi);

    float level = 0.0f;
    for (auto s : a)
        level = std::max (level, std::abs (s));
    EXPECT_GT (level, 0.01f);
    EXPECT_EQ (a, b);
}

TEST (Vst3Host, OpensTheEditorAtItsSizeAndClosesItAgain)
{
    auto plugin = loadPrepared (48000.0);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->hasEditor());

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    render (*plugin, 2, 512, midi);

    for (int round = 0; round < 3; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getWidth(), 960);
        EXPECT_EQ (editor->getHeight(), 827);

        // Shown in a real window, painted and resized like a host would.
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
        runMessageLoop (100);
        editor->setSize (1440, 1240);
        runMessageLoop (100);
        EXPECT_EQ (editor->getWidth(), 1440);

        // The instrument keeps playing while the editor is open.
        float level = 0.0f;
        for (auto s : render (*plugin, 4, 512, {}))
            level = std::max (level, std::abs (s));
        EXPECT_GT (level, 0.001f);

        // The host's embedding window answers X events with asynchronous
        // calls on itself: let them run out before it goes.
        editor->setVisible (false);
        editor->removeFromDesktop();
        runMessageLoop (200);
        plugin->editorBeingDeleted (editor.get());
        editor.reset();
        runMessageLoop (50);
    }
}
