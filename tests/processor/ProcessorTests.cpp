// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProcessorFixture.h"
#include "ParameterLayout.h"
#include "RomBanks.h"

#include <cmath>

namespace
{

// Returns the largest absolute sample in [from, min(to, size)). An empty range, or a start at or
// past the end, yields 0 because the loop never runs. For example, peak (out, 0, 100) looks at
// samples 0 to 99 only.
float peak (const std::vector<float>& v, size_t from = 0, size_t to = SIZE_MAX)
{
    float m = 0.0f;
    // Clamping the end to the vector's size lets callers pass SIZE_MAX or out.size() without
    // reading past the data.
    for (size_t i = from; i < std::min (to, v.size()); ++i)
        m = std::max (m, std::abs (v[i]));
    return m;
}

} // namespace

//==============================================================================
TEST_F (ProcessorTest, FixedAnswersAndBusLayouts)
{
    EXPECT_EQ (processor->getName(), "Pelkora FM");
    EXPECT_DOUBLE_EQ (processor->getTailLengthSeconds(), 2.0);
    EXPECT_TRUE (processor->acceptsMidi());
    EXPECT_FALSE (processor->producesMidi());
    EXPECT_FALSE (processor->isMidiEffect());
    // Three banks of 100 voices each, as the program names below show: 0-99, 100-199 and 200-299.
    EXPECT_EQ (processor->getNumPrograms(), 300);

    // Builds a layout with a single output bus and no input bus, so each check tests the output
    // channel set alone.
    const auto layoutWith = [] (const juce::AudioChannelSet& set)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (set);
        return layout;
    };
    // Mono and stereo are accepted; a surround set and a disabled bus are refused.
    EXPECT_TRUE (processor->isBusesLayoutSupported (layoutWith (juce::AudioChannelSet::mono())));
    EXPECT_TRUE (processor->isBusesLayoutSupported (layoutWith (juce::AudioChannelSet::stereo())));
    EXPECT_FALSE (processor->isBusesLayoutSupported (layoutWith (juce::AudioChannelSet::create5point1())));
    EXPECT_FALSE (processor->isBusesLayoutSupported (layoutWith (juce::AudioChannelSet::disabled())));
}

TEST_F (ProcessorTest, LatencyIsTheFilterStagePlusTheResampler)
{
    // The resampler share is given per rate rather than derived; 96 kHz expects twice the 48 kHz
    // figure.
    for (const auto& [rate, resampler] : { std::pair { 44100.0, 37 }, { 48000.0, 40 }, { 96000.0, 80 } })
    {
        processor->prepareToPlay (rate, blockSize);
        // A separately prepared filter at the same rate and block size supplies the filter share.
        // The expectation therefore follows that class instead of a fixed count.
        VintageFilter stage;
        stage.prepare (rate, blockSize);
        // The rate is streamed into the failure message, so a mismatch names the rate that failed.
        EXPECT_EQ (processor->getLatencySamples(), stage.getLatencySamples() + resampler) << rate;
    }
}

TEST_F (ProcessorTest, SoftClipCurve)
{
    // Inputs up to at least 0.7 in magnitude pass unchanged. Larger ones bend toward ±1, reaching
    // 0.92848 at 1 and 0.9999 at 2, with the same shape mirrored for negatives.
    EXPECT_FLOAT_EQ (PluginProcessor::softClip (0.7f), 0.7f);
    EXPECT_FLOAT_EQ (PluginProcessor::softClip (-0.5f), -0.5f);
    EXPECT_NEAR (PluginProcessor::softClip (1.0f), 0.92848f, 1e-5f);
    EXPECT_NEAR (PluginProcessor::softClip (2.0f), 0.99990f, 1e-5f);
    EXPECT_NEAR (PluginProcessor::softClip (-2.0f), -0.99990f, 1e-5f);
    // NaN passes through rather than being clamped.
    EXPECT_TRUE (std::isnan (PluginProcessor::softClip (std::nanf (""))));
}

