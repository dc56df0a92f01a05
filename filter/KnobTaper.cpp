// SPDX-License-Identifier: GPL-3.0-or-later
#include "KnobTaper.h"

namespace
{
    constexpr int lastKnot = 10;

    inline double knotX (const double* knots, int k) noexcept { return knots[k]; }
    inline double knotY (const double* knots, int k) noexcept { return knots[lastKnot + 1 + k]; }

    inline double secant (const double* knots, int j) noexcept
    {
        return (knotY (knots, j + 1) - knotY (knots, j)) / (knotX (knots, j + 1) - knotX (knots, j));
    }
}

double knobTaperSlopes (const double* knots, int k) noexcept
{
    // One-sided secants at the ends keep the end segments from overshooting.
    if (k <= 0)
        return secant (knots, 0);

    if (k >= lastKnot)
        return secant (knots, lastKnot - 1);

    const double sLeft  = secant (knots, k - 1);
    const double sRight = secant (knots, k);

    // A flat side or a turning point gets a zero tangent: that is what keeps
    // the curve monotone.
    if (sLeft * sRight <= 0.0)
        return 0.0;

    const double hLeft  = knotX (knots, k) - knotX (knots, k - 1);
    const double hRight = knotX (knots, k + 1) - knotX (knots, k);
    const double a = 2.0 * hLeft + hRight;
    const double b = 2.0 * hRight + hLeft;
    return (a + b) / (a / sRight + b / sLeft);
}

double knobTaper (const double* knots, double u) noexcept
{
    // Written so that a NaN falls to 0 rather than running through the curve.
    u = u > 0.0 ? (u < 1.0 ? u : 1.0) : 0.0;

    // The first interval whose right knot is at or beyond u: a value exactly
    // on an inner knot belongs to the interval on its left.
    int i = 0;
    while (i < lastKnot - 1 && u > knotX (knots, i + 1))
        ++i;

    const double x0 = knotX (knots, i);
    const double h = knotX (knots, i + 1) - x0;
    const double t = (u - x0) / h;
    const double m0 = knobTaperSlopes (knots, i);
    const double m1 = knobTaperSlopes (knots, i + 1);

    const double t2 = t * t;
    const double t3 = t2 * t;
    const double p = (2.0 * t3 - 3.0 * t2 + 1.0) * knotY (knots, i)
                   + (t3 - 2.0 * t2 + t) * h * m0
                   + (3.0 * t2 - 2.0 * t3) * knotY (knots, i + 1)
                   + (t3 - t2) * h * m1;

    return p > 0.0 ? (p < 1.0 ? p : 1.0) : 0.0;
}
