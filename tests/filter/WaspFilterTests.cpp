// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "SineBurstGain.h"
#include "WaspFilter.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <vector>

namespace
{
constexpr double pi = 3.141592653589793;
constexpr double rate = 192000.0;
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

constexpr double g27 = 1.0 / 27000.0;
constexpr double pairNVt = 0.04531548;
constexpr double thermalVoltage = 0.025865;

WaspFilter makeWasp (double cutoff, double knob, double mode, double fs = rate)
{
    WaspFilter f;
    f.setSampleRate (fs);
    f.cutoff = cutoff;
    f.knob = knob;
    f.mode = mode;
    f.updateResonance();
    f.reset();
    return f;
}

double gainDb (double cutoff, double knob, double mode, double frequency)
{
    auto f = makeWasp (cutoff, knob, mode);
    return sineburst::gainDb ([&f] (float x) { return f.processSample (x); }, rate, frequency, 0.1);
}

// The terms the filter hands the circuit for its next sample, rebuilt from its
// public state: used to check that a sample's result solves the circuit.
WaspSolverInputs nextSampleInputs (const WaspFilter& f, float x)
{
    const double T = f.samplePeriod;
    const double fc = std::min (0.45 * f.sampleRate, f.cutoff);
    const double w = std::min (0.98 * pi * f.sampleRate, (2.0 / T) * std::tan (pi * fc * T));

    WaspSolverInputs in;
    in.model = &f;
    in.otaBias = std::clamp (2.0 * 330e-12 * 0.025865 * w / ((1.0 / 61.5) * 0.8635 * 0.9408), 1.0e-13, 0.002);
    in.sourceConductance = 1.0 / (f.inputCapResistance + 27000.0);
    in.sourceVoltage = 0.46 * x - f.inputCapVoltage - f.inputCapCurrent * f.inputCapResistance;
    in.gC1 = f.gC1;
    in.jC1 = f.gC1 * f.capStates[0].voltage + f.capStates[0].current;
    in.gC2 = f.gC2;
    in.jC2 = f.gC2 * f.capStates[1].voltage + f.capStates[1].current;
    in.gC3 = f.gC3;
    in.jC3 = f.gC3 * f.capStates[2].voltage + f.capStates[2].current;
    in.gC4 = f.gC4;
    in.jC4 = f.gC4 * f.capStates[3].voltage + f.capStates[3].current;
    return in;
}

// Capacitors open, no input: the operating-point form of the inputs.
WaspSolverInputs openCircuitInputs (const WaspFilter& f, double otaBias)
{
    WaspSolverInputs in;
    in.model = &f;
    in.otaBias = otaBias;
    return in;
}

struct Residuals
{
    double F[8];
    double J[8][8];
    double error;
};

Residuals evaluate (const WaspSolverInputs& in, const double* v)
{
    Residuals r {};
    r.error = WaspFilter::solveCircuit (in, v, r.F, r.J);
    return r;
}

// Full-scale square wave with a fast edge pattern, then silence.
float burstThenSilence (int n, int burstLength)
{
    if (n >= burstLength)
        return 0.0f;

    if (n % 3 == 0)
        return (n % 7) != 0 ? 1.0f : -1.0f;

    return ((n / 200) % 2) != 0 ? 1.0f : -1.0f;
}
} // namespace

//==============================================================================
// Circuit equations

TEST (WaspCircuit, MidRailHasNoClampCurrentsAndBalancedDiodeBranches)
{
    WaspFilter f;
    const double v[8] = { 2.5, 2.5, 2.5, 2.5, 2.5, 2.5, 2.5, 2.5 };
    const auto r = evaluate (openCircuitInputs (f, 1.0e-5), v);

    // Every resistor sees 0 V and the diode pair carries nothing, so any
    // current at the summing node would come from a clamp diode.
    EXPECT_EQ (r.F[0], 0.0);
    EXPECT_EQ (r.F[6], 0.0);
    EXPECT_EQ (r.F[7], 0.0);

    const double pairConductance = 2.52e-9 * 2.0 / pairNVt;
    EXPECT_DOUBLE_EQ (r.J[0][0], -g27 - g27 - pairConductance - f.gBandSum - f.gSumPot);
    EXPECT_DOUBLE_EQ (r.J[6][6], -1.0e-5 - 1.0e-5 - pairConductance);
    EXPECT_DOUBLE_EQ (r.J[7][7], -1.0e-5 - f.gBandPot - f.gSumPot);

    double sum = 0.0;
    for (double current : r.F)
        sum += current * current;
    EXPECT_DOUBLE_EQ (r.error, sum);
}

