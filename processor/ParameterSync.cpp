// SPDX-License-Identifier: GPL-3.0-or-later
// The audio thread's block-start merge of parameters, voice selection, queued
// byte writes and a restored edit buffer, and the report back to the host.
#include "PluginProcessor.h"

#include <utility>

bool PluginProcessor::applyVoiceWrite (pfm::VoiceRecord& voice, std::uint16_t entry) noexcept
{
    const int byteIndex = entry & 0xFF;
    if (byteIndex >= 32)
        return false;

    voice[byteIndex] = (std::uint8_t) (entry >> 8);
    return true;
}

struct PluginProcessor::VoiceInputs
{
    // The integer values of the parameters the merge reads, in parameterRefs order.
    ParameterValues values {};
    const VoiceHandover* handover = nullptr;

    // The queued byte writes, oldest first, in at most two runs, and how
    // many of them were queued before the hand-over.
    std::array<const std::uint16_t*, 2> writes {};
    std::array<int, 2> numWrites {};
    int writesBeforeHandover = 0;
};

// A selection reports the voice's values to the host, and until the host
// has heard them the parameters still show the old voice's. None of the
// nine counts as applied: the first block after the host has heard applies
// each parameter as it then stands (a value the voice has, or an edit made
// since), so parameter and sound agree from then on.
template <typename Side>
void PluginProcessor::selected (VoiceState& s, Side& side, int flags, bool byProgramChange) noexcept
{
    s.applied.fill (-1);
    side.selected (s.live, flags, byProgramChange);
}

template <typename Side>
bool PluginProcessor::advanceVoice (VoiceState& s, const VoiceInputs& in, Side& side) noexcept
{
    // 1. A voice the message thread made current: it plays as it was handed
    // over, under its number, and the parameters count as applied as the
    // hand-over set them, so an edit made since still reaches it.
    if (in.handover != nullptr)
    {
        s.live = in.handover->voice;
        s.current = in.handover->values[refVoice];
        std::copy_n (in.handover->values.begin(), numVoiceParameters, s.applied.begin());
        s.handoverTaken = in.handover->generation;
        side.tookHandover (s.live);
    }

    // 2. The voice number.
    const int number = in.values[refVoice];
    bool select = true;

    if (int requested = side.requested(); requested >= 0)
    {
        const int voice = requested & ~requestShown;
        if (number != voice && (requested & requestShown) == 0)
            select = false; // the requested number is on its way to the parameter
        else if (side.adoptRequest (requested))
            s.current = voice; // adopted without reloading; a later, different write selects below
        else
            select = false; // a newer request arrived just now: wait for it
    }

    if (select && number == s.current && ! side.takeReload())
        select = false;

    if (select)
    {
        s.current = number;
        s.live = getVoiceRecord (number);
        selected (s, side, getVoiceFlags (number), false);
    }

    // 3. The nine voice parameters; one whose value waits for the host
    // still shows the old voice's value and is left alone.
    bool dirty = false;
    std::array<bool, numVoiceParameters> changed {};
    for (size_t i = 0; i < (size_t) numVoiceParameters; ++i)
    {
        if (const int value = in.values[i]; value != s.applied[i] && ! side.waiting ((int) i))
        {
            s.applied[i] = value;
            setVoiceParameter (s.live, (int) i, value);
            changed[i] = true;
            dirty = true;
        }
    }

    // 4. Queued byte writes from the editor; they come after the parameters
    // so that a whole record (a level above 99 included) lands exactly.
    // Writes made before a hand-over edited the voice it replaced.
    int skip = in.handover != nullptr ? in.writesBeforeHandover : 0;
    std::array<bool, 32> written {};
    for (size_t run = 0; run < in.writes.size(); ++run)
    {
        for (int k = 0; k < in.numWrites[run]; ++k)
        {
            const auto entry = in.writes[run][k];
            if (skip > 0)
                --skip;
            else if (applyVoiceWrite (s.live, entry))
                written[(size_t) (entry & 0xFF)] = dirty = true;
        }
    }

    // A byte write carries the parameter fields of its byte as they were
    // when it was queued. A parameter set since (in this block's changes, or
    // back to its applied value after the write: the editor writes a field
    // through its parameter and its byte together) must not be undone by it,
    // or parameter and sound would disagree from then on. A field that no
    // parameter value has been applied to since a selection has none to keep.
    for (size_t i = 0; i < (size_t) numVoiceParameters; ++i)
        if (s.applied[i] >= 0 && (changed[i] || written[(size_t) voiceParameterByte ((int) i)]))
            setVoiceParameterIfDifferent (s.live, (int) i, s.applied[i]);

    // 5. A program change held back for a hand-over comes right after it, as
    // it would have come after the block that took it. A hand-over made
    // later replaces it; while its own is still to be taken, it waits.
    if (s.heldProgram >= 0)
    {
        const auto ahead = (std::int32_t) (s.heldAfter - s.handoverTaken);
        if (ahead <= 0)
        {
            const int program = std::exchange (s.heldProgram, -1);
            const int voice = (s.current / 100) * 100 + program;
            if (ahead == 0 && isValidVoice (voice))
            {
                side.programChange (voice);
                s.live = getVoiceRecord (voice);
                s.current = voice;
                selected (s, side, getVoiceFlags (voice), true);
                dirty = false;
            }
        }
    }

    return dirty;
}

