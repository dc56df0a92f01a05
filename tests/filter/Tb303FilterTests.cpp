// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include "Tb303Filter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr double pi = 3.141592653589793238462643383279502884;
constexpr double rate = 192000.0;

// Brace-initialised in field order (rate, cutoff, resonance, high-pass); omitted fields keep their
// defaults, so { rate, 8000.0 } is an 8 kHz low-pass without resonance.
struct Settings
{
    double sampleRate = rate;
    double cutoff = 1000.0;
    double resonance = 0.0;
    bool highPass = false;
};

// Built the way the filter stage builds and refreshes it.
Tb303Filter makeFilter (const Settings& s)
{
    Tb303Filter f;
    // Mode 1 reads the high-pass output and 0 the low-pass output; the tests use only these two
    // values.
    f.mode = s.highPass ? 1.0 : 0.0;
    f.setSampleRate (s.sampleRate);
    f.reset();
    // Cutoff and resonance are applied after rate and reset, in the same order as the filter
    // stage.
    f.setCutoff (s.cutoff);
    f.setResonance (s.resonance);
    return f;
}

double ladderGain (const Tb303Filter& f)
{
    // Inverts ladderCoeff = g / (1 + g) back to g: c / (1 - c) = g.
    return f.ladderCoeff / (1.0 - f.ladderCoeff);
}

double dB (double gain)
{
    return 20.0 * std::log10 (gain);
}

// RMS gain of a sine burst, measured after the filter has settled.
double sineGainDb (const Settings& s, double hz, double amplitude = 0.1)
{
    auto f = makeFilter (s);
    // 0.25 s settling and 0.1 s of measurement, for example 48000 and 19200 samples at 192 kHz;
    // each call builds a fresh filter.
    const int settle = (int) (0.25 * s.sampleRate);
    const int measured = (int) (0.1 * s.sampleRate);
    double sum = 0.0;

    for (int n = 0; n < settle + measured; ++n)
    {
        const auto x = (float) (amplitude * std::sin (2.0 * pi * hz * n / s.sampleRate));
        const double y = f.processSample (x);

        if (n >= settle)
            sum += y * y;
    }

    // The input RMS is amplitude / √2, for example 0.0707 for the default 0.1.
    return dB (std::sqrt (sum / measured) / (amplitude / std::sqrt (2.0)));
}

// Exact equality on every coefficient, so two routes to the same setting must give bit-identical
// values.
void expectSameCoefficients (const Tb303Filter& a, const Tb303Filter& b)
{
    EXPECT_EQ (a.ladderCoeff, b.ladderCoeff);
    EXPECT_EQ (a.feedbackAmount, b.feedbackAmount);
    EXPECT_EQ (a.highPassBasis, b.highPassBasis);
    EXPECT_EQ (a.highPassOffset, b.highPassOffset);
    EXPECT_EQ (a.lowPassOutputGain, b.lowPassOutputGain);
    EXPECT_EQ (a.highPassOutputGain, b.highPassOutputGain);
    EXPECT_EQ (a.couplingGain, b.couplingGain);
    EXPECT_EQ (a.couplingCoeff, b.couplingCoeff);
    EXPECT_EQ (a.sectionCoeff, b.sectionCoeff);
}
} // namespace

//==============================================================================
TEST (Tb303Filter, LadderCouplingAndHighPassBasisAt176kHz)
{
    const auto f = makeFilter ({ 176400.0, 1000.0, 0.0 });

    // At 1000 Hz and 176400 Hz: tan (pi · 1000 / 176400) ≈ 0.017812, times √2 ≈ 0.025189.
    EXPECT_NEAR (ladderGain (f), 0.0251891, 1e-7);
    EXPECT_NEAR (f.couplingGain, 0.0677092, 1e-7);
    EXPECT_NEAR (f.couplingCoeff, 0.00112439, 1e-8);

    // Pinned values of the high-pass basis for this rate and cutoff, checked to within 1e-5.
    const double expected[5] { 0.125, -0.50846, 1.81961, -3.24265, 3.07563 };
    for (size_t i = 0; i < 5; ++i)
        EXPECT_NEAR (f.highPassBasis[i], expected[i], 1e-5) << "a" << i;

    EXPECT_NEAR (f.highPassOffset, 0.14030, 1e-5);
}

