// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "VoiceRecord.h"

// The nine voice parameters: host parameters that stand for fields of the
// voice record. Index order is the order of voiceParameterIds.
constexpr int numVoiceParameters = 9;

inline constexpr const char* voiceParameterIds[numVoiceParameters] = {
    "attack1", "attack2", "decay1", "decay2", "freq1", "freq2", "feedback", "modLevel", "totalLevel"
};

// Writes value v of voice parameter index into the record, keeping every
// other bit of the byte. An index outside 0..8 writes nothing.
void setVoiceParameter (pfm::VoiceRecord& record, int index, int value) noexcept;

// Writes value v only when the record reads differently. A level stored
// above 99 reads as 0, so it keeps its exact bits under a value of 0.
void setVoiceParameterIfDifferent (pfm::VoiceRecord& record, int index, int value) noexcept;

// Reads voice parameter index from the record; 0 for an index outside 0..8.
int getVoiceParameter (const pfm::VoiceRecord& record, int index) noexcept;

// Where voice parameter index lives: its byte in the record (-1 outside
// 0..8) and the bits of that byte it holds (0 outside 0..8).
int voiceParameterByte (int index) noexcept;
int voiceParameterMask (int index) noexcept;

// The voice's own switches in byte 23: vibrato (bit 7) and sustain (bit 6), 0 or 1.
int voiceVibrato (const pfm::VoiceRecord& record) noexcept;
int voiceSustain (const pfm::VoiceRecord& record) noexcept;
