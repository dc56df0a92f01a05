// SPDX-License-Identifier: GPL-3.0-or-later
// Operations through which the editor changes the voice without ever blocking
// the audio thread: a single-producer queue of byte writes, the atomic mirror
// of the edit buffer, random voices, whole records and saved USER voices.
#include "PluginProcessor.h"
#include "RomBanks.h"

#include <cmath>

void PluginProcessor::setVoiceByte (int index, std::uint8_t value)
{
    jassert (index >= 0 && index < 32);
    if (index < 0 || index >= 32)
        return;

    const auto writer = voiceWriteFifo.write (1);
    writer.forEach ([&] (int slot)
    {
        voiceWriteBuffer[(size_t) slot] = (std::uint16_t) ((value << 8) | (index & 0xFF));
    });

    uiVoice[(size_t) index].store (value);
}

pfm::VoiceRecord PluginProcessor::getUiVoice() const noexcept
{
    pfm::VoiceRecord record;
    for (size_t i = 0; i < uiVoice.size(); ++i)
        record.bytes[i] = uiVoice[i].load();
    return record;
}

PluginProcessor::PendingVoice PluginProcessor::pendingVoice()
{
    // The parameters as they stand, and the values a selection still has to
    // report to them (-1 for none), which win once the host has heard them.
    std::array<int, numParameterRefs> values {}, waiting {};
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = parameterAsInt (*parameterRefs[i]);

    std::array<int, numVoiceParameters> applied {};
    std::array<std::uint16_t, voiceWriteCapacity> queued {};
    int numQueued = 0, current = 0, requested = -1;
    bool restored = false, reload = false;
    PendingVoice result;

    {
        // The audio thread only tries this lock, so a block that meets it
        // leaves the voice, the queue, the requests and the values for the
        // host alone: what is copied here belongs to one moment. The lock is
        // held for the copies only.
        const juce::SpinLock::ScopedLockType lock (stateVoiceLock);

        auto& pending = pendingHostValues;
        for (size_t i = 0; i < (size_t) numVoiceParameters; ++i)
            waiting[i] = pending.voiceParams[i].load();
        waiting[refVoice] = pending.voice.load();
        waiting[refVibrato] = pending.vibrato.load();
        waiting[refSustain] = pending.sustain.load();
        waiting[refReverb] = pending.reverb.load();
        waiting[refPortamento] = pending.portamento.load();
        waiting[refSub] = pending.sub.load();

        restored = hasStateVoice;
        result.record = restored ? stateVoice : liveVoice;
        current = currentVoice;
        std::copy_n (lastParameterValues.begin(), applied.size(), applied.begin());
        requested = requestedVoice.load();
        reload = reloadVoice.load();

        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        voiceWriteFifo.prepareToRead (voiceWriteFifo.getNumReady(), start1, size1, start2, size2);
        for (auto [start, size] : { std::pair (start1, size1), std::pair (start2, size2) })
            for (int i = start; i < start + size; ++i)
                queued[(size_t) numQueued++] = voiceWriteBuffer[(size_t) i];
    }

    for (size_t i = 0; i < values.size(); ++i)
        if (waiting[i] >= 0)
            values[i] = (int) std::nearbyint (parameterRefs[i]->getNormalisableRange().snapToLegalValue ((float) waiting[i]));

    const int number = values[refVoice];

    // A restored edit buffer is taken under the restored number, with the
    // parameters as they stand counted as applied.
    if (restored)
    {
        current = number;
        std::copy_n (values.begin(), applied.size(), applied.begin());
    }

    // The same order as a block: the selection, the byte writes, then the
    // parameters that changed since they were last applied (a selection
    // counts the parameters as they stand as applied).
    if (nextBlockSelects (number, current, requested, reload))
    {
        result.record = getVoiceRecord (number);
        result.vibrato = voiceVibrato (result.record);
        result.sustain = voiceSustain (result.record);
        result.flags = getVoiceFlags (number);
        std::copy_n (values.begin(), applied.size(), applied.begin());
    }
    else
    {
        result.vibrato = values[refVibrato];
        result.sustain = values[refSustain];
        result.flags = pfm::voiceFlags::make (values[refReverb] != 0, values[refPortamento] != 0, values[refSub]);
    }

    for (int i = 0; i < numQueued; ++i)
        applyVoiceWrite (result.record, queued[(size_t) i]);

    // Compared before writing, so that a level stored above 99 stays exact.
    for (int i = 0; i < numVoiceParameters; ++i)
        if (values[(size_t) i] != applied[(size_t) i])
            setVoiceParameterIfDifferent (result.record, i, values[(size_t) i]);

    return result;
}

