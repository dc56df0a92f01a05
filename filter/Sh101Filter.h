// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cmath>
#include <cstddef>

// x (27 + x^2) / (27 + 9 x^2), held at +-1 beyond +-3 where it meets them
// continuously: a cheap tanh that never overflows.
inline float rationalTanh (float x) noexcept
{
    if (x > 3.0f)
        return 1.0f;

    if (x < -3.0f)
        return -1.0f;

    const float x2 = x * x;
    return x * (27.0f + x2) / (27.0f + 9.0f * x2);
}

// Four trapezoidal one-pole stages in single precision. Each stage's gain is
// bent by the rational tanh of the difference between its input and output,
// taken from the previous sample; the saturated global feedback is solved
// without a unit delay from a linear prediction of the last stage.
//
// It has no coefficients or sample rate of its own: the caller computes g and
// k for every sample (coefficients()) and reads the high-pass mix of the
// stage outputs after each tick (highPassOutput()). Created zeroed; a plain
// record that a caller may copy in and out around a run of samples.
struct Sh101Filter
{
    struct Coefficients
    {
        float g; // prewarped one-pole gain
        float k; // feedback amount
    };

    // g from the cutoff in Hz (held below 0.45 x rate, so the tangent stays finite),
    // k = 4.2 x resonance. All in float.
    static Coefficients coefficients (float cutoffHz, float resonance, double oversampledRate) noexcept;

    // The two halves of coefficients(), for a caller that keeps g while the cutoff holds still.
    static float prewarpedGain (float cutoffHz, double oversampledRate) noexcept;
    static float feedbackGain (float resonance) noexcept { return 4.2f * resonance; }

    // Advances one sample and returns the low-pass output. Inline, so that a
    // caller running many samples can keep the record in registers.
    float tick (float x, float g, float k) noexcept;

    // y0 - 4 y1 + 6 y2 - 4 y3 + y4 of the last tick.
    float highPassOutput() const noexcept
    {
        return ((stageOutput[0] - 4.0f * stageOutput[1]) + 6.0f * stageOutput[2]) - 4.0f * stageOutput[3] + stageOutput[4];
    }

    // Clears the states; stageOutput is rewritten by every tick before it is read.
    void reset() noexcept;

    float stageOutput[5] {};     // y0 (ladder input after feedback), y1..y4
    float integratorState[4] {}; // s1..s4
    float stageDifference[4] {}; // d_n = y_(n-1) - y_n of the last tick
    float lastOutput = 0.0f;     // y4 of the last tick

private:
    static float slopeRatio (float v) noexcept;
};

// rationalTanh (v) / v, the slope of the secant through the origin. Near 0 the
// quotient would divide by almost nothing, and its limit there is 1.
inline float Sh101Filter::slopeRatio (float v) noexcept
{
    if (std::abs (v) < 0.0001f)
        return 1.0f;

    return rationalTanh (v) / v;
}

inline float Sh101Filter::tick (float x, float g, float k) noexcept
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
