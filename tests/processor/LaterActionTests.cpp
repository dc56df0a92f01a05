// SPDX-License-Identifier: GPL-3.0-or-later
// A later action of the user or the host wins over an earlier one, whatever
// the audio thread and the host have heard of the earlier one so far; and no
// edit is lost while no block runs.
#include "HandoverProbes.h"
#include "ProcessorFixture.h"
#include "RomBanks.h"

#include <chrono>
#include <thread>

namespace
{
pfm::VoiceRecord withVoiceParameter (pfm::VoiceRecord r, int index, int value)
{
    setVoiceParameter (r, index, value);
    return r;
}

// A value of voice parameter `index` that neither voice has.
int valueNeitherHas (const pfm::VoiceRecord& a, const pfm::VoiceRecord& b, int index)
{
    int value = 1;
    while (value == getVoiceParameter (a, index) || value == getVoiceParameter (b, index))
        ++value;
    return value;
}
} // namespace

class LaterActionTest : public ProcessorTest
{
protected:
    // Until nothing waits for the host or the audio thread.
    void settle()
    {
        for (int i = 0; i < 3; ++i)
        {
            deliverHostUpdates();
            block();
        }
        deliverHostUpdates();
    }

    // The voice's switches and sub octaves as the synth plays them, and as the parameters say.
    std::vector<int> synthSwitches()
    {
        const auto& voices = processor->synth.voices;
        return { voices.getVibrato(), voices.getSustain(), voices.getReverb(), voices.getPortamento(), processor->synth.subOctaves };
    }

    std::vector<int> switchParameters()
    {
        return { intValue ("vibrato"), intValue ("sustain"), intValue ("reverb"), intValue ("portamento"), intValue ("sub") };
    }

    void userSlot5HoldsTechno3()
    {
        ASSERT_TRUE (processor->userBank.writeSlot (5, "MOVED", pfm::technoVoices[3], pfm::technoVoiceFlags[3]));
    }
};

