// SPDX-License-Identifier: GPL-3.0-or-later
// Operations through which the editor changes the voice without ever blocking
// the audio thread: byte writes, the atomic mirror of the edit buffer, random
// voices, whole records, chosen, moved and saved USER voices.
#include "PluginProcessor.h"
#include "RomBanks.h"

void PluginProcessor::setVoiceByte (int index, std::uint8_t value)
{
    jassert (index >= 0 && index < 32);
    if (index < 0 || index >= 32)
        return;

    // Only the last value written to a byte matters to the next block.
    voiceByteWrites[(size_t) index].store (value);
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
    // One hand-over, so no block meets half of the record: it plays under
    // the number the current voice will play under, with the switches and
    // effects it will play with, and the nine voice parameters follow it.
    auto values = pendingVoice().values;
    for (int i = 0; i < numVoiceParameters; ++i)
        values[(size_t) i] = getVoiceParameter (record, i);

    makeCurrent (record, values, true);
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
    makeCurrent (record, valuesOfVoice (record, pending.flags(), slot + 200));
    return saved;
}

void PluginProcessor::requestVoice (int voice)
{
    // A number the parameter can never show would hold voice selection off for good.
    jassert (isValidVoice (voice));
    if (! isValidVoice (voice))
        return;

    // The voice shown as current moved to `voice`. A request the audio
    // thread has not taken yet moved it before: the two make one move, from
    // where the first one started. A program change's number still on its
    // way to the host no longer stands once the parameter is written here:
    // this later choice wins.
    VoiceRequest request { voice, -1, false };
    for (int seen = requestedVoice.load();;)
    {
        request.from = seen >= 0 ? VoiceRequest::unpack (seen).from : getCurrentVoice();
        if (requestedVoice.compare_exchange_weak (seen, VoiceRequest::pack (request)))
            break;
    }
    setCurrentVoice (voice);

    // Shown, unless a newer request replaced it meanwhile.
    auto expected = VoiceRequest::pack (request);
    request.shown = true;
    requestedVoice.compare_exchange_strong (expected, VoiceRequest::pack (request));
}

void PluginProcessor::chooseVoice (int voice, bool reload)
{
    // Compared with the number the voice will play under, not with the
    // parameter: a program change the host has not heard of yet plays
    // another voice while the parameter still shows this one.
    if (! isValidVoice (voice) || (voice == pendingVoice().values[refVoice] && ! reload))
        return;

    const auto record = getVoiceRecord (voice);
    makeCurrent (record, valuesOfVoice (record, getVoiceFlags (voice), voice));
}

void PluginProcessor::makeCurrent (const pfm::VoiceRecord& voice, const ParameterValues& givenValues, bool wholeRecord)
{
    // As the parameters will read once set (a level stored above 99 reads 0).
    auto values = givenValues;
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = intValueAfterSet (*parameterRefs[i], values[i]);

    handOver (voice, values, [&]
    {
        const auto changes = [&] (size_t i) { return values[i] != parameterAsInt (*parameterRefs[i]); };

        // A chosen voice is a choice the host hears even when it names the
        // current number; a record keeps the number unless it was on its way.
        if (auto& voiceParameter = *parameterRefs[refVoice]; ! wholeRecord || changes (refVoice))
        {
            voiceParameter.beginChangeGesture();
            setIntParameter (voiceParameter, values[refVoice]);
            voiceParameter.endChangeGesture();
        }

        // The host hears the values that change, and a record's nine in any case.
        for (size_t i = 0; i < values.size(); ++i)
            if (i != (size_t) refVoice && (changes (i) || (wholeRecord && i < (size_t) numVoiceParameters)))
                setIntParameter (*parameterRefs[i], values[i]);
    });
}

void PluginProcessor::handOver (const pfm::VoiceRecord& voice, const ParameterValues& values,
                                const std::function<void()>& setParameters)
{
    // Counted in the order hand-overs take the lock: a program change that
    // finds the lock taken waits for the one holding it.
    const std::scoped_lock order (handoverOrder);
    const auto generation = handoversBegun.fetch_add (1) + 1;
    const juce::SpinLock::ScopedLockType lock (stateVoiceLock);

    // Whatever waited for the host or the audio thread belongs to the voice
    // being replaced; reporting or applying it now would overwrite the new
    // one. Cleared before the hand-over is posted, so a reader that sees it
    // posted sees none of them.
    pendingHostValues.clear();
    requestedVoice.store (-1);
    reloadVoice.store (false);
    for (auto& byte : voiceByteWrites)
        byte.store (-1);

    VoiceHandover handover;
    handover.voice = voice;
    handover.values = values;
    handover.generation = generation;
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
