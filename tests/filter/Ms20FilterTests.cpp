// Pelkora FM - a 12-voice two-operator FM instrument.
// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "Ms20Core.h"
#include "Ms20Filter.h"
#include "SineBurstGain.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <random>
#include <vector>

namespace
{
    constexpr double pi = 3.141592653589793;
    constexpr double fastRate = 192000.0;

    // Mode is set before the rate, and the knob before updateResonance. reset comes last, so the
    // starting state is built with every setting already in place. The silence test below expects
    // that state to hold under zero input.
    Ms20Filter makeFilter (double sampleRate, double mode, double cutoff, double knob)
    {
        Ms20Filter filter;
        filter.mode = mode;
        filter.setSampleRate (sampleRate);
        filter.cutoff = cutoff;
        filter.knob = knob;
        filter.updateResonance();
        filter.reset();
        return filter;
    }

    // Gain in dB of a sine burst from the operating point.
    double gainDb (Ms20Filter& filter, double hz)
    {
        // Resets before every burst, so each frequency is measured from the same starting state
        // rather than from the end of the previous burst. The filter's own sampleRate is passed so
        // the burst frequency is generated at that rate.
        filter.reset();
        return sineburst::gainDb ([&filter] (float x) { return filter.processSample (x); }, filter.sampleRate, hz, 0.1);
    }

    // Checks every piece of state the per-sample solve carries: all node voltages, the voltage and
    // current of the five capacitors, and the amplifier and DC-tracking values.
    bool stateIsFinite (const Ms20Filter& f)
    {
        for (double u : f.nodeVoltages)
            if (! std::isfinite (u))
                return false;

        for (const auto* cap : { &f.capacitorA, &f.capacitorB, &f.capacitorC, &f.capacitorE, &f.outputCapacitor })
            if (! std::isfinite (cap->voltage) || ! std::isfinite (cap->current))
                return false;

        return std::isfinite (f.previousAmpOutput) && std::isfinite (f.previousAmpDrive) && std::isfinite (f.dcTrack);
    }

    // Compares the bytes of the two doubles, which is stricter than ==: +0 and -0 differ, and two
    // NaNs with the same bits match.
    bool sameBits (double a, double b)
    {
        return std::memcmp (&a, &b, sizeof (double)) == 0;
    }
}

TEST (Ms20Filter, OutputNormalisationMatchesTheReferenceValues)
{
    const Ms20Filter filter;
    // EXPECT_DOUBLE_EQ allows only four units in the last place, so the normalisation gains must
    // come out at almost exactly these values.
    EXPECT_DOUBLE_EQ (filter.lowPassGain, 0.8860237409247131);
    EXPECT_DOUBLE_EQ (filter.bandPassGain, 0.5040172018222475);
    EXPECT_DOUBLE_EQ (filter.highPassGain, 0.16124482976529056);
}

TEST (Ms20Filter, PotLawSpansTheNetworkAndClampsTheKnob)
{
    Ms20Filter filter;

    // Knob 0 grounds the wiper through 1 ohm; knob 1 ties it to the
    // DC-blocked output through 1 ohm in parallel with 2.2 kOhm.
    filter.knob = 0.0;
    filter.updateResonance();
    // potPosition is exactly 0 at knob 0, and gPotLower of 1 is the conductance of the 1 ohm path.
    EXPECT_EQ (filter.potPosition, 0.0);
    EXPECT_DOUBLE_EQ (filter.gPotLower, 1.0);

    filter.knob = 1.0;
    filter.updateResonance();
    EXPECT_NEAR (filter.potPosition, 1.0, 1e-5);
    // 1 + 1 / 2200 is the conductance of 1 ohm in parallel with 2.2 kOhm. The two ends are checked
    // only to 1e-5 and 1e-4, so the pot law need not land on them exactly.
    EXPECT_NEAR (filter.gPotUpper, 1.0 + 1.0 / 2200.0, 1e-4);

    double previous = -1.0;

    // The knobs run in ascending order, so potPosition must never decrease. -3 and 5 lie outside 0
    // to 1, yet they must still give a position inside that range and a positive feedback
    // resistance.
    for (double knob : { -3.0, 0.0, 0.1, 0.3, 0.5, 0.7, 0.9, 1.0, 5.0 })
    {
        filter.knob = knob;
        filter.updateResonance();
        EXPECT_GE (filter.potPosition, previous) << knob;
        EXPECT_GE (filter.potPosition, 0.0) << knob;
        EXPECT_LE (filter.potPosition, 1.0) << knob;
        EXPECT_GT (filter.feedbackResistance, 0.0) << knob;
        previous = filter.potPosition;
    }
}