//==============================================================================
TEST_F (ProcessorTest, ParametersHaveTheirIdsNamesAndDefaults)
{
    // Values are in each parameter's own units, not normalised: 2000 is hertz and -6 is decibels.
    struct Expected { const char* id; const char* name; float value; };
    const Expected expected[] = {
        { "voice", "Program", 0 }, { "attack1", "Attack OP1", 39 }, { "attack2", "Attack OP2", 47 },
        { "decay1", "Decay OP1", 0 }, { "decay2", "Decay OP2", 0 }, { "freq1", "Frequency OP1", 1 },
        { "freq2", "Frequency OP2", 1 }, { "feedback", "Feedback", 7 }, { "modLevel", "Modulation Level", 71 },
        { "totalLevel", "Total Level", 79 }, { "vibrato", "Vibrato", 1 }, { "sustain", "Sustain", 0 },
        { "reverb", "Reverb", 0 }, { "portamento", "Portamento", 0 }, { "sub", "Sub", 0 },
        { "filterType", "Filter Type", 0 }, { "filterMode", "Filter Mode", 0 },
        { "filterCutoff", "Filter Cutoff", 2000 }, { "filterResonance", "Filter Resonance", 0 },
        { "subLevel", "Sub Level", -6 }, { "bendRange", "Pitch Bend Range", 12 }, { "tuning", "Tuning", 0 },
        { "analog", "Analog Output Stage", 1 }, { "gain", "Output Gain", 0 },
    };

    const auto& all = processor->getParameters();
    // The count is asserted first because the loop indexes both arrays by position. The table
    // order must match the processor's parameter order.
    ASSERT_EQ (all.size(), 24);
    for (int i = 0; i < 24; ++i)
    {
        // Only ranged parameters carry an ID and a range; the assertion stops the test before a
        // null is dereferenced.
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (all[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), expected[i].id);
        // A length limit of 100 keeps getName from shortening the names.
        EXPECT_EQ (p->getName (100), expected[i].name);
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), expected[i].value) << expected[i].id;
        // Checking the current value as well as the default confirms that a fresh processor starts
        // at its defaults.
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getValue()), expected[i].value) << expected[i].id;
    }

    // The cutoff range is logarithmic. On 20 Hz to 20 kHz, 2000 Hz lies two of three decades up,
    // so its normalised default is 2/3.
    EXPECT_NEAR (param ("filterCutoff").getDefaultValue(), 2.0f / 3.0f, 1e-6f);
}

TEST_F (ProcessorTest, ParameterTexts)
{
    EXPECT_EQ (param ("subLevel").getCurrentValueAsText(), "-6.0");
    EXPECT_EQ (param ("subLevel").getLabel(), "dB");
    EXPECT_EQ (param ("gain").getCurrentValueAsText(), "0.0");
    EXPECT_EQ (param ("filterCutoff").getLabel(), "Hz");
    EXPECT_EQ (param ("filterCutoff").getCurrentValueAsText(), "2.00 kHz");
    EXPECT_EQ (param ("voice").getCurrentValueAsText(), "Factory 00 Synth Brass");
    // getText takes a normalised value, so the plain choice 2 is converted first.
    EXPECT_EQ (param ("sub").getText (param ("sub").convertTo0to1 (2), 100), "-2 oct");
    EXPECT_EQ (param ("filterType").getText (param ("filterType").convertTo0to1 (2), 100), "TB-303");

    // Below 1000 Hz the text is whole hertz, from 1000 Hz it is kHz with two decimals, and from
    // 10000 Hz kHz with one. The band follows the raw value, so 999.6 rounds to "1000 Hz" and 9999
    // to "10.00 kHz".
    for (const auto& [hz, text] : { std::pair { 440.0f, "440 Hz" }, { 999.4f, "999 Hz" }, { 999.6f, "1000 Hz" },
                                    { 1000.0f, "1.00 kHz" }, { 9999.0f, "10.00 kHz" }, { 10000.0f, "10.0 kHz" },
                                    { 12500.0f, "12.5 kHz" }, { 20000.0f, "20.0 kHz" } })
        EXPECT_EQ (cutoffValueToText (hz), text) << hz;

    // Resonance runs from 0 to 1 and reads as a whole percentage.
    for (const auto& [r, text] : { std::pair { 0.0f, "0%" }, { 0.25f, "25%" }, { 1.0f, "100%" } })
        EXPECT_EQ (resonanceValueToText (r), text);

    // Snapping clamps to the range ends: 5 becomes 20 and 30000 becomes 20000.
    EXPECT_FLOAT_EQ (cutoffSnap (20, 20000, 5), 20);
    EXPECT_FLOAT_EQ (cutoffSnap (20, 20000, 30000), 20000);
    EXPECT_FLOAT_EQ (cutoffTo0to1 (20, 20000, 20), 0);
    EXPECT_FLOAT_EQ (cutoffTo0to1 (20, 20000, 20000), 1);
    // One third of the way up lands one decade above 20 Hz, at 200 Hz, by the same logarithmic
    // mapping as the default above.
    EXPECT_NEAR (cutoffFrom0to1 (20, 20000, 1.0f / 3.0f), 200.0f, 1e-3f);
}

