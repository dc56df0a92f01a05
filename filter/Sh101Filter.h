// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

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
// stage outputs after each tick (highPassOutput()). Created zeroed.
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

    // Advances one sample and returns the low-pass output.
    float tick (float x, float g, float k) noexcept;

    // y0 - 4 y1 + 6 y2 - 4 y3 + y4 of the last tick.
    float highPassOutput() const noexcept;

    // Clears the states; stageOutput is rewritten by every tick before it is read.
    void reset() noexcept;

    float stageOutput[5] {};     // y0 (ladder input after feedback), y1..y4
    float integratorState[4] {}; // s1..s4
    float stageDifference[4] {}; // d_n = y_(n-1) - y_n of the last tick
    float lastOutput = 0.0f;     // y4 of the last tick
};