TEST (Tb303Filter, FeedbackAmountFromCutoffAndResonance)
{
    // The resonance at which the taper reaches 0.5, halfway between two columns.
    const double halfTaper = (1.0 - std::exp (-1.5)) / 0.950213;

    struct Case { double cutoff, resonance, k, tolerance; };
    // The geometric-mean row, √(1000 · 2000) ≈ 1414 Hz, must give the arithmetic mean of the 1000
    // and 2000 Hz values (16.9625), so rows are interpolated linearly in log cutoff; resonance
    // outside [0, 1] reads as the nearest end.
    const Case cases[] {
        { 300.0, 0.0, 0.0, 0.0 },
        { 1000.0, 0.0, 0.0, 0.0 },
        { 20000.0, 0.0, 0.0, 0.0 },
        { 300.0, 1.0, 16.671, 1e-9 },
        { 150.0, 1.0, 16.671, 1e-9 },             // below the table: its first row
        { 1000.0, 1.0, 16.931, 1e-9 },
        { 20000.0, 1.0, 16.561, 1e-9 },
        { 1000.0, 1.7, 16.931, 1e-9 },            // clamped to 1
        { 1000.0, -0.5, 0.0, 0.0 },               // clamped to 0
        { std::sqrt (1000.0 * 2000.0), 1.0, (16.931 + 16.994) / 2.0, 1e-9 }, // log-spaced rows
        { 2000.0, halfTaper, (6.048 + 9.074) / 2.0, 1e-6 },
    };

    for (const auto& c : cases)
    {
        const auto f = makeFilter ({ 176400.0, c.cutoff, c.resonance });
        // Tolerance 0 cases need k to be exactly 0 when resonance is at or below 0.
        EXPECT_NEAR (f.feedbackAmount, c.k, c.tolerance) << c.cutoff << " Hz, resonance " << c.resonance;
    }
}

TEST (Tb303Filter, ResonanceTaperEnds)
{
    EXPECT_EQ (Tb303Filter::resonanceTaper (0.0), 0.0);
    // Full resonance reads just past the last column, within 5e-7 of it.
    EXPECT_NEAR (Tb303Filter::resonanceTaper (1.0), 1.0000005, 1e-7);
}

TEST (Tb303Filter, OutputGainsFollowTheResonanceGrid)
{
    const auto fromDb = [] (double d) { return std::pow (10.0, d / 20.0); };

    struct Case { double resonance, lowPass, highPass, tolerance; };
    // Out-of-range resonance gives the same gains as the nearest end; at 0.6245 and 0.774 the
    // gains hit exact dB values, for example fromDb (0.05) ≈ 1.00577.
    const Case cases[] {
        { 0.0, 1.02565, 1.04112, 1e-5 },
        { 1.0, 1.05196, 1.15213, 1e-5 },
        { -0.3, 1.02565, 1.04112, 1e-5 },
        { 1.5, 1.05196, 1.15213, 1e-5 },
        { 0.6245, fromDb (0.05), fromDb (0.61), 1e-12 },
        { 0.774, fromDb (0.07), fromDb (0.685), 1e-12 },  // middle of the second segment
    };

    for (const auto& c : cases)
    {
        const auto f = makeFilter ({ 176400.0, 1000.0, c.resonance });
        EXPECT_NEAR (f.lowPassOutputGain, c.lowPass, c.tolerance) << "resonance " << c.resonance;
        EXPECT_NEAR (f.highPassOutputGain, c.highPass, c.tolerance) << "resonance " << c.resonance;
    }
}

TEST (Tb303Filter, CutoffIsKeptWithinTheModelsRange)
{
    auto f = makeFilter ({ 176400.0, 150.0, 1.0 });
    EXPECT_EQ (f.cutoff, 200.0);
    // 150 Hz is raised to 200 Hz, and the ladder gain is the prewarped tangent times √2.
    EXPECT_NEAR (ladderGain (f), std::tan (pi * 200.0 / 176400.0) * 1.41421356237, 1e-15);

    f.setCutoff (25000.0);
    EXPECT_EQ (f.cutoff, 20000.0);
}

