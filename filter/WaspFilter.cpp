// SPDX-License-Identifier: GPL-3.0-or-later
#include "WaspFilter.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double pi = 3.141592653589793;

    // 10^(dB/20) as exp(dB * ln(10)/20).
    inline double decibelsToGain (double dB) noexcept { return std::exp (dB * 0.11512925464970228); }

    constexpr double diodePairNVt = 0.04531548;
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

    if (inputCapResistance != conductanceResistance)
    {
        conductanceResistance = inputCapResistance;
        sourceConductance = 1.0 / (inputCapResistance + 27000.0);
    }

    solverInputs.sourceConductance = sourceConductance;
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

void WaspFilter::reset() noexcept
{
    for (std::size_t k = 0; k < nodeCount; ++k)
        nodeVoltages[k] = 0.5 * supply;

    // The inverter inputs start a little below mid-rail.
    nodeVoltages[summingNode] = nodeVoltages[integrator1Node] = nodeVoltages[integrator2Node] = 0.45 * supply;

    dcMode = true;
    initSolver (0.0f);
    solveOperatingPoint();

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

bool WaspFilter::stateIsFinite() const noexcept
{
    double sum = inputCapVoltage + inputCapCurrent + dcTrack;
    for (std::size_t k = 0; k < nodeCount; ++k)
        sum += nodeVoltages[k] + previousNodeVoltages[k];
    for (const auto& c : capStates)
        sum += c.voltage + c.current;
    return std::isfinite (sum);
}

float WaspFilter::processSample (float x) noexcept
{
    // A non-finite input sample would stay in the input capacitor for good and
    // pull the nodes to the rails; once any state has turned non-finite, the
    // circuit starts again from its operating point.
    if (! stateIsFinite())
        reset();

    initSolver (x);

    // Linear extrapolation from the last two solutions, kept on the rails
    // (min, then max: std::clamp's result, NaN and -0 included, in two
    // instructions). The solution before the prediction moves into
    // previousNodeVoltages, which is also the solve's fallback point.
    for (std::size_t k = 0; k < nodeCount; ++k)
    {
        const double current = nodeVoltages[k];
        nodeVoltages[k] = std::max (std::min (2.0 * current - previousNodeVoltages[k], supply), 0.0);
        previousNodeVoltages[k] = current;
    }

    solveTransient (previousNodeVoltages);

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