TEST (Ms20Filter, SetSampleRateIgnoresBadRatesButStillRecomputes)
{
    Ms20Filter filter = makeFilter (96000.0, 0.0, 1000.0, 0.5);
    // Saved before the bad rates, to show that gWiperFeed is recomputed to the same value.
    const double wiperFeed = filter.gWiperFeed;
    double nodes[6];
    // A snapshot of the node voltages, compared after the valid rate change.
    std::copy (std::begin (filter.nodeVoltages), std::end (filter.nodeVoltages), nodes);

    for (double badRate : { 0.0, -44100.0 })
    {
        // Every rate-derived value is zeroed first, so the checks below pass only if setSampleRate
        // recomputes them even while it rejects the rate.
        filter.gCapA = filter.gCapB = filter.gCapC = filter.gCapE = 0.0;
        filter.outputCapResistance = filter.dcTrackCoeff = filter.gWiperFeed = 0.0;
        filter.setSampleRate (badRate);

        EXPECT_EQ (filter.sampleRate, 96000.0);
        // Each gCap is a fixed constant times the kept rate, for example 6.6e-9 × 96000 =
        // 6.336e-4.
        EXPECT_DOUBLE_EQ (filter.gCapA, 6.6e-9 * 96000.0);
        EXPECT_DOUBLE_EQ (filter.gCapB, 2e-9 * 96000.0);
        EXPECT_DOUBLE_EQ (filter.gCapC, 2e-9 * 96000.0);
        EXPECT_DOUBLE_EQ (filter.gCapE, 1.6e-11 * 96000.0);
        // At 96 kHz this is 1 / 1.92, about 0.52.
        EXPECT_DOUBLE_EQ (filter.outputCapResistance, 1.0 / (96000.0 * 2e-5));
        // The standard one-pole coefficient for 1 Hz at the kept rate.
        EXPECT_DOUBLE_EQ (filter.dcTrackCoeff, 1.0 - std::exp (-2.0 * pi / 96000.0));
        EXPECT_EQ (filter.gWiperFeed, wiperFeed);
    }

    filter.setSampleRate (44100.0);
    EXPECT_EQ (filter.sampleRate, 44100.0);

    // A valid rate change recomputes coefficients only; the node voltages stay the same.
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ (filter.nodeVoltages[k], nodes[k]) << "a rate change must leave the state alone";
}

TEST (Ms20OperatingPoint, ConvergedSolutionSatisfiesTheCoreEquations)
{
    for (double c : { -0.6, -0.3, -0.1, 0.0, 0.6 })
    {
        double s[4] { 0.55, 0.0, 0.0, 0.0 };
        // The solve rewrites s in place with the converged nodes and returns w. The cutoff-table
        // test divides w by 2 pi to get Hz.
        const double w = Ms20Filter::solveOperatingPoint (c, s);

        double r[4];
        double j[4][4];
        // With no input term, every residual r at the returned nodes must be below 1e-15. The
        // Jacobian j is not checked.
        ms20::evaluateCore (s, c, 0.0, Ms20Filter::thermalVoltage, r, j);

        for (int k = 0; k < 4; ++k)
            EXPECT_LT (std::abs (r[k]), 1e-15) << "c " << c << " node " << k;

        EXPECT_TRUE (std::isfinite (w));
        EXPECT_GT (w, 0.0);
    }
}