// A program change that meets the choice of a voice comes right after it; what
// the user or the host does after that choice lands on top of the program
// change, or replaces it when it chooses a voice.
TEST_F (LaterActionTest, AHeldBackProgramChangeGivesWayToWhatIsDoneAfterItsHandover)
{
    struct Row
    {
        const char* what;
        int chosen;
        std::function<void (PluginProcessor&)> later;
        pfm::VoiceRecord plays;
        int voice;
    };

    const int attack = valueNeitherHas (pfm::technoVoices[5], pfm::technoVoices[7], 0);
    const Row rows[] = {
        { "the host sets the voice", 105, [] (PluginProcessor& p) { setIntParameter (*p.parameters.getParameter ("voice"), 3); },
          pfm::factoryVoices[3], 3 },
        { "MOVE UP", 205, [] (PluginProcessor& p) { p.userBank.moveSlot (5, -1); p.requestVoice (204); },
          pfm::technoVoices[3], 204 },
        { "an edit", 105, [attack] (PluginProcessor& p) { setIntParameter (*p.parameters.getParameter ("attack1"), attack); },
          withVoiceParameter (pfm::technoVoices[7], 0, attack), 107 },
        { "RANDOM", 105, [] (PluginProcessor& p) { p.applyVoiceRecord (pfm::factoryVoices[42]); },
          pfm::factoryVoices[42], 107 },
        { "DEEP EDIT", 105, [] (PluginProcessor& p) { p.setVoiceByte (16, 0x5A); },
          [] { auto r = pfm::technoVoices[7]; r[16] = 0x5A; return r; }(), 107 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        processor = makeProcessor();
        ASSERT_NO_FATAL_FAILURE (userSlot5HoldsTechno3());
        block();
        {
            const InsideHandover audioThread (*processor, blockWithProgramChange (*processor, 7));
            processor->chooseVoice (row.chosen);
        }
        row.later (*processor);
        const auto pending = processor->getPendingVoice();

        settle();
        EXPECT_EQ (live(), row.plays);
        EXPECT_EQ (pending, row.plays);
        EXPECT_EQ (intValue ("voice"), row.voice);
        for (int i = 0; i < numVoiceParameters; ++i)
            EXPECT_EQ (intValue (voiceParameterIds[i]), getVoiceParameter (row.plays, i)) << voiceParameterIds[i];
        EXPECT_EQ (synthSwitches(), switchParameters());
    }
}

// The host selects USER 05 and the user moves it up before any block has
// selected it: the moved voice plays under its new number.
TEST_F (LaterActionTest, MovingAVoiceNoBlockHasSelectedPlaysTheMovedVoice)
{
    ASSERT_NO_FATAL_FAILURE (userSlot5HoldsTechno3());
    block();
    deliverHostUpdates();

    processor->setCurrentProgram (205);
    EXPECT_EQ (processor->getPendingVoice(), pfm::technoVoices[3]);
    processor->userBank.moveSlot (5, -1);
    processor->requestVoice (204);
    EXPECT_EQ (processor->getPendingVoice(), pfm::technoVoices[3]);

    settle();
    EXPECT_EQ (live(), pfm::technoVoices[3]);
    EXPECT_EQ (intValue ("voice"), 204);
}

// A program change has played, and the host has not heard of it yet.
TEST_F (LaterActionTest, AChoiceAfterAProgramChangeTheHostHasNotHeardWins)
{
    struct Row
    {
        const char* what;
        std::function<void (PluginProcessor&)> choice;
        int voice;
    };

    const Row rows[] = {
        { "the user clicks the voice the parameter still shows", [] (PluginProcessor& p) { p.chooseVoice (7); }, 7 },
        { "the host writes the voice number", [] (PluginProcessor& p) { setIntParameter (*p.parameters.getParameter ("voice"), 50); }, 50 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        processor = makeProcessor();
        processor->chooseVoice (7);
        settle();

        auto midi = midiOf ({ { juce::MidiMessage::programChange (1, 9), 0 } });
        block (midi);
        ASSERT_EQ (intValue ("voice"), 7);
        row.choice (*processor);

        settle();
        EXPECT_EQ (live(), pfm::factoryVoices[(size_t) row.voice]);
        EXPECT_EQ (intValue ("voice"), row.voice);
    }
}

// The host sets voice 7 and a block selects it; before the host has heard the
// voice's values, the user or the host's automation sets one of them.
TEST_F (LaterActionTest, AnEditMadeBeforeTheHostHasHeardASelectionWins)
{
    const auto& voice7 = pfm::factoryVoices[7];
    const int attack = valueNeitherHas (pfm::factoryVoices[0], voice7, 0);
    const int vibrato = 1 - voiceVibrato (voice7);

    struct Row
    {
        const char* id;
        int value;
    };

    for (const auto& row : { Row { "attack1", attack }, Row { "vibrato", vibrato }, Row { "sub", 2 } })
    {
        SCOPED_TRACE (row.id);
        processor = makeProcessor();
        if (row.value == vibrato)
            setIntParameter (param ("vibrato"), voiceVibrato (voice7)); // so the edit differs from the value before the selection
        settle();

        setIntParameter (param ("voice"), 7);
        block();
        setIntParameter (param (row.id), row.value);

        settle();
        EXPECT_EQ (intValue (row.id), row.value);
        EXPECT_EQ (synthSwitches(), switchParameters());
        EXPECT_EQ (live(), withVoiceParameter (voice7, 0, intValue ("attack1")));
        EXPECT_EQ (intValue ("voice"), 7);
    }
}

// With no audio running, every edit is kept: in the voice shown, in what Save
// and the state store, and in what plays once blocks run.
TEST_F (LaterActionTest, EditsAreKeptHoweverLongNoBlockRuns)
{
    // 200 DEEP EDIT steps on the bytes no voice parameter stands for.
    auto expected = processor->getPendingVoice();
    for (int i = 0; i < 200; ++i)
    {
        const int byte = 16 + i % 3;
        processor->setVoiceByte (byte, (std::uint8_t) i);
        expected[byte] = (std::uint8_t) i;
    }
    EXPECT_EQ (processor->getPendingVoice(), expected);

    // A chosen voice, then an edit of it.
    processor->chooseVoice (5);
    processor->setVoiceByte (17, 0x44);
    expected = pfm::factoryVoices[5];
    expected[17] = 0x44;
    EXPECT_EQ (processor->getPendingVoice(), expected);

    // Several whole records.
    for (int v = 10; v < 30; ++v)
        processor->applyVoiceRecord (pfm::factoryVoices[(size_t) v]);
    processor->setVoiceByte (22, 0x33);
    expected = pfm::factoryVoices[29];
    expected[22] = 0x33;
    EXPECT_EQ (processor->getPendingVoice(), expected);

    ASSERT_TRUE (processor->saveUserVoice (1, "KEPT"));
    auto saved = expected;
    saved[pfm::voiceByte::switches] = (std::uint8_t) ((saved[pfm::voiceByte::switches] & 0x3F)
                                                      | (intValue ("vibrato") << 7) | (intValue ("sustain") << 6));
    EXPECT_EQ (processor->userBank.getSlotRecord (1), saved);

    settle();
    EXPECT_EQ (live(), saved);
    EXPECT_EQ (intValue ("voice"), 201);
}

// A whole record (RANDOM) that meets a block reaches the audio thread as one
// change: a level stored above 99 stays as stored.
TEST_F (LaterActionTest, ARecordThatMeetsABlockLandsWhole)
{
    ASSERT_GT (pfm::factoryVoices[99][2] & 0x7F, 99);
    block();
    {
        const InsideHandover audioThread (*processor, [this] { block(); });
        processor->applyVoiceRecord (pfm::factoryVoices[99]);
    }
    settle();
    EXPECT_EQ (live(), pfm::factoryVoices[99]);
    EXPECT_EQ (intValue ("modLevel"), 0);
}

// A state whose edit buffer is missing or damaged plays FACTORY 00 with the
// state's nine voice parameters, as its panel shows them.
TEST_F (LaterActionTest, AStateWithoutItsEditBufferPlaysWhatItShows)
{
    setIntParameter (param ("voice"), 107);
    settle();
    const auto state = stateOf (*processor);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);

    auto expected = pfm::factoryVoices[0];
    for (int i = 0; i < numVoiceParameters; ++i)
        setVoiceParameter (expected, i, getVoiceParameter (pfm::technoVoices[7], i));
    ASSERT_NE (expected, pfm::factoryVoices[0]);

    for (const char* editBuffer : { "", "abcdef" })
    {
        SCOPED_TRACE (editBuffer);
        auto damaged = *xml;
        if (*editBuffer == 0)
            damaged.removeAttribute ("editBuffer");
        else
            damaged.setAttribute ("editBuffer", editBuffer);
        juce::MemoryBlock bytes;
        juce::AudioProcessor::copyXmlToBinary (damaged, bytes);

        auto restored = makeProcessor();
        restored->setStateInformation (bytes.getData(), (int) bytes.getSize());
        EXPECT_EQ (restored->getPendingVoice(), expected);
        juce::MidiBuffer none;
        for (int i = 0; i < 2; ++i)
        {
            runBlock (*restored, none, blockSize);
            restored->handleUpdateNowIfNeeded();
        }
        EXPECT_EQ (PluginProcessorTestAccess::liveVoice (*restored), expected);
        EXPECT_EQ (parameterAsInt (*restored->parameters.getParameter ("voice")), 107);
    }
}

// A host's thread hands a voice over while the editor's hand-over is under
// way and a program change meets the editor's: the program change follows
// the editor's choice, and the host's later one replaces both.
TEST_F (LaterActionTest, AProgramChangeFollowsTheHandoverItMetNotAnotherThreadsNext)
{
    block();
    std::thread host;
    {
        const InsideHandover editor (*processor, [&]
        {
            host = std::thread ([&] { processor->chooseVoice (20); });
            std::this_thread::sleep_for (std::chrono::milliseconds (100)); // the host's hand-over is asked for meanwhile
            blockWithProgramChange (*processor, 8)();
        });
        processor->chooseVoice (3);
    }
    host.join();

    settle();
    EXPECT_EQ (live(), pfm::factoryVoices[20]);
    EXPECT_EQ (intValue ("voice"), 20);
}

// A host reads the state on its own thread while the editor writes bytes
// and an audio thread plays; ThreadSanitizer runs this too.
TEST_F (LaterActionTest, StateReadsDuringByteWritesAndBlocksShareNothingUnguarded)
{
    block();
    std::atomic<int> reads { 0 };
    int writes = 0;
    {
        const Repeatedly audio (audioBlock (*processor));
        const Repeatedly host ([&] { stateOf (*processor); ++reads; });

        // Byte writes until the host has read often enough, for ten seconds at most.
        const auto giveUp = juce::Time::getMillisecondCounter() + 10000;
        for (; writes < 3000 || (reads.load() < 200 && juce::Time::getMillisecondCounter() < giveUp); ++writes)
            processor->setVoiceByte (16 + writes % 3, (std::uint8_t) writes);
    }

    EXPECT_GT (reads.load(), 0);
    settle();
    for (int last = writes - 3; last < writes; ++last)
        EXPECT_EQ (live()[16 + last % 3], (std::uint8_t) last);
}
