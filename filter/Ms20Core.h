// Pelkora FM - a 12-voice two-operator FM instrument.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

// Device equations of the MS-20 model's transistor core, shared by the DC
// operating-point solve and the per-sample solve.
//
// Nodes: 0 the shared base (fed from +15 V through 470 kOhm), 1 the control
// node (tied to the control voltage), 2 the emitter of transistor 1 and
// collector of transistor 2, 3 the emitter of transistor 2.
namespace ms20
{
    constexpr double transportSaturation = 1.8e-14;                 // Is
    constexpr double forwardBaseSaturation = 8.708272859216256e-17; // Is / 206.7
    constexpr double reverseBaseSaturation = 4.275534441805226e-15; // Is / 4.21
    constexpr double diodeSaturation = 4.362197898714229e-15;
    constexpr double supplyVoltage = 15.0;
    constexpr double baseBiasResistance = 470000.0;
    constexpr double controlResistance = 880.0279180937562;

    inline double clampedExp (double x) noexcept
    {
        return std::exp (std::clamp (x, -80.0, 80.0));
    }

    // Net currents into the four core nodes (r) and their derivatives (the
    // top-left 4x4 block of j; the entries that are always zero are written
    // too, so a caller may reuse j without clearing it). vL is the far end of
    // transistor 1's reverse junction, c the control voltage.
    template <std::size_t n>
    inline void evaluateCore (const double* u, double c, double vL, double vt,
                              double* r, double (&j)[n][n]) noexcept
    {
        constexpr double is = transportSaturation;
        constexpr double isF = forwardBaseSaturation;
        constexpr double isR = reverseBaseSaturation;
        constexpr double is1 = diodeSaturation;

        const double e1 = clampedExp ((u[0] - u[1]) / vt);
        const double e2 = clampedExp ((u[0] - u[2]) / vt);
        const double e3 = clampedExp ((u[0] - vL) / vt);
        const double e4 = clampedExp ((u[0] - u[3]) / vt);

        const double id = is1 * (e1 - 1.0);
        const double ie1 = is * (e2 - e3) + isF * (e2 - 1.0);
        const double ib1 = isR * (e3 - 1.0) + isF * (e2 - 1.0);
        const double ic2 = is * (e4 - e2) - isR * (e2 - 1.0);
        const double ie2 = is * (e4 - e2) + isF * (e4 - 1.0);
        const double ib2 = isR * (e2 - 1.0) + isF * (e4 - 1.0);

        r[0] = (supplyVoltage - u[0]) / baseBiasResistance - id - ib1 - ib2;
        r[1] = id - (u[1] - c) / controlResistance;
        r[2] = ie1 - ic2;
        r[3] = ie2;

        const double d1 = e1 / vt;
        const double d2 = e2 / vt;
        const double d3 = e3 / vt;
        const double d4 = e4 / vt;

        j[0][0] = -1.0 / baseBiasResistance - is1 * d1 - (isR * d3 + isF * d2) - (isR * d2 + isF * d4);
        j[0][1] = is1 * d1;
        j[0][2] = (isF + isR) * d2;
        j[0][3] = isF * d4;

        j[1][0] = is1 * d1;
        j[1][1] = -is1 * d1 - 1.0 / controlResistance;
        j[1][2] = 0.0;
        j[1][3] = 0.0;

        j[2][0] = is * (d2 - d3) + isF * d2 - (is * (d4 - d2) - isR * d2);
        j[2][1] = 0.0;
        j[2][2] = -is * d2 - isF * d2 - (is * d2 + isR * d2);
        j[2][3] = is * d4;

        j[3][0] = is * (d4 - d2) + isF * d4;
        j[3][1] = 0.0;
        j[3][2] = is * d2;
        j[3][3] = -is * d4 - isF * d4;
    }

