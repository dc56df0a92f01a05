// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Chip.h"
#include "Resampler.h"

namespace
{
    constexpr double pi = 3.14159265358979323846;
    // Every test below resamples from the chip's own rate, so its expected ratios and cutoffs are
    // written relative to Chip::sampleRate() rather than as fixed numbers.
    const double nativeRate = pfm::Chip::sampleRate();
}

// I0 is exactly 1 at zero; the other two points are known series values, with the tolerance
// widened at 9 where the result passes a thousand.
TEST (Resampler, BesselI0)
{
    EXPECT_EQ (pfm::besselI0 (0.0), 1.0);
    EXPECT_NEAR (pfm::besselI0 (1.0), 1.2660658777520084, 1e-12);
    EXPECT_NEAR (pfm::besselI0 (9.0), 1093.5883545113745, 1e-7);
}

TEST (Resampler, KernelCutoffFollowsTheLowerNyquist)
{
    struct Case { double output; double cutoff; };

    // Where the output rate is below the native one, the cutoff is 0.92 of the output's share of
    // the native rate; at 96 kHz and at equal rates it stays 0.92 of the native band.
    for (const auto& c : { Case { 48000.0, 0.92 * 48000.0 / nativeRate }, Case { 44100.0, 0.92 * 44100.0 / nativeRate },
                           Case { 96000.0, 0.92 }, Case { nativeRate, 0.92 } })
    {
        pfm::Resampler r;
        r.prepare (nativeRate, c.output);

        // There are 256 table points per unit of tap distance over 48 units, 12288 in all, plus
        // two more so that interpolating at j + 1 never reads past the end; the kernel must be
        // zero from distance 48 on but not just before it.
        ASSERT_EQ (r.table.size(), 12290u);
        // At distance 0 the kernel value equals the cutoff, rounded to float.
        EXPECT_EQ (r.table[0], static_cast<float> (c.cutoff)) << c.output;
        EXPECT_EQ (r.table[12288], 0.0f);
        EXPECT_EQ (r.table[12289], 0.0f);
        EXPECT_NE (r.table[12287], 0.0f);
    }

    pfm::Resampler r;
    r.prepare (nativeRate, 48000.0);
    // Pins the 48 kHz centre value to a plain number as well, independent of the cases above.
    EXPECT_NEAR (r.table[0], 0.7708, 1e-4);
}

TEST (Resampler, FirstReadAfterClearUsesOnlyInputsZeroTo48)
{
    pfm::Resampler r;
    r.prepare (nativeRate, 48000.0);

    // Stale samples must not leak through a clear.
    for (int i = 0; i < 300; ++i)
        r.push (1000.0f);
    r.clear();

    // After a clear the read position is 0, so all 49 taps from input 0 to input 48 must arrive
    // before the first read.
    EXPECT_EQ (r.inputsNeeded(), 49);

    std::vector<float> x;
    for (int i = 0; i < 49; ++i)
    {
        x.push_back (std::sin (0.37f * static_cast<float> (i)) + 0.5f);
        r.push (x.back());
    }

    EXPECT_EQ (r.inputsNeeded(), 0);

    // With fraction 0 every tap lands on a multiple of 256 in the table, so the expected read is a
    // plain dot product; any of the 1000s pushed before the clear would swamp it.
    double expected = 0.0;
    for (int k = 0; k <= 48; ++k)
        expected += r.table[static_cast<std::size_t> (k * 256)] * x[static_cast<std::size_t> (k)];

    EXPECT_NEAR (r.read(), expected, 1e-5);
    EXPECT_EQ (r.position, 1);
}

TEST (Resampler, EqualRatesStepOneInputPerRead)
{
    pfm::Resampler r;
    r.prepare (48000.0, 48000.0);

    for (int n = 0; n < 600; ++n)
    {
        for (int i = r.inputsNeeded(); i > 0; --i)
            r.push (0.25f);

        EXPECT_EQ (r.position, n);
        r.read();
        // A ratio of exactly 1 leaves the fraction at 0 after each read, while position counts the
        // reads.
        EXPECT_EQ (r.fraction, 0.0);
    }
}

TEST (Resampler, NativeSamplesPulledPerHostSample)
{
    struct Case { double output; int fewest; int most; };

    // 96 kHz pulling 0 or 1 native samples means the native rate is below 96 kHz; 48 and 44.1 kHz
    // pulling 1 or 2 means it is above 48 kHz.
    for (const auto& c : { Case { 48000.0, 1, 2 }, Case { 96000.0, 0, 1 }, Case { 44100.0, 1, 2 } })
    {
        pfm::Resampler r;
        r.prepare (nativeRate, c.output);

        // The first read needs the full 49 inputs, so it is served here and kept out of the
        // per-read bounds.
        for (int i = r.inputsNeeded(); i > 0; --i)
            r.push (0.0f);
        r.read();

        const int reads = 20000;
        int total = 0;

        for (int n = 0; n < reads; ++n)
        {
            const int needed = r.inputsNeeded();
            EXPECT_GE (needed, c.fewest);
            EXPECT_LE (needed, c.most);
            total += needed;

            for (int i = 0; i < needed; ++i)
                r.push (0.0f);
            r.read();
        }

        // Over 20000 reads the pulls must average to the rate ratio within 0.001.
        EXPECT_NEAR (static_cast<double> (total) / reads, nativeRate / c.output, 1e-3) << c.output;
    }
}

// Unity gain at DC and a clean 1 kHz sine at every fractional position; the
// run is long enough for the ring to wrap many times.
TEST (Resampler, ReconstructsDcAndASineAtTheReadPosition)
{
    for (const double output : { 44100.0, 48000.0, 96000.0 })
    {
        for (const double frequency : { 0.0, 1000.0 })
        {
            pfm::Resampler r;
            r.prepare (nativeRate, output);

            const auto input = [frequency] (std::int64_t i)
            {
                return frequency > 0.0 ? std::sin (2.0 * pi * frequency * static_cast<double> (i) / nativeRate) : 1.0;
            };

            std::int64_t pushed = 0;
            double worst = 0.0;

            for (int n = 0; n < 5000; ++n)
            {
                for (int i = r.inputsNeeded(); i > 0; --i)
                    r.push (static_cast<float> (input (pushed++)));

                // Taken before read(), since read() moves position and fraction on.
                const double time = static_cast<double> (r.position) + r.fraction;
                const double expected = frequency > 0.0 ? std::sin (2.0 * pi * frequency * time / nativeRate) : 1.0;
                const float y = r.read();

                // Errors count only after the first 100 reads, so the bound applies to the steady
                // run.
                if (n > 100)
                    worst = std::max (worst, std::abs (y - expected));
            }

            EXPECT_LT (worst, 2e-3) << output << " Hz output, " << frequency << " Hz input";
        }
    }
}