TEST (WaspCircuit, JacobianMatchesFiniteDifferences)
{
    auto f = makeWasp (1000.0, 0.6, 0.0);

    // Points chosen to reach every branch: mid-rail, the operating point, the
    // inverters in triode and cut off, both OTA rail blends, both clamp-diode
    // windows and nodes beyond the rails where the clamps conduct in earnest.
    const double points[][8] = {
        { 2.5, 2.5, 2.5, 2.5, 2.5, 2.5, 2.5, 2.5 },
        { 2.21, 2.5, 2.21, 2.5, 2.24, 1.62, 2.46, 2.48 },
        { 3.6, 0.7, 0.9, 3.3, 3.0, 1.1, 3.5, 2.0 },
        { 1.2, 4.3, 3.4, 0.6, 0.8, 4.1, 1.3, 2.9 },
        { 4.75, 0.25, 4.8, 0.2, 4.7, 0.3, 4.74, 2.5 },
        { 0.25, 4.75, 0.2, 4.8, 0.3, 4.7, 0.27, 1.0 },
        { 5.5, -0.3, 5.4, -0.4, 5.45, -0.35, 5.52, 2.5 },
    };

    const auto in = nextSampleInputs (f, 0.3f);
    const double h = 1.0e-7;

    for (const auto& point : points)
    {
        const auto r = evaluate (in, point);

        for (int j = 0; j < 8; ++j)
        {
            double up[8], down[8];
            std::copy (point, point + 8, up);
            std::copy (point, point + 8, down);
            up[j] += h;
            down[j] -= h;
            const auto ru = evaluate (in, up);
            const auto rd = evaluate (in, down);

            for (int i = 0; i < 8; ++i)
            {
                double rowScale = 0.0;
                for (int k = 0; k < 8; ++k)
                    rowScale = std::max (rowScale, std::abs (r.J[i][k]));

                const double numeric = (ru.F[i] - rd.F[i]) / (2.0 * h);
                EXPECT_NEAR (r.J[i][j], numeric, 1.0e-5 * rowScale + 1.0e-12)
                    << "dF" << i << "/dV" << j << " at V0 = " << point[0];
            }
        }
    }
}

TEST (WaspCircuit, ClampDiodesTurnLinearPastTheExponentLimit)
{
    // Node 2 carries only its OTA, its capacitor (open here) and its clamps;
    // far past either rail the OTA blend is constant, so differences between
    // two points are the clamp current alone.
    WaspFilter f;
    const auto in = openCircuitInputs (f, 1.0e-5);
    const double linearSlope = 1.0e-14 * std::exp (40.0) / thermalVoltage;

    for (double beyond : { 7.0, -2.0 })
    {
        SCOPED_TRACE (beyond);
        double v[8] = { 2.5, 2.5, beyond, 2.5, 2.5, 2.5, 2.5, 2.5 };
        const auto near = evaluate (in, v);
        v[2] += beyond > 0.0 ? 1.0 : -1.0;
        const auto far = evaluate (in, v);

        ASSERT_TRUE (std::isfinite (far.error));
        EXPECT_NEAR (std::abs (far.F[2] - near.F[2]), linearSlope, 1.0e-9 * linearSlope);
        EXPECT_NEAR (far.J[2][2], -linearSlope, 1.0e-9 * linearSlope);
        EXPECT_EQ (far.J[2][2], near.J[2][2]);
    }
}

TEST (WaspCircuit, DiodePairSaturatesInsteadOfOverflowing)
{
    WaspFilter f;
    const auto in = openCircuitInputs (f, 1.0e-5);
    const double limit = 2.52e-9 * (std::exp (80.0) - std::exp (-80.0));

    for (double difference : { 80.0 * pairNVt, 10.0, 1000.0, -10.0, -1000.0 })
    {
        SCOPED_TRACE (difference);
        const double v[8] = { 2.5, 2.5, 2.5, 2.5, 2.5, 2.5, 2.5 + difference, 2.5 };
        const auto r = evaluate (in, v);

        // F6 = resistor currents - Id
        const double pairCurrent = 1.0e-5 * (2.5 - v[6]) - 1.0e-5 * (v[6] - 2.5) - r.F[6];
        EXPECT_NEAR (pairCurrent, std::copysign (limit, difference), 1.0e-12 * limit);
        EXPECT_TRUE (std::isfinite (r.J[6][6]));
        EXPECT_TRUE (std::isfinite (r.error));
    }
}

