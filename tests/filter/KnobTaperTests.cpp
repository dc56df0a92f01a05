// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "KnobTaper.h"

#include <initializer_list>
#include <limits>

namespace
{
struct NamedKnots
{
    const char* name;
    const double* knots;
};

const NamedKnots bothKnotSets[] = { { "wasp", waspKnobKnots }, { "ms20", ms20KnobKnots } };
} // namespace

TEST (KnobTaper, EndsClampToZeroAndOne)
{
    constexpr double inf = std::numeric_limits<double>::infinity();

    for (const auto& set : bothKnotSets)
    {
        SCOPED_TRACE (set.name);

        for (double u : { -inf, -1.0, -1.0e-12, 0.0 })
            EXPECT_EQ (knobTaper (set.knots, u), 0.0) << u;

        for (double u : { 1.0, 1.0 + 1.0e-12, 2.0, inf })
            EXPECT_EQ (knobTaper (set.knots, u), 1.0) << u;

        // Not a number reads as the knob turned fully down.
        EXPECT_EQ (knobTaper (set.knots, std::numeric_limits<double>::quiet_NaN()), 0.0);
    }
}

TEST (KnobTaper, PassesThroughEveryKnot)
{
    for (const auto& set : bothKnotSets)
    {
        SCOPED_TRACE (set.name);

        for (int k = 0; k <= 10; ++k)
            EXPECT_NEAR (knobTaper (set.knots, set.knots[k]), set.knots[11 + k], 1.0e-12) << "knot " << k;
    }

    EXPECT_NEAR (knobTaper (ms20KnobKnots, 0.9), 0.7271, 1.0e-12);
    EXPECT_NEAR (knobTaper (waspKnobKnots, 0.7), 0.6934, 1.0e-12);
}

TEST (KnobTaper, IsMonotoneAndStaysInRange)
{
    for (const auto& set : bothKnotSets)
    {
        SCOPED_TRACE (set.name);
        double previous = 0.0;

        for (int i = 0; i <= 20000; ++i)
        {
            const double value = knobTaper (set.knots, i / 20000.0);
            ASSERT_GE (value, previous) << "at u = " << i / 20000.0;
            ASSERT_LE (value, 1.0);
            previous = value;
        }
    }
}

// Between knots the curve is the cubic Hermite with harmonic-mean inner
// tangents and one-sided secants at the ends; linear interpolation, a
// three-point end formula or another tangent weighting all miss these.
TEST (KnobTaper, FollowsTheHermiteCurveBetweenKnots)
{
    struct Case
    {
        const double* knots;
        double u;
        double expected;
    };

    const Case cases[] = {
        { waspKnobKnots, 0.075, 0.004723773062730628 },   // first interval: end secant
        { waspKnobKnots, 0.5, 0.35875511600025284 },
        { waspKnobKnots, 0.79, 0.8966717293681609 },
        { ms20KnobKnots, 0.075, 0.12583621366521883 },
        { ms20KnobKnots, 0.5, 0.41495731494433974 },
        { ms20KnobKnots, 0.95, 0.8404619406518821 },      // last interval: end secant
    };

    for (const auto& c : cases)
        EXPECT_NEAR (knobTaper (c.knots, c.u), c.expected, 1.0e-12) << c.u;
}

TEST (KnobTaper, FlatStretchGetsZeroTangentsAndStaysFlat)
{
    // Ordinates flat between the knots at 0.3 and 0.45.
    const double knots[22] = {
        0.0, 0.15, 0.3, 0.45, 0.58, 0.7, 0.76, 0.82, 0.88, 0.94, 1.0,
        0.0, 0.1, 0.3, 0.3, 0.5, 0.6, 0.7, 0.8, 0.9, 0.95, 1.0
    };

    EXPECT_EQ (knobTaperSlopes (knots, 2), 0.0);
    EXPECT_EQ (knobTaperSlopes (knots, 3), 0.0);
    EXPECT_GT (knobTaperSlopes (knots, 1), 0.0);
    EXPECT_DOUBLE_EQ (knobTaperSlopes (knots, 0), 0.1 / 0.15);
    EXPECT_DOUBLE_EQ (knobTaperSlopes (knots, 10), 0.05 / 0.06);

    for (double u : { 0.3, 0.33, 0.375, 0.42, 0.45 })
        EXPECT_DOUBLE_EQ (knobTaper (knots, u), 0.3) << u;
}
