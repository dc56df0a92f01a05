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
    std::array<int, numParameterRefs> values {};
    const VoiceHandover* handover = nullptr;
    int deferredProgram = -1;

    // The queued byte writes, oldest first, in at most two runs, and how
    // many of them were queued before the hand-over.
    std::array<const std::uint16_t*, 2> writes {};
    std::array<int, 2> numWrites {};
    int writesBeforeHandover = 0;
};

template <typename Side>
bool PluginProcessor::advanceVoice (VoiceState& s, const VoiceInputs& in, Side& side) noexcept
{
    // 1. A voice the message thread made current: it plays as it was handed
    // over, under its number, and the parameters count as applied as they
    // stood then, so an edit made since still reaches it.
    if (in.handover != nullptr)
    {
        s.live = in.handover->voice;
        s.current = in.handover->number;
        s.applied = in.handover->baseline;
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
        // The parameters still hold the old voice's values; counting them as
        // applied keeps them out of the new voice until the host has heard
        // the new voice's own.
        s.current = number;
        s.live = getVoiceRecord (number);
        std::copy_n (in.values.begin(), numVoiceParameters, s.applied.begin());
        side.selected (s.live, getVoiceFlags (number), false);
    }

    // 3. The nine voice parameters.
    bool dirty = false;
    std::array<bool, numVoiceParameters> changed {};
    for (size_t i = 0; i < (size_t) numVoiceParameters; ++i)
    {
        if (const int value = in.values[i]; value != s.applied[i])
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
    // or parameter and sound would disagree from then on.
    for (size_t i = 0; i < (size_t) numVoiceParameters; ++i)
        if (changed[i] || written[(size_t) voiceParameterByte ((int) i)])
            setVoiceParameterIfDifferent (s.live, (int) i, s.applied[i]);

    // A program change an earlier block had to hold back comes last, as it
    // would have come after that block's merge: it arrived after the
    // hand-over began and after the edits made before that block.
    if (const int voice = in.deferredProgram; voice >= 0)
    {
        side.programChange (voice);
        s.live = getVoiceRecord (voice);
        s.current = voice;
        side.selected (s.live, getVoiceFlags (voice), true);
        dirty = false;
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
        in.deferredProgram = std::exchange (deferredProgram, -1);

        struct AudioSide
        {
            PluginProcessor& p;
            const VoiceInputs& in;

            int requested() const noexcept { return p.requestedVoice.load(); }
            bool adoptRequest (int seen) noexcept { return p.requestedVoice.compare_exchange_strong (seen, -1); }
            bool takeReload() noexcept { return p.reloadVoice.exchange (false); }

            void tookHandover (const pfm::VoiceRecord& voice) noexcept
            {
                p.hasStateVoice = false;
                p.handoverTaken = p.stateVoice.generation;
                p.synth.voices.loadVoice (voice);

                // The switches, bend range, tuning and analog stage are
                // settings of the synth, not of the voice: apply them again.
                for (int entry : { lastVibrato, lastSustain, lastReverb, lastPortamento, lastBendRange, lastAnalog })
                    p.lastParameterValues[(size_t) entry] = -1;
                p.lastParameterValues[lastTuning] = tuningNotApplied;
            }

            void programChange (int voice) noexcept
            {
                p.requestedVoice.store (voice);
                p.pendingHostValues.voice.store (voice);
            }

            void selected (const pfm::VoiceRecord& voice, int flags, bool byProgramChange) noexcept
            {
                p.synth.voices.loadVoice (voice);
                p.reportSelection (voice, flags);

                if (! byProgramChange)
                    for (auto [entry, ref] : { std::pair (lastVibrato, refVibrato), std::pair (lastSustain, refSustain),
                                               std::pair (lastReverb, refReverb), std::pair (lastPortamento, refPortamento),
                                               std::pair (lastSub, refSub) })
                        p.lastParameterValues[(size_t) entry] = in.values[(size_t) ref];
            }
        } side { *this, in };

        VoiceState state { liveVoice, currentVoice, {} };
        std::copy_n (lastParameterValues.begin(), numVoiceParameters, state.applied.begin());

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

        // 5. One reload for all of this block's edits.
        if (dirty)
            synth.voices.loadVoice (liveVoice);

        // 6. The editor's mirror.
        for (size_t i = 0; i < uiVoice.size(); ++i)
            uiVoice[i].store (liveVoice.bytes[i], std::memory_order_relaxed);

        publishVoiceState();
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

    applyIfChanged (lastVibrato, parameterAsInt (*parameterRefs[refVibrato]), [this] (int v) { synth.voices.setVibrato (v != 0); });
    applyIfChanged (lastSustain, parameterAsInt (*parameterRefs[refSustain]), [this] (int v) { synth.voices.setSustain (v != 0); });
    applyIfChanged (lastReverb, parameterAsInt (*parameterRefs[refReverb]), [this] (int v) { synth.voices.setReverb (v != 0); });
    applyIfChanged (lastPortamento, parameterAsInt (*parameterRefs[refPortamento]), [this] (int v) { synth.voices.setPortamento (v != 0); });
    applyIfChanged (lastSub, parameterAsInt (*parameterRefs[refSub]), [this] (int v) { synth.subOctaves = v; });

    synth.subLevel = juce::Decibels::decibelsToGain (subLevelValue->load());

    applyIfChanged (lastBendRange, parameterAsInt (*bendRangeParam), [this] (int v) { synth.voices.setBendRange (v); });
    applyIfChanged (lastTuning, parameterAsInt (*tuningParam), [this] (int v) { synth.voices.setTuning (v); });
    applyIfChanged (lastAnalog, parameterAsInt (*analogParam), [this] (int v) { synth.outputStage.enabled = v != 0; });

    outputGain.setTargetValue (juce::Decibels::decibelsToGain (gainValue->load()));
}

void PluginProcessor::publishVoiceState() noexcept
{
    AppliedVoiceBoard::Copy c;
    c.state.live = liveVoice;
    c.state.current = currentVoice;
    std::copy_n (lastParameterValues.begin(), numVoiceParameters, c.state.applied.begin());
    c.deferredProgram = deferredProgram;
    c.handoverTaken = handoverTaken;
    appliedVoice.endChange (c);
}

PluginProcessor::PendingVoice PluginProcessor::pendingVoice()
{
    // The values a selection still has to report to the host (-1 for none):
    // the prediction is of the block after they have been delivered.
    std::array<int, numParameterRefs> waiting {};
    std::array<std::uint16_t, voiceWriteCapacity> queued {};
    int numQueued = 0, requested = -1;
    std::uint32_t queuedEver = 0;
    bool reload = false;

    const auto applied = appliedVoice.read ([&]
    {
        const auto& pending = pendingHostValues;
        for (size_t i = 0; i < (size_t) numVoiceParameters; ++i)
            waiting[i] = pending.voiceParams[i].load();
        waiting[refVoice] = pending.voice.load();
        waiting[refVibrato] = pending.vibrato.load();
        waiting[refSustain] = pending.sustain.load();
        waiting[refReverb] = pending.reverb.load();
        waiting[refPortamento] = pending.portamento.load();
        waiting[refSub] = pending.sub.load();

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

    VoiceInputs in;
    for (size_t i = 0; i < in.values.size(); ++i)
        in.values[i] = waiting[i] >= 0 ? intValueAfterSet (*parameterRefs[i], waiting[i]) : parameterAsInt (*parameterRefs[i]);

    // The last hand-over waits as long as the audio thread has not taken its generation.
    VoiceHandover handover;
    {
        const juce::SpinLock::ScopedLockType copying (stateVoiceCopyLock);
        handover = stateVoice;
    }
    in.handover = handover.generation != applied.handoverTaken ? &handover : nullptr;
    in.deferredProgram = applied.deferredProgram;
    in.writes = { queued.data(), nullptr };
    in.numWrites = { numQueued, 0 };
    in.writesBeforeHandover = (int) (handover.writesBefore - (queuedEver - (std::uint32_t) numQueued));

    struct PredictingSide
    {
        int request;
        bool reload;
        bool selectedVoice = false;
        PendingVoice voice;

        // Nothing can take a request from under this copy: it is only read.
        int requested() const noexcept { return request; }
        bool adoptRequest (int) const noexcept { return true; }
        bool takeReload() const noexcept { return reload; }
        void tookHandover (const pfm::VoiceRecord&) const noexcept {}
        void programChange (int) const noexcept {}

        void selected (const pfm::VoiceRecord& record, int flags, bool) noexcept
        {
            selectedVoice = true;
            voice.vibrato = voiceVibrato (record);
            voice.sustain = voiceSustain (record);
            voice.flags = flags;
        }
    } side { requested, reload, false, {} };

    auto state = applied.state;
    advanceVoice (state, in, side);

    auto result = side.voice;
    result.record = state.live;
    if (! side.selectedVoice)
    {
        result.vibrato = in.values[refVibrato];
        result.sustain = in.values[refSustain];
        result.flags = pfm::voiceFlags::make (in.values[refReverb] != 0, in.values[refPortamento] != 0, in.values[refSub]);
    }
    return result;
}

void PluginProcessor::selectVoice (int voice) noexcept
{
    liveVoice = getVoiceRecord (voice);
    synth.voices.loadVoice (liveVoice);
    reportSelection (liveVoice, getVoiceFlags (voice));
}

void PluginProcessor::reportSelection (const pfm::VoiceRecord& voice, int flags) noexcept
{
    for (int i = 0; i < numVoiceParameters; ++i)
        pendingHostValues.voiceParams[(size_t) i].store (getVoiceParameter (voice, i));

    const int vibrato = voiceVibrato (voice);
    const int sustain = voiceSustain (voice);
    synth.voices.setVibrato (vibrato != 0);
    synth.voices.setSustain (sustain != 0);
    pendingHostValues.vibrato.store (vibrato);
    pendingHostValues.sustain.store (sustain);

    const int reverb = flags & pfm::voiceFlags::reverb ? 1 : 0;
    const int portamento = flags & pfm::voiceFlags::portamento ? 1 : 0;
    const int sub = pfm::voiceFlags::subOctaves (flags);
    synth.voices.setReverb (reverb != 0);
    synth.voices.setPortamento (portamento != 0);
    synth.subOctaves = sub;
    pendingHostValues.reverb.store (reverb);
    pendingHostValues.portamento.store (portamento);
    pendingHostValues.sub.store (sub);

    triggerAsyncUpdate();
}

void PluginProcessor::handleProgramChange (int voice) noexcept
{
    // A hand-over under way, or one whose voice waits for the next block,
    // comes first: the program change is held back to the next block that
    // can take it, after that hand-over (the last one held back wins). The
    // lock is held through the change so a hand-over cannot start in its
    // middle either.
    const juce::SpinLock::ScopedTryLockType stateLock (stateVoiceLock);

    appliedVoice.beginChange();
    if (! stateLock.isLocked() || hasStateVoice)
    {
        deferredProgram = voice;
    }
    else
    {
        deferredProgram = -1;
        requestedVoice.store (voice);
        pendingHostValues.voice.store (voice);
        selectVoice (voice);
        currentVoice = voice;
    }
    publishVoiceState();
}

void PluginProcessor::handleAsyncUpdate()
{
    const auto report = [] (std::atomic<int>& pending, juce::RangedAudioParameter& parameter)
    {
        const int value = pending.exchange (-1);
        if (value >= 0)
            setIntParameter (parameter, value);
        return value;
    };

    // Marked only once the parameter shows the program change's voice: a
    // block in between must still wait rather than take the old number.
    if (const int voice = report (pendingHostValues.voice, *parameterRefs[refVoice]); voice >= 0)
        markRequestShown (voice);

    for (int i = 0; i < numVoiceParameters; ++i)
        report (pendingHostValues.voiceParams[(size_t) i], *parameterRefs[(size_t) i]);
    report (pendingHostValues.vibrato, *parameterRefs[refVibrato]);
    report (pendingHostValues.sustain, *parameterRefs[refSustain]);
    report (pendingHostValues.reverb, *parameterRefs[refReverb]);
    report (pendingHostValues.portamento, *parameterRefs[refPortamento]);
    report (pendingHostValues.sub, *parameterRefs[refSub]);
}

void PluginProcessor::markRequestShown (int voice) noexcept
{
    int expected = voice;
    requestedVoice.compare_exchange_strong (expected, voice | requestShown);
}
