// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProcessorFixture.h"
#include "RomBanks.h"

#include <limits>
#include <map>
#include <thread>

namespace
{

juce::MemoryBlock binaryOfXml (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    if (auto xml = juce::parseXML (xmlText))
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

// A state's binary form around any text, as the framework lays it out.
juce::MemoryBlock binaryOfText (const juce::String& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out << text;
    out.writeByte (0);
    return out.getMemoryBlock();
}

pfm::VoiceRecord distinctVoice()
{
    auto r = pfm::technoVoices[1]; // levels within the shown 0..99, so parameters carry them exactly
    r[16] = 0x12; // unused bytes travel with the voice too
    r[30] = 0xAB;
    r[6] = (std::uint8_t) ((r[6] & 0xC0) | 33);
    return r;
}

} // namespace

//==============================================================================
TEST_F (ProcessorTest, ByteWritesReachTheSoundAtTheNextBlock)
{
    block();
    processor->setVoiceByte (23, 0x40);
    EXPECT_EQ (processor->getUiVoice()[23], 0x40); // shown at once
    EXPECT_NE (live()[23], 0x40);
    block();
    EXPECT_EQ (live()[23], 0x40);
}

TEST_F (ProcessorTest, TheLastWriteToEachByteWaitsForTheNextBlock)
{
    block();
    for (int i = 0; i < 200; ++i)
        processor->setVoiceByte (16, (std::uint8_t) i);
    EXPECT_EQ (processor->getUiVoice()[16], 199);
    EXPECT_EQ (PluginProcessorTestAccess::queuedVoiceWrites (*processor), 1);
    block();
    EXPECT_EQ (live()[16], 199);
    EXPECT_EQ (processor->getUiVoice()[16], 199);
}

TEST_F (ProcessorTest, ByteWritesLandAfterTheParametersButDoNotUndoThem)
{
    block();
    deliverHostUpdates();
    const auto before = live();

    // A byte write queued before a parameter change of the same block carries
    // the parameter's old field: the later parameter value must win.
    processor->setVoiceByte (23, 0x80);
    processor->setVoiceByte (6, (std::uint8_t) (0xC0 | (before[6] & 0x3F))); // rate scaling 3, attack as it was
    setIntParameter (param ("attack1"), 20);
    block();
    EXPECT_EQ (live()[23], 0x80);
    EXPECT_EQ (live()[6], 0xC0 | 20);
    EXPECT_EQ (getVoiceParameter (live(), 0), intValue ("attack1"));

    // A whole record lands exactly, a level above 99 included, although its
    // parameter (which shows such a level as 0) changed in the same block.
    auto record = live();
    record[2] = 127;
    processor->applyVoiceRecord (record);
    EXPECT_EQ (intValue ("modLevel"), 0);
    block();
    EXPECT_EQ (live(), record);
}

TEST_F (ProcessorTest, RandomVoiceKeepsUnusedBytesAndStaysAudible)
{
    block();
    auto shown = processor->getUiVoice();
    for (int round = 0; round < 50; ++round)
    {
        processor->randomizeVoice();
        const auto r = processor->getUiVoice();
        for (int i : { 16, 17, 18, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31 })
            ASSERT_EQ (r[i], shown[i]) << i;
        ASSERT_GE (r[7] & 0x3F, 28);
        ASSERT_GE (r[3] & 0x7F, 8);
        ASSERT_LE (r[3] & 0x7F, 24);
        for (int i = 0; i < numVoiceParameters; ++i)
            ASSERT_EQ (intValue (voiceParameterIds[i]), getVoiceParameter (r, i));
        block();
        ASSERT_EQ (live(), r);
        shown = r;
    }
}

TEST_F (ProcessorTest, ApplyingTheShownVoiceQueuesNothingButSetsParameters)
{
    struct Counter : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override { ++calls; }
        void parameterGestureChanged (int, bool) override {}
        int calls = 0;
    } attack1Changes;

    block();
    const auto shown = processor->getUiVoice();
    param ("attack1").addListener (&attack1Changes);
    processor->applyVoiceRecord (shown);
    param ("attack1").removeListener (&attack1Changes);

