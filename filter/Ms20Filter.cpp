// Pelkora FM - a 12-voice two-operator FM instrument.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "Ms20Filter.h"
#include "Ms20Core.h"
#include "SameBits.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
    constexpr double pi = 3.141592653589793;

    // Emission coefficient times thermal voltage of the feedback diodes.
    constexpr double diodeVt = 0.04531548;
    constexpr double diodeParallelResistance = 270000.0;
    constexpr double outputSeriesResistance = 4700.0;

    // Amplifier: soft limit, non-inverting gain from the core, open-loop gain
    // and its dominant pole's time constant.
    constexpr double ampLimit = 13.5;
    constexpr double ampInputGain = 1.0797;
    constexpr double ampOpenLoopGain = 100000.0;
    constexpr double ampTimeConstant = 0.0106;

    constexpr double inputLevel = 0.22;
    constexpr double coreInputScale = 0.01445466491458607;
    constexpr double highPassInputScale = 0.002344490447448496;

    constexpr double coreStepLimit = 0.1;
    constexpr double ampStepLimit = 2.0;
    constexpr double tolerance = 1e-9;

    constexpr double tableMinHz = 5.0;
    constexpr double tableMaxHz = 100000.0;
    constexpr double tableTopIndex = 108.999999999;

    // Voltage above which a diode step is damped logarithmically.
    double criticalVoltage (double saturation) noexcept
    {
        return diodeVt * std::log (diodeVt / (std::sqrt (2.0) * saturation));
    }

    const double criticalVoltageA = criticalVoltage (Ms20Filter::diodeSaturationA);
    const double criticalVoltageB = criticalVoltage (Ms20Filter::diodeSaturationB);

    // Like std::clamp, but NaN lands on the lower bound.
    double clampOrLow (double v, double low, double high) noexcept
    {
        return v > low ? std::min (v, high) : low;
    }
}

Ms20Filter::Ms20Filter() noexcept
{
    updateDeviceScale();
    buildCutoffTable();
    setSampleRate (44100.0);
    reset();
}

void Ms20Filter::setSampleRate (double fs) noexcept
{
    if (fs > 0.0)
        sampleRate = fs;

    samplePeriod = 1.0 / sampleRate;
    gCapA = 6.6e-9 / samplePeriod;
    gCapB = 2e-9 / samplePeriod;
    gCapC = 2e-9 / samplePeriod;
    outputCapResistance = samplePeriod / 2e-5;
    gCapE = 1.6e-11 / samplePeriod;
    dcTrackCoeff = 1.0 - std::exp (-2.0 * pi * samplePeriod);
    updateResonance();
}

void Ms20Filter::updateResonance() noexcept
{
    const double u = clampOrLow (knob, 0.0, 1.0);
    potPosition = std::clamp (std::log (1.0 - 0.950213 * u) / -3.0, 0.0, 1.0);

    const double p = potPosition;
    gWiperFeed = gCapC + 1.0 / 5600.0;
    gFeedInput = 1.0 / 220.0;
    gPotLower = 1.0 / (p * 10000.0 + 1.0);
    gPotUpper = 1.0 / ((1.0 - p) * 10000.0 + 1.0) + 1.0 / 2200.0;
    gWiperTotal = gPotLower + gPotUpper + gWiperFeed;
    feedbackResistance = 1.0 / (gWiperFeed + 1.0 / 220.0 - gWiperFeed * gWiperFeed / gWiperTotal);
}

void Ms20Filter::updateDeviceScale() noexcept
{
    // The feedback diodes at 0 V in parallel with 270 kOhm set the
    // amplifier's closed-loop gain over the 4.7 kOhm leg.
    const double r0 = 1.0 / ((diodeSaturationA + diodeSaturationB) / diodeVt + 1.0 / diodeParallelResistance);

    lowPassGain = 0.015606701708278582 * (1.0 + r0 / outputSeriesResistance);
    bandPassGain = lowPassGain / std::exp (0.5641333477835412);
    // Evaluated left to right (no grouping of the input-scale ratio): this is
    // the order that gives the reference value 0.16124482976529056.
    highPassGain = lowPassGain * highPassInputScale / coreInputScale / std::exp (-0.11512925464970228);
}

void Ms20Filter::buildCutoffTable() noexcept
{
    double controls[operatingPointSolves];
    double logHz[operatingPointSolves];
    double s[4] { 0.55, -0.6, 0.0, 0.0 };

    for (int i = 0; i < operatingPointSolves; ++i)
    {
        const double c = i * 1.2 / (operatingPointSolves - 1) - 0.6;
        controls[i] = c;
        logHz[i] = std::log (solveOperatingPoint (c, s) / (2.0 * pi));
    }

    tableLogMin = std::log (tableMinHz);
    tableLogStep = (std::log (tableMaxHz) - std::log (tableMinHz)) / (cutoffTableSize - 1);

    int j = 0;

    for (int k = 0; k < cutoffTableSize; ++k)
    {
        const double target = std::log (tableMinHz) + k * tableLogStep;

        while (j < operatingPointSolves - 2 && target > logHz[j + 1])
            ++j;

        const double t = std::clamp ((target - logHz[j]) / (logHz[j + 1] - logHz[j]), -4.0, 4.0);
        cutoffTable[k] = controls[j] + t * (controls[j + 1] - controls[j]);
    }

    cachedControlRate = 0.0;
}

