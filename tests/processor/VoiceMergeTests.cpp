// SPDX-License-Identifier: GPL-3.0-or-later
// Edits made whenever they are made, with or without blocks in between,
// reach the sound, the parameters, the saved slots and the state alike; and
// program changes are never lost to the message thread.
#include "HandoverProbes.h"
#include "ProcessorFixture.h"
#include "RomBanks.h"

#include <functional>
#include <map>
#include <optional>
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
    for (int ref = 0; ref < numParameterRefs; ++ref)
        if (pending.at (ref).load() >= 0)
            return false;
    return true;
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

enum class Action { edit, byteWrite, choose, request, restore, random, applyRecord, save, stateRead, move, deleteSlot,
                    stretch,
                    // the program-change runs only
                    hostVoice, programChange, programChangeInHandover };

struct Step
{
    Action action;
    int a = 0, b = 0, c = 0;

    // First run: bit 0 a delivery after the action, bit 1 a block after
    // it, bit 2 a block before it (so the action comes between a block and
    // the host's hearing of it).
    int schedule = 0;

    bool check = false; // the first run settles right after the action and checks it won
};

// What an action must leave once the instance settles, whatever waited
// before it: a later action wins over an earlier program change or report.
struct Outcome
{
    std::optional<std::pair<int, std::optional<pfm::VoiceRecord>>> voice; // the number, and the voice if known
    std::optional<std::pair<int, int>> parameter;                         // an editableIds index and its value
    std::optional<std::tuple<int, int, int>> byte;                        // index, bits outside the parameters, their value
};

const char* const editableIds[] = { "attack1", "attack2", "decay1", "decay2", "freq1", "freq2", "feedback",
                                    "modLevel", "totalLevel", "vibrato", "sustain", "reverb", "portamento", "sub",
                                    "bendRange", "tuning", "analog" };

auto played (int number, std::optional<pfm::VoiceRecord> voice = std::nullopt)
{
    return std::make_optional (std::make_pair (number, voice));
}

// A voice the audio thread selected, once the host has answered with its
// nine values: each is applied as a parameter change (a level stored above
// 99 is reported as 0, and so becomes 99).
pfm::VoiceRecord asTheHostAnswers (pfm::VoiceRecord voice)
{
    for (int i = 0; i < numVoiceParameters; ++i)
        setVoiceParameter (voice, i, getVoiceParameter (voice, i));
    return voice;
}