TEST (Tb303Filter, RecomputingTwiceAtARefreshEqualsComputingOnce)
{
    // This filter is recomputed after each setter; the other is recomputed once from fields
    // written directly, so equality shows that the coefficients depend only on the current rate,
    // cutoff and resonance.
    auto twice = makeFilter ({ 176400.0, 1000.0, 0.2 });
    twice.setCutoff (3150.0);
    twice.setResonance (0.85);

    Tb303Filter once;
    once.sampleRate = 176400.0;
    once.cutoff = 3150.0;
    once.resonance = 0.85;
    once.updateCoefficients();

    expectSameCoefficients (twice, once);
}

TEST (Tb303Filter, CoefficientUpdatesOnlyWhenAsked)
{
    auto f = makeFilter ({ 176400.0, 1000.0, 0.5 });
    const auto reference = f;

    // An unchanged cutoff leaves the coefficients alone.
    f.feedbackAmount = -1.0;
    f.setCutoff (1000.0);
    EXPECT_EQ (f.feedbackAmount, -1.0);

    // A rate of 0 keeps the old rate but still recomputes.
    f.setSampleRate (0.0);
    EXPECT_EQ (f.sampleRate, 176400.0);
    expectSameCoefficients (f, reference);

    f.setSampleRate (-48000.0);
    EXPECT_EQ (f.sampleRate, 176400.0);
}

TEST (Tb303Filter, CoefficientsFollowEveryChangeOfRateCutoffAndResonance)
{
    // One filter taken through changes of each parameter, some back to earlier
    // values, must end each step with the coefficients of a filter computed
    // once from that setting, and process exactly like it.
    struct Setting { double rate, cutoff, resonance; };
    // Each step changes one parameter, some return to earlier values, and the last three use
    // resonance 1.4 and -0.2 and a cutoff of 150 Hz.
    const Setting settings[] {
        { 176400.0, 1000.0, 0.2 }, { 176400.0, 3150.0, 0.2 }, { 176400.0, 3150.0, 0.85 },
        { 192000.0, 3150.0, 0.85 }, { 192000.0, 1000.0, 0.2 }, { 176400.0, 1000.0, 0.2 },
        { 176400.0, 1000.0, 1.4 }, { 176400.0, 1000.0, 1.0 }, { 176400.0, 150.0, -0.2 },
    };

    Tb303Filter f;

    for (const auto& s : settings)
    {
        f.setSampleRate (s.rate);
        f.setCutoff (s.cutoff);
        f.setResonance (s.resonance);

        Tb303Filter once;
        once.sampleRate = s.rate;
        // A direct field write skips setCutoff's clamp, so it is applied here; resonance is
        // written unclamped, so matching coefficients show that updateCoefficients treats 1.4 and
        // -0.2 the way setResonance does.
        once.cutoff = std::clamp (s.cutoff, 200.0, 20000.0);
        once.resonance = s.resonance;
        once.updateCoefficients();

        SCOPED_TRACE (testing::Message() << s.rate << " Hz, " << s.cutoff << " Hz, resonance " << s.resonance);
        expectSameCoefficients (f, once);

        for (const bool highPass : { false, true })
        {
            // a is a reset copy and b a default-constructed filter that was never reset, so
            // identical output also shows that reset restores the default state.
            auto a = f;
            auto b = once;
            a.reset();
            a.mode = b.mode = highPass ? 1.0 : 0.0;

            for (int n = 0; n < 300; ++n)
            {
                const auto x = (float) (0.9 * std::sin (0.05 * n) + 0.4 * std::sin (0.31 * n));
                // Bitwise equality for 300 samples in both modes.
                ASSERT_EQ (a.processSample (x), b.processSample (x)) << "high-pass " << highPass << ", sample " << n;
            }
        }
    }
}