//==============================================================================
// Set-up and operating point

TEST (WaspFilter, ResonanceNetworkFollowsThePotLaw)
{
    struct Case
    {
        double knob;
        double potPosition;
        double r1, r2;   // wiper to pot node, wiper to band-pass node
    };

    const double halfPot = std::log (1.0 - 0.950213 * 0.5) / -3.0;
    const Case cases[] = {
        { 0.0, 0.0, 50000.0, 1000.0 },
        { -1.0, 0.0, 50000.0, 1000.0 },
        { notANumber, 0.0, 50000.0, 1000.0 },
        { 0.5, halfPot, (1.0 - halfPot) * 50000.0, halfPot * 50000.0 + 1000.0 },
        { 1.0, 1.0, 1.0, 51000.0 },     // the pot leg bottoms out at 1 ohm
        { 2.0, 1.0, 1.0, 51000.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.knob);
        WaspFilter f;
        f.knob = c.knob;
        f.updateResonance();

        const double g1 = 1.0 / c.r1, g2 = 1.0 / c.r2, g3 = 1.0 / 27000.0;
        const double s = g1 + g2 + g3;
        EXPECT_NEAR (f.potPosition, c.potPosition, 1.0e-12);
        EXPECT_NEAR (f.gBandPot, g1 * g2 / s, 1.0e-12 * g1 * g2 / s);
        EXPECT_NEAR (f.gBandSum, g2 * g3 / s, 1.0e-12 * g2 * g3 / s);
        EXPECT_NEAR (f.gSumPot, g1 * g3 / s, 1.0e-12 * g1 * g3 / s);
    }
}

TEST (WaspFilter, SampleRateSetsCompanionTermsAndIgnoresBadRates)
{
    WaspFilter f;
    EXPECT_EQ (f.sampleRate, 44100.0);

    for (double requested : { 96000.0, 0.0, -48000.0, notANumber })
    {
        f.setSampleRate (requested);
        EXPECT_EQ (f.sampleRate, 96000.0) << requested;
        EXPECT_DOUBLE_EQ (f.samplePeriod, 1.0 / 96000.0);
        EXPECT_DOUBLE_EQ (f.gC1, 100e-12 * 2.0 * 96000.0);
        EXPECT_DOUBLE_EQ (f.gC2, 330e-12 * 2.0 * 96000.0);
        EXPECT_DOUBLE_EQ (f.gC3, 330e-12 * 2.0 * 96000.0);
        EXPECT_DOUBLE_EQ (f.gC4, 220e-9 * 2.0 * 96000.0);
        EXPECT_DOUBLE_EQ (f.inputCapResistance, 1.0 / (96000.0 * 2.0 * 220e-9));
        EXPECT_DOUBLE_EQ (f.dcTrackCoeff, 1.0 - std::exp (-1.0 / 96000.0));
    }
}

TEST (WaspFilter, OperatingPointSolvesTheOpenCircuit)
{
    auto f = makeWasp (1000.0, 0.0, 0.0);
    const double* v = f.nodeVoltages;

    // The OTA currents vanish only with their inputs at the reference.
    EXPECT_NEAR (v[WaspFilter::highPassNode], 2.5, 1.0e-6);
    EXPECT_NEAR (v[WaspFilter::bandPassNode], 2.5, 1.0e-6);
    EXPECT_EQ (f.highPassBias, v[WaspFilter::highPassNode]);
    EXPECT_EQ (f.bandPassBias, v[WaspFilter::bandPassNode]);
    EXPECT_EQ (f.lowPassBias, v[WaspFilter::lowPassNode]);

    const double iabc = 2.0 * 330e-12 * 0.025865 * (2.0 * rate * std::tan (pi * 1000.0 / rate))
                        / ((1.0 / 61.5) * 0.8635 * 0.9408);
    EXPECT_LT (std::sqrt (evaluate (openCircuitInputs (f, iabc), v).error), 1.0e-12);

    // Every capacitor starts charged to the voltage across it.
    EXPECT_EQ (f.inputCapVoltage, -v[0]);
    EXPECT_EQ (f.capStates[0].voltage, v[5] - v[0]);
    EXPECT_EQ (f.capStates[1].voltage, v[2] - v[3]);
    EXPECT_EQ (f.capStates[2].voltage, v[4] - v[5]);
    EXPECT_EQ (f.capStates[3].voltage, v[7]);
    EXPECT_FALSE (f.dcMode);
}

