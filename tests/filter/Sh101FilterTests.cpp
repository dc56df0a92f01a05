// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "SineBurstGain.h"
#include "Sh101Filter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr double pi = 3.141592653589793238462643383279502884;

// One oversampled sample as the filter stage runs it: coefficients from cutoff,
// resonance and rate, then the low-pass result or the high-pass mix.
float step (Sh101Filter& filter, float x, float cutoffHz, float resonance, double rate, bool highPass)
{
    // The filter keeps no cutoff or resonance of its own, so the coefficients are recomputed here
    // for every sample and passed to tick as g and k.
    const auto c = Sh101Filter::coefficients (cutoffHz, resonance, rate);
    const float y = filter.tick (x, c.g, c.k);
    // tick always runs and advances the state; in high-pass mode its low-pass result is dropped,
    // and highPassOutput is read after tick so that it belongs to the sample just processed.
    return highPass ? filter.highPassOutput() : y;
}

// Small-signal response: four one-poles in a loop with feedback k; the low-pass
// adds half the feedback signal to y4, the high-pass mixes (1 - H)^4 from y0.
double ladderDb (double g, double k, double frequency, double rate, bool highPass)
{
    const auto h = sineburst::onePole (g, frequency, rate);
    // The loop input relative to x: y0 = x - k h^4 y0 solves to 1 / (1 + k h^4), so with k = 0 it
    // is 1 and the stages form a plain cascade.
    const auto y0 = 1.0 / (1.0 + k * h * h * h * h);
    // At DC h = 1, so the low-pass gain is (1 + k/2) / (1 + k), the value the constant-input test
    // expects, and the high-pass factor (1 - h)^4 is 0.
    return sineburst::toDb (highPass ? std::pow (1.0 - h, 4.0) * y0 : (1.0 + 0.5 * k) * h * h * h * h * y0);
}
} // namespace

TEST (Sh101Filter, RationalTanh)
{
    struct Case { float x; float expected; };
    const Case cases[] = {
        { 0.0f, 0.0f }, { 1.0f, 28.0f / 36.0f }, { 2.0f, 62.0f / 63.0f }, { 3.0f, 1.0f },
        { 5.0f, 1.0f }, { -5.0f, -1.0f }, { -1.0f, -28.0f / 36.0f }, { 1.0e30f, 1.0f }, { -1.0e30f, -1.0f },
    };

    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (rationalTanh (c.x), c.expected) << c.x;

    // EXPECT_EQ rather than EXPECT_FLOAT_EQ: from |x| = 3 on the result must be exactly ±1, not
    // just within a few ulps.
    EXPECT_EQ (rationalTanh (3.0f), 1.0f);
    EXPECT_EQ (rationalTanh (-3.0f), -1.0f);
}

TEST (Sh101Filter, CoefficientsFollowCutoffResonanceAndRate)
{
    // g is the prewarped tan (pi fc / fs); 20000 Hz at 176400 Hz gives tan (0.3562) ≈ 0.372, and
    // resonance 1 gives k = 4.2.
    const auto c = Sh101Filter::coefficients (20000.0f, 1.0f, 176400.0);
    EXPECT_NEAR (c.g, std::tan (20000.0 * pi / 176400.0), 1.0e-6);
    EXPECT_FLOAT_EQ (c.k, 4.2f);

    // Resonance 0 must give a k of exactly 0, which the plain-cascade test relies on.
    EXPECT_EQ (Sh101Filter::coefficients (1000.0f, 0.0f, 192000.0).k, 0.0f);

    // Above 0.45 x rate the cutoff is held there, so the tangent stays finite.
    for (const float cutoffHz : { 0.45f * 100000.0f, 80000.0f, 1.0e9f, std::numeric_limits<float>::quiet_NaN() })
        EXPECT_NEAR (Sh101Filter::coefficients (cutoffHz, 0.5f, 100000.0).g, std::tan (0.45 * pi), 1.0e-4) << cutoffHz;
}