TEST_F (ProcessorTest, ProgramNamesAndVoiceNumbers)
{
    // A name is the bank, a two-digit index and the voice name. Numbers past 299 fall into the
    // user bank at index v % 100, so 1234 reads "User 34". Negatives stay in the factory bank with
    // the index printed as is. Numbers outside 0-299 show the name "-".
    const std::pair<int, const char*> names[] = {
        { 0, "Factory 00 Synth Brass" }, { 5, "Factory 05 Electric Piano 1" }, { 105, "Techno/Electro 05 WAH BASS" },
        { 199, "Techno/Electro 99 UFO" }, { 207, "User 07 INIT" }, { 300, "User 00 -" }, { -5, "Factory -5 -" },
        { 1234, "User 34 -" },
    };
    for (const auto& [v, text] : names)
        EXPECT_EQ (processor->getVoiceName (v), text) << v;

    for (int i = 0; i < 300; ++i)
        ASSERT_EQ (processor->getProgramName (i), processor->getVoiceName (i));

    // Only 0 to 299 are valid; the neighbours on both sides of the range are checked.
    for (const auto& [v, valid] : { std::pair { -1, false }, { 0, true }, { 99, true }, { 100, true }, { 199, true },
                                    { 200, true }, { 299, true }, { 300, false } })
        EXPECT_EQ (processor->isValidVoice (v), valid) << v;

    // Any out-of-range number, above or below, yields the init voice record.
    EXPECT_EQ (processor->getVoiceRecord (300), pfm::makeInitVoice());
    EXPECT_EQ (processor->getVoiceRecord (-1), pfm::makeInitVoice());
    EXPECT_EQ (processor->getVoiceRecord (5), pfm::factoryVoices[5]);
    EXPECT_EQ (processor->getVoiceFlags (5), 0);
    // Voice 108 is entry 8 of the second bank. Its flags 6 set bit 1 (portamento) and sub 1 in
    // bits 2-3, the layout the host-change test below decodes.
    EXPECT_EQ (processor->getVoiceFlags (108), 6);

    processor->setCurrentProgram (150);
    EXPECT_EQ (processor->getCurrentProgram(), 150);
    // Invalid numbers are ignored, so the voice set through the program stays current.
    for (int invalid : { 300, -1 })
    {
        processor->setCurrentVoice (invalid);
        EXPECT_EQ (processor->getCurrentVoice(), 150);
    }
}

TEST_F (ProcessorTest, IntParameterHelpers)
{
    auto& attack = param ("attack1");
    // -1 leaves the default 39 in place rather than clamping to 0, while 70 is clamped to the top
    // of the range, 63.
    setIntParameter (attack, -1);
    EXPECT_EQ (parameterAsInt (attack), 39);
    setIntParameter (attack, 63);
    // 63 is the top of the range and normalises to 1.
    EXPECT_FLOAT_EQ (attack.getValue(), 1.0f);
    setIntParameter (attack, 70);
    EXPECT_EQ (parameterAsInt (attack), 63);

    // The same helper drives choice and boolean parameters: sub takes choice index 2 and reverb
    // takes 1 for on.
    setIntParameter (param ("sub"), 2);
    EXPECT_EQ (intValue ("sub"), 2);
    setIntParameter (param ("reverb"), 1);
    EXPECT_EQ (intValue ("reverb"), 1);
}