TEST (WaspFilter, SilenceAfterResetStaysSilent)
{
    for (double mode : { 0.0, 0.5, 1.0 })
    {
        SCOPED_TRACE (mode);
        auto f = makeWasp (1000.0, 0.8, mode);
        double largest = 0.0;

        for (int n = 0; n < 4000; ++n)
            largest = std::max (largest, (double) std::abs (f.processSample (0.0f)));

        EXPECT_LT (largest, 1.0e-9);
        EXPECT_LT (std::abs (f.dcTrack), 1.0e-12);
    }
}

//==============================================================================
// The per-sample solve

TEST (WaspFilter, EachSampleSolvesTheCircuit)
{
    struct Case
    {
        double knob;
        double drive;
    };

    // Driven ten times harder, the diode pair conducts, its conductance
    // dominates the summing node's row, and the linear steps pick their
    // pivots in another order than at the normal level.
    const Case cases[] = { { 0.0, 1.0 }, { 1.0, 1.0 }, { 1.0, 10.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "knob " << c.knob << " drive " << c.drive);
        auto f = makeWasp (2000.0, c.knob, 0.0);
        double worst = 0.0;

        for (int n = 0; n < 3000; ++n)
        {
            const auto x = (float) (c.drive * (0.9 * std::sin (2.0 * pi * 330.0 * n / rate) + 0.1 * std::sin (2.0 * pi * 5100.0 * n / rate)));
            const auto in = nextSampleInputs (f, x);
            f.processSample (x);
            worst = std::max (worst, std::sqrt (evaluate (in, f.nodeVoltages).error));
        }

        // Currents in the circuit are of the order of microamperes.
        EXPECT_LT (worst, 1.0e-13);
    }
}

TEST (WaspFilter, NewtonStepsAreLimitedAndCapped)
{
    // An absurd input asks the summing node to travel about 1e20 V. Each
    // accepted step moves a node at most 1 V and at most 50 steps run, so no
    // node can leave the rails by more than 50 V in one sample, and the call
    // returns with the last iterate.
    auto f = makeWasp (1000.0, 0.5, 0.0);

    for (float x : { 1.0e30f, -1.0e30f })
    {
        const auto before = f;
        const float y = f.processSample (x);
        EXPECT_TRUE (std::isfinite (y));

        for (int k = 0; k < 8; ++k)
        {
            EXPECT_GE (f.nodeVoltages[k], -50.0) << k;
            EXPECT_LE (f.nodeVoltages[k], 55.0) << k;
            EXPECT_LE (std::abs (f.nodeVoltages[k] - before.nodeVoltages[k]), 50.0 + 5.0) << k;
        }
    }
}

//==============================================================================
// Output modes

TEST (WaspFilter, ModesReadTheirOwnNodes)
{
    struct Case
    {
        double mode;
        int node;
        double scale;
    };

    const Case cases[] = {
        { 0.0, WaspFilter::lowPassNode, 0.46 },
        { 0.5, WaspFilter::bandPassNode, 0.46 / std::pow (10.0, 6.2 / 20.0) },
        { 1.0, WaspFilter::highPassNode, 0.46 / std::pow (10.0, 6.9 / 20.0) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mode);
        auto f = makeWasp (1500.0, 0.7, c.mode);
        const double bias = f.nodeVoltages[c.node];

        for (int n = 0; n < 500; ++n)
        {
            const double trackBefore = f.dcTrack;
            const float y = f.processSample ((float) (0.5 * std::sin (2.0 * pi * 700.0 * n / rate)));
            const double expected = -(f.nodeVoltages[c.node] - bias) / c.scale - trackBefore;
            ASSERT_NEAR (y, expected, 1.0e-6 * std::max (1.0, std::abs (expected))) << n;
        }
    }
}

