// SPDX-License-Identifier: GPL-3.0-or-later
#include "ParameterHelpers.h"

#include <cmath>

int parameterAsInt (const juce::RangedAudioParameter& parameter) noexcept
{
    const auto normalised = juce::jlimit (0.0f, 1.0f, parameter.getValue());
    const auto& range = parameter.getNormalisableRange();
    const auto value = range.snapToLegalValue (range.convertFrom0to1 (normalised));
    // The default floating-point rounding mode rounds halves to even.
    return (int) std::nearbyint (value);
}

void setIntParameter (juce::RangedAudioParameter& parameter, int value)
{
    if (value < 0)
        return;

    const auto& range = parameter.getNormalisableRange();
    const auto snapped = range.snapToLegalValue ((float) value);
    parameter.setValueNotifyingHost (range.convertTo0to1 (snapped));
}
