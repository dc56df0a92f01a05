// SPDX-License-Identifier: GPL-3.0-or-later
// Edits made whenever they are made, with or without blocks in between,
// reach the sound, the parameters, the saved slots and the state alike; and
// program changes are never lost to the message thread.
#include "ProcessorFixture.h"
#include "RomBanks.h"

#include <random>
#include <thread>

namespace
{

pfm::VoiceRecord editBufferOf (const juce::MemoryBlock& state)
{
    pfm::VoiceRecord r;
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    juce::MemoryBlock bytes;
    if (xml != nullptr)
        bytes.loadFromHexString (xml->getStringAttribute ("editBuffer"));
    if (bytes.getSize() == r.bytes.size())
        std::memcpy (r.bytes.data(), bytes.getData(), r.bytes.size());
    return r;
}

bool nothingWaitsForTheHost (PluginProcessor& p)
{
    auto& pending = PluginProcessorTestAccess::pending (p);
    bool none = pending.voice.load() < 0 && pending.vibrato.load() < 0 && pending.sustain.load() < 0
             && pending.reverb.load() < 0 && pending.portamento.load() < 0 && pending.sub.load() < 0;
    for (auto& v : pending.voiceParams)
        none = none && v.load() < 0;
    return none;
}

int voiceParamValue (PluginProcessor& p, int index)
{
    return parameterAsInt (*p.parameters.getParameter (voiceParameterIds[index]));
}

} // namespace

//==============================================================================
// The cases found by hand: each an edit that was lost before a block came.

TEST_F (ProcessorTest, ANewInstanceHearsEditsMadeBeforeItsFirstBlock)
{
    // The editor steps ATTACK OP1 of FACTORY 00 up three times with no audio running.
    setIntParameter (param ("attack1"), getVoiceParameter (pfm::factoryVoices[0], 0) + 3);
    const int edited = intValue ("attack1");
    EXPECT_EQ (getVoiceParameter (processor->getPendingVoice(), 0), edited);
    EXPECT_EQ (getVoiceParameter (editBufferOf (stateOf (*processor)), 0), edited);

    ASSERT_TRUE (processor->saveUserVoice (0, "EARLY"));
    EXPECT_EQ (getVoiceParameter (processor->userBank.getSlotRecord (0), 0), edited);

    // A host sets ATTACK OP2 on a new instance before its first block.
    auto fresh = makeProcessor();
    setIntParameter (*fresh->parameters.getParameter ("attack2"), 12);
    juce::MidiBuffer midi;
    runBlock (*fresh, midi, blockSize);
    fresh->handleUpdateNowIfNeeded();
    EXPECT_EQ (getVoiceParameter (PluginProcessorTestAccess::liveVoice (*fresh), 1), 12);
    EXPECT_EQ (voiceParamValue (*fresh, 1), 12);
}

TEST_F (ProcessorTest, AnEditAfterARestoreIsHeard)
{
    const auto initState = stateOf (*makeProcessor());
    setIntParameter (param ("voice"), 12);
    block();
    deliverHostUpdates();

    processor->setStateInformation (initState.getData(), (int) initState.getSize());
    setIntParameter (param ("attack2"), 12); // an automation lane's first value, before any block
    EXPECT_EQ (getVoiceParameter (processor->getPendingVoice(), 1), 12);

    block();
    deliverHostUpdates();
    EXPECT_EQ (getVoiceParameter (live(), 1), 12);
    EXPECT_EQ (intValue ("attack2"), 12);
    EXPECT_EQ (intValue ("voice"), 0);
}

