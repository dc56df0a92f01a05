// SPDX-License-Identifier: GPL-3.0-or-later
#include "Sh101Filter.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
constexpr float pi = 3.14159265358979323846f;
} // namespace

Sh101Filter::Coefficients Sh101Filter::coefficients (float cutoffHz, float resonance, double oversampledRate) noexcept
{
    return { prewarpedGain (cutoffHz, oversampledRate), feedbackGain (resonance) };
}

float Sh101Filter::prewarpedGain (float cutoffHz, double oversampledRate) noexcept
{
    const auto fs = static_cast<float> (oversampledRate);

    // The limit comes first in min() so that a NaN cutoff falls to it.
    return std::tan (std::min (0.45f * fs, cutoffHz) * pi / fs);
}

void Sh101Filter::reset() noexcept
{
    std::fill (std::begin (integratorState), std::end (integratorState), 0.0f);
    std::fill (std::begin (stageDifference), std::end (stageDifference), 0.0f);
    lastOutput = 0.0f;
}