TEST (WaspFilter, InBetweenModesBlendLinearly)
{
    // The mode only weighs the output nodes, so the output is linear in the
    // weights: a quarter-way mode is the mean of its two neighbours.
    const double modes[] = { 0.0, 0.25, 0.5, 0.75, 1.0 };
    std::vector<float> outputs[5];

    for (int m = 0; m < 5; ++m)
    {
        auto f = makeWasp (800.0, 0.9, modes[m]);

        for (int n = 0; n < 2000; ++n)
            outputs[m].push_back (f.processSample ((float) (0.4 * std::sin (2.0 * pi * 900.0 * n / rate))));
    }

    for (int n = 0; n < 2000; ++n)
    {
        EXPECT_NEAR (outputs[1][(size_t) n], 0.5 * (outputs[0][(size_t) n] + outputs[2][(size_t) n]), 1.0e-5) << n;
        EXPECT_NEAR (outputs[3][(size_t) n], 0.5 * (outputs[2][(size_t) n] + outputs[4][(size_t) n]), 1.0e-5) << n;
    }
}

//==============================================================================
// Measured responses at 192 kHz, sine bursts, RMS after settling

TEST (WaspFilter, LowPassPassesLowsAndFallsTwelveDecibelsPerOctave)
{
    EXPECT_NEAR (gainDb (1000.0, 0.0, 0.0, 100.0), 0.0, 1.5);

    const double at4k = gainDb (1000.0, 0.0, 0.0, 4000.0);
    const double at8k = gainDb (1000.0, 0.0, 0.0, 8000.0);
    EXPECT_LT (gainDb (1000.0, 0.0, 0.0, 10000.0), -35.0);
    EXPECT_NEAR (at4k - at8k, 12.0, 1.5);
}

TEST (WaspFilter, HighPassPassesHighsAndRisesTwelveDecibelsPerOctave)
{
    // The high-pass node runs about 5.4 dB hot; the stage compensates.
    EXPECT_NEAR (gainDb (1000.0, 0.0, 1.0, 10000.0), 5.4, 1.0);

    const double at125 = gainDb (1000.0, 0.0, 1.0, 125.0);
    const double at250 = gainDb (1000.0, 0.0, 1.0, 250.0);
    EXPECT_LT (gainDb (1000.0, 0.0, 1.0, 100.0), -25.0);
    EXPECT_NEAR (at250 - at125, 12.0, 1.5);
}

TEST (WaspFilter, BandPassPeaksAtCutoff)
{
    const double atCutoff = gainDb (1000.0, 0.0, 0.5, 1000.0);
    EXPECT_GT (atCutoff - gainDb (1000.0, 0.0, 0.5, 100.0), 15.0);
    EXPECT_GT (atCutoff - gainDb (1000.0, 0.0, 0.5, 10000.0), 15.0);
}

TEST (WaspFilter, ResonanceRaisesAPeakNearCutoff)
{
    const double flat = gainDb (1000.0, 0.0, 0.0, 1000.0);
    const double peak = gainDb (1000.0, 1.0, 0.0, 1000.0);
    EXPECT_GT (peak - flat, 10.0);
    EXPECT_GT (peak, gainDb (1000.0, 1.0, 0.0, 500.0) + 5.0);
    EXPECT_GT (peak, gainDb (1000.0, 1.0, 0.0, 2000.0) + 5.0);

    // Well below cutoff the resonance leaves the level alone.
    EXPECT_NEAR (gainDb (1000.0, 1.0, 0.0, 100.0), gainDb (1000.0, 0.0, 0.0, 100.0), 0.5);
}

TEST (WaspFilter, CutoffMovesTheResponse)
{
    EXPECT_GT (gainDb (4000.0, 0.0, 0.0, 3000.0), gainDb (1000.0, 0.0, 0.0, 3000.0) + 15.0);
}

//==============================================================================
// Limits and bad input

TEST (WaspFilter, CutoffAboveTheWarpLimitActsAsTheLimit)
{
    // Beyond 0.98 pi fs of prewarped frequency (about 0.317 fs of cutoff) the
    // bias current stops rising; above 0.45 fs the cutoff is not even read.
    auto reference = makeWasp (0.32 * rate, 0.5, 0.0);

    for (double cutoff : { 0.45 * rate, 1.0e9, infinity, notANumber })
    {
        SCOPED_TRACE (cutoff);
        auto f = makeWasp (0.32 * rate, 0.5, 0.0);
        auto r = reference;
        f.cutoff = cutoff;

        for (int n = 0; n < 300; ++n)
        {
            const auto x = (float) std::sin (2.0 * pi * 3000.0 * n / rate);
            ASSERT_EQ (f.processSample (x), r.processSample (x)) << n;
        }
    }
}

