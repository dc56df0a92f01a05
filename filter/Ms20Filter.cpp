// Pelkora FM - a 12-voice two-operator FM instrument.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "Ms20Filter.h"
#include "Ms20Core.h"

#include <algorithm>
#include <cmath>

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

    const double jA = gCapA * capacitorA.voltage + capacitorA.current;
    const double jB = gCapB * capacitorB.voltage + capacitorB.current;
    const double jC = gCapC * capacitorC.voltage + capacitorC.current;
    const double jE = gCapE * capacitorE.voltage + capacitorE.current;
    const double k = samplePeriod / ampTimeConstant;

    double u[6];

    for (int i = 0; i < 6; ++i)
        u[i] = nodeVoltages[i];

    double hB = 0.0;
    double iA = 0.0;
    double iOut = 0.0;
    double vp = 0.0;

    for (int iteration = 0; iteration < maxNewtonIterations; ++iteration)
    {
        vp = ampInputGain * (u[3] - coreOutputBias);
        iOut = (u[4] - outputCapacitor.voltage - outputCapResistance * outputCapacitor.current)
             / (outputCapResistance + outputSeriesResistance);

        const double t = std::tanh (u[5] / ampLimit);
        const double h = ampLimit * t;
        const double sech2 = 1.0 - t * t;

        const double vD = h - u[4];
        const double e = ms20::clampedExp (vD / diodeVt);
        const double gD = (e * diodeSaturationA + diodeSaturationB / e) / diodeVt
                        + 1.0 / diodeParallelResistance + gCapE;

        // Feedback node with the wiper eliminated: its open-circuit voltage
        // and the current that capacitor A pushes into it.
        hB = feedbackResistance * (((h - dcTrack) * gPotUpper + jC) * gWiperFeed / gWiperTotal
                                   + vBP * gFeedInput - jC);
        iA = (gCapA * (u[2] - hB) - jA) / (1.0 + feedbackResistance * gCapA);
        const double dA = gCapA / (1.0 + feedbackResistance * gCapA);

        double r[6];
        double a[6][6];
        ms20::evaluateCore (u, c, vLP, thermalVoltage, r, a);

        r[2] -= iA;
        r[3] -= gCapB * (u[3] - vHP) - jB;
        r[4] = diodeSaturationA * (e - 1.0) - diodeSaturationB * (1.0 / e - 1.0) + vD / diodeParallelResistance
             + (gCapE * vD - jE) - iOut;
        r[5] = 0.001 * ((u[5] - previousAmpOutput)
                        - k * (ampOpenLoopGain * (vp - u[4]) - u[5] + previousAmpDrive));

        a[2][2] -= dA;
        a[3][3] -= gCapB;

        a[0][4] = 0.0;
        a[0][5] = 0.0;
        a[1][4] = 0.0;
        a[1][5] = 0.0;
        a[2][4] = 0.0;
        a[2][5] = dA * feedbackResistance * (gPotUpper * gWiperFeed / gWiperTotal) * sech2;
        a[3][4] = 0.0;
        a[3][5] = 0.0;

        a[4][0] = 0.0;
        a[4][1] = 0.0;
        a[4][2] = 0.0;
        a[4][3] = 0.0;
        a[4][4] = -gD - 1.0 / (outputCapResistance + outputSeriesResistance);
        a[4][5] = gD * sech2;

        a[5][0] = 0.0;
        a[5][1] = 0.0;
        a[5][2] = 0.0;
        a[5][3] = -100.0 * k * ampInputGain;
        a[5][4] = 100.0 * k;
        a[5][5] = 0.001 * (k + 1.0);

        double b[6];

        for (int i = 0; i < 6; ++i)
            b[i] = -r[i];

        ms20::eliminateNodeSystem (a, b);

        double d[6];
        ms20::backSubstitute (a, b, d);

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
            const double scale = std::clamp ((vLim - vD) / dV, 0.0, 1.0);

            for (int i = 0; i < 6; ++i)
                d[i] *= scale;
        }

        double largest = 0.0;

        for (int i = 0; i < 6; ++i)
        {
            const double limit = i < 4 ? coreStepLimit : ampStepLimit;
            const double step = std::clamp (d[i], -limit, limit);
            u[i] += step;
            largest = std::max (largest, std::abs (step));
        }

        if (largest < tolerance)
            break;
    }

    const double h = ampLimit * std::tanh (u[5] / ampLimit);
    const double vY = hB + feedbackResistance * iA;

    capacitorA = { u[2] - vY, iA };

    const double currentB = gCapB * (u[3] - vHP) - jB;
    capacitorB = { u[3] - vHP, currentB };

    const double vW = (gPotUpper * (h - dcTrack) + jC + gWiperFeed * vY) / gWiperTotal;
    capacitorC = { vW - vY, gCapC * (vW - vY) - jC };

    capacitorE = { h - u[4], gCapE * (h - u[4]) - jE };

    outputCapacitor.voltage += outputCapResistance * (iOut + outputCapacitor.current);
    outputCapacitor.current = iOut;

    previousAmpOutput = u[5];
    previousAmpDrive = ampOpenLoopGain * (vp - u[4]) - u[5];

    for (int i = 0; i < 6; ++i)
        nodeVoltages[i] = u[i];

    const double y = (h - dcTrack) / (inputLevel * (wLP * lowPassGain + wBP * bandPassGain + wHP * highPassGain));
    dcTrack += dcTrackCoeff * (h - dcTrack);

    return (float) y;
}