TEST (Tb303Filter, PadeTanhTracksTanhAndHoldsBeyondNine)
{
    double worst = 0.0;
    // 180001 points over [-9, 9] in steps of 1e-4; the sign flip must be exact at each one.
    for (int i = -90000; i <= 90000; ++i)
    {
        const double v = i * 1.0e-4;
        worst = std::max (worst, std::abs (Tb303Filter::padeTanh (v) - std::tanh (v)));
        ASSERT_EQ (Tb303Filter::padeTanh (-v), -Tb303Filter::padeTanh (v)) << v;
    }
    EXPECT_LT (worst, 6e-8);

    // Beyond 9 the value is held at padeTanh (9), slightly above 1, even at -1e300.
    EXPECT_NEAR (Tb303Filter::padeTanh (9.0), 1.0000000273, 1e-10);
    EXPECT_EQ (Tb303Filter::padeTanh (50.0), Tb303Filter::padeTanh (9.0));
    EXPECT_EQ (Tb303Filter::padeTanh (-1.0e300), -Tb303Filter::padeTanh (9.0));
}

//==============================================================================
TEST (Tb303Filter, SilenceFromResetStaysExactlyZero)
{
    for (const bool highPass : { false, true })
    {
        // Full resonance at 800 Hz; exact zeros show that nothing in the loop creates signal from
        // silence.
        auto f = makeFilter ({ rate, 800.0, 1.0, highPass });
        for (int n = 0; n < 2000; ++n)
            ASSERT_EQ (f.processSample (0.0f), 0.0f) << "high-pass " << highPass << ", sample " << n;
    }
}

TEST (Tb303Filter, StateEvolutionDoesNotDependOnMode)
{
    // Both outputs are computed every sample, so a mode switch needs no reset.
    auto lowPass = makeFilter ({ rate, 1200.0, 0.7, false });
    auto highPass = makeFilter ({ rate, 1200.0, 0.7, true });

    for (int n = 0; n < 5000; ++n)
    {
        const auto x = (float) (0.8 * std::sin (2.0 * pi * 220.0 * n / rate));
        lowPass.processSample (x);
        highPass.processSample (x);
    }

    // Only outputState may differ between the modes.
    EXPECT_EQ (lowPass.ladderState, highPass.ladderState);
    EXPECT_EQ (lowPass.feedbackState, highPass.feedbackState);
    EXPECT_EQ (lowPass.linearState, highPass.linearState);
    EXPECT_EQ (lowPass.linearCouplingState, highPass.linearCouplingState);
    EXPECT_NE (lowPass.outputState, highPass.outputState);
}

TEST (Tb303Filter, QuietInputSolvesLikeTheLinearisedLadder)
{
    // Without resonance and far below saturation the diode ladder is linear,
    // so the Newton solve must land on the linearised ladder's states.
    auto f = makeFilter ({ rate, 1500.0, 0.0 });
    double worst = 0.0;

    for (int n = 0; n < 20000; ++n)
    {
        const double t = n / rate;
        // Two tones on either side of the 1500 Hz cutoff.
        f.processSample ((float) (1.0e-4 * (std::sin (2.0 * pi * 700.0 * t) + std::sin (2.0 * pi * 2300.0 * t))));

        for (size_t i = 0; i < 4; ++i)
            worst = std::max (worst, std::abs (f.ladderState[i] - f.linearState[i]));
        worst = std::max (worst, std::abs (f.couplingState - f.linearCouplingState));
    }

    EXPECT_LT (worst, 1.0e-11);
}

