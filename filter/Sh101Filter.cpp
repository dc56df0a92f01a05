// SPDX-License-Identifier: GPL-3.0-or-later
#include "Sh101Filter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>

namespace
{
constexpr float pi = 3.14159265358979323846f;

// rationalTanh (v) / v, the slope of the secant through the origin. Near 0 the
// quotient would divide by almost nothing, and its limit there is 1.
inline float slopeRatio (float v) noexcept
{
    if (std::abs (v) < 0.0001f)
        return 1.0f;

    return rationalTanh (v) / v;
}
} // namespace

Sh101Filter::Coefficients Sh101Filter::coefficients (float cutoffHz, float resonance, double oversampledRate) noexcept
{
    const auto fs = static_cast<float> (oversampledRate);

    // The limit comes first in min() so that a NaN cutoff falls to it.
    const float g = std::tan (std::min (0.45f * fs, cutoffHz) * pi / fs);
    const float k = 4.2f * resonance;
    return { g, k };
}

float Sh101Filter::tick (float x, float g, float k) noexcept
{
    float A[4];
    float B[4];

    for (std::size_t n = 0; n < 4; ++n)
    {
        const float a = g * slopeRatio (stageDifference[n]);
        A[n] = a / (1.0f + a);
        B[n] = integratorState[n] / (1.0f + a);
    }

    // y4 = P y0 + S through the four stages.
    const float P = A[0] * A[1] * A[2] * A[3];
    const float S = ((B[0] * A[1] + B[1]) * A[2] + B[2]) * A[3] + B[3];

    // Solve the loop with the feedback linearised at the last output's slope, then
    // apply the real feedback curve at that estimate. 0.625 x 1.6 = 1 keeps the
    // feedback's small-signal gain at k.
    const float feedbackSlope = slopeRatio (1.6f * lastOutput);
    const float estimate = (P * x + S) / (feedbackSlope * k * P + 1.0f);
    stageOutput[0] = x - 0.625f * k * rationalTanh (1.6f * estimate);

    for (std::size_t n = 0; n < 4; ++n)
    {
        const float input = stageOutput[n];
        const float y = A[n] * input + B[n];
        stageDifference[n] = input - y;
        integratorState[n] = 2.0f * y - integratorState[n];
        stageOutput[n + 1] = y;
    }

    const float y4 = stageOutput[4];
    lastOutput = y4;

    // Half of the feedback signal is mixed back into the output.
    return y4 + 0.5f * k * 0.625f * rationalTanh (1.6f * y4);
}

float Sh101Filter::highPassOutput() const noexcept
{
    return ((stageOutput[0] - 4.0f * stageOutput[1]) + 6.0f * stageOutput[2]) - 4.0f * stageOutput[3] + stageOutput[4];
}

void Sh101Filter::reset() noexcept
{
    std::fill (std::begin (integratorState), std::end (integratorState), 0.0f);
    std::fill (std::begin (stageDifference), std::end (stageDifference), 0.0f);
    lastOutput = 0.0f;
}
