// SPDX-License-Identifier: GPL-3.0-or-later
#include "ParameterHelpers.h"

#include <cmath>

namespace
{

int intValueOf (const juce::RangedAudioParameter& parameter, float value0to1) noexcept
{
    // A host may store anything in a parameter; a NaN reads as the range's start.
    const auto normalised = value0to1 > 0.0f ? juce::jmin (value0to1, 1.0f) : 0.0f;
    const auto& range = parameter.getNormalisableRange();
    const auto value = range.snapToLegalValue (range.convertFrom0to1 (normalised));
    // The default floating-point rounding mode rounds halves to even.
    return (int) std::nearbyint (value);
}

} // namespace

int parameterAsInt (const juce::RangedAudioParameter& parameter) noexcept
{
    return intValueOf (parameter, parameter.getValue());
}

int intValueAfterSet (const juce::RangedAudioParameter& parameter, int value) noexcept
{
    const auto& range = parameter.getNormalisableRange();
    return intValueOf (parameter, range.convertTo0to1 (range.snapToLegalValue ((float) value)));
}

int intValueAfterRestore (const juce::RangedAudioParameter& parameter, float value) noexcept
{
    return intValueOf (parameter, parameter.getNormalisableRange().convertTo0to1 (value));
}

void setIntParameter (juce::RangedAudioParameter& parameter, int value)
{
    if (value < 0)
        return;

    const auto& range = parameter.getNormalisableRange();
    const auto snapped = range.snapToLegalValue ((float) value);
    parameter.setValueNotifyingHost (range.convertTo0to1 (snapped));
}