TEST (Tb303Filter, TwoNewtonStepsSolveTheResonantLadder)
{
    // 2 tanh (v / 2) has unit slope at 0, so small signals pass unchanged.
    const auto sat = [] (double v) { return 2.0 * Tb303Filter::padeTanh (v / 2.0); };
    // Trapezoidal one-pole on a copied state: low-pass lp = s + c (v - s), new state 2 lp - s, and
    // the high-pass result v - lp.
    const auto highPass = [] (double v, double coeff, double& state)
    {
        const double lp = state + coeff * (v - state);
        state = 2.0 * lp - state;
        return v - lp;
    };

    // Driven hard at full resonance, with edges that spoil the starting guess.
    auto f = makeFilter ({ rate, 1000.0, 1.0 });
    double worstResidual = 0.0;
    double worstOutput = 0.0;

    for (int n = 0; n < 6000; ++n)
    {
        // The copy keeps the states from before the sample, which the node equations need.
        const Tb303Filter before = f;
        // An asymmetric square (1.2 / -0.9) with a 480-sample period, rounded through float
        // exactly as the filter receives it.
        const double x = (float) ((n / 240) % 2 == 0 ? 1.2 : -0.9);
        const double out = f.processSample ((float) x);

        // The node equations, evaluated at the solved nodes with the states of
        // before the sample: the loop runs through copies of its sections.
        const auto& y = f.previousNodes;
        const auto& s = before.ladderState;
        const auto& G = before.sectionCoeff;
        auto q = before.feedbackState;
        const double h = highPass (y[3], G[0], q[0]);
        double loop = highPass (sat (h), G[1], q[1]);
        loop = highPass (loop, G[2], q[2]);
        loop = highPass (loop, G[3], q[3]);
        const double shelfLp = q[4] + G[4] * (loop - q[4]);
        // The shelf adds (shelfGain - 1) times a low-passed copy of the loop signal.
        loop += (before.shelfGain - 1.0) * shelfLp;

        // The ladder's drive: input minus feedbackAmount times the loop, saturated.
        const double a = sat (x - before.feedbackAmount * loop);
        const double g = ladderGain (before);
        // Load of the coupling network on node 4, relative to its stored couplingState.
        const double load = before.couplingGain * (1.0 - before.couplingCoeff);
        const double f12 = sat (y[0] - y[1]), f23 = sat (y[1] - y[2]), f34 = sat (y[2] - y[3]), f4 = sat (y[3]);
        // Node 1 and node 4 take the full g, nodes 2 and 3 take half of it; node 4 also loses the
        // coupling current.
        const double residuals[4] {
            s[0] + g * (a - f12) - y[0],
            s[1] + g / 2.0 * (f12 - f23) - y[1],
            s[2] + g / 2.0 * (f23 - f34) - y[2],
            s[3] + g * ((f34 - f4) / 2.0 - load * (y[3] - before.couplingState)) - y[3],
        };

        for (const double r : residuals)
            worstResidual = std::max (worstResidual, std::abs (r));

        // Low-pass output: node 4 through the output high-pass, plus the loop
        // saturator's distortion.
        double outputState = before.outputState;
        // The low-pass output passes through the same high-pass as the loop's first section, G[0],
        // on the filter's output state.
        const double expected = highPass (before.lowPassOutputGain * y[3], G[0], outputState)
                                + before.lowPassOutputGain * (sat (h) - h);
        worstOutput = std::max (worstOutput, std::abs (out - expected));
    }

    EXPECT_LT (worstResidual, 1.0e-11);
    EXPECT_LT (worstOutput, 1.0e-6);
}

TEST (Tb303Filter, NonFiniteLadderStateRestartsFromZero)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();

    struct Plant { double s0, s1, coupling; };
    // NaN in the first ladder state, +inf in the coupling state, and +inf and -inf in the first
    // two ladder states.
    const Plant plants[] { { nan, 0.0, 0.0 }, { 0.0, 0.0, inf }, { inf, -inf, 0.0 } };

    for (const bool highPass : { false, true })
    {
        for (const auto& p : plants)
        {
            auto f = makeFilter ({ rate, 1000.0, 0.9, highPass });
            for (int n = 0; n < 1000; ++n)
                f.processSample ((float) std::sin (2.0 * pi * 300.0 * n / rate));

            // Added after 1000 samples of a 300 Hz sine, so the state is non-zero when it is
            // spoiled.
            f.ladderState[0] += p.s0;
            f.ladderState[1] += p.s1;
            f.couplingState += p.coupling;

            for (int n = 0; n < 1000; ++n)
                ASSERT_TRUE (std::isfinite (f.processSample (0.5f))) << "high-pass " << highPass << ", sample " << n;

            for (const double s : f.ladderState)
                EXPECT_TRUE (std::isfinite (s));
        }
    }
}

TEST (Tb303Filter, HugeInputsSaturateAndStayBounded)
{
    for (const bool highPass : { false, true })
    {
        auto f = makeFilter ({ rate, 2000.0, 1.0, highPass });
        float peak = 0.0f;

        for (int n = 0; n < 20000; ++n)
        {
            // A ±1e6 square wave, far beyond any level the saturators need.
            const float x = (n / 200) % 2 == 0 ? 1.0e6f : -1.0e6f;
            peak = std::max (peak, std::abs (f.processSample (x)));
        }

        EXPECT_LT (peak, highPass ? 10.0f : 3.0f) << "high-pass " << highPass;
    }
}

