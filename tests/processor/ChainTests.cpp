// SPDX-License-Identifier: GPL-3.0-or-later
// The audio chain checked sample for sample against a bare synth set up the
// way the processor should have set up its own.
#include "ProcessorFixture.h"
#include "RomBanks.h"

namespace
{

constexpr int userInitVoice = 200; // an empty USER slot: the plain INIT sine

// A pfm::Synth at the processor's rate with the given voice and settings,
// rendering the mono signal the processor feeds its filter stage.
struct ReferenceSynth
{
    explicit ReferenceSynth (const pfm::VoiceRecord& voice, double rate = 48000.0)
    {
        synth.setOutputRate (rate);
        synth.reset();
        synth.voices.loadVoice (voice);
        synth.voices.setVibrato (voiceVibrato (voice) != 0);
        synth.voices.setSustain (voiceSustain (voice) != 0);
        synth.voices.setReverb (false);
        synth.voices.setPortamento (false);
        synth.voices.setBendRange (12);
    }

    std::vector<float> render (int samples)
    {
        std::vector<float> out ((size_t) samples);
        synth.render (out.data(), samples);
        const float makeup = juce::Decibels::decibelsToGain (PluginProcessor::makeupGainDb);
        for (auto& s : out)
            s *= makeup;
        return out;
    }

    pfm::Synth synth;
};

juce::MidiBuffer noteOn (int note, int velocity)
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity), 0);
    return midi;
}

} // namespace

TEST_F (ProcessorTest, ChainIsMakeupGainThenTheLatencyOfTheFilterStage)
{
    setIntParameter (param ("voice"), userInitVoice);
    const auto out = block (noteOn (69, 1), 4096);

    ReferenceSynth reference (pfm::makeInitVoice());
    reference.synth.handleMidi (0x90, 69, 1);
    const auto expected = reference.render (4096);

    const int delay = PluginProcessorTestAccess::filter (*processor).getLatencySamples();
    ASSERT_GT (delay, 0);
    float level = 0.0f;
    for (int i = 0; i < 4096; ++i)
    {
        ASSERT_EQ (out[(size_t) i], i < delay ? 0.0f : expected[(size_t) (i - delay)]) << i;
        level = std::max (level, std::abs (out[(size_t) i]));
    }
    EXPECT_GT (level, 0.01f);
    EXPECT_LT (level, PluginProcessor::softClipThreshold);
}

TEST_F (ProcessorTest, TuningAppliesOnTheFirstBlockWhateverItsValue)
{
    // -1 lies inside the tuning range, so the first block's starting value
    // must not be mistaken for an applied tuning.
    setIntParameter (param ("voice"), userInitVoice);
    param ("tuning").setValueNotifyingHost (param ("tuning").convertTo0to1 (-1.0f));
    const auto out = block (noteOn (69, 1), 4096);

    ReferenceSynth reference (pfm::makeInitVoice());
    reference.synth.voices.setTuning (-1);
    reference.synth.handleMidi (0x90, 69, 1);
    const auto expected = reference.render (4096);
    const int delay = PluginProcessorTestAccess::filter (*processor).getLatencySamples();
    for (int i = delay; i < 4096; ++i)
        ASSERT_EQ (out[(size_t) i], expected[(size_t) (i - delay)]) << i;
}

TEST_F (ProcessorTest, OutputGainRampTakesTwentyMilliseconds)
{
    setIntParameter (param ("voice"), userInitVoice);
    ReferenceSynth reference (pfm::makeInitVoice());
    reference.synth.handleMidi (0x90, 69, 1);
    const auto expected = reference.render (3072);
    const int delay = PluginProcessorTestAccess::filter (*processor).getLatencySamples();

    block (noteOn (69, 1), 1024);
    param ("gain").setValueNotifyingHost (0.0f); // -24 dB
    const auto out = block ({}, 2048);

    // The ramp is 0.02 s x 48 kHz = 960 steps long; from then on the target holds exactly.
    const float target = juce::Decibels::decibelsToGain (-24.0f);
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> ramp;
    ramp.reset (48000.0, 0.02);
    ramp.setCurrentAndTargetValue (1.0f);
    ramp.setTargetValue (target);
    for (int i = 0; i < 2048; ++i)
    {
        const float g = ramp.getNextValue();
        ASSERT_EQ (out[(size_t) i], PluginProcessor::softClip (g * expected[(size_t) (1024 + i - delay)])) << i;
        if (i == 958)
        {
            EXPECT_NE (g, target);
        }
        if (i == 959)
        {
            EXPECT_EQ (g, target);
        }
    }
}

