// SPDX-License-Identifier: GPL-3.0-or-later
#include "HyperionMoog.h"
#include "SameBits.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>

namespace
{
constexpr double pi = 3.141592653589793238462643383279502884;
constexpr double ln2 = 0.693147180559945309417232121458176568;

} // namespace

// Sets sampleRate before anything reads it, because the cutoff clamp depends on it. For example,
// at 2000 Hz the 1000 Hz default clamps to 0.45 × 2000 = 900 Hz. The coefficients are computed
// twice: first with k still 0, then again with the final k.
template <typename Saturator>
HyperionMoogT<Saturator>::HyperionMoogT (float sampleRateHz) noexcept
{
    sampleRate = sampleRateHz;
    reset();
    setMode (1);

    cutoff = std::max (std::min (1000.0f, 0.45f * sampleRate), 10.0f);
    updateCoefficients();

    resonance = 0.1f;
    // k is written directly rather than through setResonance, so it is exactly 0.4 and not 4 times
    // the float 0.1f.
    k = 0.4;
    updateCoefficients();
}

template <typename Saturator>
void HyperionMoogT<Saturator>::setResonance (float newResonance) noexcept
{
    resonance = newResonance;
    // Resonance 1 gives k = 4. That is also the point where the cutoff correction's blend factor k
    // × 0.25 reaches cHigh fully.
    k = 4.0 * static_cast<double> (newResonance);
    updateCoefficients();
}

template <typename Saturator>
void HyperionMoogT<Saturator>::setCutoff (float newCutoffHz) noexcept
{
    // The limit comes first in min() so that a NaN falls to the limit instead of passing through.
    cutoff = std::max (std::min (0.45f * sampleRate, newCutoffHz), 10.0f);
    updateCoefficients();
}

template <typename Saturator>
void HyperionMoogT<Saturator>::setMode (int mode) noexcept
{
    // Each row's columns follow outputMix: u, y1, y2, y3, y4. For example, mode 4 outputs u − 2 y1
    // + y2.
    static constexpr double mixes[7][5] = {
        { 0.0,  0.0,  1.0,  0.0, 0.0 },
        { 0.0,  0.0,  0.0,  0.0, 1.0 },
        { 0.0,  2.0, -2.0,  0.0, 0.0 },
        { 0.0,  0.0,  4.0, -8.0, 4.0 },
        { 1.0, -2.0,  1.0,  0.0, 0.0 },
        { 1.0, -4.0,  6.0, -4.0, 1.0 },
        { 1.0, -4.0,  6.0, -4.0, 0.0 },
    };

    // An out-of-range mode leaves the previous mix in place.
    if (mode < 0 || mode > 6)
        return;

    std::copy (std::begin (mixes[mode]), std::end (mixes[mode]), outputMix);
}

template <typename Saturator>
void HyperionMoogT<Saturator>::reset() noexcept
{
    std::fill (std::begin (integratorState), std::end (integratorState), 0.0);
    lastLadderInput = 0.0;
    std::fill (std::begin (lastStageOutput), std::end (lastStageOutput), 0.0);
    lastPreSaturation = 0.0;
    lastAntiderivative = 0.0;
    lastStage4Output = 0.0;
    // A ratio of 1 is the saturator's slope at zero, so the first prediction after reset is linear
    // and matches the zeroed signals.
    std::fill (std::begin (stageInputRatio), std::end (stageInputRatio), 1.0);
    feedbackRatio = 1.0;
}

