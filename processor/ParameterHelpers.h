// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The integer value of a parameter: its normalised value clamped to 0..1,
// converted to its range, snapped and rounded half to even. For int, bool and
// choice parameters this is the value, the 0/1 state or the choice index.
// Reads only the parameter's atomic value, so any thread may call it.
int parameterAsInt (const juce::RangedAudioParameter& parameter) noexcept;

// The integer value the parameter would read after setIntParameter (value).
int intValueAfterSet (const juce::RangedAudioParameter& parameter, int value) noexcept;

// The integer value the parameter would read once set to a value in its own
// units, as a restored state sets it (out-of-range values clamp).
int intValueAfterRestore (const juce::RangedAudioParameter& parameter, float value) noexcept;

// Sets a parameter to an integer value and notifies the host; negative values
// are ignored. Message thread.
void setIntParameter (juce::RangedAudioParameter& parameter, int value);