// The place of an editable parameter among the voice merge's parameters,
// numParameterRefs for one the merge does not read.
int refOf (int editable)
{
    const juce::String id (editableIds[editable]);
    for (int i = 0; i < numVoiceParameters; ++i)
        if (id == voiceParameterIds[i])
            return i;
    if (id == "vibrato")    return refVibrato;
    if (id == "sustain")    return refSustain;
    if (id == "reverb")     return refReverb;
    if (id == "portamento") return refPortamento;
    if (id == "sub")        return refSub;
    return numParameterRefs;
}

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
    // A host's voice number and a voice parameter written within one block
    // select the voice as its bank has it, whatever their order (the audio
    // thread cannot tell it), while the run with a block after every action
    // keeps the edit: host voice numbers come only with the program changes,
    // whose runs are not compared.
    const int numActions = (int) (withProgramChanges ? Action::programChangeInHandover : Action::stretch) + 1;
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
            case Action::choose:        s.a = validVoice (rng); s.b = rng() % 4 == 0 ? 1 : 0; break;
            case Action::request:
            case Action::hostVoice:     s.a = validVoice (rng); break;
            case Action::restore:       s.a = (int) (rng() % 2); break;
            case Action::random:        s.a = (int) rng(); break;
            case Action::applyRecord:   s.a = (int) (rng() % 100); break;
            case Action::save:          s.a = (int) (rng() % 6); break;
            case Action::programChange: s.a = (int) (rng() % 100); break;
            case Action::stateRead:     break;
            case Action::move:          s.a = (int) (rng() % 2); break;
            case Action::deleteSlot:    break;
            case Action::stretch:       s.a = (int) rng(); break;

            // A hand-over (c: 0 a chosen voice a, 1 a restore, 2 a save) that
            // meets a block with program change b.
            case Action::programChangeInHandover:
                s.a = validVoice (rng); s.b = (int) (rng() % 100); s.c = (int) (rng() % 3); break;
        }
        s.schedule = (int) (rng() % 8);
        s.check = rng() % 6 == 0;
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

    // What plays, in the synth's own settings and the voice's fields that
    // the nine voice parameters stand for, and the same as the parameters
    // give them: once settled, the two agree.
    std::vector<int> synthSettings() const
    {
        const auto& synth = processor->synth;
        const auto& voices = synth.voices;
        std::vector<int> values { synth.subOctaves, voices.getVibrato(), voices.getSustain(), voices.getReverb(),
                                  voices.getPortamento(), voices.getBendRange(), voices.getTuning(), synth.outputStage.enabled };
        for (int i = 0; i < numVoiceParameters; ++i)
            values.push_back (getVoiceParameter (PluginProcessorTestAccess::liveVoice (*processor), i));
        return values;
    }

    std::vector<int> settingsOfParameters() const
    {
        std::vector<int> values;
        for (auto* id : { "sub", "vibrato", "sustain", "reverb", "portamento", "bendRange", "tuning", "analog" })
            values.push_back (parameterAsInt (*processor->parameters.getParameter (id)));
        for (auto* id : voiceParameterIds)
            values.push_back (parameterAsInt (*processor->parameters.getParameter (id)));
        return values;
    }

    // Until nothing waits for the host or the audio thread.
    void settle()
    {
        use();
        for (int i = 0; i < 2; ++i)
        {
            processor->handleUpdateNowIfNeeded();
            juce::MidiBuffer none;
            juce::AudioBuffer<float> buffer (2, 256);
            processor->processBlock (buffer, none);
        }
        processor->handleUpdateNowIfNeeded();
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
    // before it. The pending voice is the voice once the host has heard what
    // waits for it and the block after that has run: a block that leaves
    // something waiting for the host is followed by a delivery and a block.
    // A program change in the block comes after the prediction.
    static void checkedBlock (PluginProcessor& p, juce::MidiBuffer& midi)
    {
        const bool predictable = midi.isEmpty();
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
    // first one drew, on the base that instance says it builds on. Returns
    // what the action must leave once the instance settles.
    Outcome act (Instance& instance, const Step& s, const pfm::VoiceRecord* randomVoice)
    {
        instance.use();
        auto& p = *instance.processor;
        auto& voiceParameter = *p.parameters.getParameter ("voice");
        const int numberBefore = parameterAsInt (voiceParameter);
        Outcome won;

        switch (s.action)
        {
            case Action::edit:
            {
                auto& parameter = *p.parameters.getParameter (editableIds[s.a]);
                const int before = parameterAsInt (parameter);
                setIntParameter (parameter, s.b);
                if (const int value = parameterAsInt (parameter);
                    value != before && ! aSelectionStillClaims (p, refOf (s.a), value) && ! aHostsVoiceWaits (p))
                    won.parameter = { s.a, value };
                break;
            }

            case Action::byteWrite:
            {
                const auto value = editorByte (p, s.a, s.b);
                p.setVoiceByte (s.a, value);
                const int bits = ~parameterBits (s.a) & 0xFF;
                won.byte = { s.a, bits, value & bits };
                break;
            }

            // b: the voice the parameter shows (which may not be the one
            // that plays yet) instead of voice a.
            case Action::choose:
            {
                const int voice = s.b != 0 ? numberBefore : s.a;
                if (voice != PluginProcessorTestAccess::pendingVoiceNumber (p))
                    won.voice = played (voice, p.getVoiceRecord (voice));
                p.chooseVoice (voice);
                break;
            }

            case Action::request:
                p.requestVoice (s.a);
                won.voice = played (s.a);
                break;

            case Action::restore:
                p.setStateInformation (states[(size_t) s.a].getData(), (int) states[(size_t) s.a].getSize());
                won.voice = played (parameterAsInt (voiceParameter), editBufferOf (states[(size_t) s.a]));
                break;

            case Action::random:
            case Action::applyRecord:
            {
                const auto number = PluginProcessorTestAccess::pendingVoiceNumber (p);
                if (s.action == Action::applyRecord)
                    p.applyVoiceRecord (pfm::factoryVoices[(size_t) s.a]);
                else if (randomVoice != nullptr)
                    p.applyVoiceRecord (*randomVoice);
                else
                    p.randomizeVoice();
                won.voice = played (number, p.getPendingVoice());
                break;
            }

            case Action::save:
                p.saveUserVoice (s.a, "SLOT " + juce::String (s.a));
                won.voice = played (200 + s.a, p.userBank.getSlotRecord (s.a));
                break;

            case Action::stateRead:
                EXPECT_EQ (editBufferOf (stateOf (p)), p.getPendingVoice());
                lastState = stateOf (p);
                break;

            // MOVE UP or DOWN of the current USER slot, as the chart does it:
            // the moved voice plays on under its new number.
            case Action::move:
            {
                const int slot = numberBefore - 200, target = slot + (s.a == 0 ? -1 : 1);
                if (slot < 0 || ! juce::isPositiveAndBelow (target, UserBank::numSlots))
                    break;

                // A program change waiting to follow a hand-over, or one the host
                // has not heard yet, plays another voice than the one moved.
                const bool movedPlays = PluginProcessorTestAccess::heldProgram (p) < 0
                                     && ! HostReport::unpack (PluginProcessorTestAccess::pending (p).voice.load()).standsAgainst (numberBefore);
                const auto moved = p.getPendingVoice();
                p.userBank.moveSlot (slot, target - slot);
                p.requestVoice (200 + target);
                won.voice = movedPlays ? played (200 + target, moved) : played (200 + target);
                break;
            }

            // DELETE of the current USER slot, as its dialog does it.
            case Action::deleteSlot:
                if (numberBefore >= 200 && ! p.userBank.isSlotEmpty (numberBefore - 200))
                {
                    p.userBank.clearSlot (numberBefore - 200);
                    p.chooseVoice (p.getCurrentVoice(), true);
                    won.voice = played (numberBefore, p.getVoiceRecord (numberBefore));
                }
                break;

            // A long stretch of editing with no block: DEEP EDIT drags, PANEL
            // edits and RANDOM voices.
            case Action::stretch:
            {
                std::mt19937 rng ((std::uint32_t) s.a);
                const int length = 200 + (int) (rng() % 100);
                for (int k = 0; k < length; ++k)
                {
                    const auto kind = rng() % 20;
                    if (kind == 0)
                        p.applyVoiceRecord (rng() % 2 == 0 ? pfm::factoryVoices[rng() % 100]
                                                           : pfm::technoVoices[rng() % (unsigned) pfm::technoVoiceCount]);
                    else if (kind < 3)
                        setIntParameter (*p.parameters.getParameter (editableIds[rng() % std::size (editableIds)]), (int) (rng() % 128));
                    else
                    {
                        const int index = (int) (rng() % 32);
                        p.setVoiceByte (index, editorByte (p, index, (int) (rng() % 256)));
                    }
                }
                break;
            }

            case Action::hostVoice:
            {
                setIntParameter (voiceParameter, s.a);
                const int number = parameterAsInt (voiceParameter);
                if (number != numberBefore && ! aSelectionStillClaims (p, refVoice, number))
                    won.voice = played (number);
                break;
            }

            case Action::programChange:
            {
                auto midi = midiOf ({ { juce::MidiMessage::programChange (1, s.a), 5 } });
                checkedBlock (p, midi);
                // A program change that played reports its number.
                const int number = PluginProcessorTestAccess::currentVoice (p);
                if (HostReport::unpack (PluginProcessorTestAccess::pending (p).voice.load()).value == number)
                    won.voice = played (number, asTheHostAnswers (p.getVoiceRecord (number)));
                break;
            }

            case Action::programChangeInHandover:
            {
                {
                    const InsideHandover audioThread (p, blockWithProgramChange (p, s.b));
                    if (s.c == 0)
                        p.chooseVoice (s.a, true);
                    else if (s.c == 1)
                        p.setStateInformation (states[1].getData(), (int) states[1].getSize());
                    else
                        p.saveUserVoice (s.a % 6, "HELD");
                }

                // The program change comes right after the hand-over, in its bank.
                const int handedOver = parameterAsInt (voiceParameter);
                const int number = (handedOver / 100) * 100 + s.b;
                if (PluginProcessorTestAccess::heldProgram (p) == s.b && p.isValidVoice (number))
                    won.voice = played (number, asTheHostAnswers (p.getVoiceRecord (number)));
                else
                    won.voice = played (handedOver);
                break;
            }
        }

        return won;
    }

    // Whether a selection's report, or a program change held for a
    // hand-over, still claims the parameter at `ref` with this value: the
    // parameter still holds the value it held at the selection, so by the
    // rule the selection's value follows.
    static bool aSelectionStillClaims (PluginProcessor& p, int ref, int value)
    {
        if (ref >= numParameterRefs)
            return false;
        if (HostReport::unpack (PluginProcessorTestAccess::pending (p).at (ref).load()).standsAgainst (value))
            return true;
        return PluginProcessorTestAccess::heldProgram (p) >= 0 && PluginProcessorTestAccess::handoverValues (p)[(size_t) ref] == value;
    }

    // Whether the next block selects a voice number the host wrote: the
    // audio thread cannot tell a parameter written before that number from
    // one written after it, so the voice comes as its bank has it.
    static bool aHostsVoiceWaits (PluginProcessor& p)
    {
        const int number = parameterAsInt (*p.parameters.getParameter ("voice"));
        const int plays = PluginProcessorTestAccess::hasStateVoice (p) ? PluginProcessorTestAccess::handoverValues (p)[refVoice]
                                                                      : PluginProcessorTestAccess::currentVoice (p);
        return number != plays && PluginProcessorTestAccess::requestedVoice (p) < 0
            && ! HostReport::unpack (PluginProcessorTestAccess::pending (p).voice.load()).standsAgainst (number);
    }

    // Settles the instance and checks that what the action did holds.
    static void expectItWon (Instance& instance, const Outcome& won)
    {
        instance.settle();
        auto& p = *instance.processor;
        const auto& live = PluginProcessorTestAccess::liveVoice (p);
        if (won.voice)
        {
            EXPECT_EQ (parameterAsInt (*p.parameters.getParameter ("voice")), won.voice->first);
            if (won.voice->second)
            {
                EXPECT_EQ (live, *won.voice->second);
            }
        }
        if (won.parameter)
        {
            EXPECT_EQ (parameterAsInt (*p.parameters.getParameter (editableIds[won.parameter->first])), won.parameter->second)
                << editableIds[won.parameter->first];
        }
        if (won.byte)
        {
            const auto [index, bits, value] = *won.byte;
            EXPECT_EQ (live[index] & bits, value) << "byte " << index;
        }
        EXPECT_EQ (instance.synthSettings(), instance.settingsOfParameters());
    }

    // A state read, restored into a new instance that then settles, plays
    // and shows what the instance it came from plays and shows once settled.
    void expectRestoredAlike (const juce::MemoryBlock& state, Instance& original)
    {
        Instance restored ([] { return makeProcessor(); });
        restored.processor->setStateInformation (state.getData(), (int) state.getSize());
        restored.settle();
        original.use();

        EXPECT_EQ (PluginProcessorTestAccess::liveVoice (*restored.processor), PluginProcessorTestAccess::liveVoice (*original.processor));
        EXPECT_EQ (restored.parameters(), original.parameters());
        EXPECT_EQ (restored.synthSettings(), restored.settingsOfParameters());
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
            SCOPED_TRACE (testing::Message() << "step " << k << " action " << (int) s.action << " a " << s.a << " b " << s.b
                                              << " c " << s.c << " schedule " << s.schedule << " check " << s.check);

            auto& a = *atRandom.processor;
            if ((s.schedule & 4) != 0)
                checkedBlock (a, none);
            const auto won = act (atRandom, s, nullptr);
            const auto readState = lastState;
            const auto drawn = a.getPendingVoice();
            if (s.check)
                expectItWon (atRandom, won);
            if ((s.schedule & 1) != 0)
                a.handleUpdateNowIfNeeded();
            if ((s.schedule & 2) != 0)
                checkedBlock (a, none);

            if (! compare)
            {
                // Without a second instance to compare with, the original
                // settles right after its state is read.
                if (s.action == Action::stateRead)
                {
                    atRandom.settle();
                    expectRestoredAlike (readState, atRandom);
                }
                continue;
            }

            auto& b = *everyBlock.processor;
            act (everyBlock, s, s.action == Action::random ? &drawn : nullptr);
            b.handleUpdateNowIfNeeded();
            checkedBlock (b, none);
            b.handleUpdateNowIfNeeded();

            EXPECT_EQ (a.getPendingVoice(), PluginProcessorTestAccess::liveVoice (b));
            EXPECT_EQ (everyBlock.synthSettings(), everyBlock.settingsOfParameters());

            if (s.action == Action::stateRead)
                expectRestoredAlike (readState, everyBlock);
        }

        for (auto* instance : { &atRandom, &everyBlock })
        {
            for (int i = 0; i < 2; ++i)
            {
                instance->use();
                instance->processor->handleUpdateNowIfNeeded();
                checkedBlock (*instance->processor, none);
            }
            instance->processor->handleUpdateNowIfNeeded();
            EXPECT_EQ (instance->synthSettings(), instance->settingsOfParameters());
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
    juce::MemoryBlock lastState;
};

// CI runs a short sample; PFM_MERGE_SEEDS=N runs N sequences of each kind,
// and PFM_MERGE_FROM=S starts at the S-th (1 for the first), so a failing
// seed runs alone.
static std::pair<std::uint32_t, std::uint32_t> sequences (int atLeast)
{
    const auto count = juce::jmax (atLeast, juce::SystemStats::getEnvironmentVariable ("PFM_MERGE_SEEDS", "0").getIntValue());
    const auto from = juce::jmax (1, juce::SystemStats::getEnvironmentVariable ("PFM_MERGE_FROM", "1").getIntValue());
    return { (std::uint32_t) from - 1, (std::uint32_t) count };
}

TEST_F (VoiceMergeTest, EditsLandTheSameWhetherOrNotBlocksRunBetweenThem)
{
    const auto [skip, count] = sequences (60);
    for (std::uint32_t seed = 1 + skip; seed < 1 + skip + count; ++seed)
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
    const auto [skip, count] = sequences (60);
    for (std::uint32_t seed = 100000 + skip; seed < 100000 + skip + count; ++seed)
    {
        SCOPED_TRACE (testing::Message() << "seed " << seed);
        run (makeSequence (seed, true), false);
        if (HasFailure())
            return;
    }
}

//==============================================================================
// After every hand-over, what plays, what the parameters show and what the
// state saves agree: the cases found by hand.

namespace
{
// Sets a parameter from the host's own thread while the processor is in
// the middle of changing it: the listener answers the processor's own
// write of `id` with the host's value.
struct HostWriteInsideHandover : juce::AudioProcessorParameter::Listener
{
    HostWriteInsideHandover (juce::RangedAudioParameter& p, int v) : parameter (p), value (v) { parameter.addListener (this); }
    ~HostWriteInsideHandover() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float) override
    {
        if (std::exchange (armed, false))
            setIntParameter (parameter, value);
    }

    void parameterGestureChanged (int, bool) override {}

    juce::RangedAudioParameter& parameter;
    int value;
    bool armed = true;
};

std::vector<int> subAndSwitches (PluginProcessor& p)
{
    const auto& voices = p.synth.voices;
    return { p.synth.subOctaves, voices.getVibrato(), voices.getSustain(), voices.getReverb(), voices.getPortamento() };
}

std::vector<int> subAndSwitchParameters (PluginProcessor& p)
{
    std::vector<int> values;
    for (auto* id : { "sub", "vibrato", "sustain", "reverb", "portamento" })
        values.push_back (parameterAsInt (*p.parameters.getParameter (id)));
    return values;
}
} // namespace

TEST_F (ProcessorTest, TheSubOctaveFollowsAHandoverThatMeetsASelection)
{
    ASSERT_EQ (pfm::voiceFlags::subOctaves (pfm::technoVoiceFlags[0]), 1);
    const auto initState = stateOf (*makeProcessor());

    // TECHNO/ELECTRO 00 selected by the host or by a program change; the host
    // answers, and no block runs before the editor chooses FACTORY 00 or the
    // host restores the init state.
    for (bool byProgramChange : { false, true })
    {
        for (bool restore : { false, true })
        {
            SCOPED_TRACE (testing::Message() << "program change " << byProgramChange << ", restore " << restore);
            processor = makeProcessor();
            if (byProgramChange)
            {
                int withoutSub = 1; // a voice of that bank without the sub octave
                while (pfm::voiceFlags::subOctaves (pfm::technoVoiceFlags[(size_t) withoutSub]) != 0)
                    ++withoutSub;
                setIntParameter (param ("voice"), 100 + withoutSub);
                block();
                deliverHostUpdates();
                block();
                auto midi = midiOf ({ { juce::MidiMessage::programChange (1, 0), 0 } });
                block (midi);
            }
            else
            {
                setIntParameter (param ("voice"), 100);
                block();
            }
            deliverHostUpdates();
            ASSERT_EQ (intValue ("voice"), 100);
            ASSERT_EQ (intValue ("sub"), 1);
            ASSERT_EQ (processor->synth.subOctaves, 1);

            if (restore)
                processor->setStateInformation (initState.getData(), (int) initState.getSize());
            else
                processor->chooseVoice (0);

            block();
            EXPECT_EQ (intValue ("sub"), 0);
            EXPECT_EQ (subAndSwitches (*processor), subAndSwitchParameters (*processor));
        }
    }
}

TEST_F (ProcessorTest, AHeldBackProgramChangeGivesWayToALaterChoice)
{
    block();
    {
        const InsideHandover audioThread (*processor, blockWithProgramChange (*processor, 8)); // program change 8 meets the hand-over of FACTORY 03
        processor->chooseVoice (3);
    }
    EXPECT_EQ (processor->getPendingVoice(), pfm::factoryVoices[8]); // it comes after that hand-over

    processor->chooseVoice (20); // the user's later choice wins
    EXPECT_EQ (processor->getPendingVoice(), pfm::factoryVoices[20]);
    ASSERT_TRUE (processor->saveUserVoice (0, "LATER"));
    EXPECT_EQ (processor->userBank.getSlotRecord (0), pfm::factoryVoices[20]);

    for (int i = 0; i < 2; ++i)
    {
        block();
        deliverHostUpdates();
    }
    EXPECT_EQ (live(), pfm::factoryVoices[20]);
    EXPECT_EQ (intValue ("voice"), 200);
}

TEST_F (ProcessorTest, AHeldBackProgramChangeTakesTheBankOfItsHandover)
{
    block();
    {
        const InsideHandover audioThread (*processor, blockWithProgramChange (*processor, 7)); // during the choice of TECHNO/ELECTRO 05
        processor->chooseVoice (105);
    }
    EXPECT_EQ (processor->getPendingVoice(), pfm::technoVoices[7]);

    for (int i = 0; i < 2; ++i)
    {
        block();
        deliverHostUpdates();
    }
    EXPECT_EQ (live(), pfm::technoVoices[7]);
    EXPECT_EQ (intValue ("voice"), 107);
    EXPECT_EQ (subAndSwitches (*processor), subAndSwitchParameters (*processor));
}

// A state read before the host has heard a selection, or in the middle of
// a hand-over, restores what the instance plays and shows once settled.
TEST_F (ProcessorTest, AStateReadBeforeTheHostHasHeardRestoresWhatPlays)
{
    enum Case { programChange, hostSelection, insideHandover };
    for (auto c : { programChange, hostSelection, insideHandover })
    {
        SCOPED_TRACE (testing::Message() << "case " << (int) c);
        processor = makeProcessor();
        block();
        deliverHostUpdates();

        juce::MemoryBlock state;
        if (c == programChange)
        {
            auto midi = midiOf ({ { juce::MidiMessage::programChange (1, 8), 0 } });
            block (midi);
            state = stateOf (*processor);
        }
        else if (c == hostSelection)
        {
            setIntParameter (param ("voice"), 100); // TECHNO/ELECTRO 00: sub one octave down, vibrato off
            block();
            state = stateOf (*processor);
        }
        else
        {
            const InsideHandover host (*processor, [&] { state = stateOf (*processor); });
            processor->chooseVoice (105);
        }

        for (int i = 0; i < 2; ++i)
        {
            deliverHostUpdates();
            block();
        }

        auto restored = makeProcessor();
        restored->setStateInformation (state.getData(), (int) state.getSize());
        juce::MidiBuffer none;
        for (int i = 0; i < 2; ++i)
        {
            runBlock (*restored, none, blockSize);
            restored->handleUpdateNowIfNeeded();
        }

        EXPECT_EQ (PluginProcessorTestAccess::liveVoice (*restored), live());
        for (auto* id : { "voice", "attack1", "attack2", "decay1", "decay2", "freq1", "freq2", "feedback", "modLevel",
                          "totalLevel", "vibrato", "sustain", "reverb", "portamento", "sub" })
            EXPECT_EQ (parameterAsInt (*restored->parameters.getParameter (id)), intValue (id)) << id;
        EXPECT_EQ (subAndSwitches (*restored), subAndSwitches (*processor));
    }
}

TEST_F (ProcessorTest, AHostValueWrittenDuringAHandoverIsHeard)
{
    block();
    ASSERT_NE (getVoiceParameter (pfm::factoryVoices[0], 0), getVoiceParameter (pfm::factoryVoices[5], 0));
    {
        // The host sets ATTACK OP1 to 9 right after the hand-over of FACTORY 05 has set it.
        const HostWriteInsideHandover host (param ("attack1"), 9);
        processor->chooseVoice (5);
    }
    EXPECT_EQ (getVoiceParameter (processor->getPendingVoice(), 0), 9);

    block();
    deliverHostUpdates();
    EXPECT_EQ (intValue ("attack1"), 9);
    EXPECT_EQ (getVoiceParameter (live(), 0), 9);
}

// A host that reads the state on its own thread while the editor hands
// voices over and the audio thread plays: every state it reads holds one
// voice, in its edit buffer and in its parameters alike.
TEST_F (ProcessorTest, StateReadsOnAnotherThreadNeverMixTwoVoices)
{
    block();

    Repeatedly audio (audioBlock (*processor));

    std::atomic<int> reads { 0 }, mixed { 0 };
    Repeatedly host ([&]
    {
        const auto state = stateOf (*processor);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        std::map<juce::String, int> values;
        for (const auto* param : xml->getChildIterator())
            values[param->getStringAttribute ("id")] = juce::roundToInt (param->getDoubleAttribute ("value"));

        const int voice = values["voice"];
        const auto record = voice < 100 ? pfm::factoryVoices[(size_t) voice] : pfm::technoVoices[(size_t) (voice - 100)];
        const int flags = voice < 100 ? 0 : pfm::technoVoiceFlags[(size_t) (voice - 100)];

        bool same = editBufferOf (state) == record && values["vibrato"] == voiceVibrato (record)
                 && values["sustain"] == voiceSustain (record) && values["sub"] == pfm::voiceFlags::subOctaves (flags)
                 && values["reverb"] == ((flags & pfm::voiceFlags::reverb) != 0 ? 1 : 0)
                 && values["portamento"] == ((flags & pfm::voiceFlags::portamento) != 0 ? 1 : 0);
        for (int i = 0; i < numVoiceParameters; ++i)
            same = same && values[voiceParameterIds[i]] == getVoiceParameter (record, i);

        mixed += same ? 0 : 1;
        ++reads;
    });

    // Hand-overs until the host has read often enough, for ten seconds at most.
    const auto giveUp = juce::Time::getMillisecondCounter() + 10000;
    for (int round = 0; round < 400 || (reads.load() < 200 && juce::Time::getMillisecondCounter() < giveUp); ++round)
        processor->chooseVoice ((round * 37) % 200);

    audio.stop();
    host.stop();
    EXPECT_GT (reads.load(), 0);
    EXPECT_EQ (mixed.load(), 0);
}

// A selection leaves no parameter value applied to the voice's fields until
// the host has heard them: a byte write in the same block lands as written.
TEST_F (ProcessorTest, AByteWriteInTheBlockOfASelectionLandsAsWritten)
{
    block();
    setIntParameter (param ("voice"), 7);
    processor->setVoiceByte (6, 0xC5); // OP1 attack 5, and the two bits above it
    block();
    EXPECT_EQ (live()[6], 0xC5);

    deliverHostUpdates();
    block();
    EXPECT_EQ (live()[6], (0xC0 | getVoiceParameter (pfm::factoryVoices[7], 0))); // the host's answer: FACTORY 07's attack
    EXPECT_EQ (intValue ("attack1"), getVoiceParameter (pfm::factoryVoices[7], 0));
}