template <typename Saturator>
void HyperionMoogT<Saturator>::updateCoefficients() noexcept
{
    auto& c = coefficientCache;

    // When cutoff, rate and k match the cached inputs under sameBits, the stored results are
    // copied back and nothing is recomputed.
    if (c.valid && sameBits (c.cutoff, cutoff) && sameBits (c.sampleRate, sampleRate) && sameBits (c.k, k))
    {
        g = c.g;
        stageGain = c.stageGain;
        std::copy (std::begin (c.chainWeight), std::end (c.chainWeight), chainWeight);
        stageGain4 = c.stageGain4;
        feedbackNorm = c.feedbackNorm;
        return;
    }

    const double ratio = static_cast<double> (cutoff / sampleRate);
    const double fs = static_cast<double> (sampleRate);
    const double fc = static_cast<double> (cutoff);

    // The discrete ladder tunes low as the cutoff nears Nyquist, more so at high
    // resonance. Two fitted cubics in cutoff / rate raise it back, blended by
    // resonance and held at their knees beyond the range they were fitted on.
    const double p = std::min (ratio, 0.3628);
    const double q = std::min (ratio, 0.2041);
    const double cLow = ((4.395003 - 8.333518 * p) * p - 0.00476) * p + 1.0;
    const double cHigh = ((1.493155 - 15.779799 * q) * q + 1.92709) * q + 1.0;
    // Worked example at ratio 0.1: cLow ≈ 1.0351 and cHigh ≈ 1.1919. With k = 0.4 the blend factor
    // is 0.1, giving a correction of about 1.0508.
    const double correction = cLow + (cHigh - cLow) * (k * 0.25);

    // The cap at 0.49 fs keeps the tangent's argument below pi / 2. The factors (2 / T)(T / 2)
    // cancel, so g = tan(pi fc' / fs). For example, fc' = 4634 Hz at 44100 Hz gives g ≈ 0.343.
    const double correctedCutoff = std::min (0.49 * fs, correction * fc);
    const double T = 1.0 / fs;
    g = std::tan (2.0 * pi * correctedCutoff * T / 2.0) * (2.0 / T) * (T / 2.0);

    const double G = g / (1.0 + g);
    stageGain = G;
    // These weights come from y_n = s_n / (1 + g) + G y_(n-1) with every slope at 1. Entry n
    // weights s_n by G^(3 − n) / (1 + g) in y4.
    chainWeight[0] = G * G * G / (1.0 + g);
    chainWeight[1] = G * G / (1.0 + g);
    chainWeight[2] = G / (1.0 + g);
    chainWeight[3] = 1.0 / (1.0 + g);
    stageGain4 = G * G * G * G;
    // This matches predict() with all slopes 1 and feedbackScale 1, where the product of the input
    // weights is G^4.
    feedbackNorm = 1.0 / (1.0 + k * stageGain4);

    c.cutoff = cutoff;
    c.sampleRate = sampleRate;
    c.k = k;
    c.valid = true;
    c.g = g;
    c.stageGain = stageGain;
    std::copy (std::begin (chainWeight), std::end (chainWeight), c.chainWeight);
    c.stageGain4 = stageGain4;
    c.feedbackNorm = feedbackNorm;
}

template <typename Saturator>
double HyperionMoogT<Saturator>::slopeRatio (double v) const noexcept
{
    // tanh(x) / x equals sat(v) / v and lies in (0, 1]. For example, v = 0.624 gives x = 1 and a
    // ratio of about 0.762. Near zero the limit 1 is returned instead of 0/0.
    const double x = v * satInvScale;
    if (std::abs (x) < 1.0e-8)
        return 1.0;

    return std::tanh (x) / x;
}

template <typename Saturator>
typename HyperionMoogT<Saturator>::Prediction
HyperionMoogT<Saturator>::predict (const double (&slopes)[5], double feedbackSlope) const noexcept
{
    Prediction p;

    for (std::size_t n = 0; n < 4; ++n)
    {
        // Replacing sat(y) by rho·y in v = s + g (sat(in) − sat(v)) gives v (1 + g rho_out) = s +
        // g rho_in in. slopes[n + 1] is the stage's own output slope.
        p.stateWeight[n] = 1.0 / (1.0 + g * slopes[n + 1]);
        p.inputWeight[n] = g * slopes[n] * p.stateWeight[n];
    }

    p.chainPrediction[3] = p.stateWeight[3];
    p.chainPrediction[2] = p.stateWeight[2] * p.inputWeight[3];
    p.chainPrediction[1] = p.stateWeight[1] * p.inputWeight[2] * p.inputWeight[3];
    p.chainPrediction[0] = p.stateWeight[0] * p.inputWeight[1] * p.inputWeight[2] * p.inputWeight[3];

    // Solving uPre = feedbackScale ((k + 1) x − k y4) with y4 = S + (product of input weights) rho
    // uPre gives this normaliser.
    p.norm = 1.0 / (1.0 + k * feedbackSlope * feedbackScale
                              * p.inputWeight[0] * p.inputWeight[1] * p.inputWeight[2] * p.inputWeight[3]);
    return p;
}