// g runs up to 6.3, just under tan (0.45 pi) ≈ 6.31, the largest g that coefficients() returns;
// zero input must give exactly zero at every setting, with no offset.
TEST (Sh101Filter, SilenceStaysSilent)
{
    for (const float g : { 0.001f, 0.3f, 6.3f })
    {
        for (const float k : { 0.0f, 2.1f, 4.2f })
        {
            Sh101Filter filter;
            for (int n = 0; n < 500; ++n)
            {
                ASSERT_EQ (filter.tick (0.0f, g, k), 0.0f);
                ASSERT_EQ (filter.highPassOutput(), 0.0f);
            }
        }
    }
}

// With k = 0 nothing is fed back, so stage 0 is the input itself and tick returns the fourth
// stage's output.
TEST (Sh101Filter, WithoutResonanceItIsAPlainCascade)
{
    Sh101Filter filter;
    const auto c = Sh101Filter::coefficients (3000.0f, 0.0f, 192000.0);

    for (int n = 0; n < 200; ++n)
    {
        // An impulse of 0.8 on every seventh sample adds sharp edges to the sine.
        const auto x = static_cast<float> (std::sin (0.05 * n) + (n % 7 == 0 ? 0.8 : 0.0));
        const float y = filter.tick (x, c.g, c.k);
        EXPECT_EQ (filter.stageOutput[0], x);
        EXPECT_EQ (y, filter.stageOutput[4]);
        EXPECT_EQ (filter.lastOutput, filter.stageOutput[4]);
    }
}

// An amplitude of 0.001 keeps the saturators close to linear, so each measured gain must match
// ladderDb to within 0.1 dB at every resonance and frequency.
TEST (Sh101Filter, SmallSignalResponseMatchesTheLinearLadder)
{
    constexpr double rate = 192000.0;
    constexpr float cutoffHz = 1000.0f;

    for (const bool highPass : { false, true })
    {
        for (const float resonance : { 0.0f, 0.5f, 0.8f })
        {
            const auto c = Sh101Filter::coefficients (cutoffHz, resonance, rate);

            for (const double frequency : { 250.0, 500.0, 1000.0, 2000.0, 4000.0 })
            {
                // A fresh filter for each frequency, so every burst starts from zero state.
                Sh101Filter filter;
                const double measured = sineburst::gainDb (
                    [&] (float x) { return step (filter, x, cutoffHz, resonance, rate, highPass); },
                    rate, frequency, 0.001);

                EXPECT_NEAR (measured, ladderDb (c.g, c.k, frequency, rate, highPass), 0.1)
                    << (highPass ? "HP" : "LP") << " resonance " << resonance << " at " << frequency << " Hz";
            }
        }
    }
}

TEST (Sh101Filter, FourPoleSlopeOneOctaveFromCutoff)
{
    constexpr double rate = 192000.0;
    // lp and hp are reused across measurements; gainDb's default settle time of 0.15 s lets the
    // previous frequency die away before the energy is summed.
    Sh101Filter lp, hp;

    const auto lpAt = [&] (double f)
    { return sineburst::gainDb ([&] (float x) { return step (lp, x, 1000.0f, 0.0f, rate, false); }, rate, f, 0.01); };
    const auto hpAt = [&] (double f)
    { return sineburst::gainDb ([&] (float x) { return step (hp, x, 1000.0f, 0.0f, rate, true); }, rate, f, 0.01); };

    const double lpPass = lpAt (125.0);
    EXPECT_NEAR (lpPass, 0.0, 0.5);
    // One octave above cutoff, each bilinear pole gives about |1 / (1 + 2j)| ≈ -7 dB, so four
    // poles give about -28 dB relative to the passband.
    EXPECT_NEAR (lpAt (2000.0) - lpPass, -28.0, 1.0);

    const double hpPass = hpAt (8000.0);
    EXPECT_NEAR (hpPass, 0.0, 0.5);
    // Mirror of the low-pass check: 8000 Hz lies three octaves above cutoff and 500 Hz one octave
    // below it.
    EXPECT_NEAR (hpAt (500.0) - hpPass, -28.0, 1.0);
}