double Ms20Filter::controlVoltage() const noexcept
{
    const double fs = sampleRate;
    const double f = std::min (0.45 * fs, cutoff);
    const double analogHz = std::tan (pi * f / fs) * fs / pi;
    const double logHz = std::log (std::min (0.49 * fs, analogHz));

    const double q = clampOrLow ((logHz - tableLogMin) / tableLogStep, 0.0, tableTopIndex);
    const int i = (int) q;

    return cutoffTable[i] + (cutoffTable[i + 1] - cutoffTable[i]) * (q - i);
}

void Ms20Filter::reset() noexcept
{
    const double c = controlVoltage();
    double s[4] { 0.55, c, 0.0, 0.0 };
    solveOperatingPoint (c, s);

    for (int k = 0; k < 4; ++k)
        nodeVoltages[k] = s[k];

    nodeVoltages[4] = 0.0;
    nodeVoltages[5] = 0.0;
    coreOutputBias = s[3];

    capacitorA = { s[2], 0.0 };
    capacitorB = { s[3], 0.0 };
    capacitorC = {};
    capacitorE = {};
    outputCapacitor = {};

    previousAmpOutput = 0.0;
    previousAmpDrive = 0.0;
    dcTrack = 0.0;
}

float Ms20Filter::processSample (float x) noexcept
{
    const double m = 2.0 * mode;
    const double wLP = std::max (0.0, 1.0 - m);
    const double wHP = std::max (0.0, m - 1.0);
    const double wBP = 1.0 - wLP - wHP;

    const double xin = inputLevel * (double) x;
    const double vLP = wLP * coreInputScale * xin;      // far end of transistor 1's reverse junction
    const double vHP = wHP * highPassInputScale * xin;  // far end of capacitor B
    const double vBP = wBP * coreInputScale * xin;      // into the feedback node through 220 ohm

    if (cutoff != cachedControlCutoff || sampleRate != cachedControlRate)
    {
        cachedControlVoltage = controlVoltage();
        cachedControlCutoff = cutoff;
        cachedControlRate = sampleRate;
    }

    const double c = cachedControlVoltage;

    // Everything the iteration reads but does not change, held in locals: the
    // library calls inside the loop would otherwise force them to be read
    // (and the quotients among them recomputed) on every iteration.
    const double gA = gCapA;
    const double gB = gCapB;
    const double gE = gCapE;
    const double rFeed = feedbackResistance;
    const double gUpper = gPotUpper;
    const double gFeed = gWiperFeed;
    const double gTotal = gWiperTotal;
    const double track = dcTrack;
    const double bias = coreOutputBias;
    const double lastAmpOutput = previousAmpOutput;
    const double lastAmpDrive = previousAmpDrive;
    const double outCapVoltage = outputCapacitor.voltage;
    const double outCapDrop = outputCapResistance * outputCapacitor.current;
    const double outLegResistance = outputCapResistance + outputSeriesResistance;
    const double outLegConductance = 1.0 / (outputCapResistance + outputSeriesResistance);

    const double jA = gA * capacitorA.voltage + capacitorA.current;
    const double jB = gB * capacitorB.voltage + capacitorB.current;
    const double jC = gCapC * capacitorC.voltage + capacitorC.current;
    const double jE = gE * capacitorE.voltage + capacitorE.current;
    const double k = samplePeriod / ampTimeConstant;

    const double bandPassDrive = vBP * gFeedInput;
    const double capASeries = 1.0 + rFeed * gA;
    const double dA = gA / capASeries;
    const double feedbackCoupling = dA * rFeed * (gUpper * gFeed / gTotal);
    const double ampCoreGain = -100.0 * k * ampInputGain;
    const double ampInputSlope = 100.0 * k;
    const double ampOutputSlope = 0.001 * (k + 1.0);

    double u[6];

    for (int i = 0; i < 6; ++i)
        u[i] = nodeVoltages[i];

    double hB = 0.0;
    double iA = 0.0;
    double iOut = 0.0;
    double vp = 0.0;

    for (int iteration = 0; iteration < maxNewtonIterations; ++iteration)
    {
        vp = ampInputGain * (u[3] - bias);
        iOut = (u[4] - outCapVoltage - outCapDrop) / outLegResistance;

        // Usually taken already: by the previous iteration, or for the first
        // one by the previous sample's output.
        const double t = sameBits (u[5], limiterInput) ? limiterTanh : std::tanh (u[5] / ampLimit);
        const double h = ampLimit * t;
        const double sech2 = 1.0 - t * t;

        const double vD = h - u[4];
        const double e = ms20::clampedExp (vD / diodeVt);
        const double gD = (e * diodeSaturationA + diodeSaturationB / e) / diodeVt
                        + 1.0 / diodeParallelResistance + gE;

        // Feedback node with the wiper eliminated: its open-circuit voltage
        // and the current that capacitor A pushes into it.
        hB = rFeed * (((h - track) * gUpper + jC) * gFeed / gTotal + bandPassDrive - jC);
        iA = (gA * (u[2] - hB) - jA) / capASeries;

        double r[4];
        double j[4][4];
        ms20::evaluateCore (u, c, vLP, thermalVoltage, r, j);

        ms20::NodeSystem system;
        system.a00 = j[0][0];
        system.a01 = j[0][1];
        system.a02 = j[0][2];
        system.a03 = j[0][3];
        system.a10 = j[1][0];
        system.a11 = j[1][1];
        system.a20 = j[2][0];
        system.a22 = j[2][2] - dA;
        system.a23 = j[2][3];
        system.a25 = feedbackCoupling * sech2;
        system.a30 = j[3][0];
        system.a32 = j[3][2];
        system.a33 = j[3][3] - gB;
        system.a44 = -gD - outLegConductance;
        system.a45 = gD * sech2;
        system.a53 = ampCoreGain;
        system.a54 = ampInputSlope;
        system.a55 = ampOutputSlope;

        const double r4 = diodeSaturationA * (e - 1.0) - diodeSaturationB * (1.0 / e - 1.0) + vD / diodeParallelResistance
                        + (gE * vD - jE) - iOut;
        const double r5 = 0.001 * ((u[5] - lastAmpOutput)
                                   - k * (ampOpenLoopGain * (vp - u[4]) - u[5] + lastAmpDrive));

        system.b[0] = -r[0];
        system.b[1] = -r[1];
        system.b[2] = -(r[2] - iA);
        system.b[3] = -(r[3] - (gB * (u[3] - vHP) - jB));
        system.b[4] = -r4;
        system.b[5] = -r5;

        double d[6];
        ms20::solveNodeSystem (system, d);

        // The next iteration starts with tanh of the new u5. Unless the diode
        // limit below scales the step, that u5 is already known here, and
        // taking the tanh now keeps it from waiting for the limit's quotient.
        // A scaled step simply misses the cache.
        {
            const double nextAmpOutput = u[5] + ms20::clampTo (d[5], -ampStepLimit, ampStepLimit);
            limiterInput = nextAmpOutput;
            limiterTanh = std::tanh (nextAmpOutput / ampLimit);
        }

        // Limit the step so that the diode voltage it implies does not jump
        // far up the exponential.
        const double dV = sech2 * d[5] - d[4];
        const double vNew = vD + dV;
        const double vCrit = vNew > 0.0 ? criticalVoltageA : criticalVoltageB;
        const double sign = vNew < 0.0 ? -1.0 : 1.0;
        const double aNew = sign * vNew;
        const double aOld = sign * vD;
        double vLim = vNew;

        if (aNew > vCrit && std::abs (aNew - aOld) > 2.0 * diodeVt)
        {
            if (aOld > 0.0)
            {
                const double ratio = (aNew - aOld) / diodeVt + 1.0;
                vLim = ratio > 0.0 ? sign * (aOld + diodeVt * std::log (ratio)) : sign * vCrit;
            }
            else
            {
                vLim = sign * diodeVt * std::log (aNew / diodeVt);
            }
        }

        if (dV != 0.0)
        {
            const double scale = ms20::clampTo ((vLim - vD) / dV, 0.0, 1.0);

            // Scaling by exactly 1 changes nothing; skipping it keeps the
            // multiply off the path from the last unknown to the next
            // iteration.
            if (scale != 1.0)
                for (int i = 0; i < 6; ++i)
                    d[i] *= scale;
        }

        double largest = 0.0;

        for (int i = 0; i < 6; ++i)
        {
            const double limit = i < 4 ? coreStepLimit : ampStepLimit;
            const double step = ms20::clampTo (d[i], -limit, limit);
            u[i] += step;
            largest = std::max (largest, std::abs (step));
        }

        if (largest < tolerance)
            break;
    }

    if (! sameBits (u[5], limiterInput))
    {
        limiterInput = u[5];
        limiterTanh = std::tanh (u[5] / ampLimit);
    }

    const double h = ampLimit * limiterTanh;
    const double vY = hB + rFeed * iA;

    capacitorA = { u[2] - vY, iA };

    const double currentB = gB * (u[3] - vHP) - jB;
    capacitorB = { u[3] - vHP, currentB };

    const double vW = (gUpper * (h - track) + jC + gFeed * vY) / gTotal;
    capacitorC = { vW - vY, gCapC * (vW - vY) - jC };

    capacitorE = { h - u[4], gE * (h - u[4]) - jE };

    outputCapacitor.voltage += outputCapResistance * (iOut + outputCapacitor.current);
    outputCapacitor.current = iOut;

    previousAmpOutput = u[5];
    previousAmpDrive = ampOpenLoopGain * (vp - u[4]) - u[5];

    for (int i = 0; i < 6; ++i)
        nodeVoltages[i] = u[i];

    const double y = (h - track) / (inputLevel * (wLP * lowPassGain + wBP * bandPassGain + wHP * highPassGain));
    dcTrack += dcTrackCoeff * (h - track);

    return (float) y;
}