void PluginProcessor::syncParameters() noexcept
{
    // A hand-over in progress (a restore, a chosen voice) holds
    // stateVoiceLock from its first parameter change until the voice is handed
    // over. While it does, this block leaves the voice alone: acting on half
    // of it would select a bank record over the voice being handed over.
    const juce::SpinLock::ScopedTryLockType stateLock (stateVoiceLock);

    if (stateLock.isLocked())
    {
        // Everything the merge changes is read by the message thread's
        // pendingVoice beside the published state, so it happens inside one
        // change of the board.
        appliedVoice.beginChange();

        VoiceInputs in;
        for (size_t i = 0; i < in.values.size(); ++i)
            in.values[i] = parameterAsInt (*parameterRefs[i]);
        in.handover = hasStateVoice ? &stateVoice : nullptr;

        struct AudioSide
        {
            PluginProcessor& p;

            int requested() const noexcept { return p.requestedVoice.load(); }
            bool adoptRequest (int seen) noexcept { return p.requestedVoice.compare_exchange_strong (seen, -1); }
            bool takeReload() noexcept { return p.reloadVoice.exchange (false); }
            bool waiting (int index) const noexcept { return p.pendingHostValues.at (index).load() >= 0; }

            void tookHandover (const pfm::VoiceRecord& voice) noexcept
            {
                p.hasStateVoice = false;
                p.synth.voices.loadVoice (voice);

                // The switches, sub octaves, bend range, tuning and analog
                // stage are settings of the synth, not of the voice, and a
                // selection since the last block may have set them to values
                // the hand-over has replaced: apply them all again.
                for (int entry : { lastVibrato, lastSustain, lastReverb, lastPortamento, lastBendRange, lastAnalog, lastSub })
                    p.lastParameterValues[(size_t) entry] = -1;
                p.lastParameterValues[lastTuning] = tuningNotApplied;
            }

            void programChange (int voice) noexcept
            {
                p.requestedVoice.store (voice);
                p.pendingHostValues.voice.store (voice);
            }

            void selected (const pfm::VoiceRecord& voice, int flags, bool) noexcept
            {
                p.synth.voices.loadVoice (voice);
                p.reportSelection (voice, flags);
            }
        } side { *this };

        auto state = voiceState();

        bool dirty = false;
        {
            const auto reader = voiceWriteFifo.read (voiceWriteFifo.getNumReady());
            in.writes = { voiceWriteBuffer.data() + reader.startIndex1, voiceWriteBuffer.data() + reader.startIndex2 };
            in.numWrites = { reader.blockSize1, reader.blockSize2 };
            in.writesBeforeHandover = (int) (stateVoice.writesBefore - voiceWritesTaken);
            voiceWritesTaken += (std::uint32_t) (reader.blockSize1 + reader.blockSize2);
            dirty = advanceVoice (state, in, side);
        }

        liveVoice = state.live;
        currentVoice = state.current;
        std::copy_n (state.applied.begin(), numVoiceParameters, lastParameterValues.begin());
        heldProgram = state.heldProgram;
        heldAfter = state.heldAfter;
        handoverTaken = state.handoverTaken;

        // 5. One reload for all of this block's edits.
        if (dirty)
            synth.voices.loadVoice (liveVoice);

        // 6. The editor's mirror.
        for (size_t i = 0; i < uiVoice.size(); ++i)
            uiVoice[i].store (liveVoice.bytes[i], std::memory_order_relaxed);

        appliedVoice.endChange (voiceState());
    }

    // 7. Switches and levels.
    const auto applyIfChanged = [this] (int entry, int value, auto&& apply)
    {
        if (value != lastParameterValues[(size_t) entry])
        {
            lastParameterValues[(size_t) entry] = value;
            apply (value);
        }
    };

    // A switch a selection has set waits, like the nine, until the host
    // shows the voice's own value; the synth has that value already.
    const auto applySwitch = [&] (int entry, ParameterRef ref, auto&& apply)
    {
        if (pendingHostValues.at (ref).load() < 0)
            applyIfChanged (entry, parameterAsInt (*parameterRefs[ref]), apply);
    };

    applySwitch (lastVibrato, refVibrato, [this] (int v) { synth.voices.setVibrato (v != 0); });
    applySwitch (lastSustain, refSustain, [this] (int v) { synth.voices.setSustain (v != 0); });
    applySwitch (lastReverb, refReverb, [this] (int v) { synth.voices.setReverb (v != 0); });
    applySwitch (lastPortamento, refPortamento, [this] (int v) { synth.voices.setPortamento (v != 0); });
    applySwitch (lastSub, refSub, [this] (int v) { synth.subOctaves = v; });

    synth.subLevel = juce::Decibels::decibelsToGain (subLevelValue->load());

    applyIfChanged (lastBendRange, parameterAsInt (*bendRangeParam), [this] (int v) { synth.voices.setBendRange (v); });
    applyIfChanged (lastTuning, parameterAsInt (*tuningParam), [this] (int v) { synth.voices.setTuning (v); });
    applyIfChanged (lastAnalog, parameterAsInt (*analogParam), [this] (int v) { synth.outputStage.enabled = v != 0; });

    outputGain.setTargetValue (juce::Decibels::decibelsToGain (gainValue->load()));
}