TEST (VoiceParameters, MapOntoRecordFields)
{
    // Filling every byte with 0xFF shows which bits each write clears and which it keeps.
    pfm::VoiceRecord r;
    r.bytes.fill (0xFF);
    // Voice parameter 1 occupies the low six bits of byte 7. The top two bits are kept, so the
    // byte becomes 0xC0 | 20.
    setVoiceParameter (r, 1, 20);
    EXPECT_EQ (r[7], (0xC0 | 20));
    // Parameter 6 is a three-bit field at bits 3-5 of byte 14. Clearing those bits in 0xFF gives
    // 0xC7, and 2 << 3 adds 0x10, giving 0xD7.
    setVoiceParameter (r, 6, 2);
    EXPECT_EQ (r[14], (0xFF & ~0x38) | (2 << 3));
    // Parameter 7 is stored inverted in the low seven bits of byte 2: a shown 0 becomes 99, and
    // the top bit is kept.
    setVoiceParameter (r, 7, 0);
    EXPECT_EQ (r[2], 0x80 | 99);
    setVoiceParameter (r, 9, 5); // not a voice parameter
    EXPECT_EQ (getVoiceParameter (r, 9), 0);

    // FACTORY 99's modulator sits at 127: above the shown range it reads as 0.
    EXPECT_EQ (getVoiceParameter (pfm::factoryVoices[99], 7), 0);
    // Factory voice 0 reads 71, the same value the modLevel parameter defaults to.
    EXPECT_EQ (getVoiceParameter (pfm::factoryVoices[0], 7), 71);
    // Vibrato and sustain come from their own helpers rather than from the numbered voice
    // parameters.
    EXPECT_EQ (voiceVibrato (pfm::factoryVoices[0]), 1);
    EXPECT_EQ (voiceSustain (pfm::factoryVoices[0]), 0);
}

//==============================================================================
TEST_F (ProcessorTest, FirstBlockSelectsTheVoiceParameter)
{
    // The voice parameter defaults to 0. The first block therefore loads factory voice 0 into the
    // synth and into the copy the editor reads.
    block();
    EXPECT_EQ (live(), pfm::factoryVoices[0]);
    EXPECT_EQ (processor->getUiVoice(), pfm::factoryVoices[0]);
    EXPECT_EQ (PluginProcessorTestAccess::currentVoice (*processor), 0);
}

TEST_F (ProcessorTest, HostVoiceChangeReportsTheNewVoicesValues)
{
    // The first block and its delivered updates settle the starting state, so later checks see
    // only the change made here.
    block();
    deliverHostUpdates();

    setIntParameter (param ("voice"), 101);
    block();
    // Voice 101 is entry 1 of the second bank.
    const auto& voice = pfm::technoVoices[1];
    EXPECT_EQ (live(), voice);

    deliverHostUpdates();
    // Every numbered voice parameter must report the field read from the new voice's bytes.
    for (int i = 0; i < numVoiceParameters; ++i)
        EXPECT_EQ (intValue (voiceParameterIds[i]), getVoiceParameter (voice, i)) << i;
    EXPECT_EQ (intValue ("vibrato"), voiceVibrato (voice));
    EXPECT_EQ (intValue ("sustain"), voiceSustain (voice));
    const int flags = pfm::technoVoiceFlags[1];
    // The flags pack reverb in bit 0, portamento in bit 1 and sub in bits 2-3.
    EXPECT_EQ (intValue ("reverb"), flags & 1);
    EXPECT_EQ (intValue ("portamento"), (flags >> 1) & 1);
    EXPECT_EQ (intValue ("sub"), (flags >> 2) & 3);
    EXPECT_EQ (intValue ("voice"), 101);

    // The reported values arrive as parameter changes: the voice keeps its bytes.
    block();
    // Each reported value equals the field it came from, so writing it back leaves every byte of
    // this voice as it was.
    EXPECT_EQ (live(), voice);
}

TEST_F (ProcessorTest, HostVoiceParameterChangeWritesOnlyItsField)
{
    block();
    deliverHostUpdates();
    setIntParameter (param ("attack2"), 20);
    block();
    // Only the six attack bits of byte 7 change; its top two bits stay as factory voice 0 has
    // them.
    auto expected = pfm::factoryVoices[0];
    expected[7] = (std::uint8_t) ((expected[7] & 0xC0) | 20);
    EXPECT_EQ (live(), expected);
    // Once applied, the pending slot for voice parameter 1 is reset to -1, meaning nothing is
    // waiting.
    EXPECT_EQ (PluginProcessorTestAccess::pending (*processor).voiceParams[1].load(), -1);
}