    EXPECT_EQ (PluginProcessorTestAccess::queuedVoiceWrites (*processor), 0);
    EXPECT_EQ (attack1Changes.calls, 1); // set although it already held the value
    EXPECT_EQ (intValue ("attack1"), getVoiceParameter (shown, 0));
    block();
    EXPECT_EQ (live(), shown);
}

TEST_F (ProcessorTest, SavingAUserVoiceSelectsIt)
{
    setIntParameter (param ("voice"), 5);
    block();
    deliverHostUpdates();
    setIntParameter (param ("vibrato"), 1);
    setIntParameter (param ("sustain"), 1);
    setIntParameter (param ("portamento"), 1);
    setIntParameter (param ("sub"), 1);
    processor->setVoiceByte (30, 0x42);

    EXPECT_TRUE (processor->saveUserVoice (3, "  my bass "));
    EXPECT_EQ (processor->userBank.getSlotName (3), "MY BASS");
    auto expected = processor->getUiVoice();
    expected[23] = (std::uint8_t) (expected[23] | 0xC0);
    EXPECT_EQ (processor->userBank.getSlotRecord (3), expected);
    EXPECT_EQ (processor->userBank.getSlotFlags (3), 2 | (1 << 2));
    EXPECT_EQ (intValue ("voice"), 203);

    block();
    EXPECT_EQ (live(), expected);

    // Saving over the playing slot reloads it under the same number.
    processor->setVoiceByte (31, 0x11);
    block();
    processor->setVoiceByte (31, 0x22);
    EXPECT_TRUE (processor->saveUserVoice (3, "again"));
    EXPECT_EQ (processor->getUiVoice()[31], 0x22);
    block();
    EXPECT_EQ (live()[31], 0x22);
    EXPECT_EQ (processor->getVoiceName (203), "User 03 AGAIN");
}

// What the editor builds on must be what the next blocks play, whatever
// happened since the last block.
TEST_F (ProcessorTest, ThePendingVoiceIsWhatTheNextBlocksPlay)
{
    const auto restorable = [this]
    {
        setIntParameter (param ("voice"), 120);
        block();
        processor->applyVoiceRecord (distinctVoice());
        block();
        return stateOf (*processor);
    }();

    struct Case
    {
        const char* what;
        std::function<void()> act;
    };

    const std::vector<Case> cases = {
        { "a parameter edit", [&] { setIntParameter (param ("attack2"), 20); } },
        { "a level edit", [&] { setIntParameter (param ("totalLevel"), 70); } },
        { "a byte write", [&] { processor->setVoiceByte (9, 0x5a); } },
        { "a byte write, then a parameter of its byte", [&]
          {
              processor->setVoiceByte (6, (std::uint8_t) (0xC0 | (live()[6] & 0x3F)));
              setIntParameter (param ("attack1"), 3);
          } },
        { "a voice chosen by the host", [&] { setIntParameter (param ("voice"), 105); } },
        { "a voice chosen by the host, then a byte write", [&]
          {
              setIntParameter (param ("voice"), 17);
              processor->setVoiceByte (16, 0x33);
          } },
        { "the host's voice and parameter in one block (the parameter gives way)", [&]
          {
              setIntParameter (param ("voice"), 44);
              setIntParameter (param ("freq1"), 9);
          } },
        { "the current USER slot overwritten and reloaded", [&]
          {
              setIntParameter (param ("voice"), 206);
              block();
              deliverHostUpdates();
              processor->userBank.writeSlot (6, "NEW", pfm::technoVoices[3], 0);
              processor->reloadVoice.store (true);
          } },
        { "a selection not reported to the host yet", [&]
          {
              setIntParameter (param ("voice"), 63);
              block();
          } },
        { "a program change", [&]
          {
              block (midiOf ({ { juce::MidiMessage::programChange (1, 9), 10 } }));
          } },
        { "a moved voice requested", [&]
          {
              setIntParameter (param ("voice"), 207);
              block();
              deliverHostUpdates();
              processor->setVoiceByte (20, 0x21);
              processor->requestVoice (208);
          } },
        { "a restored state", [&]
          {
              processor->setStateInformation (restorable.getData(), (int) restorable.getSize());
              processor->setVoiceByte (17, 0x44);
          } },
    };

    // The USER voices the cases play.
    for (int slot : { 6, 7, 8 })
        processor->userBank.writeSlot (slot, "USER", pfm::technoVoices[(size_t) slot], 0);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        setIntParameter (param ("voice"), 1);
        block();
        deliverHostUpdates();

        c.act();
        const auto pending = processor->getPendingVoice();
        block();
        EXPECT_EQ (live(), pending);

        // Once the host has heard what a selection reported, nothing changes.
        deliverHostUpdates();
        block();
        EXPECT_EQ (live(), pending);
    }
}

