// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cmath>

#include "Chip.h"
#include "OutputStage.h"

namespace
{
    constexpr double pi = 3.14159265358979323846;
    // Taking the rate from Chip::sampleRate keeps these tests at whatever rate the chip reports,
    // so frequencies and settle times are counted in native samples.
    const double nativeRate = pfm::Chip::sampleRate();

    // Returns a stage prepared at the native rate, so its coefficients are set before the first
    // call to process.
    pfm::OutputStage preparedStage()
    {
        pfm::OutputStage stage;
        stage.prepare (nativeRate);
        return stage;
    }
}

TEST (OutputStage, BypassReturnsTheInputExactly)
{
    auto stage = preparedStage();
    // With enabled false, process has to hand back the input unchanged: EXPECT_EQ on floats needs
    // exact equality, including for tiny values such as 1e-30.
    stage.enabled = false;

    for (const float x : { 0.0f, 0.123456f, -1.0f, 1e-30f, -32767.0f / 32768.0f })
        EXPECT_EQ (stage.process (x), x);
}

TEST (OutputStage, InvertsAStepAndRemovesItsDc)
{
    auto stage = preparedStage();

    float first = stage.process (1.0f);
    // A positive step has to come out negative, so the stage inverts its output.
    EXPECT_LT (first, 0.0f);

    float y = first;
    // 2 * 57292 samples is about two seconds at a rate near 57292 Hz, long enough for the
    // high-pass sections to bleed the step's DC below 1e-3.
    for (int i = 0; i < 2 * 57292; ++i)
        y = stage.process (1.0f);

    EXPECT_LT (std::abs (y), 1e-3f);

    // clear has to zero all filter history, so a fresh step reproduces the very first output
    // exactly.
    stage.clear();
    EXPECT_FLOAT_EQ (stage.process (1.0f), first);
}

// Steady-state gain of the four sections against the response of their
// pre-warped bilinear prototypes: two low-passes (7234 and 15392 Hz) and two
// high-passes (3.39 and 15.9 Hz).
TEST (OutputStage, FrequencyResponseMatchesTheRcSections)
{
    struct Section { bool lowPass; double k; };
    // k is K = 1 / (2 RC) in rad/s, and the corner is K / pi: 22727.27 / pi gives about 7234 Hz,
    // and 10.638 / pi gives about 3.39 Hz.
    const Section sections[] { { true, 22727.272727272724 }, { false, 10.638297872340425 },
                               { true, 48355.89941972921 }, { false, 50.0 } };

    for (const double frequency : { 30.0, 1000.0, 7234.0, 12000.0 })
    {
        const double w = 2.0 * pi * frequency / nativeRate;
        // t is the pre-warped test frequency; each section scales the magnitude by a / sqrt (a² +
        // t²) when low-pass and by t / sqrt (a² + t²) when high-pass.
        const double t = std::tan (w / 2.0);
        double expected = 1.0;

        for (const auto& s : sections)
        {
            const double a = std::tan (s.k / nativeRate);
            expected *= (s.lowPass ? a : t) / std::sqrt (a * a + t * t);
        }

        auto stage = preparedStage();
        const int settle = static_cast<int> (nativeRate); // the 3.39 Hz section needs time
        const int measure = static_cast<int> (nativeRate / 2);
        double re = 0.0, im = 0.0;

        for (int n = 0; n < settle + measure; ++n)
        {
            const float y = stage.process (static_cast<float> (std::sin (w * n)));

            if (n >= settle)
            {
                re += y * std::cos (w * n);
                im += y * std::sin (w * n);
            }
        }

        // For a steady sinusoid of amplitude g, the sums reach about g * N / 2, so 2 * |sum| / N
        // recovers g.
        const double gain = 2.0 * std::hypot (re, im) / measure;
        EXPECT_NEAR (gain / expected, 1.0, 0.01) << frequency << " Hz";
    }
}
