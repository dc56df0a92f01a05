// Pelkora FM - a 12-voice two-operator FM instrument.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "Ms20Core.h"
#include "Ms20Filter.h"

double Ms20Filter::solveOperatingPoint (double c, double (&s)[4]) noexcept
{
    // Small steps keep the exponential junctions from being thrown far past
    // the solution; a cold start therefore needs many iterations.
    constexpr double stepLimit = 0.05;
    constexpr double tolerance = 1e-13;

    s[1] = c;

    double j[4][4] {};

    for (int iteration = 0; iteration < maxOperatingPointIterations; ++iteration)
    {
        double r[4];
        ms20::evaluateCore (s, c, 0.0, thermalVoltage, r, j);

        double a[4][4];
        double b[4];

        for (int row = 0; row < 4; ++row)
        {
            for (int col = 0; col < 4; ++col)
                a[row][col] = j[row][col];

            b[row] = -r[row];
        }

        ms20::eliminate (a, b);

        double d[4];
        ms20::backSubstituteClamped (a, b, stepLimit, d);

        double largest = 0.0;

        for (int k = 0; k < 4; ++k)
        {
            s[k] += d[k];
            largest = std::max (largest, std::abs (d[k]));
        }

        if (largest < tolerance)
            break;
    }

    // Eliminate nodes 0 and 1 from the last Jacobian: what is left is the
    // conductance matrix seen by the two core capacitors (3.3 nF at node 2,
    // 1 nF at node 3), whose determinant sets the natural frequency.
    const double detA = j[0][0] * j[1][1] - j[1][0] * j[0][1];
    const double invA[2][2] { { j[1][1] / detA, -j[0][1] / detA },
                              { -j[1][0] / detA, j[0][0] / detA } };

    double cInvA[2][2];

    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 2; ++col)
            cInvA[row][col] = j[row + 2][0] * invA[0][col] + j[row + 2][1] * invA[1][col];

    double schur[2][2];

    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 2; ++col)
            schur[row][col] = j[row + 2][col + 2] - (cInvA[row][0] * j[0][col + 2] + cInvA[row][1] * j[1][col + 2]);

    const double detS = schur[0][0] * schur[1][1] - schur[0][1] * schur[1][0];

    return std::sqrt (std::max (detS, 1e-30) / 3.3e-18);
}