VoiceState PluginProcessor::voiceState() const noexcept
{
    VoiceState s;
    s.live = liveVoice;
    s.current = currentVoice;
    std::copy_n (lastParameterValues.begin(), numVoiceParameters, s.applied.begin());
    s.heldProgram = heldProgram;
    s.heldAfter = heldAfter;
    s.handoverTaken = handoverTaken;
    return s;
}

int PluginProcessor::PendingVoice::flags() const noexcept
{
    return pfm::voiceFlags::make (values[refReverb] != 0, values[refPortamento] != 0, values[refSub]);
}

PluginProcessor::PendingVoice PluginProcessor::pendingVoice()
{
    // What the next block merges: the audio thread's published state, the
    // values waiting for the host (-1 for none), the requests, the queue and
    // the last hand-over, with the parameters. A hand-over still setting its
    // parameters counts with the values it sets; the parameters are read
    // between two looks at it, so that it is either wholly in them or not.
    VoiceHandover handover;
    VoiceState applied;
    VoiceInputs in;
    std::array<std::uint16_t, voiceWriteCapacity> queued {};
    int numQueued = 0, requested = -1;
    std::uint32_t queuedEver = 0;
    bool reload = false;

    const auto copyHandover = [this]
    {
        const juce::SpinLock::ScopedLockType copying (stateVoiceCopyLock);
        return stateVoice;
    };

    for (;;)
    {
        handover = copyHandover();

        ParameterValues waiting {};
        applied = appliedVoice.read ([&]
        {
            for (size_t i = 0; i < waiting.size(); ++i)
                waiting[i] = pendingHostValues.at ((int) i).load();

            requested = requestedVoice.load();
            reload = reloadVoice.load();

            queuedEver = voiceWritesQueued.load();
            numQueued = 0;
            int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
            voiceWriteFifo.prepareToRead (voiceWriteFifo.getNumReady(), start1, size1, start2, size2);
            for (auto [start, size] : { std::pair (start1, size1), std::pair (start2, size2) })
                for (int i = start; i < start + size; ++i)
                    queued[(size_t) numQueued++] = voiceWriteBuffer[(size_t) i];
        });

        for (size_t i = 0; i < in.values.size(); ++i)
            in.values[i] = handover.writing ? handover.values[i]
                         : waiting[i] >= 0  ? intValueAfterSet (*parameterRefs[i], waiting[i])
                                            : parameterAsInt (*parameterRefs[i]);

        const auto now = copyHandover();
        if (now.generation == handover.generation && now.writing == handover.writing)
            break;
    }

    // The last hand-over waits as long as the audio thread has not taken its generation.
    in.handover = handover.generation != applied.handoverTaken ? &handover : nullptr;
    in.writes = { queued.data(), nullptr };
    in.numWrites = { numQueued, 0 };
    in.writesBeforeHandover = (int) (handover.writesBefore - (queuedEver - (std::uint32_t) numQueued));

    struct PredictingSide
    {
        int request;
        bool reload;
        bool reported = false;
        ParameterValues reports {};

        // Nothing can take a request from under this copy: it is only read.
        int requested() const noexcept { return request; }
        bool waiting (int index) const noexcept { return reported && reports[(size_t) index] >= 0; }
        bool adoptRequest (int) noexcept { request = -1; return true; }
        bool takeReload() noexcept { return std::exchange (reload, false); }
        void tookHandover (const pfm::VoiceRecord&) const noexcept {}

        void programChange (int voice) noexcept
        {
            request = voice;
            reports[refVoice] = voice;
        }

        // What a selection reports to the host: a program change adds its number.
        void selected (const pfm::VoiceRecord& record, int flags, bool byProgramChange) noexcept
        {
            reports = valuesOfVoice (record, flags, byProgramChange ? reports[refVoice] : -1);
            reported = true;
        }
    } side { requested, reload };
    side.reports.fill (-1);

    auto state = applied;
    advanceVoice (state, in, side);

    // A selection in that merge reports its values to the host, and the
    // block after that applies them as parameter changes: the voice and the
    // parameters are predicted as they stand then.
    if (side.reported)
    {
        VoiceInputs after;
        after.values = in.values;
        for (size_t i = 0; i < after.values.size(); ++i)
            if (side.reports[i] >= 0)
                after.values[i] = intValueAfterSet (*parameterRefs[i], side.reports[i]);
        side.reported = false;
        advanceVoice (state, after, side);
        in.values = after.values;
    }

    return { state.live, in.values };
}