TEST (Ms20OperatingPoint, ColdStartIsStepLimitedAndKeepsTheLastIterate)
{
    // From far below, every junction is off and Newton asks for a jump of
    // tens of volts: each of the 200 iterations moves node 0 by the 0.05 V
    // limit, and the solve ends there instead of at the solution.
    double s[4] { -20.0, 0.0, 0.0, 0.0 };
    const double w = Ms20Filter::solveOperatingPoint (0.0, s);

    // Node 0 ends at -20 + 200 × 0.05 = -10, because the step limit is used up on every iteration.
    EXPECT_NEAR (s[0], -10.0, 1e-9);
    // The root of 1e-30 / 3.3e-18 is about 5.5e-7, the w returned once the determinant has reached
    // its floor.
    EXPECT_DOUBLE_EQ (w, std::sqrt (1e-30 / 3.3e-18)) << "the determinant floor keeps w finite";

    // Solving again continues from the kept iterate and ends where a warm
    // start does.
    double warm[4] { 0.55, 0.0, 0.0, 0.0 };
    const double wWarm = Ms20Filter::solveOperatingPoint (0.0, warm);
    double wCold = w;

    // Twenty further solves each start from the iterate the previous one kept. By the end, s and w
    // must match the warm start.
    for (int pass = 0; pass < 20; ++pass)
        wCold = Ms20Filter::solveOperatingPoint (0.0, s);

    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR (s[k], warm[k], 1e-12) << k;

    EXPECT_NEAR (wCold, wWarm, 1e-9 * wWarm);
}

TEST (Ms20OperatingPoint, ExtremeGuessesStayFinite)
{
    for (double guess : { 200.0, -200.0, 1e6 })
    {
        // Node 2 gets the opposite sign to the others, so the guesses pull the nodes apart in both
        // directions, up to 1e6 V.
        double s[4] { guess, 0.0, -guess, guess };
        const double w = Ms20Filter::solveOperatingPoint (0.3, s);

        EXPECT_TRUE (std::isfinite (w)) << guess;

        for (double v : s)
            EXPECT_TRUE (std::isfinite (v)) << guess;
    }
}

TEST (Ms20OperatingPoint, CutoffTableInvertsTheCoreFrequency)
{
    const Ms20Filter filter;

    // The table spans 5 Hz to 100 kHz in 109 equal log steps, so entry k stands for 5 × 20000^(k /
    // 109) Hz.
    EXPECT_DOUBLE_EQ (filter.tableLogMin, std::log (5.0));
    EXPECT_DOUBLE_EQ (filter.tableLogStep, (std::log (100000.0) - std::log (5.0)) / 109.0);

    // Entries must rise strictly with frequency.
    for (int k = 1; k < Ms20Filter::cutoffTableSize; ++k)
        EXPECT_GT (filter.cutoffTable[k], filter.cutoffTable[k - 1]) << k;

    for (int k : { 0, 20, 55, 90, 109 })
    {
        double s[4] { 0.55, 0.0, 0.0, 0.0 };
        // Solving at an entry's control voltage returns w, and w / 2 pi must be within 0.2 % of
        // that entry's frequency. This is checked from 5 Hz at entry 0 to 100 kHz at entry 109.
        const double hz = Ms20Filter::solveOperatingPoint (filter.cutoffTable[k], s) / (2.0 * pi);
        const double expected = std::exp (std::log (5.0) + k * filter.tableLogStep);
        EXPECT_NEAR (hz / expected, 1.0, 2e-3) << k;
    }
}

TEST (Ms20Filter, ControlVoltageFollowsThePrewarpedCutoffWithinTheTable)
{
    Ms20Filter filter;
    filter.setSampleRate (44100.0);

    // Prewarped below 5 Hz (or no usable frequency at all): the first entry.
    for (double cutoff : { 1.0, 4.0, 0.0, -100.0 })
    {
        // Cutoffs of 1, 4, 0 and -100 Hz all give exactly the first entry's voltage.
        filter.cutoff = cutoff;
        EXPECT_EQ (filter.controlVoltage(), filter.cutoffTable[0]) << cutoff;
    }

    filter.cutoff = std::nan ("");
    // For NaN only a finite result is required, not any particular entry.
    EXPECT_TRUE (std::isfinite (filter.controlVoltage()));

    double previous = filter.cutoffTable[0];

    // Rising cutoffs inside the table must give strictly rising control voltages.
    for (double cutoff : { 10.0, 100.0, 1000.0, 5000.0, 13000.0 })
    {
        filter.cutoff = cutoff;
        const double c = filter.controlVoltage();
        EXPECT_GT (c, previous) << cutoff;
        previous = c;
    }

    // At 44.1 kHz the prewarped frequency reaches 0.49 fs near 13.96 kHz:
    // everything above gives the same control voltage.
    filter.cutoff = 14500.0;
    const double capped = filter.controlVoltage();
    EXPECT_GT (capped, previous);

    // 19845 Hz is 0.45 × 44100. It, 20 kHz and 1e9 Hz must all give the same capped voltage as
    // 14.5 kHz.
    for (double cutoff : { 19845.0, 20000.0, 1e9 })
    {
        filter.cutoff = cutoff;
        EXPECT_EQ (filter.controlVoltage(), capped) << cutoff;
    }
}