TEST_F (ProcessorTest, AnEditAfterAChosenVoiceStaysButAHostsSameBlockEditGivesWay)
{
    block();

    // The editor chooses FACTORY 05, then edits ATTACK OP1 before the next block.
    processor->chooseVoice (5);
    EXPECT_EQ (processor->getUiVoice(), pfm::factoryVoices[5]);
    setIntParameter (param ("attack1"), 2);
    auto expected = pfm::factoryVoices[5];
    setVoiceParameter (expected, 0, 2);
    EXPECT_EQ (processor->getPendingVoice(), expected);

    block();
    deliverHostUpdates();
    block();
    EXPECT_EQ (live(), expected);
    EXPECT_EQ (intValue ("attack1"), 2);

    // A host that writes the voice number and a voice parameter within one
    // block: the voice is selected as its bank has it, and the host hears it.
    setIntParameter (param ("voice"), 7);
    setIntParameter (param ("attack1"), 3);
    block();
    deliverHostUpdates();
    block();
    EXPECT_EQ (live(), pfm::factoryVoices[7]);
    EXPECT_EQ (intValue ("attack1"), getVoiceParameter (pfm::factoryVoices[7], 0));
}

TEST_F (ProcessorTest, ProgramChangesAreNeverLostToStateReads)
{
    block();

    std::atomic<bool> reading { true };
    std::thread host ([&]
    {
        while (reading.load())
            stateOf (*processor);
    });

    int lost = 0;
    for (int i = 0; i < 2000; ++i)
    {
        const int slot = (i * 7) % 100;
        auto midi = midiOf ({ { juce::MidiMessage::programChange (1, slot), 17 } });
        block (midi);
        lost += PluginProcessorTestAccess::currentVoice (*processor) == slot ? 0 : 1;
    }

    reading = false;
    host.join();
    EXPECT_EQ (lost, 0);
}

// A selection that the host answers with a level of 0 for a voice stored at
// 127 plays 99 once the host has answered; what Save and the state take
// must say the same.
TEST_F (ProcessorTest, ThePendingVoiceFollowsAHostAnswerTheWayTheBlockDoes)
{
    block();
    setIntParameter (param ("modLevel"), 40);
    block();
    setIntParameter (param ("voice"), 99); // FACTORY 99: modulator level bits 127
    block();

    const auto pending = processor->getPendingVoice();
    deliverHostUpdates();
    block();
    EXPECT_EQ (live(), pending);
    EXPECT_EQ (live()[2] & 0x7F, 99);
}

//==============================================================================
// The differential test: one random sequence of actions run twice, once with
// blocks and host deliveries at random (none at all included) and once with
// a block and a delivery after every action. After every action the first
// run's pending voice must be what the second run plays, and both runs end
// with the same voice, parameters and saved slots.

namespace
{

enum class Action { edit, byteWrite, choose, request, restore, random, applyRecord, save, stateRead, programChange };

struct Step
{
    Action action;
    int a = 0, b = 0;
    int schedule = 0; // first run: 0 nothing, 1 a delivery, 2 a block, 3 a delivery and a block
};

const char* const editableIds[] = { "attack1", "attack2", "decay1", "decay2", "freq1", "freq2", "feedback",
                                    "modLevel", "totalLevel", "vibrato", "sustain", "reverb", "portamento", "sub" };

// The bits of a byte that hold voice parameter fields.
int parameterBits (int byteIndex)
{
    int bits = 0;
    for (int i = 0; i < numVoiceParameters; ++i)
        if (voiceParameterByte (i) == byteIndex)
            bits |= voiceParameterMask (i);
    return bits;
}

// A byte as the editor writes it: the fields that voice parameters stand
// for go through those parameters, so a byte write keeps them as they will
// play and changes only the rest.
std::uint8_t editorByte (PluginProcessor& p, int byteIndex, int value)
{
    const int keep = parameterBits (byteIndex);
    return (std::uint8_t) ((value & ~keep) | (p.getPendingVoice()[byteIndex] & keep));
}

int validVoice (std::mt19937& rng)
{
    for (;;)
    {
        const int v = (int) (rng() % 300);
        if (v / 100 != 1 || v % 100 < pfm::technoVoiceCount)
            return v;
    }
}

std::vector<Step> makeSequence (std::uint32_t seed, bool withProgramChanges)
{
    std::mt19937 rng (seed);
    const int numActions = withProgramChanges ? 10 : 9;
    std::vector<Step> steps;
    const int length = 5 + (int) (rng() % 40);

    for (int i = 0; i < length; ++i)
    {
        Step s;
        s.action = (Action) (rng() % (unsigned) numActions);
        switch (s.action)
        {
            case Action::edit:          s.a = (int) (rng() % std::size (editableIds)); s.b = (int) (rng() % 128); break;
            case Action::byteWrite:     s.a = (int) (rng() % 32); s.b = (int) (rng() % 256); break;
            case Action::choose:
            case Action::request:       s.a = validVoice (rng); break;
            case Action::restore:       s.a = (int) (rng() % 2); break;
            case Action::random:        s.a = (int) rng(); break;
            case Action::applyRecord:   s.a = (int) (rng() % 100); break;
            case Action::save:          s.a = (int) (rng() % 6); break;
            case Action::programChange: s.a = (int) (rng() % 100); break;
            case Action::stateRead:     break;
        }
        s.schedule = (int) (rng() % 4);
        steps.push_back (s);
    }
    return steps;
}

// One instance with a USER bank folder of its own. The bank finds its file
// through the application-data folder, so each instance's actions run with
// its own folder set.
struct Instance
{
    template <typename MakeProcessor>
    explicit Instance (MakeProcessor&& make)
    {
        EXPECT_TRUE (folder.getFile().isDirectory());
        use();
        processor = make();
    }