TEST_F (ProcessorTest, SaveStoresTheVoiceAsItWillSoundWithoutABlockInBetween)
{
    setIntParameter (param ("voice"), 8);
    block();
    deliverHostUpdates();

    // A parameter edit no block has applied yet.
    setIntParameter (param ("attack2"), 21);
    processor->saveUserVoice (0, "EDITED");
    EXPECT_EQ (getVoiceParameter (processor->userBank.getSlotRecord (0), 1), 21);
    block();
    deliverHostUpdates();
    EXPECT_EQ (intValue ("attack2"), 21) << "the reload after the save keeps the edit";
    EXPECT_EQ (getVoiceParameter (live(), 1), 21);

    // A voice chosen but not selected yet: its record, switches and flags.
    const int chosen = 110; // TECHNO/ELECTRO voices carry flags
    setIntParameter (param ("voice"), chosen);
    processor->saveUserVoice (1, "CHOSEN");
    auto expected = processor->getVoiceRecord (chosen);
    EXPECT_EQ (processor->userBank.getSlotRecord (1), expected);
    EXPECT_EQ (processor->userBank.getSlotFlags (1), processor->getVoiceFlags (chosen));

    // A level stored above 99 (shown as 0) is saved exactly.
    block();
    auto loud = live();
    loud[3] = 110;
    processor->applyVoiceRecord (loud);
    setIntParameter (param ("attack1"), 2);
    processor->saveUserVoice (2, "QUIET");
    loud[6] = (std::uint8_t) ((loud[6] & 0xC0) | 2);
    expected = loud;
    expected[23] = (std::uint8_t) ((expected[23] & 0x3F) | intValue ("vibrato") << 7 | intValue ("sustain") << 6);
    EXPECT_EQ (processor->userBank.getSlotRecord (2), expected);
}

TEST_F (ProcessorTest, StateKeepsAnEditNoBlockHasApplied)
{
    setIntParameter (param ("voice"), 30);
    block();
    deliverHostUpdates();
    setIntParameter (param ("freq2"), 11);
    setIntParameter (param ("voice"), 31); // chosen too: the state must name and hold the same voice
    const auto pending = processor->getPendingVoice();
    const auto state = stateOf (*processor);

    auto restored = makeProcessor();
    restored->setStateInformation (state.getData(), (int) state.getSize());
    juce::MidiBuffer none;
    runBlock (*restored, none, blockSize);
    EXPECT_EQ (PluginProcessorTestAccess::liveVoice (*restored), pending);
    EXPECT_EQ (pending, processor->getVoiceRecord (31));
}

TEST_F (ProcessorTest, ASaveToASlotOutsideTheBankChangesNothing)
{
    // -1 is what findFirstEmptySlot gives for a full bank; slot + 200 would
    // name voice 199, or reload it while it plays.
    for (int playing : { 5, 199 })
    {
        setIntParameter (param ("voice"), playing);
        block();
        const int revision = processor->userBank.revision.load();

        for (int slot : { -1, 100 })
        {
            EXPECT_FALSE (processor->saveUserVoice (slot, "LOST")) << slot;
            EXPECT_EQ (intValue ("voice"), playing) << slot;
            EXPECT_FALSE (processor->reloadVoice.load()) << slot;
            EXPECT_EQ (processor->userBank.revision.load(), revision) << slot;
        }
    }
}

