// SPDX-License-Identifier: GPL-3.0-or-later
#include "VoiceParameters.h"

#include <algorithm>

namespace
{

struct Field
{
    int byte;
    int shift;
    int mask; // of the field, before shifting
    bool level;
};

// Levels are shown as 0..99 with 99 loudest; the record holds the attenuation.
constexpr Field voiceParameterFields[numVoiceParameters] = {
    { 6, 0, 63, false },   // attack1: modulator attack rate
    { 7, 0, 63, false },   // attack2: carrier attack rate
    { 10, 0, 63, false },  // decay1: modulator second decay rate
    { 11, 0, 63, false },  // decay2: carrier second decay rate
    { 0, 0, 15, false },   // freq1: modulator multiple
    { 1, 0, 15, false },   // freq2: carrier multiple
    { 14, 3, 7, false },   // feedback
    { 2, 0, 127, true },   // modLevel
    { 3, 0, 127, true },   // totalLevel
};

constexpr int maxShownLevel = 99;

} // namespace

void setVoiceParameter (pfm::VoiceRecord& record, int index, int value) noexcept
{
    if (index < 0 || index >= numVoiceParameters)
        return;

    const auto& f = voiceParameterFields[index];
    const int fieldValue = f.level ? maxShownLevel - value : value;
    const int fieldMask = f.mask << f.shift;
    auto& byte = record[f.byte];
    byte = (std::uint8_t) ((byte & ~fieldMask) | ((fieldValue << f.shift) & fieldMask));
}

void setVoiceParameterIfDifferent (pfm::VoiceRecord& record, int index, int value) noexcept
{
    if (getVoiceParameter (record, index) != value)
        setVoiceParameter (record, index, value);
}

int getVoiceParameter (const pfm::VoiceRecord& record, int index) noexcept
{
    if (index < 0 || index >= numVoiceParameters)
        return 0;

    const auto& f = voiceParameterFields[index];
    const int fieldValue = (record[f.byte] >> f.shift) & f.mask;
    return f.level ? maxShownLevel - std::min (fieldValue, maxShownLevel) : fieldValue;
}

int voiceParameterByte (int index) noexcept
{
    return index >= 0 && index < numVoiceParameters ? voiceParameterFields[index].byte : -1;
}

int voiceParameterMask (int index) noexcept
{
    if (index < 0 || index >= numVoiceParameters)
        return 0;
    const auto& f = voiceParameterFields[index];
    return f.mask << f.shift;
}

int voiceVibrato (const pfm::VoiceRecord& record) noexcept { return (record[pfm::voiceByte::switches] >> 7) & 1; }
int voiceSustain (const pfm::VoiceRecord& record) noexcept { return (record[pfm::voiceByte::switches] >> 6) & 1; }