TEST (Ms20Filter, ModeChoosesTheInjectionPointAndTheNormalisation)
{
    struct Case { double mode; double lowPassShare; double highPassShare; double gain; };
    const Ms20Filter reference;
    // Mode 0 puts the input at the low-pass point and mode 1 at the high-pass point. Mode 0.5 uses
    // neither of these two points. Each mode is checked against its own output gain.
    const Case cases[] {
        { 0.0, 1.0, 0.0, reference.lowPassGain },
        { 0.5, 0.0, 0.0, reference.bandPassGain },
        { 1.0, 0.0, 1.0, reference.highPassGain },
    };

    for (const auto& test : cases)
    {
        Ms20Filter filter = makeFilter (fastRate, test.mode, 1000.0, 0.3);
        // The control voltage comes from the same settings the sample is processed with.
        const double c = filter.controlVoltage();
        // One sample of 1.0, processed from the reset state.
        const float y = filter.processSample (1.0f);
        const double* u = filter.nodeVoltages;

        // The low-pass input sits at the far end of transistor 1's reverse
        // junction: the base node balances only with it in place.
        const double vLP = test.lowPassShare * 0.01445466491458607 * 0.22;
        double r[4];
        double j[4][4];
        ms20::evaluateCore (u, c, vLP, Ms20Filter::thermalVoltage, r, j);
        // Rows 0 and 1 of the core must balance to 1e-13 with the input term included.
        EXPECT_LT (std::abs (r[0]), 1e-13) << test.mode;
        EXPECT_LT (std::abs (r[1]), 1e-13) << test.mode;

        if (vLP != 0.0)
        {
            ms20::evaluateCore (u, c, 0.0, Ms20Filter::thermalVoltage, r, j);
            // Dropping the input term unbalances row 0, showing that the low-pass input enters
            // there.
            EXPECT_GT (std::abs (r[0]), 1e-10);
        }

        // The high-pass input sits at the far end of capacitor B.
        const double vHP = test.highPassShare * 0.002344490447448496 * 0.22;
        // For modes without a high-pass share, vHP is 0 and capacitor B's voltage equals u3.
        EXPECT_NEAR (filter.capacitorB.voltage, u[3] - vHP, 1e-15) << test.mode;

        const double h = 13.5 * std::tanh (u[5] / 13.5);
        // The output is node 5 passed through the 13.5 tanh limiter, then divided by 0.22 and the
        // mode's gain. The comparison is made as floats.
        EXPECT_FLOAT_EQ (y, (float) (h / (0.22 * test.gain))) << test.mode;
    }
}

TEST (Ms20Filter, SilenceAfterResetStaysAtTheOperatingPoint)
{
    // The solve stops once its step is below 1e-9 V; at a resonant setting
    // that residue keeps ringing, some 100 dB below full scale.
    for (double mode : { 0.0, 0.5, 1.0 })
    {
        // 700 Hz with knob 0.6, in every mode.
        Ms20Filter filter = makeFilter (fastRate, mode, 700.0, 0.6);
        double rest[6];
        std::copy (std::begin (filter.nodeVoltages), std::end (filter.nodeVoltages), rest);

        double largest = 0.0;

        for (int i = 0; i < 40000; ++i)
            largest = std::max (largest, (double) std::abs (filter.processSample (0.0f)));

        // Over 40000 samples, about 0.21 s at 192 kHz, the output must stay below 1e-5 and every
        // node within 1e-6 of where reset left it.
        EXPECT_LT (largest, 1e-5) << mode;

        for (int k = 0; k < 6; ++k)
            EXPECT_NEAR (filter.nodeVoltages[k], rest[k], 1e-6) << mode << " node " << k;
    }
}

