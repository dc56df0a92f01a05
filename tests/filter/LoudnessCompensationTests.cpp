// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "LoudnessCompensation.h"

#include <cmath>
#include <limits>

namespace
{
// Filter type codes for loudnessCompensationGain's first argument; the loops run from off to ms20
// over all six.
constexpr int off = 0, moog = 1, tb303 = 2, sh101 = 3, wasp = 4, ms20 = 5;

// Decibels to amplitude ratio; inverting the -24.7 dB level change gives about 17.18.
double dbToGain (double db) { return std::pow (10.0, db / 20.0); }
} // namespace

// Type off with compensation on, or any type with it off (last argument false), must give exactly
// 1 for every resonance, even outside 0 to 1.
TEST (LoudnessCompensation, OffAndDisabledGiveUnityGain)
{
    for (const float r : { -1.0f, 0.0f, 0.05f, 0.37f, 0.5f, 0.99f, 1.0f, 3.0f })
    {
        for (const bool highPass : { false, true })
        {
            EXPECT_EQ (loudnessCompensationGain (off, highPass, r, true), 1.0f) << r;

            for (int type = off; type <= ms20; ++type)
                EXPECT_EQ (loudnessCompensationGain (type, highPass, r, false), 1.0f) << type << " " << r;
        }
    }
}

TEST (LoudnessCompensation, GainCancelsTheTabulatedLevelChange)
{
    struct Case { int type; bool highPass; float resonance; double levelDb; };
    // Level change the filter causes, in dB; the expected gain is its inverse, dbToGain(-levelDb).
    // At 0.55 the midpoint in dB is expected, so tabulated levels are interpolated in dB.
    const Case cases[] = {
        { tb303, false, 1.0f,  -24.7 },          // about 17.18
        { tb303, false, 0.55f, -13.85 },         // halfway between -13.0 and -14.7
        { tb303, false, 0.0f,  -1.6 },
        { moog,  true,  0.0f,  -0.3 },           // slightly above 1
        { moog,  true,  1.0f,  13.4 },           // about 0.214
        { moog,  true,  0.25f, 5.65 },           // between 4.8 and 6.5
        { moog,  false, 0.0f,  -0.3 },
        { sh101, false, 0.6f,  -3.8 },
        { sh101, false, 0.95f, -4.3 },
        { sh101, true,  0.8f,  -0.1 },
        { wasp,  true,  0.3f,  5.5 },
        { wasp,  false, 0.7f,  0.0 },
        { ms20,  true,  0.5f,  -1.0 },
        { ms20,  true,  0.45f, -1.05 },
        { ms20,  false, 0.1f,  -0.1 },
        { tb303, true,  0.95f, 1.05 },
    };

    // The tolerance is relative, 2e-5 of the expected gain, so large and small gains are held
    // equally tight.
    for (const auto& c : cases)
        EXPECT_NEAR (loudnessCompensationGain (c.type, c.highPass, c.resonance, true), dbToGain (-c.levelDb),
                     2.0e-5 * dbToGain (-c.levelDb))
            << "type " << c.type << (c.highPass ? " HP " : " LP ") << c.resonance;

    EXPECT_NEAR (loudnessCompensationGain (tb303, false, 1.0f, true), 17.18, 0.005);
    EXPECT_NEAR (loudnessCompensationGain (moog, true, 1.0f, true), 0.214, 0.0005);
}

TEST (LoudnessCompensation, ResonanceOutsideItsRangeUsesTheEndColumns)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    // Resonance below 0, minus infinity included, gives the first column's gain, and anything
    // above 1 gives the last column's.
    for (int type = off; type <= ms20; ++type)
    {
        for (const bool highPass : { false, true })
        {
            const float first = loudnessCompensationGain (type, highPass, 0.0f, true);
            const float last = loudnessCompensationGain (type, highPass, 1.0f, true);

            EXPECT_EQ (loudnessCompensationGain (type, highPass, -0.2f, true), first);
            EXPECT_EQ (loudnessCompensationGain (type, highPass, -inf, true), first);
            EXPECT_EQ (loudnessCompensationGain (type, highPass, 1.7f, true), last);
            EXPECT_EQ (loudnessCompensationGain (type, highPass, inf, true), last);

            // Not a number reads as no resonance.
            EXPECT_EQ (loudnessCompensationGain (type, highPass, nan, true), first);
        }
    }
}

// Type numbers outside 0 to 5 return unity gain.
TEST (LoudnessCompensation, UnknownTypeIsLeftUncompensated)
{
    EXPECT_EQ (loudnessCompensationGain (-1, false, 0.5f, true), 1.0f);
    EXPECT_EQ (loudnessCompensationGain (6, true, 1.0f, true), 1.0f);
}
