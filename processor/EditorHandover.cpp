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

void PluginProcessor::randomizeVoice()
{
    auto record = getUiVoice();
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
    const auto shown = getUiVoice();
    for (int i = 0; i < 32; ++i)
        if (record[i] != shown[i])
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

    auto record = getUiVoice();
    auto& switches = record[pfm::voiceByte::switches];
    switches = (std::uint8_t) ((switches & 0x3F)
                               | (parameterAsInt (*parameterRefs[refVibrato]) << 7)
                               | (parameterAsInt (*parameterRefs[refSustain]) << 6));

    const int flags = pfm::voiceFlags::make (parameterAsInt (*parameterRefs[refReverb]) != 0,
                                             parameterAsInt (*parameterRefs[refPortamento]) != 0,
                                             parameterAsInt (*parameterRefs[refSub]));

    const bool saved = userBank.writeSlot (slot, name, record, flags);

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
