// SPDX-License-Identifier: GPL-3.0-or-later
// The audio thread's block-start merge of parameters, voice selection, queued
// byte writes and a restored edit buffer, and the report back to the host.
#include "PluginProcessor.h"

bool PluginProcessor::applyVoiceWrite (pfm::VoiceRecord& voice, std::uint16_t entry) noexcept
{
    const int byteIndex = entry & 0xFF;
    if (byteIndex >= 32)
        return false;

    voice[byteIndex] = (std::uint8_t) (entry >> 8);
    return true;
}

void PluginProcessor::syncParameters() noexcept
{
    // A restore holds stateVoiceLock from the parameter replacement until the
    // edit buffer is handed over. While it does, this block leaves the voice
    // alone: acting on the half-restored "voice" number would select its bank
    // record over the restored sound. Holding the lock through the voice steps
    // keeps a restore from starting in the middle of them.
    const juce::SpinLock::ScopedTryLockType stateLock (stateVoiceLock);

    if (stateLock.isLocked())
    {
        bool dirty = false;

        // 1. A restored edit buffer.
        if (hasStateVoice)
        {
            hasStateVoice = false;
            liveVoice = stateVoice;
            synth.voices.loadVoice (liveVoice);
            currentVoice = parameterAsInt (*parameterRefs[refVoice]);

            for (int i = 0; i < numVoiceParameters; ++i)
                lastParameterValues[(size_t) i] = parameterAsInt (*parameterRefs[(size_t) i]);

            for (int entry : { lastVibrato, lastSustain, lastReverb, lastPortamento, lastBendRange, lastAnalog })
                lastParameterValues[(size_t) entry] = -1;
            lastParameterValues[lastTuning] = tuningNotApplied;
        }

        // 2. The voice number.
        const int number = parameterAsInt (*parameterRefs[refVoice]);
        int requested = requestedVoice.load();
        bool select = true;

        if (requested >= 0)
        {
            const int voice = requested & ~requestShown;
            if (number != voice && (requested & requestShown) == 0)
                select = false; // the requested number is on its way to the parameter
            else if (requestedVoice.compare_exchange_strong (requested, -1))
                currentVoice = voice; // adopted without reloading; a later, different write selects below
            else
                select = false; // a newer request arrived just now: wait for it
        }

        if (select && number == currentVoice && ! reloadVoice.exchange (false))
            select = false;

        if (select)
        {
            currentVoice = number;
            selectVoice (number);

            for (int i = 0; i < numVoiceParameters; ++i)
                lastParameterValues[(size_t) i] = parameterAsInt (*parameterRefs[(size_t) i]);

            lastParameterValues[lastVibrato] = parameterAsInt (*parameterRefs[refVibrato]);
            lastParameterValues[lastSustain] = parameterAsInt (*parameterRefs[refSustain]);
            lastParameterValues[lastReverb] = parameterAsInt (*parameterRefs[refReverb]);
            lastParameterValues[lastPortamento] = parameterAsInt (*parameterRefs[refPortamento]);
            lastParameterValues[lastSub] = parameterAsInt (*parameterRefs[refSub]);
        }

        // 3. The nine voice parameters.
        std::array<bool, numVoiceParameters> changed {};
        for (int i = 0; i < numVoiceParameters; ++i)
        {
            const int value = parameterAsInt (*parameterRefs[(size_t) i]);
            if (value != lastParameterValues[(size_t) i])
            {
                lastParameterValues[(size_t) i] = value;
                setVoiceParameter (liveVoice, i, value);
                changed[(size_t) i] = true;
                dirty = true;
            }
        }

        // 4. Queued byte writes from the editor; they come after the
        // parameters so that a whole record (a level above 99 included) lands
        // exactly.
        {
            const auto reader = voiceWriteFifo.read (voiceWriteFifo.getNumReady());
            reader.forEach ([&] (int index)
            {
                if (applyVoiceWrite (liveVoice, voiceWriteBuffer[(size_t) index]))
                    dirty = true;
            });
        }

        // A byte write carries the parameter fields of its byte as they were
        // when it was queued: a parameter that changed after it must not be
        // undone by it, or parameter and sound would disagree from then on.
        for (int i = 0; i < numVoiceParameters; ++i)
            if (changed[(size_t) i])
                setVoiceParameterIfDifferent (liveVoice, i, lastParameterValues[(size_t) i]);

        // 5. One reload for all of this block's edits.
        if (dirty)
            synth.voices.loadVoice (liveVoice);

        // 6. The editor's mirror.
        for (size_t i = 0; i < uiVoice.size(); ++i)
            uiVoice[i].store (liveVoice.bytes[i], std::memory_order_relaxed);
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

bool PluginProcessor::nextBlockSelects (int number, int current, int requested, bool reload) noexcept
{
    if (requested >= 0)
    {
        const int voice = requested & ~requestShown;
        if (number != voice && (requested & requestShown) == 0)
            return false; // waits until the parameter shows the request

        current = voice;
    }

    return number != current || reload;
}

void PluginProcessor::selectVoice (int voice) noexcept
{
    liveVoice = getVoiceRecord (voice);
    synth.voices.loadVoice (liveVoice);

    for (int i = 0; i < numVoiceParameters; ++i)
        pendingHostValues.voiceParams[(size_t) i].store (getVoiceParameter (liveVoice, i));

    const int vibrato = voiceVibrato (liveVoice);
    const int sustain = voiceSustain (liveVoice);
    synth.voices.setVibrato (vibrato != 0);
    synth.voices.setSustain (sustain != 0);
    pendingHostValues.vibrato.store (vibrato);
    pendingHostValues.sustain.store (sustain);

    const int flags = getVoiceFlags (voice);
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
    // A restore under way, or one whose edit buffer waits for the next block,
    // wins over a program change that meets it; the lock is held through the
    // hand-over so that a restore cannot start in its middle either.
    const juce::SpinLock::ScopedTryLockType stateLock (stateVoiceLock);
    if (! stateLock.isLocked() || hasStateVoice)
        return;

    requestedVoice.store (voice);
    pendingHostValues.voice.store (voice);
    selectVoice (voice);
    currentVoice = voice;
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
