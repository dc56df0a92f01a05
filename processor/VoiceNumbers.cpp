// SPDX-License-Identifier: GPL-3.0-or-later
// Voice numbers (bank * 100 + slot) over the three banks, and the host programs.
#include "PluginProcessor.h"
#include "RomBanks.h"

namespace
{

enum VoiceBank
{
    factoryBank = 0,
    technoBank = 1,
    userBankIndex = 2,
    numBanks = 3
};

const char* const bankCategoryNames[numBanks] = { "Factory", "Techno/Electro", "User" };

} // namespace

bool PluginProcessor::isValidVoice (int voice) const
{
    // Negatives are rejected before dividing because -5 / 100 is 0 in C++ and would pass as bank
    // 0; 300 and above fail as bank 3 or more.
    if (voice < 0 || voice / 100 >= numBanks)
        return false;

    // Only the TECHNO bank is checked against a voice count; FACTORY and USER accept every slot
    // 0..99.
    return voice / 100 != technoBank || voice % 100 < pfm::technoVoiceCount;
}

pfm::VoiceRecord PluginProcessor::getVoiceRecord (int voice)
{
    if (! isValidVoice (voice))
        return pfm::makeInitVoice();

    const auto slot = (size_t) (voice % 100);
    switch (voice / 100)
    {
        case factoryBank: return pfm::factoryVoices[slot];
        case technoBank:  return pfm::technoVoices[slot];
        default:
        {
            // The USER bank is also edited by the message thread, so the lock covers only the copy
            // of one record.
            const juce::SpinLock::ScopedLockType lock (userBank.lock);
            return userBank.records[slot];
        }
    }
}

int PluginProcessor::getVoiceFlags (int voice)
{
    if (! isValidVoice (voice))
        return 0;

    const auto slot = (size_t) (voice % 100);
    switch (voice / 100)
    {
        // FACTORY voices carry no effect flags.
        case factoryBank: return 0;
        case technoBank:  return pfm::technoVoiceFlags[slot];
        default:
        {
            const juce::SpinLock::ScopedLockType lock (userBank.lock);
            return userBank.flags[slot];
        }
    }
}

juce::String PluginProcessor::getVoiceName (int voice)
{
    const int bank = voice / 100;
    const int slot = voice % 100;

    // Filled under the USER bank's lock by a reference-counted copy, so the
    // audio thread never waits for an allocation or a free.
    juce::String name;
    // An invalid voice still gets a bank and slot prefix: 350 gives bank 3, which is clamped to 2,
    // so the result is "User 50 -".
    if (! isValidVoice (voice))
        name = "-";
    else
    {
        switch (bank)
        {
            case factoryBank: name = pfm::factoryVoiceNames[(size_t) slot]; break;
            case technoBank:  name = pfm::technoVoiceNames[(size_t) slot]; break;
            default:
            {
                const juce::SpinLock::ScopedLockType lock (userBank.lock);
                name = userBank.names[(size_t) slot];
                break;
            }
        }
    }

    // Voice 103 becomes "Techno/Electro 03 " followed by its name.
    return juce::String (bankCategoryNames[juce::jlimit (0, numBanks - 1, bank)])
         + " " + juce::String (slot).paddedLeft ('0', 2) + " " + name;
}

void PluginProcessor::setCurrentVoice (int voice)
{
    // Invalid numbers leave the parameter unchanged.
    if (isValidVoice (voice))
        setIntParameter (*parameterRefs[refVoice], voice);
}

int PluginProcessor::getCurrentVoice() const
{
    return parameterAsInt (*parameterRefs[refVoice]);
}

// Program indices are voice numbers. For TECHNO indices past technoVoiceCount, setCurrentProgram
// does nothing and getProgramName gives the "-" name.
int PluginProcessor::getNumPrograms() { return 300; }
int PluginProcessor::getCurrentProgram() { return getCurrentVoice(); }
void PluginProcessor::setCurrentProgram (int index) { setCurrentVoice (index); }
const juce::String PluginProcessor::getProgramName (int index) { return getVoiceName (index); }
// Names come only from the banks, so a host rename is ignored.
void PluginProcessor::changeProgramName (int, const juce::String&) {}
