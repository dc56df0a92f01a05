// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Texts of the filter parameters.
juce::String cutoffValueToText (float hz);
juce::String resonanceValueToText (float resonance);

// The filter cutoff's logarithmic range: equal steps of the normalised value
// give equal frequency ratios between 20 Hz and 20 kHz.
float cutoffFrom0to1 (float rangeStart, float rangeEnd, float normalised);
float cutoffTo0to1 (float rangeStart, float rangeEnd, float hz);
float cutoffSnap (float rangeStart, float rangeEnd, float hz);
juce::NormalisableRange<float> makeCutoffRange();
