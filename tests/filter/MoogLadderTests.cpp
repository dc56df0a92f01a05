// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "HyperionMoog.h"
#include "SineBurstGain.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace
{
using Moog = HyperionMoogT<HyperionTanhSat>;

constexpr double pi = 3.141592653589793238462643383279502884;
// Mode numbers handed to setMode: 1 is the low-pass used throughout, and 5 is the high-pass, whose
// output mix 1, -4, 6, -4, 1 is checked in SetModeIgnoresUnknownModes.
constexpr int lowPass = 1, highPass = 5;

// Drives the ladder one sample at a time by passing a one-element block to process, which rewrites
// the sample in place. Filter state carries over between calls, so the order of the calls is the
// signal.
float run (Moog& moog, float x)
{
    moog.process (&x, 1);
    return x;
}

// Sets mode, cutoff and resonance on a ladder built for the given rate and returns it by value, so
// every caller gets its own state to run and to copy.
Moog makeMoog (float rate, float cutoffHz, float resonance, int mode)
{
    Moog moog { rate };
    moog.setMode (mode);
    moog.setCutoff (cutoffHz);
    moog.setResonance (resonance);
    return moog;
}

// The cutoff the prewarped gain g stands for, relative to the set cutoff.
double cutoffCorrection (const Moog& moog)
{
    // Inverts g = tan (pi f / rate) to the frequency f it stands for, then divides by the set
    // cutoff. A g computed from the set cutoff gives 1, and g = tan (0.49 pi) at 192 kHz gives f =
    // 94080 Hz.
    return std::atan (moog.g) * static_cast<double> (moog.sampleRate) / pi / static_cast<double> (moog.cutoff);
}

// Small-signal response of the ladder: four one-poles in a loop with feedback k and
// the (k + 1) input gain; the high-pass mix of the stage outputs is (1 - H)^4.
double ladderDb (const Moog& moog, double frequency, bool highPassMix)
{
    // h is one stage's response at the test frequency for this ladder's own g and rate. The loop
    // term and the (k + 1) gain close the feedback. Wherever h is 1, the low-pass result is (k +
    // 1) / (1 + k), which is 0 dB for any k, and the high-pass shape (1 - h)^4 is zero.
    const auto h = sineburst::onePole (moog.g, frequency, static_cast<double> (moog.sampleRate));
    const auto loop = 1.0 + moog.k * h * h * h * h;
    const auto shape = highPassMix ? std::pow (1.0 - h, 4.0) : h * h * h * h;
    return sineburst::toDb ((moog.k + 1.0) * shape / loop);
}
} // namespace

TEST (MoogLadder, StartsInTheStageConfiguration)
{
    // No setter is called, so every value below is the constructor's default at 192 kHz.
    const Moog moog { 192000.0f };

    EXPECT_EQ (moog.sampleRate, 192000.0f);
    EXPECT_EQ (moog.cutoff, 1000.0f);
    EXPECT_EQ (moog.resonance, 0.1f);
    // k is four times the resonance here: 0.1 gives 0.4, matching the case in the clamp test where
    // 1.5 gives 6.
    EXPECT_EQ (moog.k, 0.4);
    EXPECT_EQ (moog.solverMode, 1);
    EXPECT_EQ (moog.maxNewtonIterations, 1);
    EXPECT_TRUE (moog.useAntiderivative);
    EXPECT_EQ (moog.feedbackScale, 1.0);
    // The saturator constants hang together: 1 / 0.624 = 1.6025641025641026, 0.624 squared is
    // 0.389376, and adaaEpsilon is 0.624 × 1e-4. EXPECT_EQ means each must come out as exactly
    // these doubles.
    EXPECT_EQ (moog.satScale, 0.624);
    EXPECT_EQ (moog.satInvScale, 1.6025641025641026);
    EXPECT_EQ (moog.satScaleSquared, 0.389376);
    EXPECT_EQ (moog.adaaEpsilon, 6.24e-5);

    // Only the fifth entry of the mix is set, so the default output is the last stage alone.
    const double lowPassMix[5] { 0, 0, 0, 0, 1 };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (moog.outputMix[i], lowPassMix[i]);

    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (moog.stageInputRatio[i], 1.0);
    EXPECT_EQ (moog.feedbackRatio, 1.0);

    // The cached coefficients all derive from g. With G = g / (1 + g), stageGain4 is G^4 and
    // feedbackNorm is 1 / (1 + k G^4) at the default k of 0.4. The two chain weights checked are
    // G^3 / (1 + g) and 1 / (1 + g).
    const double G = moog.stageGain;
    EXPECT_DOUBLE_EQ (G, moog.g / (1.0 + moog.g));
    EXPECT_DOUBLE_EQ (moog.stageGain4, G * G * G * G);
    EXPECT_DOUBLE_EQ (moog.feedbackNorm, 1.0 / (1.0 + 0.4 * G * G * G * G));
    EXPECT_DOUBLE_EQ (moog.chainWeight[0], G * G * G / (1.0 + moog.g));
    EXPECT_DOUBLE_EQ (moog.chainWeight[3], 1.0 / (1.0 + moog.g));

    // A rate too low for 1000 Hz starts at its upper cutoff limit.
    EXPECT_EQ (Moog { 2000.0f }.cutoff, 900.0f);
}

