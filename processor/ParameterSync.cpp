// SPDX-License-Identifier: GPL-3.0-or-later
// The audio thread's block-start merge of parameters, voice selection, the
// editor's byte writes and a handed-over voice, and the report back to the host.
#include "PluginProcessor.h"

#include <utility>

struct PluginProcessor::VoiceInputs
{
    // The integer values of the parameters the merge reads, in parameterRefs order.
    ParameterValues values {};

    // What waits for the host, read before the parameters: a report that
    // still stands keeps its parameter from being acted upon. A selection in
    // the merge replaces them with its own.
    HostReports reports {};

    const VoiceHandover* handover = nullptr;

    // The byte writes waiting: the last value of each byte, -1 for none.
    std::array<int, 32> bytes {};

    VoiceInputs() noexcept { bytes.fill (-1); }
};

// The audio thread takes the requests for good and plays what the merge selects.
struct PluginProcessor::AudioSide
{
    PluginProcessor& p;

    int requested() const noexcept { return p.requestedVoice.load(); }
    bool adoptRequest (int seen) noexcept { return p.requestedVoice.compare_exchange_strong (seen, -1); }
    bool takeReload() noexcept { return p.reloadVoice.exchange (false); }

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

    void selected (const pfm::VoiceRecord& voice, const HostReports& reports) noexcept
    {
        p.publishSelection (voice, reports);
    }
};

template <typename Side>
void PluginProcessor::selectVoice (VoiceState& s, VoiceInputs& in, Side& side, int voice,
                                   const ParameterValues& baseline, bool byProgramChange) noexcept
{
    s.current = voice;
    s.live = getVoiceRecord (voice);
    const auto values = valuesOfVoice (s.live, getVoiceFlags (voice), byProgramChange ? voice : -1);
    for (size_t ref = 0; ref < values.size(); ++ref)
        in.reports[ref] = { values[ref], values[ref] >= 0 ? baseline[ref] : -1 };

    // Until the host has heard the voice's values the parameters show the
    // old voice's, so none of the nine counts as applied: the first block
    // after that applies each parameter as it then stands (the voice's
    // value, or an edit made since), so parameter and sound agree.
    s.applied.fill (-1);
    side.selected (s.live, in.reports);
}