TEST (Sh101Filter, ConstantInputSettlesToTheLoopGainAndHighPassDecays)
{
    for (const float resonance : { 0.0f, 0.5f, 0.9f })
    {
        Sh101Filter filter;
        const auto c = Sh101Filter::coefficients (300.0f, resonance, 192000.0);

        float y = 0.0f;
        // 192000 samples are one second, many time constants of a 300 Hz ladder.
        for (int n = 0; n < 192000; ++n)
            y = filter.tick (0.02f, c.g, c.k);

        // Small-signal DC gain (1 + k / 2) / (1 + k): the loop and half its feedback.
        const double k = static_cast<double> (c.k);
        // With k = 0, as at resonance 0, the expected ratio is exactly 1.
        EXPECT_NEAR (static_cast<double> (y) / 0.02, (1.0 + 0.5 * k) / (1.0 + k), 2.0e-3) << resonance;
        // The high-pass carries (1 - H)^4, which is 0 at DC, so it must decay to nothing.
        EXPECT_NEAR (filter.highPassOutput(), 0.0f, 1.0e-5f) << resonance;
    }
}

TEST (Sh101Filter, ResetClearsTheStateButNotTheOutputs)
{
    Sh101Filter filter;
    // Fills every integrator and the feedback path with non-zero values.
    for (int n = 0; n < 100; ++n)
        filter.tick (0.7f, 0.2f, 3.0f);

    const float y2 = filter.stageOutput[2];
    filter.reset();

    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (filter.integratorState[i], 0.0f);
        EXPECT_EQ (filter.stageDifference[i], 0.0f);
    }
    EXPECT_EQ (filter.lastOutput, 0.0f);
    // reset leaves stageOutput alone, so the value recorded before reset must still be there.
    EXPECT_EQ (filter.stageOutput[2], y2);

    // With every state cleared, silence gives exactly zero even though stageOutput still holds old
    // values, so tick does not read them as state.
    EXPECT_EQ (filter.tick (0.0f, 0.2f, 3.0f), 0.0f);
}

TEST (Sh101Filter, ExtremeSettingsAndInputsStayFinite)
{
    // Three input segments of 3000 samples each: a ±1000 square with a 400-sample period,
    // alternating-sign denormals, then the steps signal.
    const auto loudSquare = [] (int n) { return (n / 200) % 2 == 0 ? 1000.0f : -1000.0f; };
    const auto denormal = [] (int n) { return (n % 2 == 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::denorm_min() * 7.0f; };
    const auto steps = [] (int n) { return n < 3000 ? 0.0f : (n < 6000 ? 3.0f : -0.2f); };

    for (const double rate : { 88200.0, 100000.0, 176400.0, 192000.0 })
    {
        // 1.0e6 Hz is above 0.45 × every rate tested, so it goes through the cutoff clamp.
        for (const float cutoffHz : { 1.0f, 20.0f, 20000.0f, 1.0e6f })
        {
            for (const float resonance : { 0.0f, 1.0f })
            {
                for (const bool highPass : { false, true })
                {
                    Sh101Filter filter;
                    float peak = 0.0f;

                    for (int n = 0; n < 9000; ++n)
                    {
                        const float x = n < 3000 ? loudSquare (n) : (n < 6000 ? denormal (n) : steps (n));
                        const float y = step (filter, x, cutoffHz, resonance, rate, highPass);
                        ASSERT_TRUE (std::isfinite (y)) << rate << " " << cutoffHz << " " << resonance << " "
                                                         << highPass << " at " << n;
                        peak = std::max (peak, std::abs (y));
                    }

                    // A loose bound: the point is that nothing grows without limit.
                    EXPECT_LT (peak, 1.0e5f);
                }
            }
        }
    }
}
