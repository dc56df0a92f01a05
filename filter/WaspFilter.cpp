// SPDX-License-Identifier: GPL-3.0-or-later
#include "WaspFilter.h"

#include <algorithm>
#include <cmath>
#include <utility>

// Full unrolling keeps the small per-sample system in registers.
#if defined (__GNUC__)
 #define WASP_UNROLL _Pragma ("GCC unroll 9")
#else
 #define WASP_UNROLL
#endif

namespace
{
    constexpr double pi = 3.141592653589793;

    // 10^(dB/20) as exp(dB * ln(10)/20).
    inline double decibelsToGain (double dB) noexcept { return std::exp (dB * 0.11512925464970228); }

    constexpr double diodePairNVt = 0.04531548;

    // Newton limits of the per-sample solve and of the operating-point solve.
    constexpr int transientIterationLimit = 50;
    constexpr double transientStepLimit = 0.2 * WaspFilter::supply;
    constexpr double transientTolerance = 1.0e-6;
    constexpr int fallbackIteration = 30;

    constexpr int operatingPointIterationLimit = 200;
    constexpr double operatingPointStepLimit = 0.2;
    constexpr double operatingPointTolerance = 1.0e-10;

    constexpr int maxHalvings = 6;

    // Solves the augmented system a = [A | b] for x by Gaussian elimination
    // with partial pivoting (the first row of largest magnitude in the
    // column); a is overwritten.
    template <std::size_t N>
    void gaussianSolve (double (&a)[N][N + 1], double (&x)[N]) noexcept
    {
        WASP_UNROLL
        for (std::size_t col = 0; col < N; ++col)
        {
            std::size_t pivot = col;
            double largest = std::abs (a[col][col]);

            WASP_UNROLL
            for (std::size_t r = col + 1; r < N; ++r)
            {
                const double magnitude = std::abs (a[r][col]);

                if (magnitude > largest)
                {
                    largest = magnitude;
                    pivot = r;
                }
            }

            if (pivot != col)
            {
                WASP_UNROLL
                for (std::size_t c = col; c <= N; ++c)
                    std::swap (a[col][c], a[pivot][c]);
            }

            WASP_UNROLL
            for (std::size_t r = col + 1; r < N; ++r)
            {
                const double factor = a[r][col] / a[col][col];

                WASP_UNROLL
                for (std::size_t c = col + 1; c <= N; ++c)
                    a[r][c] -= factor * a[col][c];
            }
        }

        WASP_UNROLL
        for (std::size_t i = 0; i < N; ++i)
        {
            const std::size_t r = N - 1 - i;
            double sum = a[r][N];

            WASP_UNROLL
            for (std::size_t c = r + 1; c < N; ++c)
                sum -= a[r][c] * x[c];

            x[r] = sum / a[r][r];
        }
    }
}

WaspFilter::WaspFilter() noexcept
{
    bandPassScale = inputScale / decibelsToGain (6.2);
    highPassScale = inputScale / decibelsToGain (6.9);
    setSampleRate (sampleRate);
    updateResonance();
    reset();
}

void WaspFilter::setSampleRate (double fs) noexcept
{
    if (fs > 0.0)
        sampleRate = fs;

    samplePeriod = 1.0 / sampleRate;
    inputCapResistance = samplePeriod / 4.4e-7;
    gC1 = 2.0e-10 / samplePeriod;
    gC2 = 6.6e-10 / samplePeriod;
    gC3 = 6.6e-10 / samplePeriod;
    gC4 = 4.4e-7 / samplePeriod;
    dcTrackCoeff = 1.0 - std::exp (-samplePeriod);
}