template <typename Side>
bool PluginProcessor::advanceVoice (VoiceState& s, VoiceInputs& in, Side& side) noexcept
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

    // 2. A program change held back for a hand-over comes right after it,
    // before anything done since: an edit then lands on top of it, and a
    // later choice of voice (a request, a voice number written since)
    // replaces it. Its values go to the host against the hand-over's, so a
    // parameter written since the hand-over keeps its value. A later
    // hand-over replaces it; while its own is still to be posted, it waits.
    if (s.heldProgram >= 0)
    {
        const auto ahead = (std::int32_t) (s.heldAfter - s.handoverTaken);
        if (ahead <= 0)
        {
            const int voice = (s.current / 100) * 100 + std::exchange (s.heldProgram, -1);
            const auto& baseline = in.handover != nullptr ? in.handover->values : in.values;
            if (ahead == 0 && side.requested() < 0 && in.values[refVoice] == baseline[refVoice] && isValidVoice (voice))
                selectVoice (s, in, side, voice, baseline, true);
        }
    }

    // 3. The voice number, unless a program change's number is still on its
    // way to the parameter.
    const int number = in.values[refVoice];
    bool changeVoice = ! in.reports[refVoice].standsAgainst (number);

    if (int requested = side.requested(); changeVoice && requested >= 0)
    {
        const auto request = VoiceRequest::unpack (requested);
        if (number != request.voice && ! request.shown)
            changeVoice = false; // the requested number is on its way to the parameter
        else if (! side.adoptRequest (requested))
            changeVoice = false; // a newer request arrived just now: wait for it
        else if (s.current == request.from)
            s.current = request.voice; // the moved voice plays on under its new number
        // Otherwise the voice it moved does not play here yet (a selection no
        // block has made): it is selected from its new place below.
    }

    if (changeVoice && number == s.current && ! side.takeReload())
        changeVoice = false;

    if (changeVoice)
        selectVoice (s, in, side, number, in.values, false);

    // 4. The nine voice parameters; one whose report still stands shows the
    // old voice's value and is left alone.
    bool dirty = false;
    std::array<bool, numVoiceParameters> changed {};
    for (size_t i = 0; i < (size_t) numVoiceParameters; ++i)
    {
        if (const int value = in.values[i]; value != s.applied[i] && ! in.reports[i].standsAgainst (value))
        {
            s.applied[i] = value;
            setVoiceParameter (s.live, (int) i, value);
            changed[i] = true;
            dirty = true;
        }
    }

    // 5. Byte writes from the editor; they come after the parameters so that
    // a whole byte lands exactly. A hand-over dropped those made before it.
    std::array<bool, 32> written {};
    for (size_t i = 0; i < in.bytes.size(); ++i)
    {
        if (in.bytes[i] >= 0)
        {
            s.live.bytes[i] = (std::uint8_t) in.bytes[i];
            written[i] = dirty = true;
        }
    }

    // A byte write carries the parameter fields of its byte as they were
    // when it was made. A parameter set since (in this block's changes, or
    // back to its applied value after the write: the editor writes a field
    // through its parameter and its byte together) must not be undone by it,
    // or parameter and sound would disagree from then on. A field that no
    // parameter value has been applied to since a selection has none to keep.
    for (size_t i = 0; i < (size_t) numVoiceParameters; ++i)
        if (s.applied[i] >= 0 && (changed[i] || written[(size_t) voiceParameterByte ((int) i)]))
            setVoiceParameterIfDifferent (s.live, (int) i, s.applied[i]);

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

        // The reports before the parameters: a report delivered in between
        // then shows as a parameter value, never as neither.
        VoiceInputs in;
        in.reports = pendingHostValues.read();
        in.values = mergeParameterValues();
        in.handover = hasStateVoice ? &stateVoice : nullptr;
        // Most blocks find no byte written: a plain look first spares them
        // 32 read-modify-writes.
        for (size_t i = 0; i < in.bytes.size(); ++i)
            in.bytes[i] = voiceByteWrites[i].load (std::memory_order_relaxed) >= 0 ? voiceByteWrites[i].exchange (-1) : -1;

        AudioSide side { *this };

        auto state = voiceState();
        const bool dirty = advanceVoice (state, in, side);
        setVoiceState (state);

        // One reload for all of this block's edits.
        if (dirty)
            synth.voices.loadVoice (liveVoice);

        // The editor's mirror.
        for (size_t i = 0; i < uiVoice.size(); ++i)
            uiVoice[i].store (liveVoice.bytes[i], std::memory_order_relaxed);

        appliedVoice.endChange (voiceState());
    }

    // Switches and levels.
    const auto applyIfChanged = [this] (int entry, int value, auto&& apply)
    {
        if (value != lastParameterValues[(size_t) entry])
        {
            lastParameterValues[(size_t) entry] = value;
            apply (value);
        }
    };

    // A switch a selection has set waits, like the nine, while its report
    // to the host stands; the synth has the voice's value already. A value
    // written since the selection wins at once.
    const auto applySwitch = [&] (int entry, ParameterRef ref, auto&& apply)
    {
        const auto report = HostReport::unpack (pendingHostValues.at (ref).load());
        if (const int value = parameterAsInt (*parameterRefs[ref]); ! report.standsAgainst (value))
            applyIfChanged (entry, value, apply);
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

void PluginProcessor::setVoiceState (const VoiceState& s) noexcept
{
    liveVoice = s.live;
    currentVoice = s.current;
    std::copy_n (s.applied.begin(), numVoiceParameters, lastParameterValues.begin());
    heldProgram = s.heldProgram;
    heldAfter = s.heldAfter;
    handoverTaken = s.handoverTaken;
}

ParameterValues PluginProcessor::mergeParameterValues() const noexcept
{
    ParameterValues values {};
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = parameterAsInt (*parameterRefs[i]);
    return values;
}

int PluginProcessor::valueOnceHeard (size_t ref, const HostReport& report, int value) const noexcept
{
    return report.standsAgainst (value) ? intValueAfterSet (*parameterRefs[ref], report.value) : value;
}

int PluginProcessor::PendingVoice::flags() const noexcept
{
    return pfm::voiceFlags::make (values[refReverb] != 0, values[refPortamento] != 0, values[refSub]);
}

PluginProcessor::PendingVoice PluginProcessor::pendingVoice()
{
    // What the next block merges: the audio thread's published state, the
    // values waiting for the host, the requests, the byte writes and the
    // last hand-over, with the parameters. A hand-over still setting its
    // parameters counts with the values it sets; the parameters are read
    // between two looks at it, so that it is either wholly in them or not.
    VoiceHandover handover;
    VoiceState applied;
    VoiceInputs in;
    HostReports reports {};
    int requested = -1;
    bool reload = false;

    const auto copyHandover = [this]
    {
        const juce::SpinLock::ScopedLockType copying (stateVoiceCopyLock);
        return stateVoice;
    };

    for (;;)
    {
        handover = copyHandover();

        applied = appliedVoice.read ([&]
        {
            reports = pendingHostValues.read();
            requested = requestedVoice.load();
            reload = reloadVoice.load();
            for (size_t i = 0; i < in.bytes.size(); ++i)
                in.bytes[i] = voiceByteWrites[i].load();
        });

        // A report that stands is predicted as the host will have heard it.
        in.values = mergeParameterValues();
        for (size_t i = 0; i < in.values.size(); ++i)
            in.values[i] = handover.writing ? handover.values[i] : valueOnceHeard (i, reports[i], in.values[i]);

        const auto now = copyHandover();
        if (now.generation == handover.generation && now.writing == handover.writing)
            break;
    }

    // The last hand-over waits as long as the audio thread has not taken its generation.
    in.handover = handover.generation != applied.handoverTaken ? &handover : nullptr;

    struct PredictingSide
    {
        int request;
        bool reload;
        bool reported = false;

        // Nothing can take a request from under this copy: it is only read.
        int requested() const noexcept { return request; }
        bool adoptRequest (int) noexcept { request = -1; return true; }
        bool takeReload() noexcept { return std::exchange (reload, false); }
        void tookHandover (const pfm::VoiceRecord&) const noexcept {}
        void selected (const pfm::VoiceRecord&, const HostReports&) noexcept { reported = true; }
    } side { requested, reload };

    auto state = applied;
    advanceVoice (state, in, side);

    // A selection in that merge reports its values to the host, and the
    // block after that applies them as parameter changes: the voice and the
    // parameters are predicted as they stand then.
    if (std::exchange (side.reported, false))
    {
        VoiceInputs after;
        for (size_t i = 0; i < after.values.size(); ++i)
            after.values[i] = valueOnceHeard (i, in.reports[i], in.values[i]);
        advanceVoice (state, after, side);
        in.values = after.values;
    }

    return { state.live, in.values };
}

void PluginProcessor::publishSelection (const pfm::VoiceRecord& voice, const HostReports& reports) noexcept
{
    synth.voices.loadVoice (voice);

    for (int ref = 0; ref < numParameterRefs; ++ref)
        pendingHostValues.at (ref).store (HostReport::pack (reports[(size_t) ref]));

    synth.voices.setVibrato (reports[refVibrato].value != 0);
    synth.voices.setSustain (reports[refSustain].value != 0);
    synth.voices.setReverb (reports[refReverb].value != 0);
    synth.voices.setPortamento (reports[refPortamento].value != 0);
    synth.subOctaves = reports[refSub].value;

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
    // middle either. Hand-overs are counted in the order they take the lock,
    // so the one holding it now is the last counted.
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
            // Its values go to the host against the parameters as they are
            // now: one written after this is a later action and wins.
            auto state = voiceState();
            VoiceInputs in;
            AudioSide side { *this };
            selectVoice (state, in, side, voice, mergeParameterValues(), true);
            setVoiceState (state);
        }
    }
    appliedVoice.endChange (voiceState());
}