TEST (Ms20Filter, ResetRestoresTheStateOfAFreshFilter)
{
    Ms20Filter used = makeFilter (fastRate, 1.0, 2500.0, 0.8);
    // A fixed seed keeps the noise, and so the test, the same on every run.
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    for (int i = 0; i < 5000; ++i)
        used.processSample (noise (random));

    // After 5000 noisy samples, reset must give exactly the node voltages of a newly made filter
    // with the same settings.
    used.reset();
    Ms20Filter fresh = makeFilter (fastRate, 1.0, 2500.0, 0.8);

    for (int k = 0; k < 6; ++k)
        EXPECT_TRUE (sameBits (used.nodeVoltages[k], fresh.nodeVoltages[k])) << k;

    // 500 more samples with identical output show that reset also restores the state not compared
    // above, such as the capacitors and the amplifier values.
    for (int i = 0; i < 500; ++i)
    {
        const float x = noise (random);
        ASSERT_EQ (used.processSample (x), fresh.processSample (x)) << i;
    }
}

TEST (Ms20Filter, CapacitorsFollowTheTrapezoidalRule)
{
    // Over every sample: i(n) + i(n-1) = (2C/T) (v(n) - v(n-1)). Capacitor A's
    // current comes from the last evaluation, one (tiny) Newton step before
    // the final node voltages.
    Ms20Filter filter = makeFilter (fastRate, 0.5, 1500.0, 0.7);
    std::mt19937 random (3);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    for (int i = 0; i < 2000; ++i)
    {
        // A copy taken before each sample gives the previous capacitor voltages and currents.
        const Ms20Filter before = filter;
        filter.processSample (noise (random));

        struct Check { const char* name; Ms20Filter::CapacitorState previous, now; double g; };
        const Check checks[] {
            { "A", before.capacitorA, filter.capacitorA, filter.gCapA },
            { "B", before.capacitorB, filter.capacitorB, filter.gCapB },
            { "C", before.capacitorC, filter.capacitorC, filter.gCapC },
            { "E", before.capacitorE, filter.capacitorE, filter.gCapE },
            { "output", before.outputCapacitor, filter.outputCapacitor, 1.0 / filter.outputCapResistance },
        };

        for (const auto& c : checks)
            ASSERT_NEAR (c.now.current + c.previous.current, c.g * (c.now.voltage - c.previous.voltage), c.g * 1e-8 + 1e-15)
                << c.name << " at sample " << i;
    }
}

TEST (Ms20Filter, NewtonStepsAreLimitedAndTheLastIterateIsKept)
{
    // A node thrown far from the solution before a sample: the solve moves it
    // by at most its step limit per iteration and stops after 32 iterations,
    // keeping where it got to.
    struct Case { int node; double offset; double expectedMove; };
    // Nodes 0, 2 and 3 are limited to 0.1 V per iteration and nodes 4 and 5 to 2 V. Thirty-two
    // iterations therefore move them by 3.2 V and 64 V, short of every offset given. This
    // per-sample limit differs from the 0.05 V that solveOperatingPoint uses.
    const Case cases[] {
        { 0, -20.0, 32 * 0.1 },
        { 2, 5.0, -32 * 0.1 },
        { 3, 5.0, -32 * 0.1 },
        { 4, 1000.0, -32 * 2.0 },
        { 5, -1000.0, 32 * 2.0 },
    };

    for (const auto& test : cases)
    {
        // A low-pass at 1000 Hz with knob 0 gives a plain operating point to disturb.
        Ms20Filter filter = makeFilter (fastRate, 0.0, 1000.0, 0.0);
        filter.nodeVoltages[test.node] += test.offset;
        const double start = filter.nodeVoltages[test.node];

        const float y = filter.processSample (0.0f);

        EXPECT_NEAR (filter.nodeVoltages[test.node] - start, test.expectedMove, 1e-9) << test.node;
        // Even with the solve stopped short, the output and the whole state must stay finite.
        EXPECT_TRUE (std::isfinite (y));
        EXPECT_TRUE (stateIsFinite (filter));
    }
}