TEST_F (ProcessorTest, ARestoreAppliesTheRestoredSwitchesAgain)
{
    // Two instances play the same silent block, one of them with the
    // modulation wheel up (vibrato on); both restore one state whose vibrato
    // switch is off. From then on they must sound the same.
    setIntParameter (param ("vibrato"), 0);
    block();
    const auto state = [this]
    {
        juce::MemoryBlock b;
        processor->getStateInformation (b);
        return b;
    }();

    auto other = makeProcessor();
    juce::MidiBuffer wheel;
    wheel.addEvent (juce::MidiMessage::controllerEvent (1, 1, 127), 0);
    juce::MidiBuffer none;
    runBlock (*other, wheel, blockSize);
    auto fresh = makeProcessor();
    runBlock (*fresh, none, blockSize);

    other->setStateInformation (state.getData(), (int) state.getSize());
    fresh->setStateInformation (state.getData(), (int) state.getSize());

    auto a = noteOn (60, 100), b = noteOn (60, 100);
    const auto withWheel = runBlock (*other, a, 16384);
    const auto without = runBlock (*fresh, b, 16384);
    EXPECT_EQ (withWheel, without);
}

TEST_F (ProcessorTest, AnEmptyBlockStillFollowsTheVoiceNumber)
{
    setIntParameter (param ("voice"), 5);
    block ({}, 0);
    EXPECT_EQ (live(), pfm::factoryVoices[5]);
}

TEST_F (ProcessorTest, MonoOutputIsTheStereoLeftChannel)
{
    auto mono = makeProcessor (1);
    auto a = noteOn (57, 90), b = noteOn (57, 90);
    const auto stereoOut = block (a, 2048);
    const auto monoOut = runBlock (*mono, b, 2048, 1);
    EXPECT_EQ (stereoOut, monoOut);
}

TEST_F (ProcessorTest, FilterParametersReachTheStage)
{
    param ("filterType").setValueNotifyingHost (param ("filterType").convertTo0to1 (3));
    param ("filterMode").setValueNotifyingHost (1.0f);
    param ("filterCutoff").setValueNotifyingHost (param ("filterCutoff").convertTo0to1 (440.0f));
    param ("filterResonance").setValueNotifyingHost (0.25f);
    block();

    const auto& stage = PluginProcessorTestAccess::filter (*processor);
    EXPECT_EQ (stage.requestedType, VintageFilter::Sh101);
    EXPECT_EQ (stage.activeType, VintageFilter::Sh101);
    EXPECT_TRUE (stage.requestedHighPass);
    EXPECT_NEAR (stage.cutoffHz, 440.0f, 0.01f);
    EXPECT_FLOAT_EQ (stage.resonance, 0.25f);

    // Values a host may send beyond the ranges, NaN included, end within them.
    for (float nonsense : { std::nanf (""), -5.0f, 7.0f })
    {
        param ("filterCutoff").setValue (nonsense);
        param ("filterResonance").setValue (nonsense);
        const auto out = block();
        EXPECT_GE (stage.cutoffHz, 20.0f);
        EXPECT_LE (stage.cutoffHz, 20000.0f);
        EXPECT_GE (stage.resonance, 0.0f);
        EXPECT_LE (stage.resonance, 1.0f);
        for (auto s : out)
            ASSERT_TRUE (std::isfinite (s));
    }
}