void PluginProcessor::selectVoice (int voice) noexcept
{
    liveVoice = getVoiceRecord (voice);
    synth.voices.loadVoice (liveVoice);
    reportSelection (liveVoice, getVoiceFlags (voice));
}

void PluginProcessor::reportSelection (const pfm::VoiceRecord& voice, int flags) noexcept
{
    const auto values = valuesOfVoice (voice, flags, -1);
    for (int ref = 0; ref < numParameterRefs; ++ref)
        if (ref != refVoice)
            pendingHostValues.at (ref).store (values[(size_t) ref]);

    synth.voices.setVibrato (values[refVibrato] != 0);
    synth.voices.setSustain (values[refSustain] != 0);
    synth.voices.setReverb (values[refReverb] != 0);
    synth.voices.setPortamento (values[refPortamento] != 0);
    synth.subOctaves = values[refSub];

    // Applied again from the parameters once the host shows these values.
    for (int entry : { lastVibrato, lastSustain, lastReverb, lastPortamento, lastSub })
        lastParameterValues[(size_t) entry] = -1;

    triggerAsyncUpdate();
}

void PluginProcessor::handleProgramChange (int program) noexcept
{
    // A hand-over under way, or one whose voice waits for the next block,
    // comes first: the program change is held back for it and taken right
    // after it, in the bank it makes current (the last one held back wins).
    // The lock is held through the change so a hand-over cannot start in its
    // middle either.
    const juce::SpinLock::ScopedTryLockType stateLock (stateVoiceLock);

    appliedVoice.beginChange();
    if (! stateLock.isLocked() || hasStateVoice)
    {
        heldProgram = program;
        heldAfter = stateLock.isLocked() ? stateVoice.generation : handoversBegun.load();
    }
    else
    {
        heldProgram = -1;
        const int voice = (currentVoice / 100) * 100 + program;
        if (isValidVoice (voice))
        {
            requestedVoice.store (voice);
            pendingHostValues.voice.store (voice);
            selectVoice (voice);
            currentVoice = voice;
            std::fill_n (lastParameterValues.begin(), numVoiceParameters, -1);
        }
    }
    appliedVoice.endChange (voiceState());
}

void PluginProcessor::handleAsyncUpdate()
{
    // A value stays waiting until its parameter shows it, so a state read
    // on another thread meanwhile finds it in one place or the other. One
    // stored again meanwhile stays for the next report.
    const auto report = [] (std::atomic<int>& pending, juce::RangedAudioParameter& parameter)
    {
        const int value = pending.load();
        if (value >= 0)
        {
            setIntParameter (parameter, value);
            auto expected = value;
            pending.compare_exchange_strong (expected, -1);
        }
        return value;
    };

    // Marked only once the parameter shows the program change's voice: a
    // block in between must still wait rather than take the old number.
    if (const int voice = report (pendingHostValues.voice, *parameterRefs[refVoice]); voice >= 0)
        markRequestShown (voice);

    for (int ref = 0; ref < numParameterRefs; ++ref)
        if (ref != refVoice)
            report (pendingHostValues.at (ref), *parameterRefs[(size_t) ref]);
}

void PluginProcessor::markRequestShown (int voice) noexcept
{
    int expected = voice;
    requestedVoice.compare_exchange_strong (expected, voice | requestShown);
}