template <typename Saturator>
typename HyperionMoogT<Saturator>::Solution
HyperionMoogT<Saturator>::solve (double x, const Prediction& p) const noexcept
{
    Solution out;

    // S is the part of the predicted y4 that comes from the integrator states.
    const double S = p.chainPrediction[0] * integratorState[0] + p.chainPrediction[1] * integratorState[1]
                   + p.chainPrediction[2] * integratorState[2] + p.chainPrediction[3] * integratorState[3];

    // The k + 1 on the input keeps the four-pole low-pass at unity gain at DC whatever the resonance.
    const double uPre = ((k + 1.0) * x - k * S) * p.norm * feedbackScale;
    out.preSaturation = uPre;
    out.feedbackRatio = slopeRatio (uPre);
    out.antiderivative = 0.0;

    if (! useAntiderivative)
    {
        // uPre × rho(uPre) is sat(uPre).
        out.ladderInput = uPre * out.feedbackRatio;
    }
    else
    {
        // F(v) = a^2 ln cosh (v / a), written so that it neither overflows nor loses
        // precision for large |v|.
        const double t = std::abs (uPre * satInvScale);
        // ln cosh t + ln 2 = t + ln(1 + e^(−2t)). Beyond t = 20 the log term is below double
        // precision relative to t and is dropped.
        const double logCoshPlusLn2 = t <= 20.0 ? t + std::log (1.0 + std::exp (-2.0 * t)) : t;
        out.antiderivative = (logCoshPlusLn2 - ln2) * satScaleSquared;

        // Too close to the last input the difference quotient cancels badly; the
        // saturator at the midpoint is its limit there.
        const double d = uPre - lastPreSaturation;
        // The quotient pairs this sample with the previous one's preSaturation and antiderivative.
        // After reset both are 0, which is consistent with F(0) = 0.
        if (std::abs (d) < adaaEpsilon)
            out.ladderInput = satScale * std::tanh (((uPre + lastPreSaturation) / 2.0) * satInvScale);
        else
            out.ladderInput = (out.antiderivative - lastAntiderivative) / d;
    }

    double stageInput = out.ladderInput;

    for (std::size_t n = 0; n < 4; ++n)
    {
        const double ratio = slopeRatio (stageInput);
        out.inputRatio[n] = ratio;

        const double saturatedInput = stageInput * ratio;
        const double s = integratorState[n];
        // Newton starts from the linear prediction. Each stage's output becomes the next stage's
        // input.
        double v = p.stateWeight[n] * s + p.inputWeight[n] * stageInput;

        for (std::int32_t i = 0; i < maxNewtonIterations; ++i)
        {
            const double th = std::tanh (v * satInvScale);
            // The residual is v − s − g (sat(in) − sat(v)). Its derivative is 1 + g (1 − th²),
            // because sat' = 1 − tanh².
            const double step = ((v - s) - g * (saturatedInput - satScale * th)) / (1.0 + g * (1.0 - th * th));
            v -= step;

            if (std::abs (step) < 1.0e-10)
                break;
        }

        out.stageOutput[n] = v;
        stageInput = v;
    }

    return out;
}

template <typename Saturator>
float HyperionMoogT<Saturator>::processSample (float input) noexcept
{
    const double x = static_cast<double> (input);

    Prediction prediction;

    // Mode 0 takes the cached linear coefficients. Mode 1 builds the prediction from the previous
    // sample's slopes. Mode 2 then discards its first solve, re-predicts from that solve's slopes,
    // and solves again.
    if (solverMode == 0)
    {
        for (std::size_t n = 0; n < 4; ++n)
        {
            prediction.stateWeight[n] = 1.0 - stageGain;
            prediction.inputWeight[n] = stageGain;
            prediction.chainPrediction[n] = chainWeight[n];
        }

        prediction.norm = feedbackNorm;
    }
    else
    {
        const double slopes[5] = { stageInputRatio[0], stageInputRatio[1], stageInputRatio[2],
                                   stageInputRatio[3], slopeRatio (lastStage4Output) };
        prediction = predict (slopes, feedbackRatio);
    }

    Solution solution = solve (x, prediction);

    if (solverMode == 2)
    {
        const double slopes[5] = { solution.inputRatio[0], solution.inputRatio[1], solution.inputRatio[2],
                                   solution.inputRatio[3], slopeRatio (solution.stageOutput[3]) };
        solution = solve (x, predict (slopes, solution.feedbackRatio));
    }

    // This is the trapezoidal state update s' = 2y − s; for example, s = 0 and y = 0.1 give s =
    // 0.2. It runs only after the last solve, because solve reads the old states.
    for (std::size_t n = 0; n < 4; ++n)
        integratorState[n] = 2.0 * solution.stageOutput[n] - integratorState[n];

    lastLadderInput = solution.ladderInput;
    lastStageOutput[0] = solution.stageOutput[0];
    lastStageOutput[1] = solution.stageOutput[1];
    lastStageOutput[2] = solution.stageOutput[2];
    lastStage4Output = solution.stageOutput[3];
    // This pair feeds the next sample's antiderivative quotient, and the ratios below seed the
    // next prediction in modes 1 and 2.
    lastPreSaturation = solution.preSaturation;
    lastAntiderivative = solution.antiderivative;
    std::copy (std::begin (solution.inputRatio), std::end (solution.inputRatio), stageInputRatio);
    feedbackRatio = solution.feedbackRatio;

    // outputMix[0] weights u and outputMix[1..4] weight y1..y4, so the default mode 1 outputs y4
    // alone.
    const double y = outputMix[1] * solution.stageOutput[0] + outputMix[0] * solution.ladderInput
                   + outputMix[2] * solution.stageOutput[1] + outputMix[3] * solution.stageOutput[2]
                   + outputMix[4] * solution.stageOutput[3];

    return static_cast<float> (y);
}

template <typename Saturator>
void HyperionMoogT<Saturator>::process (float* samples, unsigned int count) noexcept
{
    // Filters in place, sample by sample, carrying state across calls; a count of 0 changes
    // nothing.
    for (unsigned int i = 0; i < count; ++i)
        samples[i] = processSample (samples[i]);
}

// Pairs with the extern template in the header, so the member definitions compile only in this
// file.
template class HyperionMoogT<HyperionTanhSat>;