TEST_F (ProcessorTest, ReloadReadsTheBankAgain)
{
    setIntParameter (param ("voice"), 205);
    block();
    EXPECT_EQ (live(), pfm::makeInitVoice());

    processor->userBank.writeSlot (5, "NEW", pfm::factoryVoices[3], 1);
    block();
    EXPECT_EQ (live(), pfm::makeInitVoice()); // nothing asked for a reload

    processor->reloadVoice.store (true);
    block();
    EXPECT_EQ (live(), pfm::factoryVoices[3]);
    deliverHostUpdates();
    EXPECT_EQ (intValue ("reverb"), 1);
}

TEST_F (ProcessorTest, RequestedVoiceIsAdoptedWithoutReloading)
{
    setIntParameter (param ("voice"), 205);
    block();
    processor->setVoiceByte (20, 0x77);
    block();

    processor->requestVoice (207);
    block();
    EXPECT_EQ (PluginProcessorTestAccess::currentVoice (*processor), 207);
    EXPECT_EQ (PluginProcessorTestAccess::requestedVoice (*processor), -1);
    EXPECT_EQ (live()[20], 0x77);
}

//==============================================================================
TEST_F (ProcessorTest, StateLayoutIsBinaryXmlWithTheEditBuffer)
{
    const auto state = stateOf (*processor);
    const auto* bytes = static_cast<const std::uint8_t*> (state.getData());
    ASSERT_GT (state.getSize(), 9u);
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);
    EXPECT_EQ (length, state.getSize() - 9);
    EXPECT_EQ (bytes[state.getSize() - 1], 0);

    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PelkoraFM");
    const auto hex = xml->getStringAttribute ("editBuffer");
    EXPECT_EQ (hex.length(), 64);
    EXPECT_TRUE (hex.containsOnly ("0123456789abcdef"));
    EXPECT_EQ (xml->getNumChildElements(), 24);

    EXPECT_EQ (stateOf (*processor), state); // saved twice, identical
}

TEST_F (ProcessorTest, StateRestoresParametersAndTheExactEditBuffer)
{
    setIntParameter (param ("voice"), 107);
    block();
    const auto edited = distinctVoice();
    processor->applyVoiceRecord (edited);
    setIntParameter (param ("filterCutoff"), 440);
    setIntParameter (param ("bendRange"), 3);
    setIntParameter (param ("gain"), 5);
    const auto state = stateOf (*processor);

    auto restored = makeProcessor();
    restored->setStateInformation (state.getData(), (int) state.getSize());
    for (auto* p : processor->getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        EXPECT_FLOAT_EQ (restored->parameters.getParameter (ranged->paramID)->getValue(), ranged->getValue()) << ranged->paramID;
    }
    EXPECT_EQ (restored->getUiVoice(), edited);

    juce::MidiBuffer none;
    runBlock (*restored, none, blockSize);
    EXPECT_EQ (PluginProcessorTestAccess::liveVoice (*restored), edited);
    EXPECT_EQ (PluginProcessorTestAccess::currentVoice (*restored), 107);
    restored->handleUpdateNowIfNeeded();
    runBlock (*restored, none, blockSize);
    EXPECT_EQ (PluginProcessorTestAccess::liveVoice (*restored), edited);
}

// A byte write edits the voice it was made on: one still queued when a
// restore replaces that voice gives way; one made after the restore edits it.
TEST_F (ProcessorTest, QueuedBytesGiveWayToARestoreMadeAfterThem)
{
    block();
    const auto state = stateOf (*processor);
    const auto restored = live();
    processor->setVoiceByte (29, 0x5A);
    processor->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (processor->getPendingVoice(), restored);
    processor->setVoiceByte (30, 0x6B);
    block();
    EXPECT_EQ (live()[29], restored[29]);
    EXPECT_EQ (live()[30], 0x6B);
}

