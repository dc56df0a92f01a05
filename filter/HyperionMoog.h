// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "LadderFilter.h"

#include <cstdint>

// The ladder's saturator, sat(v) = a tanh(v / a): unit slope at 0, limits at +-a.
struct HyperionTanhSat
{
    static constexpr double scale = 0.624;
    static constexpr double invScale = 1.6025641025641026;
    static constexpr double scaleSquared = 0.389376;
    static constexpr double adaaEpsilon = 6.24e-5; // scale * 0.0001
};

// A four-stage transistor ladder with global feedback. Each stage is a
// trapezoidal one-pole whose input and output pass through the saturator; the
// ladder input is saturated too, optionally with first-order antiderivative
// anti-aliasing. Each sample is solved from a linear prediction built on the
// saturator slopes (secant ratios rho(v) = sat(v) / v) and refined by Newton
// steps per stage. The output mixes the ladder input and the four stage
// outputs, which gives the low-, band- and high-pass responses.
//
// The constructor sets up the configuration the filter stage runs: solver
// mode 1, one Newton step, antiderivative anti-aliasing, four-pole low-pass,
// cutoff 1000 Hz (within the rate's limits) and resonance 0.1. Nothing allocates.
template <typename Saturator>
class HyperionMoogT final : public LadderFilterBase
{
public:
    explicit HyperionMoogT (float sampleRateHz) noexcept;

    void process (float* samples, unsigned int count) noexcept override;

    // Not clamped: k = 4 r.
    void setResonance (float newResonance) noexcept override;

    // Clamped to 10 Hz .. 0.45 x sampleRate.
    void setCutoff (float newCutoffHz) noexcept override;

    // 0 two-pole LP, 1 four-pole LP, 2 two-pole BP, 3 four-pole BP, 4 two-pole HP,
    // 5 four-pole HP, 6 four-pole HP without its y4 term; anything else is ignored.
    void setMode (int mode) noexcept;

    void reset() noexcept;
    void updateCoefficients() noexcept;

    double integratorState[4] {};   // s1..s4
    double g = 0.0;                 // prewarped one-pole gain
    double stageGain = 0.0;         // G = g / (1 + g)
    double stageGain4 = 0.0;        // G^4
    double feedbackNorm = 1.0;      // 1 / (1 + k G^4)
    double k = 0.0;                 // feedback, 4 x resonance
    double chainWeight[4] {};       // weights of s1..s4 in the linear prediction of y4

    double lastLadderInput = 0.0;      // u
    double lastStageOutput[3] {};      // y1, y2, y3
    double lastPreSaturation = 0.0;    // u before the input saturator
    double lastAntiderivative = 0.0;   // antiderivative of the saturator at lastPreSaturation
    double lastStage4Output = 0.0;     // y4
    double stageInputRatio[4] { 1.0, 1.0, 1.0, 1.0 }; // rho(u), rho(y1), rho(y2), rho(y3)
    double feedbackRatio = 1.0;        // rho(lastPreSaturation)

    double satScale = Saturator::scale;
    double satInvScale = Saturator::invScale;
    double satScaleSquared = Saturator::scaleSquared;
    double adaaEpsilon = Saturator::adaaEpsilon;

    bool useAntiderivative = true;
    std::int32_t solverMode = 1;    // 0 linear, 1 previous slopes, 2 previous slopes then re-linearised
    double feedbackScale = 1.0;
    double outputMix[5] { 0.0, 0.0, 0.0, 0.0, 1.0 }; // weights of u, y1, y2, y3, y4
    std::int32_t maxNewtonIterations = 1;

private:
    // Per-stage weights of the linear prediction: y_n = stateWeight s_n + inputWeight y_(n-1),
    // y4 = sum of chainPrediction s_n + (product of inputWeight) u, and the feedback normaliser.
    struct Prediction
    {
        double stateWeight[4];
        double inputWeight[4];
        double chainPrediction[4];
        double norm;
    };

    struct Solution
    {
        double preSaturation;
        double antiderivative;
        double ladderInput;
        double stageOutput[4];
        double inputRatio[4];     // rho(u), rho(y1), rho(y2), rho(y3)
        double feedbackRatio;     // rho(preSaturation)
    };

    // The filter stage hands over cutoff and resonance at every 9th sample,
    // mostly unchanged. updateCoefficients keeps its last result with the
    // exact inputs it came from and restores it instead of recomputing.
    struct CoefficientCache
    {
        float cutoff = 0.0f;
        float sampleRate = 0.0f;
        double k = 0.0;
        bool valid = false;
        double g = 0.0;
        double stageGain = 0.0;
        double stageGain4 = 0.0;
        double feedbackNorm = 1.0;
        double chainWeight[4] {};
    };

    CoefficientCache coefficientCache;

    double slopeRatio (double v) const noexcept;
    Prediction predict (const double (&slopes)[5], double feedbackSlope) const noexcept; // slopes: rho of u, y1..y4
    Solution solve (double x, const Prediction& prediction) const noexcept;
    float processSample (float input) noexcept;
};

extern template class HyperionMoogT<HyperionTanhSat>;