pfm::VoiceRecord PluginProcessor::getPendingVoice()
{
    return pendingVoice().record;
}

void PluginProcessor::randomizeVoice()
{
    auto record = getPendingVoice();
    const int romVoices = 100 + pfm::technoVoiceCount;
    auto& random = juce::Random::getSystemRandom();

    // Each byte comes from its own randomly drawn ROM voice; the unused bytes
    // 16-18 and 22-31 keep the display voice's values.
    for (int index : { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 19, 20, 21 })
    {
        const int k = random.nextInt (romVoices);
        record[index] = k < 100 ? pfm::factoryVoices[(size_t) k][index]
                                : pfm::technoVoices[(size_t) (k - 100)][index];
    }

    // Keep the result audible: a carrier that attacks and sits at a useful level.
    auto& carrierAttack = record[pfm::voiceByte::attack + 1];
    carrierAttack = (std::uint8_t) ((carrierAttack & 0xC0) | juce::jmax (carrierAttack & 0x3F, 28));

    auto& carrierLevel = record[pfm::voiceByte::totalLevel + 1];
    carrierLevel = (std::uint8_t) ((carrierLevel & 0x80) | juce::jlimit (8, 24, carrierLevel & 0x7F));

    applyVoiceRecord (record);
}

void PluginProcessor::applyVoiceRecord (const pfm::VoiceRecord& record)
{
    // Values a selection has still to report belong to the voice this record
    // replaces: they go out first, or they would overwrite its parameters.
    handleUpdateNowIfNeeded();

    // Against the voice as it will play, so that a voice still to be
    // selected cannot mix its bytes into the record.
    const auto pending = getPendingVoice();
    for (int i = 0; i < 32; ++i)
        if (record[i] != pending[i])
            setVoiceByte (i, record[i]);

    for (int i = 0; i < numVoiceParameters; ++i)
        setIntParameter (*parameterRefs[(size_t) i], getVoiceParameter (record, i));
}

bool PluginProcessor::saveUserVoice (int slot, const juce::String& name)
{
    // A slot the bank refuses (findFirstEmptySlot's -1 for a full bank) saves
    // nothing, so nothing may be selected: slot + 200 would name another bank's voice.
    if (! juce::isPositiveAndBelow (slot, UserBank::numSlots))
        return false;

    // The voice as it will sound once every edit and choice made so far has
    // reached the audio thread, with the switches and flags it will play with.
    const auto pending = pendingVoice();
    auto record = pending.record;
    auto& switches = record[pfm::voiceByte::switches];
    switches = (std::uint8_t) ((switches & 0x3F) | (pending.vibrato << 7) | (pending.sustain << 6));

    const bool saved = userBank.writeSlot (slot, name, record, pending.flags);

    const int voice = slot + 200;
    if (getCurrentVoice() == voice)
        reloadVoice.store (true);

    setCurrentVoice (voice);
    return saved;
}

void PluginProcessor::requestVoice (int voice)
{
    // A number the parameter can never show would hold voice selection off for good.
    jassert (isValidVoice (voice));
    if (! isValidVoice (voice))
        return;

    requestedVoice.store (voice);
    setCurrentVoice (voice);
    markRequestShown (voice);
}
