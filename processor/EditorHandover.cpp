// SPDX-License-Identifier: GPL-3.0-or-later
// Operations through which the editor changes the voice without ever blocking
// the audio thread: a single-producer queue of byte writes, the atomic mirror
// of the edit buffer, random voices, whole records and saved USER voices.
#include "PluginProcessor.h"
#include "RomBanks.h"

void PluginProcessor::setVoiceByte (int index, std::uint8_t value)
{
    jassert (index >= 0 && index < 32);
    if (index < 0 || index >= 32)
        return;

    const auto writer = voiceWriteFifo.write (1);
    writer.forEach ([&] (int slot)
    {
        voiceWriteBuffer[(size_t) slot] = (std::uint16_t) ((value << 8) | (index & 0xFF));
        voiceWritesQueued.fetch_add (1, std::memory_order_relaxed);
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
    switches = (std::uint8_t) ((switches & 0x3F) | (pending.vibrato() << 7) | (pending.sustain() << 6));

    const bool saved = userBank.writeSlot (slot, name, record, pending.flags());

    // The saved slot becomes the current voice, as it was saved.
    makeCurrent (record, slot + 200, pending.flags());
    return saved;
}

void PluginProcessor::requestVoice (int voice)
{
    // A number the parameter can never show would hold voice selection off for good.
    jassert (isValidVoice (voice));
    if (! isValidVoice (voice))
        return;

    // A voice number a program change has still to report is older than
    // this one; reported after it, it would select that voice over it.
    pendingHostValues.voice.store (-1);
    requestedVoice.store (voice);
    setCurrentVoice (voice);
    markRequestShown (voice);
}

void PluginProcessor::chooseVoice (int voice, bool reload)
{
    if (! isValidVoice (voice) || (voice == getCurrentVoice() && ! reload))
        return;

    makeCurrent (getVoiceRecord (voice), voice, getVoiceFlags (voice));
}

void PluginProcessor::makeCurrent (const pfm::VoiceRecord& voice, int number, int flags)
{
    // As the parameters will read once set (a level stored above 99 reads 0).
    auto values = valuesOfVoice (voice, flags, number);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = intValueAfterSet (*parameterRefs[i], values[i]);

    handOver (voice, values, [&]
    {
        auto& voiceParameter = *parameterRefs[refVoice];
        voiceParameter.beginChangeGesture();
        setIntParameter (voiceParameter, number);
        voiceParameter.endChangeGesture();

        // The host hears only the values that change.
        for (size_t i = 0; i < values.size(); ++i)
            if (i != (size_t) refVoice && values[i] != parameterAsInt (*parameterRefs[i]))
                setIntParameter (*parameterRefs[i], values[i]);
    });
}

void PluginProcessor::handOver (const pfm::VoiceRecord& voice, const ParameterValues& values,
                                const std::function<void()>& setParameters)
{
    // Counted before the lock is taken: a program change that finds the lock
    // taken waits for this generation.
    const auto generation = handoversBegun.fetch_add (1) + 1;
    const juce::SpinLock::ScopedLockType lock (stateVoiceLock);

    // Whatever waited for the host or the audio thread belongs to the voice
    // being replaced; reporting it now would overwrite the new values.
    pendingHostValues.clear();
    requestedVoice.store (-1);
    reloadVoice.store (false);

    VoiceHandover handover;
    handover.voice = voice;
    handover.values = values;
    handover.generation = generation;
    handover.writesBefore = voiceWritesQueued.load();
    handover.writing = true;

    {
        const juce::SpinLock::ScopedLockType copying (stateVoiceCopyLock);
        stateVoice = handover;
    }
    hasStateVoice = true;

    for (size_t i = 0; i < uiVoice.size(); ++i)
        uiVoice[i].store (voice.bytes[i]);

    setParameters();

    const juce::SpinLock::ScopedLockType copying (stateVoiceCopyLock);
    stateVoice.writing = false;
}