TEST (Ms20Filter, NodeSolveMatchesFullGaussianEliminationBitForBit)
{
    // The reference: eliminate on the whole 6x6 matrix, then a plain back
    // substitution.
    const auto solveFull = [] (const ms20::NodeSystem& s, double (&x)[6])
    {
        // Only the entries NodeSystem carries are filled; the rest of the 6×6 matrix stays zero.
        double a[6][6] {};
        a[0][0] = s.a00; a[0][1] = s.a01; a[0][2] = s.a02; a[0][3] = s.a03;
        a[1][0] = s.a10; a[1][1] = s.a11;
        a[2][0] = s.a20; a[2][2] = s.a22; a[2][3] = s.a23; a[2][5] = s.a25;
        a[3][0] = s.a30; a[3][2] = s.a32; a[3][3] = s.a33;
        a[4][4] = s.a44; a[4][5] = s.a45;
        a[5][3] = s.a53; a[5][4] = s.a54; a[5][5] = s.a55;

        double b[6];
        std::copy (std::begin (s.b), std::end (s.b), b);
        // eliminate works on the full matrix and right-hand side. Back substitution then runs from
        // row 5 upward, dividing by each diagonal entry.
        ms20::eliminate (a, b);

        for (int row = 5; row >= 0; --row)
        {
            double sum = b[row];

            for (int col = row + 1; col < 6; ++col)
                sum -= a[row][col] * x[col];

            x[row] = sum / a[row][row];
        }
    };

    const auto expectSame = [&] (const ms20::NodeSystem& s, const char* what)
    {
        double fast[6];
        double full[6];
        // The fast solver's result must equal the full elimination bit for bit, so it has to do
        // the same arithmetic in the same order.
        ms20::solveNodeSystem (s, fast);
        solveFull (s, full);

        for (int k = 0; k < 6; ++k)
            ASSERT_TRUE (sameBits (fast[k], full[k])) << what << ", unknown " << k;
    };

    // Magnitudes over fifteen decades move the pivot to every row it can
    // take; a00 keeps the property of the core's Jacobian that no other
    // row 1 entry outgrows it.
    std::mt19937 random (2024);
    std::uniform_real_distribution<double> mantissa (-1.0, 1.0);
    std::uniform_int_distribution<int> exponent (-12, 3);
    // Each entry is a mantissa between -1 and 1 times 10^e, with e from -12 to 3.
    auto entry = [&] { return mantissa (random) * std::pow (10.0, exponent (random)); };

    for (int trial = 0; trial < 5000; ++trial)
    {
        ms20::NodeSystem s {};
        s.a10 = std::abs (entry());
        // a00 is negative, with a magnitude at least that of a10.
        s.a00 = -(s.a10 + std::abs (entry()));
        s.a01 = entry(); s.a02 = entry(); s.a03 = entry();
        s.a11 = entry();
        s.a20 = entry(); s.a22 = entry(); s.a23 = entry(); s.a25 = entry();
        s.a30 = entry(); s.a32 = entry(); s.a33 = entry();
        s.a44 = entry(); s.a45 = entry();
        s.a53 = entry(); s.a54 = entry(); s.a55 = entry();

        for (double& v : s.b)
            v = entry();

        expectSame (s, "random system");
    }

    // Ties keep the upper row, and rows whose pivot-column entry is zero are
    // skipped, in every column.
    ms20::NodeSystem tied {};
    // Column 0 has four entries of magnitude 2, so the pivot choice in that column is a tie.
    tied.a00 = -2.0; tied.a10 = 2.0; tied.a20 = 2.0; tied.a30 = -2.0;
    tied.a01 = 0.5; tied.a02 = 0.25; tied.a03 = 1.0; tied.a11 = 3.0;
    tied.a22 = 1.5; tied.a23 = -0.5; tied.a25 = 0.125;
    tied.a32 = 1.5; tied.a33 = 4.0;
    tied.a44 = 1.0; tied.a45 = -1.0;
    tied.a53 = 2.5; tied.a54 = -1.0; tied.a55 = 0.75;
    tied.b[0] = 1.0; tied.b[1] = -1.0; tied.b[2] = 0.5; tied.b[3] = 2.0; tied.b[4] = -3.0; tied.b[5] = 0.25;
    expectSame (tied, "ties");

    ms20::NodeSystem sparse = tied;
    // Zeroing the other column 0 entries and a32 leaves rows with a zero in the pivot column.
    sparse.a10 = 0.0; sparse.a20 = 0.0; sparse.a30 = 0.0; sparse.a32 = 0.0;
    sparse.a53 = -sparse.a33;   // a tie in column 3, then one in column 4
    sparse.a54 = -sparse.a44;
    expectSame (sparse, "zeros and ties");

    // Now row 5 has a zero under the column 3 pivot.
    sparse.a53 = 0.0;
    expectSame (sparse, "zero below the column 3 pivot");
}