TEST_F (ProcessorTest, BadStatesChangeNothing)
{
    setIntParameter (param ("voice"), 42);
    block();
    const auto before = stateOf (*processor);

    const auto valid = stateOf (*processor);
    juce::Random random (1234);
    std::vector<juce::MemoryBlock> inputs;
    inputs.push_back (binaryOfXml ("<Other editBuffer=\"00\"/>"));
    inputs.emplace_back (valid.getData(), 8);                        // header only
    inputs.emplace_back (valid.getData(), valid.getSize() / 2);      // truncated
    juce::MemoryBlock wrongMagic (valid);
    static_cast<char*> (wrongMagic.getData())[0] = 'X';
    inputs.push_back (wrongMagic);
    juce::MemoryBlock zeroLength (valid);
    std::memset (static_cast<char*> (zeroLength.getData()) + 4, 0, 4);
    inputs.push_back (zeroLength);
    const juce::String plain ("<?xml version=\"1.0\"?><PelkoraFM/>");
    inputs.emplace_back (plain.toRawUTF8(), plain.getNumBytesAsUTF8());
    // A processing instruction before text inside an element: the framework's
    // reader would never return from it.
    inputs.push_back (binaryOfText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                    "<PelkoraFM> <?p?>x<PARAM id=\"voice\" value=\"7\"/></PelkoraFM>"));
    for (int i = 0; i < 200; ++i)
    {
        juce::MemoryBlock noise ((size_t) random.nextInt (300));
        random.fillBitsRandomly (noise.getData(), noise.getSize());
        inputs.push_back (noise);
    }

    for (const auto& input : inputs)
        processor->setStateInformation (input.getData(), (int) input.getSize());
    EXPECT_EQ (stateOf (*processor), before);

    // A length field larger than the data: only the bytes present are read.
    juce::MemoryBlock longLength (valid);
    std::uint32_t huge = 0x7FFFFFF0;
    std::memcpy (static_cast<char*> (longLength.getData()) + 4, &huge, 4);
    processor->setStateInformation (longLength.getData(), (int) longLength.getSize());
    EXPECT_EQ (stateOf (*processor), before);
}

TEST_F (ProcessorTest, EditBufferOfTheWrongLengthGivesTheFirstFactoryVoice)
{
    setIntParameter (param ("gain"), 5);
    for (int digits : { 62, 66 })
    {
        const juce::String hex = juce::String::repeatedString ("a", digits);
        const auto state = binaryOfXml ("<pelkorafm editBuffer=\"" + hex + "\"><PARAM id=\"voice\" value=\"150\"/></pelkorafm>");
        processor->setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (intValue ("voice"), 150) << digits;      // the tag matches without regard to case
        EXPECT_EQ (intValue ("gain"), 0) << digits; // a missing parameter returns to its default
        block();
        EXPECT_EQ (live(), pfm::factoryVoices[0]) << digits;
    }
}

TEST_F (ProcessorTest, NonFiniteValuesNeitherRestoreNorSave)
{
    const auto savedValues = [this]
    {
        const auto state = stateOf (*processor);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        std::map<juce::String, juce::String> values;
        for (const auto* param : xml->getChildIterator())
            values[param->getStringAttribute ("id")] = param->getStringAttribute ("value");
        return values;
    };

    // Each stays at its default, whatever the parameter held before.
    for (const char* text : { "nan", "inf", "-inf", "1e39" })
    {
        for (const char* id : { "gain", "subLevel", "filterCutoff", "filterResonance", "attack1" })
            param (id).setValueNotifyingHost (0.3f);

        const juce::String xml ("<PelkoraFM><PARAM id=\"gain\" value=\"TEXT\"/><PARAM id=\"subLevel\" value=\"TEXT\"/>"
                                "<PARAM id=\"filterCutoff\" value=\"TEXT\"/><PARAM id=\"filterResonance\" value=\"TEXT\"/>"
                                "<PARAM id=\"attack1\" value=\"20\"/><PARAM id=\"attack1\" value=\"TEXT\"/></PelkoraFM>");
        const auto state = binaryOfXml (xml.replace ("TEXT", text));
        processor->setStateInformation (state.getData(), (int) state.getSize());

        for (const char* id : { "gain", "subLevel", "filterCutoff", "filterResonance", "attack1" })
            EXPECT_FLOAT_EQ (param (id).getValue(), param (id).getDefaultValue()) << id << " " << text;
        EXPECT_EQ (savedValues()["gain"], "0.0") << text;
    }

    // A host that sets a float parameter to NaN gets its default saved.
    param ("subLevel").setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
    param ("gain").setValue (std::numeric_limits<float>::quiet_NaN());
    auto values = savedValues();
    EXPECT_EQ (values["subLevel"], "-6.0");
    EXPECT_EQ (values["gain"], "0.0");
}