void WaspFilter::updateResonance() noexcept
{
    // Written so that a NaN knob reads as 0.
    const double u = knob > 0.0 ? (knob < 1.0 ? knob : 1.0) : 0.0;
    potPosition = std::clamp (std::log (1.0 - 0.950213 * u) / -3.0, 0.0, 1.0);

    // The pot's three legs around its wiper, wiper node eliminated.
    const double r1 = std::max (1.0, (1.0 - potPosition) * 50000.0);   // to the pot node
    const double r2 = potPosition * 50000.0 + 1000.0;                   // to the band-pass node
    const double r3 = 27000.0;                                          // to the summing node
    const double g1 = 1.0 / r1;
    const double g2 = 1.0 / r2;
    const double g3 = 1.0 / r3;
    const double sum = g1 + g2 + g3;

    gBandPot = g1 * g2 / sum;
    gBandSum = g2 * g3 / sum;
    gSumPot = g1 * g3 / sum;
}

double WaspFilter::otaBiasCurrent() noexcept
{
    if (cutoff == biasCutoff && sampleRate == biasRate)
        return biasCurrent;

    // The argument order of min sends a NaN cutoff to the upper limit.
    const double f = std::min (0.45 * sampleRate, cutoff);
    const double w = std::min (3.078760800517997 * sampleRate, (2.0 / samplePeriod) * std::tan (pi * f * samplePeriod));

    biasCutoff = cutoff;
    biasRate = sampleRate;
    biasCurrent = std::clamp (2.0 * 330e-12 * 0.025865 * w / ((1.0 / 61.5) * 0.8635 * 0.9408), 1.0e-13, 0.002);
    return biasCurrent;
}

void WaspFilter::initSolver (float x) noexcept
{
    solverInputs.model = this;
    solverInputs.otaBias = otaBiasCurrent();
    solverInputs.diodeNVt = diodePairNVt;
    solverInputs.gBandDiode = bandDiodeConductance;

    if (dcMode)
    {
        solverInputs.sourceConductance = solverInputs.sourceVoltage = 0.0;
        solverInputs.gC1 = solverInputs.jC1 = 0.0;
        solverInputs.gC2 = solverInputs.jC2 = 0.0;
        solverInputs.gC3 = solverInputs.jC3 = 0.0;
        solverInputs.gC4 = solverInputs.jC4 = 0.0;
        return;
    }

    solverInputs.sourceConductance = 1.0 / (inputCapResistance + 27000.0);
    solverInputs.sourceVoltage = inputScale * (double) x - inputCapVoltage - inputCapCurrent * inputCapResistance;

    solverInputs.gC1 = gC1;
    solverInputs.jC1 = gC1 * capStates[0].voltage + capStates[0].current;
    solverInputs.gC2 = gC2;
    solverInputs.jC2 = gC2 * capStates[1].voltage + capStates[1].current;
    solverInputs.gC3 = gC3;
    solverInputs.jC3 = gC3 * capStates[2].voltage + capStates[2].current;
    solverInputs.gC4 = gC4;
    solverInputs.jC4 = gC4 * capStates[3].voltage + capStates[3].current;
}

double WaspFilter::evaluateTrial() noexcept
{
    Evaluation& e = trial();
    e.error = evaluateCircuit (solverInputs, trialVoltages, e.F, e.J);
    return e.error;
}

void WaspFilter::commitState() noexcept
{
    std::copy (trialVoltages, trialVoltages + nodeCount, nodeVoltages);
    workingIndex ^= 1;
}

void WaspFilter::solveStepDense (double* step) const noexcept
{
    const Evaluation& e = working();
    double a[nodeCount][nodeCount + 1];
    double x[nodeCount];

    for (std::size_t r = 0; r < nodeCount; ++r)
    {
        std::copy (e.J[r], e.J[r] + nodeCount, a[r]);
        a[r][nodeCount] = -e.F[r];
    }

    gaussianSolve (a, x);
    std::copy (x, x + nodeCount, step);
}