TEST (Tb303Filter, FiniteAtEveryRateAndCutoffTheStageCanPass)
{
    // 20 Hz is raised to the 200 Hz floor; the rates go up to 384 kHz.
    for (const double sampleRate : { 88200.0, 100000.0, 176400.0, 192000.0, 200000.0, 384000.0 })
        for (const double cutoff : { 20.0, 200.0, 1000.0, 20000.0 })
            for (const double resonance : { 0.0, 1.0 })
                for (const bool highPass : { false, true })
                {
                    auto f = makeFilter ({ sampleRate, cutoff, resonance, highPass });
                    for (int n = 0; n < 4000; ++n)
                    {
                        const float x = (n / 100) % 2 == 0 ? 1.5f : -1.5f;
                        const float y = f.processSample (x);
                        ASSERT_TRUE (std::isfinite (y) && std::abs (y) < 20.0f)
                            << sampleRate << " Hz rate, " << cutoff << " Hz, resonance " << resonance
                            << ", high-pass " << highPass << ", sample " << n << ": " << y;
                    }
                }
}

TEST (Tb303Filter, ConstantInputDecaysToZeroInBothModes)
{
    for (const bool highPass : { false, true })
    {
        auto f = makeFilter ({ rate, 1000.0, 0.5, highPass });
        float y = 0.0f;
        // One second of constant input: even the low-pass output passes through the output
        // high-pass, so it must decay too.
        for (int n = 0; n < (int) rate; ++n)
            y = f.processSample (0.5f);

        EXPECT_LT (std::abs (y), 1.0e-3f) << "high-pass " << highPass;
    }
}

//==============================================================================
TEST (Tb303Filter, LowPassFallsSteeplyAboveCutoff)
{
    const Settings s { rate, 2000.0, 0.0, false };
    const double pass = sineGainDb (s, 300.0);
    // 8000 Hz and 16000 Hz lie two and three octaves above the 2000 Hz cutoff.
    const double octaveTwo = sineGainDb (s, 8000.0);
    const double octaveThree = sineGainDb (s, 16000.0);

    EXPECT_GT (pass, -8.0);
    EXPECT_LT (octaveTwo, pass - 40.0);
    EXPECT_GT (octaveTwo - octaveThree, 18.0);  // dB per octave

    // The cutoff moves the response.
    EXPECT_GT (sineGainDb ({ rate, 8000.0 }, 4000.0), sineGainDb ({ rate, 500.0 }, 4000.0) + 40.0);
}

TEST (Tb303Filter, ResonanceRaisesAPeakNearCutoff)
{
    const double cutoff = 2000.0;
    const Settings resonant { rate, cutoff, 1.0, false };

    double peakHz = 0.0;
    double peakDb = -1000.0;
    // Semitone steps from one octave below cutoff to one octave above.
    for (double hz = cutoff / 2.0; hz <= cutoff * 2.0; hz *= std::pow (2.0, 1.0 / 12.0))
    {
        const double g = sineGainDb (resonant, hz);
        if (g > peakDb)
        {
            peakDb = g;
            peakHz = hz;
        }
    }

    // The peak must lie within a quarter octave of cutoff and stand 12 dB above both the passband
    // and the response without resonance.
    EXPECT_NEAR (std::log2 (peakHz / cutoff), 0.0, 0.25);
    EXPECT_GT (peakDb, sineGainDb (resonant, 300.0) + 12.0);
    EXPECT_GT (peakDb, sineGainDb ({ rate, cutoff, 0.0, false }, peakHz) + 12.0);
}

TEST (Tb303Filter, HighPassPassesHighsAndBlocksLows)
{
    const Settings s { rate, 2000.0, 0.0, true };

    // 16000 Hz is three octaves above cutoff, and 1000 Hz is one octave below.
    EXPECT_NEAR (sineGainDb (s, 16000.0), 0.0, 2.0);
    EXPECT_LT (sineGainDb (s, 1000.0), -25.0);

    const double threeOctavesDown = sineGainDb (s, 250.0);
    const double fourOctavesDown = sineGainDb (s, 125.0);
    // More than 20 dB per octave between three and four octaves below cutoff.
    EXPECT_GT (threeOctavesDown - fourOctavesDown, 20.0);  // dB per octave
}