    // Forward elimination of a x = b with partial pivoting: the pivot is the
    // row with the largest magnitude in the column, the first one on ties.
    // Rows whose entry in the pivot column is already zero are left alone,
    // which is what subtracting a zero multiple of the pivot row would give.
    template <std::size_t n>
    inline void eliminate (double (&a)[n][n], double (&b)[n]) noexcept
    {
        constexpr int size = (int) n;

        for (int k = 0; k < size - 1; ++k)
        {
            int pivot = k;
            double largest = std::abs (a[k][k]);

            for (int row = k + 1; row < size; ++row)
            {
                const double magnitude = std::abs (a[row][k]);

                if (magnitude > largest)
                {
                    largest = magnitude;
                    pivot = row;
                }
            }

            if (pivot != k)
            {
                for (int col = k; col < size; ++col)
                    std::swap (a[k][col], a[pivot][col]);

                std::swap (b[k], b[pivot]);
            }

            for (int row = k + 1; row < size; ++row)
            {
                if (a[row][k] == 0.0)
                    continue;

                const double factor = a[row][k] / a[k][k];

                for (int col = k + 1; col < size; ++col)
                    a[row][col] -= factor * a[k][col];

                b[row] -= factor * b[k];
            }
        }
    }

    // Back substitution after eliminate; each component is clamped to
    // [-limit, limit] as soon as it is known, and the clamped value is the
    // one the rows above see.
    template <std::size_t n>
    inline void backSubstituteClamped (const double (&a)[n][n], const double (&b)[n],
                                       double limit, double (&x)[n]) noexcept
    {
        constexpr int size = (int) n;

        for (int row = size - 1; row >= 0; --row)
        {
            double sum = b[row];

            for (int col = row + 1; col < size; ++col)
                sum -= a[row][col] * x[col];

            x[row] = std::clamp (sum / a[row][row], -limit, limit);
        }
    }

    // One column of the elimination over rows k..lastRow, touching only the
    // columns in `columns` (those that can be non-zero in these rows).
    template <int k, int lastRow, int... columns>
    inline void eliminateColumn (double (&a)[6][6], double (&b)[6]) noexcept
    {
        int pivot = k;
        double largest = std::abs (a[k][k]);

        for (int row = k + 1; row <= lastRow; ++row)
        {
            const double magnitude = std::abs (a[row][k]);

            if (magnitude > largest)
            {
                largest = magnitude;
                pivot = row;
            }
        }

        if (pivot != k)
        {
            std::swap (a[k][k], a[pivot][k]);
            (std::swap (a[k][columns], a[pivot][columns]), ...);
            std::swap (b[k], b[pivot]);
        }

        for (int row = k + 1; row <= lastRow; ++row)
        {
            if (a[row][k] == 0.0)
                continue;

            const double factor = a[row][k] / a[k][k];
            ((a[row][columns] -= factor * a[k][columns]), ...);
            b[row] -= factor * b[k];
        }
    }

    // The per-sample 6x6 system: the core's rows 0..3 are zero in column 4 and,
    // apart from row 2, in column 5; the amplifier's rows 4 and 5 are zero in
    // columns 0..2. Until column 3 the pivots therefore come from rows 0..3
    // only and rows 4 and 5 stay untouched. The result is the one that
    // eliminate followed by backSubstitute gives; only products with
    // structural zeros are left out. The caller writes those zeros as well
    // (back substitution and the last two columns read some of them).
    inline void eliminateNodeSystem (double (&a)[6][6], double (&b)[6]) noexcept
    {
        eliminateColumn<0, 3, 1, 2, 3, 5> (a, b);
        eliminateColumn<1, 3, 2, 3, 5> (a, b);
        eliminateColumn<2, 3, 3, 5> (a, b);
        eliminateColumn<3, 5, 4, 5> (a, b);
        eliminateColumn<4, 5, 5> (a, b);
    }

    template <std::size_t n>
    inline void backSubstitute (const double (&a)[n][n], const double (&b)[n], double (&x)[n]) noexcept
    {
        constexpr int size = (int) n;

        for (int row = size - 1; row >= 0; --row)
        {
            double sum = b[row];

            for (int col = row + 1; col < size; ++col)
                sum -= a[row][col] * x[col];

            x[row] = sum / a[row][row];
        }
    }
}