TEST (Ms20Filter, CachedLimiterFollowsAChangedAmplifierNode)
{
    // The limiter's tanh is taken ahead for the u5 the solve expects next and
    // used only for that very u5: a filter whose u5 was moved between samples
    // must run exactly like one that arrives at that state afresh.
    Ms20Filter used = makeFilter (fastRate, 0.0, 1200.0, 0.9);
    std::mt19937 random (5);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    // 3000 noisy samples put the filter far from its rest state.
    for (int i = 0; i < 3000; ++i)
        used.processSample (noise (random));

    // The 1e-12 V shift is far below the solve's step tolerance, yet even this change must not be
    // masked.
    for (double shift : { 0.5, -3.0, 1e-12 })
    {
        Ms20Filter moved = used;
        moved.nodeVoltages[5] += shift;

        Ms20Filter fresh = makeFilter (fastRate, 0.0, 1200.0, 0.9);
        // fresh takes every state field of moved listed here. Any difference in their outputs can
        // then only come from values moved carries over from its earlier samples.
        std::copy (std::begin (moved.nodeVoltages), std::end (moved.nodeVoltages), fresh.nodeVoltages);
        fresh.capacitorA = moved.capacitorA;
        fresh.capacitorB = moved.capacitorB;
        fresh.capacitorC = moved.capacitorC;
        fresh.capacitorE = moved.capacitorE;
        fresh.outputCapacitor = moved.outputCapacitor;
        fresh.previousAmpOutput = moved.previousAmpOutput;
        fresh.previousAmpDrive = moved.previousAmpDrive;
        fresh.coreOutputBias = moved.coreOutputBias;
        fresh.dcTrack = moved.dcTrack;

        for (int i = 0; i < 200; ++i)
        {
            const float x = noise (random);
            // The outputs are compared bit for bit over 200 samples.
            ASSERT_TRUE (sameBits (moved.processSample (x), fresh.processSample (x))) << shift << " at " << i;
        }
    }
}

TEST (Ms20Response, LowPassPassesBelowAndFallsTwelveDecibelsPerOctave)
{
    Ms20Filter filter = makeFilter (fastRate, 0.0, 1000.0, 0.0);

    // 62.5 Hz, four octaves below the cutoff, must be within 1 dB of unity.
    EXPECT_NEAR (gainDb (filter, 62.5), 0.0, 1.0);
    EXPECT_LT (gainDb (filter, 10000.0), -35.0);

    // Two points an octave apart above the cutoff, 4 and 8 kHz, must give a slope of about -12 dB.
    const double slope = gainDb (filter, 8000.0) - gainDb (filter, 4000.0);
    EXPECT_NEAR (slope, -12.0, 2.0);
}

TEST (Ms20Response, HighPassPassesAboveAndFallsSixDecibelsPerOctave)
{
    // The high-pass input drives the core through a single capacitor: below
    // the cutoff it is a first-order slope.
    Ms20Filter filter = makeFilter (fastRate, 1.0, 1000.0, 0.0);

    // 8 kHz, three octaves above the cutoff, must be within 2.5 dB of unity, and 100 Hz at least
    // 18 dB down.
    EXPECT_NEAR (gainDb (filter, 8000.0), 0.0, 2.5);
    EXPECT_LT (gainDb (filter, 100.0), -18.0);

    const double slope = gainDb (filter, 125.0) - gainDb (filter, 62.5);
    EXPECT_NEAR (slope, 6.0, 1.5);
}

TEST (Ms20Response, BandPassPeaksAtTheCutoff)
{
    Ms20Filter filter = makeFilter (fastRate, 0.5, 1000.0, 0.0);

    // At the cutoff the gain must be within 1.5 dB of unity, and a decade either side at least 9
    // dB down.
    EXPECT_NEAR (gainDb (filter, 1000.0), 0.0, 1.5);
    EXPECT_LT (gainDb (filter, 100.0), -9.0);
    EXPECT_LT (gainDb (filter, 10000.0), -9.0);
}

