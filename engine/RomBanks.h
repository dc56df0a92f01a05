// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>

#include "VoiceRecord.h"

namespace pfm
{

// The two read-only voice banks, indexed by slot 0 to 99.

extern const std::array<VoiceRecord, 100> factoryVoices;
extern const std::array<const char*, 100> factoryVoiceNames; // at most 18 characters

// Slots at or above this count are empty.
extern const std::int32_t technoVoiceCount;
extern const std::array<VoiceRecord, 100> technoVoices;
extern const std::array<const char*, 100> technoVoiceNames; // at most 14 characters
extern const std::array<std::uint8_t, 100> technoVoiceFlags; // voiceFlags layout

} // namespace pfm