void PluginProcessor::handleAsyncUpdate()
{
    // A hand-over under way on another thread (a host's restore) drops what
    // waits here and sets the parameters itself: nothing read now may be set
    // after it. Whatever it leaves waiting goes out at the next turn.
    const std::unique_lock order (handoverOrder, std::try_to_lock);
    if (! order.owns_lock())
    {
        triggerAsyncUpdate();
        return;
    }

    // A report sets its parameter only while the parameter still holds what
    // it held at the selection: a value written since is a later action of
    // the user or the host, and it wins. A value stays waiting until its
    // parameter shows it, so a state read on another thread meanwhile finds
    // it in one place or the other; one stored again meanwhile stays for the
    // next report.
    for (int ref : { (int) refVoice, 0, 1, 2, 3, 4, 5, 6, 7, 8,
                     (int) refVibrato, (int) refSustain, (int) refReverb, (int) refPortamento, (int) refSub })
    {
        auto& pending = pendingHostValues.at (ref);
        auto& parameter = *parameterRefs[(size_t) ref];
        if (int packed = pending.load(); packed >= 0)
        {
            if (const auto report = HostReport::unpack (packed); report.standsAgainst (parameterAsInt (parameter)))
                setIntParameter (parameter, report.value);
            pending.compare_exchange_strong (packed, -1);
        }
    }
}