    ~Instance()
    {
        use();
        processor.reset();
        AppDataFolder::clearTestOverride();
    }

    void use() const { AppDataFolder::setTestOverride (folder.getFile()); }

    std::vector<int> parameters() const
    {
        std::vector<int> values { parameterAsInt (*processor->parameters.getParameter ("voice")) };
        for (auto* id : editableIds)
            values.push_back (parameterAsInt (*processor->parameters.getParameter (id)));
        return values;
    }

    juce::String slots() const
    {
        juce::String text;
        for (int slot = 0; slot < 6; ++slot)
        {
            const auto r = processor->userBank.getSlotRecord (slot);
            text << processor->userBank.getSlotName (slot) << " " << processor->userBank.getSlotFlags (slot) << " "
                 << juce::String::toHexString (r.bytes.data(), (int) r.bytes.size(), 0) << "\n";
        }
        return text;
    }

    const ScratchFolder folder { "pfm-instance" };
    std::unique_ptr<PluginProcessor> processor;
};

} // namespace

class VoiceMergeTest : public ProcessorTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE (ProcessorTest::SetUp());

        states.push_back (stateOf (*processor));
        setIntParameter (param ("voice"), 107);
        block();
        deliverHostUpdates();
        processor->setVoiceByte (20, 0x55);
        setIntParameter (param ("attack1"), 9);
        setIntParameter (param ("reverb"), 1);
        block();
        states.push_back (stateOf (*processor));
        processor.reset();
    }

    // Runs what a block does and checks that it plays what was pending
    // before it, once nothing waits for the host (a program change's values,
    // which overwrite edits made before they are delivered). The pending
    // voice is the voice once the host has heard what the block reports: a
    // block that selects a voice is followed by a delivery and a block.
    static void checkedBlock (PluginProcessor& p, juce::MidiBuffer& midi)
    {
        const bool predictable = nothingWaitsForTheHost (p) && midi.isEmpty();
        const auto pending = p.getPendingVoice();
        runBlock (p, midi, blockSize);
        if (predictable)
        {
            if (! nothingWaitsForTheHost (p))
            {
                juce::MidiBuffer none;
                p.handleUpdateNowIfNeeded();
                runBlock (p, none, blockSize);
            }
            EXPECT_EQ (PluginProcessorTestAccess::liveVoice (p), pending);
        }
    }

    // One action on one instance. RANDOM draws from the shared generator,
    // which cannot be seeded: the second instance applies the voice the
    // first one drew, on the base that instance says it builds on.
    void act (Instance& instance, const Step& s, const pfm::VoiceRecord* randomVoice)
    {
        instance.use();
        auto& p = *instance.processor;
        switch (s.action)
        {
            case Action::edit:        setIntParameter (*p.parameters.getParameter (editableIds[s.a]), s.b); break;
            case Action::byteWrite:   p.setVoiceByte (s.a, editorByte (p, s.a, s.b)); break;
            case Action::choose:      p.chooseVoice (s.a); break;
            case Action::request:     p.requestVoice (s.a); break;
            case Action::restore:     p.setStateInformation (states[(size_t) s.a].getData(), (int) states[(size_t) s.a].getSize()); break;
            case Action::applyRecord: p.applyVoiceRecord (pfm::factoryVoices[(size_t) s.a]); break;
            case Action::save:        p.saveUserVoice (s.a, "SLOT " + juce::String (s.a)); break;
            case Action::stateRead:   EXPECT_EQ (editBufferOf (stateOf (p)), p.getPendingVoice()); break;

            case Action::random:
                if (randomVoice != nullptr)
                    p.applyVoiceRecord (*randomVoice);
                else
                    p.randomizeVoice();
                break;

            case Action::programChange:
            {
                auto midi = midiOf ({ { juce::MidiMessage::programChange (1, s.a), 5 } });
                checkedBlock (p, midi);
                break;
            }
        }
    }

    // Runs the steps on two instances: the first with blocks and deliveries
    // as each step's schedule says, the second with both after every step.
    // With `compare`, after every step the first one's pending voice must be
    // what the second one plays, and both must end alike.
    void run (const std::vector<Step>& steps, bool compare)
    {
        const auto make = [] { return makeProcessor(); };
        Instance atRandom (make), everyBlock (make);
        juce::MidiBuffer none;

        for (size_t k = 0; k < steps.size(); ++k)
        {
            const auto& s = steps[k];
            SCOPED_TRACE (testing::Message() << "step " << k << " action " << (int) s.action);

            auto& a = *atRandom.processor;
            act (atRandom, s, nullptr);
            const auto drawn = a.getPendingVoice();
            if ((s.schedule & 1) != 0)
                a.handleUpdateNowIfNeeded();
            // The queue holds 127 writes; a user never makes that many between two blocks.
            if ((s.schedule & 2) != 0 || PluginProcessorTestAccess::queuedVoiceWrites (a) > 64)
                checkedBlock (a, none);

            if (! compare)
                continue;

            auto& b = *everyBlock.processor;
            act (everyBlock, s, s.action == Action::random ? &drawn : nullptr);
            b.handleUpdateNowIfNeeded();
            checkedBlock (b, none);
            b.handleUpdateNowIfNeeded();

            EXPECT_EQ (a.getPendingVoice(), PluginProcessorTestAccess::liveVoice (b));
        }

        for (auto* instance : { &atRandom, &everyBlock })
        {
            for (int i = 0; i < 2; ++i)
            {
                instance->processor->handleUpdateNowIfNeeded();
                checkedBlock (*instance->processor, none);
            }
        }

        if (compare)
        {
            EXPECT_EQ (PluginProcessorTestAccess::liveVoice (*atRandom.processor),
                       PluginProcessorTestAccess::liveVoice (*everyBlock.processor));
            EXPECT_EQ (atRandom.parameters(), everyBlock.parameters());
            EXPECT_EQ (atRandom.slots(), everyBlock.slots());
        }
    }

    std::vector<juce::MemoryBlock> states;
};

TEST_F (VoiceMergeTest, EditsLandTheSameWhetherOrNotBlocksRunBetweenThem)
{
    const auto last = (std::uint32_t) juce::jmax (60, juce::SystemStats::getEnvironmentVariable ("PFM_MERGE_SEEDS", "0").getIntValue());
    for (std::uint32_t seed = 1; seed <= last; ++seed)
    {
        SCOPED_TRACE (testing::Message() << "seed " << seed);
        run (makeSequence (seed, false), true);
        if (HasFailure())
            return; // one failing sequence says enough
    }
}

// Program changes come inside a block, so only the prediction of each block
// is compared; the run checks it at every block it makes.
TEST_F (VoiceMergeTest, WithProgramChangesEveryBlockPlaysThePendingVoice)
{
    for (std::uint32_t seed = 100; seed < 140; ++seed)
    {
        SCOPED_TRACE (testing::Message() << "seed " << seed);
        run (makeSequence (seed, true), false);
        if (HasFailure())
            return;
    }
}