TEST_F (ProcessorTest, FactoryVoice99ModLevelRoundTrip)
{
    setIntParameter (param ("voice"), 99);
    block();
    // The top bit of byte 2 is masked off. The level field alone holds 127, above the 0-99 range
    // the parameter shows.
    EXPECT_EQ (live()[2] & 0x7F, 127);
    deliverHostUpdates();
    EXPECT_EQ (intValue ("modLevel"), 0);

    // The reported 0 arrives as a change and is written back as level 99.
    block();
    // This voice breaks the exact round trip: the out-of-range 127 comes back as 99, so the bytes
    // change.
    EXPECT_EQ (live()[2] & 0x7F, 99);
}

TEST_F (ProcessorTest, ProgramChangeSelectsWithinTheCurrentBank)
{
    // Voice 112 selects the second bank, so program changes address voices 100-199.
    setIntParameter (param ("voice"), 112);
    block();
    deliverHostUpdates();

    // Program 5 on MIDI channel 1 at sample 10 becomes voice 105: the bank's base of 100 plus the
    // program number.
    block (midiOf ({ { juce::MidiMessage::programChange (1, 5), 10 } }));
    EXPECT_EQ (live(), pfm::technoVoices[5]);
    EXPECT_EQ (PluginProcessorTestAccess::currentVoice (*processor), 105);

    // Until the host shows the new number, blocks keep the new voice.
    block();
    EXPECT_EQ (live(), pfm::technoVoices[5]);
    // The pending voice stays set, so the block does not fall back to the parameter's stale 112.
    EXPECT_GE (PluginProcessorTestAccess::pending (*processor).voice.load(), 0);

    deliverHostUpdates();
    EXPECT_EQ (intValue ("voice"), 105);
    block();
    // The host now shows 105, so the pending request is cleared.
    EXPECT_EQ (PluginProcessorTestAccess::pending (*processor).voice.load(), -1);
    EXPECT_EQ (live(), pfm::technoVoices[5]);

    // Program 120 is out of range and changes nothing.
    block (midiOf ({ { juce::MidiMessage::programChange (1, 120), 0 } }));
    EXPECT_EQ (PluginProcessorTestAccess::currentVoice (*processor), 105);
}

TEST_F (ProcessorTest, AVoiceWrittenAfterTheRequestedOneWasShownWins)
{
    // Once a program change has been reported, or the editor's request has
    // set the parameter, a different number written after it is the last
    // word: it plays, and so does every later one.
    setIntParameter (param ("voice"), 12);
    block();
    deliverHostUpdates();

    // From voice 12 in the first bank, program 7 selects voice 7, which the delivered updates then
    // show.
    block (midiOf ({ { juce::MidiMessage::programChange (1, 7), 0 } }));
    deliverHostUpdates();
    ASSERT_EQ (intValue ("voice"), 7);
    // Each later parameter write plays at once and leaves no editor request outstanding.
    for (int voice : { 20, 30 })
    {
        setIntParameter (param ("voice"), voice);
        block();
        EXPECT_EQ (live(), pfm::factoryVoices[(size_t) voice]) << voice;
        EXPECT_EQ (PluginProcessorTestAccess::currentVoice (*processor), voice);
        EXPECT_EQ (PluginProcessorTestAccess::requestedVoice (*processor), -1);
    }

    // An editor request for 40 is followed by a host write of 50. The later write wins, both now
    // and after the host's updates are delivered.
    processor->requestVoice (40);
    setIntParameter (param ("voice"), 50);
    block();
    EXPECT_EQ (live(), pfm::factoryVoices[50]);
    deliverHostUpdates();
    block();
    EXPECT_EQ (intValue ("voice"), 50);
    EXPECT_EQ (live(), pfm::factoryVoices[50]);
}