TEST (MoogLadder, CutoffIsClampedToItsRange)
{
    Moog moog { 192000.0f };

    // Below the 10 Hz floor the cutoff is raised to it.
    moog.setCutoff (5.0f);
    EXPECT_EQ (moog.cutoff, 10.0f);

    // Above the ceiling the cutoff is cut to 0.45 × rate, which is 86400 Hz at 192 kHz.
    moog.setCutoff (1.0e6f);
    EXPECT_EQ (moog.cutoff, 0.45f * 192000.0f);

    // A NaN cutoff also ends at the ceiling, so no NaN reaches the coefficients.
    moog.setCutoff (std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (moog.cutoff, 0.45f * 192000.0f);

    moog.setCutoff (2500.0f);
    EXPECT_EQ (moog.cutoff, 2500.0f);

    moog.setResonance (1.5f); // not clamped
    EXPECT_EQ (moog.resonance, 1.5f);
    // k is four times the resonance: 1.5 gives 6.0.
    EXPECT_DOUBLE_EQ (moog.k, 6.0);
}

TEST (MoogLadder, CutoffCorrectionBlendsTwoPolynomialsByResonance)
{
    constexpr float rate = 192000.0f;
    // cLow and cHigh are the correction curves as functions of the cutoff-to-rate ratio, one for
    // resonance 0 and one for resonance 1.
    const auto cLow = [] (double p) { return 1.0 - 0.00476 * p + 4.395003 * p * p - 8.333518 * p * p * p; };
    const auto cHigh = [] (double q) { return 1.0 + 1.92709 * q + 1.493155 * q * q - 15.779799 * q * q * q; };

    struct Case { float ratio; float resonance; double correction; };
    // Between the two curves the correction blends linearly by resonance: at resonance 0.25 and
    // ratio 0.01 it is 0.75 cLow + 0.25 cHigh. At ratio 0.4 with resonance 0, and at ratio 0.25
    // with resonance 1, the expected values are the constants 1.17881 and 1.32136 rather than
    // polynomial values. The ratio 0.25 blend still weights 1.32136 by resonance.
    const Case cases[] = {
        { 0.1f,  0.0f,  cLow (0.1) },
        { 0.1f,  1.0f,  cHigh (0.1) },
        { 0.1f,  0.5f,  0.5 * (cLow (0.1) + cHigh (0.1)) },
        { 0.4f,  0.0f,  1.17881 },                                // low knee
        { 0.25f, 1.0f,  1.32136 },                                // high knee
        { 0.25f, 0.5f,  0.5 * (cLow (0.25) + 1.32136) },
        { 0.01f, 0.25f, 0.75 * cLow (0.01) + 0.25 * cHigh (0.01) },
    };

    for (const auto& c : cases)
    {
        // The cutoff is the ratio times the rate, for example 19200 Hz for 0.1 at 192 kHz.
        // cutoffCorrection reads back what g implies, and it must match within 2e-5.
        auto moog = makeMoog (rate, c.ratio * rate, c.resonance, lowPass);
        EXPECT_NEAR (cutoffCorrection (moog), c.correction, 2.0e-5) << c.ratio << " " << c.resonance;
    }

    // The corrected cutoff never passes 0.49 x rate.
    auto moog = makeMoog (rate, 0.45f * rate, 1.0f, lowPass);
    // The tolerance scales with g because tan (0.49 pi) is about 31.8, where a small shift in the
    // angle moves g a lot.
    EXPECT_NEAR (moog.g, std::tan (0.49 * pi), 1.0e-9 * moog.g);
}

TEST (MoogLadder, CoefficientsFollowEveryChangeOfCutoffResonanceAndRate)
{
    // One ladder taken through changes, some back to earlier settings, must end
    // each step with the coefficients of a ladder given that setting directly.
    struct Setting { float rate, cutoff, resonance; };
    // 5 Hz clamps to 10 Hz, so the last two settings must leave identical coefficients. The
    // switches between 192 and 176.4 kHz check that a new rate reaches g.
    const Setting settings[] = {
        { 192000.0f, 1000.0f, 0.5f }, { 192000.0f, 3000.0f, 0.5f }, { 192000.0f, 3000.0f, 0.9f },
        { 192000.0f, 1000.0f, 0.5f }, { 176400.0f, 1000.0f, 0.5f }, { 176400.0f, 1000.0f, 0.0f },
        { 192000.0f, 1000.0f, 0.5f }, { 192000.0f, 5.0f, 0.5f },    { 192000.0f, 10.0f, 0.5f },
    };

    Moog moog { 192000.0f };

    for (const auto& s : settings)
    {
        // The rate is written straight into the field, so setCutoff and setResonance must pick it
        // up when they refresh the coefficients.
        moog.sampleRate = s.rate;
        moog.setCutoff (s.cutoff);
        moog.setResonance (s.resonance);

        Moog fresh { s.rate };
        fresh.setCutoff (s.cutoff);
        fresh.setResonance (s.resonance);

        // Exact equality: the coefficients must depend only on the current cutoff, resonance and
        // rate, not on the path of earlier settings.
        EXPECT_EQ (moog.g, fresh.g) << s.rate << " " << s.cutoff << " " << s.resonance;
        EXPECT_EQ (moog.stageGain, fresh.stageGain);
        EXPECT_EQ (moog.stageGain4, fresh.stageGain4);
        EXPECT_EQ (moog.feedbackNorm, fresh.feedbackNorm);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (moog.chainWeight[i], fresh.chainWeight[i]);

        // Whatever the coefficients hold, updating leaves them as computed.
        moog.g = -1.0;
        moog.feedbackNorm = -1.0;
        // updateCoefficients is a full recompute: the -1 values planted in g and feedbackNorm are
        // replaced, not carried into the result.
        moog.updateCoefficients();
        EXPECT_EQ (moog.g, fresh.g);
        EXPECT_EQ (moog.feedbackNorm, fresh.feedbackNorm);
    }
}

TEST (MoogLadder, SetModeIgnoresUnknownModes)
{
    Moog moog { 192000.0f };
    // Starting from high-pass makes any change caused by a bad mode visible, since that mix is far
    // from the default.
    moog.setMode (highPass);

    for (const int bad : { 7, -1, 1000 })
    {
        // The out-of-range values 7, -1 and 1000 leave the previous mix unchanged.
        moog.setMode (bad);
        const double expected[5] { 1, -4, 6, -4, 1 };
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ (moog.outputMix[i], expected[i]) << bad;
    }

    moog.setMode (3);
    // Mode 3 is a valid mode that does switch the mix, here to 0, 0, 4, -8, 4.
    const double bandPass[5] { 0, 0, 4, -8, 4 };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (moog.outputMix[i], bandPass[i]);
}

TEST (MoogLadder, SilenceStaysSilent)
{
    for (const int mode : { lowPass, highPass })
    {
        // Full resonance at 2 kHz is a ringing setting. Exact zeros for 1000 samples show that
        // nothing is added to a silent input in either mode.
        auto moog = makeMoog (192000.0f, 2000.0f, 1.0f, mode);

        for (int n = 0; n < 1000; ++n)
            ASSERT_EQ (run (moog, 0.0f), 0.0f) << n;
    }
}

TEST (MoogLadder, SmallSignalResponseMatchesTheLinearLadder)
{
    constexpr double rate = 192000.0;
    constexpr float cutoffHz = 1000.0f;

    for (const int mode : { lowPass, highPass })
    {
        for (const float resonance : { 0.0f, 0.5f, 0.9f })
        {
            for (const double frequency : { 250.0, 500.0, 1000.0, 2000.0, 4000.0 })
            {
                // A new ladder is built for every frequency, so each burst starts from rest and no
                // earlier burst's state leaks in.
                auto moog = makeMoog (static_cast<float> (rate), cutoffHz, resonance, mode);
                // The measured gain is compared with ladderDb built from this ladder's own g and
                // k. The check therefore covers both the coefficient computation and the
                // per-sample arithmetic.
                const double measured = sineburst::gainDb ([&] (float x) { return run (moog, x); },
                                                           rate, frequency, 0.001);
                // Near self-oscillation the antiderivative's half-sample delay in the loop
                // starts to show at the resonant peak.
                EXPECT_NEAR (measured, ladderDb (moog, frequency, mode == highPass), resonance < 0.6f ? 0.1 : 0.4)
                    << "mode " << mode << " resonance " << resonance << " at " << frequency << " Hz";
            }
        }
    }
}

TEST (MoogLadder, FourPoleSlopeOneOctaveFromCutoff)
{
    constexpr double rate = 192000.0;

    // Low-pass: one octave above the cutoff against the passband well below it.
    auto lp = makeMoog (static_cast<float> (rate), 1000.0f, 0.1f, lowPass);
    // 125 Hz is three octaves below the cutoff and should sit within 0.5 dB of 0 dB.
    const double lpPass = sineburst::gainDb ([&] (float x) { return run (lp, x); }, rate, 125.0, 0.01);
    const double lpStop = sineburst::gainDb ([&] (float x) { return run (lp, x); }, rate, 2000.0, 0.01);
    EXPECT_NEAR (lpPass, 0.0, 0.5);
    // One octave past the cutoff, the low-pass is expected to sit about 25 dB below its passband.
    EXPECT_NEAR (lpStop - lpPass, -25.0, 2.0);

    // High-pass mirrors it: one octave below the cutoff against the passband well above it.
    auto hp = makeMoog (static_cast<float> (rate), 1000.0f, 0.1f, highPass);
    const double hpPass = sineburst::gainDb ([&] (float x) { return run (hp, x); }, rate, 8000.0, 0.01);
    const double hpStop = sineburst::gainDb ([&] (float x) { return run (hp, x); }, rate, 500.0, 0.01);
    // The high-pass is allowed 3 dB of slack, against the low-pass's 2 dB, around the same 25 dB
    // drop.
    EXPECT_NEAR (hpStop - hpPass, -25.0, 3.0);
}

TEST (MoogLadder, LowPassHasUnityGainAtDcAtAnyResonance)
{
    for (const float resonance : { 0.0f, 0.3f, 0.7f, 0.9f, 1.0f })
    {
        auto moog = makeMoog (192000.0f, 1000.0f, resonance, lowPass);

        double mean = 0.0;
        // Two seconds of a constant 0.01 go in, and only the second second is averaged. This
        // leaves out the start-up transient, so mean / 0.01 is the DC gain.
        for (int n = 0; n < 2 * 192000; ++n)
        {
            const auto y = static_cast<double> (run (moog, 0.01f));
            if (n >= 192000)
                mean += y / 192000.0;
        }

        // At full resonance the ladder rings on at its own pitch around the input level.
        EXPECT_NEAR (mean / 0.01, 1.0, resonance < 1.0f ? 1.0e-3 : 0.02) << resonance;
    }
}

TEST (MoogLadder, HighPassOfAConstantDecaysToZero)
{
    for (const float resonance : { 0.0f, 0.5f, 1.0f })
    {
        // A 200 Hz high-pass fed a constant 0.5 for one second must settle within 1e-5 of zero at
        // each resonance, full resonance included.
        auto moog = makeMoog (192000.0f, 200.0f, resonance, highPass);

        float y = 0.0f;
        for (int n = 0; n < 192000; ++n)
            y = run (moog, 0.5f);

        EXPECT_NEAR (y, 0.0f, 1.0e-5f) << resonance;
    }
}

TEST (MoogLadder, SolverModesAgreeOnSmallSignals)
{
    constexpr float rate = 192000.0f;
    Moog modes[3] = { makeMoog (rate, 3000.0f, 0.6f, lowPass), makeMoog (rate, 3000.0f, 0.6f, lowPass),
                      makeMoog (rate, 3000.0f, 0.6f, lowPass) };
    // The three ladders differ only in solverMode, which is set after construction, so modes 0, 1
    // and 2 run with the same coefficients.
    for (int m = 0; m < 3; ++m)
        modes[m].solverMode = m;

    double maxDifference = 0.0, maxLevel = 0.0;
    for (int n = 0; n < 20000; ++n)
    {
        // Two sines at 0.01 and 0.37 radians per sample, with a peak below 0.0015, keep the input
        // small and mixed.
        const auto x = static_cast<float> (0.001 * std::sin (0.01 * n) + 0.0005 * std::sin (0.37 * n));
        const float y1 = run (modes[1], x);
        maxLevel = std::max (maxLevel, std::abs (static_cast<double> (y1)));
        // Modes 0 and 2 are measured against mode 1, and the bound is relative to mode 1's peak
        // output.
        maxDifference = std::max ({ maxDifference, std::abs (static_cast<double> (run (modes[0], x) - y1)),
                                    std::abs (static_cast<double> (run (modes[2], x) - y1)) });
    }

    EXPECT_LT (maxDifference, 1.0e-4 * maxLevel);
}

TEST (MoogLadder, OneNewtonStepFromThePredictionReachesTheConvergedStages)
{
    // Driven well into the saturators, the one-step solver should land where a
    // fully converged one does; without the step it should not.
    auto converged = makeMoog (192000.0f, 3000.0f, 0.7f, lowPass);
    // oneStep and noStep are copies of converged taken before any sample. All three start from the
    // same state and differ only in maxNewtonIterations.
    auto oneStep = converged;
    auto noStep = converged;
    converged.maxNewtonIterations = 30;
    noStep.maxNewtonIterations = 0;

    double oneStepError = 0.0, noStepError = 0.0, level = 0.0;
    for (int n = 0; n < 20000; ++n)
    {
        // A 440 Hz sine of amplitude 2 at 192 kHz drives the stages into saturation.
        const auto x = static_cast<float> (2.0 * std::sin (sineburst::twoPi * 440.0 * n / 192000.0));
        const auto reference = static_cast<double> (run (converged, x));
        level = std::max (level, std::abs (reference));
        oneStepError = std::max (oneStepError, std::abs (static_cast<double> (run (oneStep, x)) - reference));
        noStepError = std::max (noStepError, std::abs (static_cast<double> (run (noStep, x)) - reference));
    }

    // Checking the level first ensures the error bounds are measured against a real output, not
    // near silence.
    EXPECT_GT (level, 0.5);
    EXPECT_LT (oneStepError, 1.0e-6 * level);
    EXPECT_GT (noStepError, 1.0e-4 * level);
}

TEST (MoogLadder, ExtremeSettingsAndInputsStayFinite)
{
    // A ±1000 square wave that flips sign every 200 samples.
    const auto loudSquare = [] (int n) { return (n / 200) % 2 == 0 ? 1000.0f : -1000.0f; };
    // Seven times the smallest denormal float, alternating in sign every sample.
    const auto denormal = [] (int n) { return (n % 2 == 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::denorm_min() * 7.0f; };
    const auto steps = [] (int n) { return n < 3000 ? 0.0f : (n < 6000 ? 3.0f : -0.2f); };

    // Four rates, four cutoffs, three resonances, three solver modes and two modes give 288 runs
    // of 9000 samples. 5 Hz and 1e6 Hz hit the clamps, and 1.2 is a resonance above 1 that
    // setResonance keeps.
    for (const float rate : { 88200.0f, 100000.0f, 176400.0f, 192000.0f })
    {
        for (const float cutoffHz : { 5.0f, 20.0f, 20000.0f, 1.0e6f })
        {
            for (const float resonance : { 0.0f, 1.0f, 1.2f })
            {
                for (const int solverMode : { 0, 1, 2 })
                {
                    for (const int mode : { lowPass, highPass })
                    {
                        auto moog = makeMoog (rate, cutoffHz, resonance, mode);
                        moog.solverMode = solverMode;
                        float peak = 0.0f;

                        for (int n = 0; n < 9000; ++n)
                        {
                            // The first 3000 samples take the loud square, the next 3000 the
                            // denormal pattern, and the rest the steps signal.
                            const float x = n < 3000 ? loudSquare (n) : (n < 6000 ? denormal (n) : steps (n));
                            const float y = run (moog, x);
                            // ASSERT stops this run at the first non-finite sample and prints the
                            // setting and the sample index.
                            ASSERT_TRUE (std::isfinite (y)) << rate << " " << cutoffHz << " " << resonance << " "
                                                             << solverMode << " " << mode << " at " << n;
                            peak = std::max (peak, std::abs (y));
                        }

                        // The saturators bound every stage; only the input term of the
                        // high-pass mix can carry the full drive.
                        EXPECT_LT (peak, mode == lowPass ? 10.0f : 100.0f);
                    }
                }
            }
        }
    }
}