// Whatever a state holds for the voice's parameters (out of range, between
// steps, not a number at all), none of it counts as an edit of the restored
// edit buffer: that plays exactly as it was saved.
TEST_F (ProcessorTest, RestoredValuesNeverEditTheRestoredVoice)
{
    const auto editBuffer = distinctVoice();
    const auto hex = juce::String::toHexString (editBuffer.bytes.data(), (int) editBuffer.bytes.size(), 0);

    for (const char* text : { "70", "-3", "12.5", "13.5", "62.5", "abc", "1e10", "0.49", "0.5", "1.5", "2.5", "7" })
    {
        juce::String xml ("<PelkoraFM editBuffer=\"" + hex + "\">");
        for (const char* id : { "voice", "attack1", "decay2", "freq1", "feedback", "modLevel", "totalLevel",
                                "vibrato", "sustain", "reverb", "portamento", "sub" })
            xml << "<PARAM id=\"" << id << "\" value=\"" << text << "\"/>";
        xml << "</PelkoraFM>";

        const auto state = binaryOfXml (xml);
        processor->setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (processor->getPendingVoice(), editBuffer) << text;
        block();
        deliverHostUpdates();
        EXPECT_EQ (live(), editBuffer) << text;
    }
}

TEST_F (ProcessorTest, AProgramChangeMeetingARestoreWaitsForTheNextBlock)
{
    setIntParameter (param ("voice"), 12);
    block();
    deliverHostUpdates();

    // While a restore holds the hand-over lock, a block plays on with its
    // voice and its program changes wait, so no mix of the restored sound and
    // a program's voice can arise. The next block takes the last of them.
    {
        const juce::SpinLock::ScopedLockType restoring (PluginProcessorTestAccess::stateVoiceLock (*processor));
        block (midiOf ({ { juce::MidiMessage::programChange (1, 8), 0 },
                         { juce::MidiMessage::programChange (1, 7), 40 } }));
        EXPECT_EQ (live(), pfm::factoryVoices[12]);
        EXPECT_EQ (PluginProcessorTestAccess::requestedVoice (*processor), -1);
        EXPECT_EQ (PluginProcessorTestAccess::pending (*processor).voice.load(), -1);
        EXPECT_EQ (processor->getPendingVoice(), pfm::factoryVoices[7]);
    }

    block();
    EXPECT_EQ (live(), pfm::factoryVoices[7]);
    deliverHostUpdates();
    block();
    EXPECT_EQ (intValue ("voice"), 7);
    EXPECT_EQ (live(), pfm::factoryVoices[7]);
}

//==============================================================================
// A real audio thread processes blocks while the message thread queues bytes,
// saves voices, changes voices and restores states. Run under ThreadSanitizer
// this checks the hand-over; in any build it checks that a restore always wins
// over the voice number it brings.
TEST_F (ProcessorTest, RestoresWinWithAnAudioThreadRunning)
{
    setIntParameter (param ("voice"), 120);
    block();
    const auto edited = distinctVoice();
    processor->applyVoiceRecord (edited);
    block();
    const auto state = stateOf (*processor);

    setIntParameter (param ("voice"), 3);
    block();

    std::atomic<bool> running { true };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        int n = 0;
        while (running.load())
        {
            midi.clear();
            if (++n % 50 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 40 + n % 40, (juce::uint8) 100), 3);
            processor->processBlock (buffer, midi);
        }
    });

    for (int round = 0; round < 200; ++round)
    {
        processor->setVoiceByte (round % 32, (std::uint8_t) round);
        if (round % 17 == 0)
            processor->saveUserVoice (round % 100, "STRESS");
        setIntParameter (param ("voice"), round % 300);
        processor->setStateInformation (state.getData(), (int) state.getSize());
        deliverHostUpdates();
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }

    // Once the queue has drained, a last restore must leave exactly the
    // restored voice playing, with nothing reported to the host overwriting it.
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    processor->setStateInformation (state.getData(), (int) state.getSize());
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    deliverHostUpdates();
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    running = false;
    audio.join();

    EXPECT_EQ (intValue ("voice"), 120);
    EXPECT_EQ (live(), edited);
    EXPECT_EQ (processor->getUiVoice(), edited);
}