void WaspFilter::solveStepSparse (double* step) const noexcept
{
    // Rows 1, 2, 4 and 5 each tie one unknown to its neighbours, so D1, D2, D4
    // and D5 are eliminated as affine functions of D0 and D3, leaving a 4x4
    // system in D0, D3, D6 and D7 from rows 0, 3, 6 and 7.
    const auto& J = working().J;
    const auto& F = working().F;
    double r[nodeCount];

    for (std::size_t k = 0; k < nodeCount; ++k)
        r[k] = -F[k];

    // D1 = c1 + e10 D0
    const double inv11 = 1.0 / J[1][1];
    const double c1 = r[1] * inv11;
    const double e10 = -J[1][0] * inv11;

    // D4 = c4 + e40 D0 + e43 D3, after putting row 5's D5 into row 4
    const double inv55 = 1.0 / J[5][5];
    const double k45 = J[4][5] * inv55;
    const double invPivot4 = 1.0 / (J[4][4] - k45 * J[5][4]);
    const double c4 = (r[4] - k45 * r[5]) * invPivot4;
    const double e40 = k45 * J[5][0] * invPivot4;
    const double e43 = -J[4][3] * invPivot4;

    // D5 = c5 + e50 D0 + e53 D3
    const double c5 = (r[5] - J[5][4] * c4) * inv55;
    const double e50 = (-J[5][0] - J[5][4] * e40) * inv55;
    const double e53 = -J[5][4] * e43 * inv55;

    // D2 = c2 + e20 D0 + e23 D3
    const double inv22 = 1.0 / J[2][2];
    const double c2 = (r[2] - J[2][1] * c1) * inv22;
    const double e20 = -J[2][1] * e10 * inv22;
    const double e23 = -J[2][3] * inv22;

    double a[4][5] = {
        { J[0][0] + J[0][1] * e10 + J[0][5] * e50, J[0][3] + J[0][5] * e53, J[0][6], J[0][7], r[0] - J[0][1] * c1 - J[0][5] * c5 },
        { J[3][0] + J[3][2] * e20, J[3][3] + J[3][2] * e23, J[3][6], J[3][7], r[3] - J[3][2] * c2 },
        { J[6][0], J[6][3], J[6][6], J[6][7], r[6] },
        { J[7][0], J[7][3], J[7][6], J[7][7], r[7] }
    };
    double x[4];

    gaussianSolve (a, x);

    const double d0 = x[0], d3 = x[1];
    step[0] = d0;
    step[1] = c1 + e10 * d0;
    step[2] = c2 + e20 * d0 + e23 * d3;
    step[3] = d3;
    step[4] = c4 + e40 * d0 + e43 * d3;
    step[5] = c5 + e50 * d0 + e53 * d3;
    step[6] = x[2];
    step[7] = x[3];
}

void WaspFilter::solveNewton (const NewtonLimits& limits, const double* fallback) noexcept
{
    {
        Evaluation& e = working();
        e.error = evaluateCircuit (solverInputs, nodeVoltages, e.F, e.J);
    }

    for (int iteration = 0; iteration < limits.iterationLimit; ++iteration)
    {
        // A sample that is struggling may do better from where the last one ended.
        if (fallback != nullptr && iteration == fallbackIteration)
        {
            std::copy (fallback, fallback + nodeCount, trialVoltages);
            const double fallbackError = evaluateTrial();

            if (working().error > fallbackError)
                commitState();
        }

        double step[nodeCount];

        if (dcMode)
            solveStepDense (step);
        else
            solveStepSparse (step);

        double largest = 0.0;
        double total = 0.0;

        for (std::size_t k = 0; k < nodeCount; ++k)
        {
            const double magnitude = std::abs (step[k]);
            largest = std::max (largest, magnitude);
            total += magnitude;
        }

        // A singular Jacobian gives no usable step: keep the last iterate.
        if (! (total <= std::numeric_limits<double>::max()))
            break;

        if (largest > limits.stepLimit)
        {
            const double scale = limits.stepLimit / largest;

            for (double& d : step)
                d *= scale;

            largest = limits.stepLimit;
        }

        if (largest < limits.tolerance)
        {
            for (std::size_t k = 0; k < nodeCount; ++k)
                nodeVoltages[k] += step[k];

            break;
        }

        // Damped step: halve until the error drops enough, at most six times,
        // then take the last trial whatever its error.
        const double error = working().error;
        double lambda = 1.0;

        for (std::size_t k = 0; k < nodeCount; ++k)
            trialVoltages[k] = nodeVoltages[k] + lambda * step[k];

        double trialError = evaluateTrial();

        for (int halvings = 0; trialError > (1.0 - 0.0002 * lambda) * error && trialError >= 1.0e-24 && halvings < maxHalvings; ++halvings)
        {
            lambda /= 2.0;

            for (std::size_t k = 0; k < nodeCount; ++k)
                trialVoltages[k] = nodeVoltages[k] + lambda * step[k];

            trialError = evaluateTrial();
        }

        commitState();
    }
}