TEST (Ms20Response, ResonanceRaisesAPeakNearTheCutoff)
{
    for (double mode : { 0.0, 1.0 })
    {
        Ms20Filter flat = makeFilter (fastRate, mode, 1000.0, 0.0);
        Ms20Filter resonant = makeFilter (fastRate, mode, 1000.0, 0.8);

        double peakHz = 0.0;
        double peakDb = -1e9;
        double atCutoffDb = 0.0;

        for (int step = -3; step <= 3; ++step)
        {
            // A half-octave grid from about 354 Hz to 2828 Hz, with step 0 at the cutoff.
            const double hz = 1000.0 * std::pow (2.0, step / 2.0);
            const double db = gainDb (resonant, hz);

            if (step == 0)
                atCutoffDb = db;

            if (db > peakDb)
            {
                peakDb = db;
                peakHz = hz;
            }
        }

        // Resonance must lift the response at the cutoff by more than 10 dB over the flat filter.
        // The loudest grid point must lie within a factor of 1.5 of the cutoff, which leaves 707,
        // 1000 or 1414 Hz.
        EXPECT_GT (atCutoffDb - gainDb (flat, 1000.0), 10.0) << mode;
        EXPECT_GE (peakHz, 1000.0 / 1.5) << mode;
        EXPECT_LE (peakHz, 1000.0 * 1.5) << mode;
    }
}

TEST (Ms20Response, MaximumResonanceOscillatesNearTheCutoffAndStaysBounded)
{
    Ms20Filter filter = makeFilter (fastRate, 0.0, 1000.0, 1.0);
    // A single 0.01 sample starts the oscillation; all later input is zero.
    filter.processSample (0.01f);

    const int total = (int) fastRate;
    int crossings = 0;
    float previous = 0.0f;
    double peak = 0.0;

    for (int i = 1; i < total; ++i)
    {
        const float y = filter.processSample (0.0f);
        ASSERT_TRUE (std::isfinite (y)) << i;

        // Only the second half-second counts, so the start-up is left out. Rising zero crossings
        // over 0.5 s, divided by 0.5, give the frequency in Hz.
        if (i >= total / 2)
        {
            crossings += (previous < 0.0f && y >= 0.0f) ? 1 : 0;
            peak = std::max (peak, (double) std::abs (y));
        }

        previous = y;
    }

    const double hz = crossings / 0.5;
    EXPECT_GT (hz, 1000.0 / 1.5);
    EXPECT_LT (hz, 1000.0 * 1.5);
    EXPECT_GT (peak, 1.0) << "it should oscillate by itself";
    EXPECT_LE (std::abs (13.5 * std::tanh (filter.nodeVoltages[5] / 13.5)), 13.5);
}

TEST (Ms20Filter, HostileInputStaysFiniteAndBounded)
{
    // Amplifier output and DC tracker are both within the 13.5 V limit.
    const double bound = 27.0 / (0.22 * Ms20Filter().highPassGain);

    for (double fs : { 44100.0, fastRate })
    {
        for (double mode : { 0.0, 1.0 })
        {
            // Full knob at both rates, in low-pass and high-pass.
            Ms20Filter filter = makeFilter (fs, mode, 1000.0, 1.0);
            std::mt19937 random (11);
            std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
            double largest = 0.0;

            for (int i = 0; i < 30000; ++i)
            {
                // Every ninth sample moves the cutoff and the knob.
                if (i % 9 == 0)
                {
                    // Cutoff sweeping the whole range while the knob rocks.
                    filter.cutoff = std::clamp (10.0 * std::pow (2000.0, 0.5 + 0.5 * std::sin (i * 1e-3)), 10.0, 20000.0);
                    filter.knob = 0.5 + 0.5 * std::cos (i * 3e-4);
                    filter.updateResonance();
                }

                // A ±1 square flipping every 200 samples runs up to sample 15000. It is followed
                // by 1e-40, which is below the normal float range, until sample 20000, and then by
                // noise.
                float x = ((i / 200) % 2 == 0 ? 1.0f : -1.0f);

                if (i > 20000)
                    x = noise (random);
                else if (i > 15000)
                    x = 1e-40f;

                const float y = filter.processSample (x);
                ASSERT_TRUE (std::isfinite (y)) << fs << " " << mode << " " << i;
                largest = std::max (largest, (double) std::abs (y));
            }

            EXPECT_LE (largest, bound);
            EXPECT_TRUE (stateIsFinite (filter));
        }
    }
}