TEST (WaspFilter, CutoffAtOrBelowZeroRunsOnTheSmallestBiasCurrent)
{
    auto reference = makeWasp (0.0, 0.0, 0.0);

    for (double cutoff : { -100.0, 1.0e-6 })
    {
        SCOPED_TRACE (cutoff);
        auto f = makeWasp (cutoff, 0.0, 0.0);
        auto r = reference;

        for (int n = 0; n < 300; ++n)
        {
            const auto x = (float) std::sin (2.0 * pi * 300.0 * n / rate);
            const float y = f.processSample (x);
            ASSERT_TRUE (std::isfinite (y));
            ASSERT_EQ (y, r.processSample (x)) << n;
        }
    }
}

TEST (WaspFilter, MaximumResonanceStaysStableAtFullScale)
{
    const int burst = (int) (0.25 * rate);

    for (double mode : { 0.0, 0.5, 1.0 })
        for (double cutoff : { 10.0, 1000.0, 20000.0 })
        {
            SCOPED_TRACE (testing::Message() << "mode " << mode << " cutoff " << cutoff);
            auto f = makeWasp (cutoff, 1.0, mode);
            double largest = 0.0, tail = 0.0;

            for (int n = 0; n < 2 * burst; ++n)
            {
                const float y = f.processSample (burstThenSilence (n, burst));
                ASSERT_TRUE (std::isfinite (y)) << n;
                largest = std::max (largest, (double) std::abs (y));

                if (n >= 2 * burst - 2000)
                    tail = std::max (tail, (double) std::abs (y));

                for (double v : f.nodeVoltages)
                    ASSERT_TRUE (v > -1.0 && v < 6.0) << n;
            }

            EXPECT_LT (largest, 20.0);
            EXPECT_LT (tail, 0.05);
        }
}

TEST (WaspFilter, OddInputAndSettingsGiveFiniteOutput)
{
    auto f = makeWasp (1000.0, 0.5, 0.0);

    for (int n = 0; n < 2000; ++n)
        ASSERT_LT (std::abs (f.processSample (std::numeric_limits<float>::denorm_min() * (float) (n % 5))), 1.0e-9f) << n;

    f.knob = notANumber;
    f.updateResonance();
    f.cutoff = notANumber;
    f.mode = notANumber;

    for (int n = 0; n < 2000; ++n)
        ASSERT_TRUE (std::isfinite (f.processSample (burstThenSilence (n, 1000)))) << n;

    for (double v : f.nodeVoltages)
        EXPECT_TRUE (std::isfinite (v));

    f.reset();
    for (double v : f.nodeVoltages)
        EXPECT_TRUE (std::isfinite (v));
}

TEST (WaspFilter, ANonFiniteInputSampleRestartsTheCircuitFromItsOperatingPoint)
{
    // Left alone, such a sample stays in the input capacitor and holds the
    // output at a large offset for good.
    for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity() })
        for (double mode : { 0.0, 1.0 })
        {
            SCOPED_TRACE (testing::Message() << bad << " mode " << mode);
            auto f = makeWasp (1000.0, 0.5, mode);
            for (int n = 0; n < 1000; ++n)
                f.processSample (0.3f * (float) std::sin (2.0 * pi * 440.0 * n / rate));
            f.processSample (bad);

            auto fresh = makeWasp (1000.0, 0.5, mode);
            for (int n = 0; n < 2000; ++n)
                ASSERT_EQ (f.processSample (burstThenSilence (n, 1000)), fresh.processSample (burstThenSilence (n, 1000))) << n;
            EXPECT_TRUE (std::isfinite (f.inputCapVoltage));
        }
}

TEST (WaspFilter, DcTrackerRemovesAnOffsetWithAOneSecondTimeConstant)
{
    const double fs = 44100.0;
    auto f = makeWasp (1000.0, 0.0, 0.0, fs);

    // Misplace the low-pass bias by 46 mV: a constant +0.1 at the output.
    f.lowPassBias += 0.046;
    const float first = f.processSample (0.0f);
    EXPECT_NEAR (first, 0.1, 1.0e-5);

    float y = first;
    for (int n = 0; n < (int) fs; ++n)
        y = f.processSample (0.0f);

    EXPECT_NEAR (y / first, std::exp (-1.0), 1.0e-3);
}