TEST_F (ProcessorTest, NoteStartsAtItsSamplePosition)
{
    setIntParameter (param ("voice"), 99); // Sine Wave: instant attack
    block();
    const auto latency = processor->getLatencySamples();
    // The onset must fall inside the block, or the second peak check would read an empty range.
    ASSERT_LT (latency + 100, blockSize);

    const auto out = block (midiOf ({ { juce::MidiMessage::noteOn (1, 69, (juce::uint8) 127), 100 } }));
    // The note is placed at sample 100, so everything before it is silent.
    EXPECT_EQ (peak (out, 0, 100), 0.0f);
    // Sound appears once the latency has passed after the event's sample.
    EXPECT_GT (peak (out, (size_t) (100 + latency), out.size()), 0.01f);

    // An event beyond the block's end applies after its last sample.
    const auto late = block (midiOf ({ { juce::MidiMessage::noteOff (1, 69), 300 } }));
    // A peak above 0.01 shows the note still sounding, so the off did not cut it inside this
    // block.
    EXPECT_GT (peak (late), 0.01f);
}

TEST_F (ProcessorTest, ChannelsAreIdenticalAndMonoWorks)
{
    setIntParameter (param ("voice"), 99);
    block();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    // A direct call with 4096 samples bypasses the fixture's block helper and its block size.
    juce::AudioBuffer<float> buffer (2, 4096);
    processor->processBlock (buffer, midi);
    // Every sample must match exactly across the two channels, not just approximately.
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ (buffer.getSample (0, i), buffer.getSample (1, i));
    EXPECT_GT (buffer.getMagnitude (0, 0, 4096), 0.01f);

    // A processor with one output channel must run both a normal block and a zero-length block
    // without a fatal failure.
    auto mono = makeProcessor (1);
    juce::MidiBuffer none;
    EXPECT_NO_FATAL_FAILURE (runBlock (*mono, none, 512, 1));
    EXPECT_NO_FATAL_FAILURE (runBlock (*mono, none, 0, 1));
}

TEST_F (ProcessorTest, ABlockWithoutChannelsStillHandsItsMidiToTheSynth)
{
    // Two instances hold a note; one of them gets the note-off in a block
    // without channels, the other an empty such block.
    auto other = makeProcessor();
    juce::MidiBuffer none;
    for (auto* p : { processor.get(), other.get() })
    {
        setIntParameter (*p->parameters.getParameter ("voice"), 200); // INIT: held at full level
        auto on = midiOf ({ { juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 0 } });
        // 4096 samples let each note reach its held level before the two instances are treated
        // differently.
        runBlock (*p, on, 4096);
    }

    auto off = midiOf ({ { juce::MidiMessage::noteOff (1, 69), 0 } });
    // The trailing 0 gives the block no channels, so only the MIDI reaches the synth.
    runBlock (*processor, off, blockSize, 0);
    runBlock (*other, none, blockSize, 0);

    std::vector<float> released, held;
    // 24 blocks of 4096, 98304 samples in all, give the released note time to decay below 1e-4.
    for (int i = 0; i < 24; ++i)
    {
        released = runBlock (*processor, none, 4096);
        held = runBlock (*other, none, 4096);
    }
    EXPECT_LT (peak (released), 1.0e-4f);
    EXPECT_GT (peak (held), 0.01f);
}

TEST_F (ProcessorTest, OutputGainRampsLinearly)
{
    setIntParameter (param ("voice"), 99);
    block();
    // A held sine at a fixed level, then the gain drops by 24 dB.
    block (midiOf ({ { juce::MidiMessage::noteOn (1, 69, (juce::uint8) 127), 0 } }), 4096);
    const float before = peak (block ({}, 4096));

    // Normalised 0 is the start of the range, which the next check confirms is -24 dB.
    param ("gain").setValueNotifyingHost (0.0f); // -24 dB, the range's start
    EXPECT_FLOAT_EQ (param ("gain").convertFrom0to1 (param ("gain").getValue()), -24.0f);
    const auto ramp = block ({}, 960); // 0.02 s at 48 kHz
    const auto after = block ({}, 4096);
    // After the ramp the level should be the old peak times the gain of -24 dB, about 0.063,
    // within 2% of the old peak.
    EXPECT_NEAR (peak (after), before * juce::Decibels::decibelsToGain (-24.0f), before * 0.02f);
    // The first 100 samples of the ramp are louder than its last 100, so the gain falls across the
    // ramp rather than jumping at its start.
    EXPECT_GT (peak (ramp, 0, 100), peak (ramp, 860, 960));
}