void WaspFilter::reset() noexcept
{
    for (std::size_t k = 0; k < nodeCount; ++k)
        nodeVoltages[k] = 0.5 * supply;

    // The inverter inputs start a little below mid-rail.
    nodeVoltages[summingNode] = nodeVoltages[integrator1Node] = nodeVoltages[integrator2Node] = 0.45 * supply;

    dcMode = true;
    initSolver (0.0f);
    solveNewton ({ operatingPointIterationLimit, operatingPointStepLimit, operatingPointTolerance }, nullptr);

    const double* v = nodeVoltages;
    lowPassBias = v[lowPassNode];
    bandPassBias = v[bandPassNode];
    highPassBias = v[highPassNode];

    inputCapVoltage = -v[summingNode];
    inputCapCurrent = 0.0;
    capStates[0] = { v[lowPassNode] - v[summingNode], 0.0 };
    capStates[1] = { v[integrator1Node] - v[bandPassNode], 0.0 };
    capStates[2] = { v[integrator2Node] - v[lowPassNode], 0.0 };
    capStates[3] = { v[potNode], 0.0 };

    std::copy (nodeVoltages, nodeVoltages + nodeCount, previousNodeVoltages);
    dcTrack = 0.0;
    dcMode = false;
}

float WaspFilter::processSample (float x) noexcept
{
    initSolver (x);

    // Linear extrapolation from the last two solutions, kept on the rails.
    double fallback[nodeCount];
    std::copy (nodeVoltages, nodeVoltages + nodeCount, fallback);

    for (std::size_t k = 0; k < nodeCount; ++k)
    {
        const double current = nodeVoltages[k];
        nodeVoltages[k] = std::clamp (2.0 * current - previousNodeVoltages[k], 0.0, supply);
        previousNodeVoltages[k] = current;
    }

    solveNewton ({ transientIterationLimit, transientStepLimit, transientTolerance }, fallback);

    const double* v = nodeVoltages;
    const WaspSolverInputs& in = solverInputs;

    const double inputCurrent = in.sourceConductance * (in.sourceVoltage - v[summingNode]);
    inputCapVoltage += inputCapResistance * (inputCurrent + inputCapCurrent);
    inputCapCurrent = inputCurrent;

    const double capVoltages[4] = { v[lowPassNode] - v[summingNode],
                                    v[integrator1Node] - v[bandPassNode],
                                    v[integrator2Node] - v[lowPassNode],
                                    v[potNode] };
    const double capG[4] = { in.gC1, in.gC2, in.gC3, in.gC4 };
    const double capJ[4] = { in.jC1, in.jC2, in.jC3, in.jC4 };

    for (std::size_t c = 0; c < 4; ++c)
    {
        capStates[c].voltage = capVoltages[c];
        capStates[c].current = capG[c] * capVoltages[c] - capJ[c];
    }

    // 0 low-pass, 0.5 band-pass, 1 high-pass, linear blends between.
    const double m = 2.0 * mode;
    const double wLP = std::max (0.0, 1.0 - m);
    const double wHP = std::max (0.0, m - 1.0);
    const double wBP = 1.0 - wLP - wHP;
    const double raw = -(wBP * (v[bandPassNode] - bandPassBias) / bandPassScale
                         + wLP * (v[lowPassNode] - lowPassBias) / lowPassScale
                         + wHP * (v[highPassNode] - highPassBias) / highPassScale);

    const double y = raw - dcTrack;
    dcTrack += dcTrackCoeff * y;
    return (float) y;
}
