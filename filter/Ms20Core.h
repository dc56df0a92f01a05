// Pelkora FM - a 12-voice two-operator FM instrument.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

// The per-sample solve is one large function with a single caller; inlining
// it keeps its operands in registers.
#if defined (_MSC_VER)
 #define PFM_MS20_ALWAYS_INLINE __forceinline
#else
 #define PFM_MS20_ALWAYS_INLINE inline __attribute__ ((always_inline))
#endif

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

    // std::clamp for low <= high (NaN passes through), written as a max and
    // then a min, which compilers turn into fewer branches.
    inline double clampTo (double v, double low, double high) noexcept
    {
        const double atLeastLow = low > v ? low : v;
        return high < atLeastLow ? high : atLeastLow;
    }

    inline double clampedExp (double x) noexcept
    {
        return std::exp (clampTo (x, -80.0, 80.0));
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

    // The per-sample 6x6 system, stored by its pattern: the core's rows 0..3
    // are zero in column 4 and, apart from row 2, in column 5; row 1 is zero
    // in columns 2 and 3, rows 2 and 3 in column 1; the amplifier's rows 4
    // and 5 are zero in columns 0..2, row 4 also in column 3.
    //
    // |a10| <= |a00| is taken as given. The core's Jacobian guarantees it:
    // a10 is one of the non-negative terms that a00 subtracts from a negative
    // start, and rounding keeps that order, so row 1 never takes the first
    // pivot (ties go to row 0).
    struct NodeSystem
    {
        double a00, a01, a02, a03;
        double a10, a11;
        double a20, a22, a23, a25;
        double a30, a32, a33;
        double a44, a45;
        double a53, a54, a55;
        double b[6];
    };

    // Solves a x = b by Gaussian elimination with partial pivoting (the first
    // row on ties, rows with a zero in the pivot column left alone) and back
    // substitution: the products, differences and quotients of eliminate and
    // a plain back substitution on the full matrix, in the same order,
    // including those with entries that are still zero. Left out are only
    // the updates of column 4 in rows 0..3 during the first three columns
    // (zero minus a multiple of zero, which stays zero while the factors are
    // finite) and the pivot tests that a structural zero cannot win.
    //
    // Everything stays in locals rather than a 6x6 array, so a row swap is a
    // few register moves and nothing goes through memory from one column to
    // the next.
    PFM_MS20_ALWAYS_INLINE void solveNodeSystem (const NodeSystem& s, double (&x)[6]) noexcept
    {
        // Rows 0..3 over columns 0, 1, 2, 3, 5 and the right-hand side.
        struct CoreRow { double c0, c1, c2, c3, c5, b; };
        CoreRow r0 { s.a00, s.a01, s.a02, s.a03, 0.0, s.b[0] };
        CoreRow r1 { s.a10, s.a11, 0.0, 0.0, 0.0, s.b[1] };
        CoreRow r2 { s.a20, 0.0, s.a22, s.a23, s.a25, s.b[2] };
        CoreRow r3 { s.a30, 0.0, s.a32, s.a33, 0.0, s.b[3] };

        // Column 0; row 1 never takes the pivot (see NodeSystem).
        {
            double largest = std::abs (r0.c0);
            int pivot = 0;

            if (std::abs (r2.c0) > largest)
            {
                largest = std::abs (r2.c0);
                pivot = 2;
            }

            if (std::abs (r3.c0) > largest)
                pivot = 3;

            if (pivot == 2)
                std::swap (r0, r2);
            else if (pivot == 3)
                std::swap (r0, r3);

            const auto eliminate0 = [&r0] (CoreRow& row)
            {
                if (row.c0 == 0.0)
                    return;

                const double factor = row.c0 / r0.c0;
                row.c1 -= factor * r0.c1;
                row.c2 -= factor * r0.c2;
                row.c3 -= factor * r0.c3;
                row.c5 -= factor * r0.c5;
                row.b -= factor * r0.b;
            };

            eliminate0 (r1);
            eliminate0 (r2);
            eliminate0 (r3);
        }

        // Column 1.
        {
            double largest = std::abs (r1.c1);
            int pivot = 1;

            if (std::abs (r2.c1) > largest)
            {
                largest = std::abs (r2.c1);
                pivot = 2;
            }

            if (std::abs (r3.c1) > largest)
                pivot = 3;

            if (pivot == 2)
                std::swap (r1, r2);
            else if (pivot == 3)
                std::swap (r1, r3);

            const auto eliminate1 = [&r1] (CoreRow& row)
            {
                if (row.c1 == 0.0)
                    return;

                const double factor = row.c1 / r1.c1;
                row.c2 -= factor * r1.c2;
                row.c3 -= factor * r1.c3;
                row.c5 -= factor * r1.c5;
                row.b -= factor * r1.b;
            };

            eliminate1 (r2);
            eliminate1 (r3);
        }

        // Column 2.
        {
            if (std::abs (r3.c2) > std::abs (r2.c2))
                std::swap (r2, r3);

            if (r3.c2 != 0.0)
            {
                const double factor = r3.c2 / r2.c2;
                r3.c3 -= factor * r2.c3;
                r3.c5 -= factor * r2.c5;
                r3.b -= factor * r2.b;
            }
        }

        // Rows 3..5 over columns 3, 4, 5 and the right-hand side.
        struct TailRow { double c3, c4, c5, b; };
        TailRow t3 { r3.c3, 0.0, r3.c5, r3.b };
        TailRow t4 { 0.0, s.a44, s.a45, s.b[4] };
        TailRow t5 { s.a53, s.a54, s.a55, s.b[5] };

        // Column 3. Row 4's zero can take the pivot from neither neighbour, and
        // as a zero row it is left alone.
        if (std::abs (t5.c3) > std::abs (t3.c3))
            std::swap (t3, t5);

        if (t5.c3 != 0.0)
        {
            const double factor = t5.c3 / t3.c3;
            t5.c4 -= factor * t3.c4;
            t5.c5 -= factor * t3.c5;
            t5.b -= factor * t3.b;
        }

        // Column 4.
        if (std::abs (t5.c4) > std::abs (t4.c4))
            std::swap (t4, t5);

        if (t5.c4 != 0.0)
        {
            const double factor = t5.c4 / t4.c4;
            t5.c5 -= factor * t4.c5;
            t5.b -= factor * t4.b;
        }

        // Back substitution; rows 0..2 still hold their zero in column 4.
        constexpr double zero = 0.0;
        x[5] = t5.b / t5.c5;
        x[4] = (t4.b - t4.c5 * x[5]) / t4.c4;
        x[3] = (t3.b - t3.c4 * x[4] - t3.c5 * x[5]) / t3.c3;
        x[2] = (r2.b - r2.c3 * x[3] - zero * x[4] - r2.c5 * x[5]) / r2.c2;
        x[1] = (r1.b - r1.c2 * x[2] - r1.c3 * x[3] - zero * x[4] - r1.c5 * x[5]) / r1.c1;
        x[0] = (r0.b - r0.c1 * x[1] - r0.c2 * x[2] - r0.c3 * x[3] - zero * x[4] - r0.c5 * x[5]) / r0.c0;
    }
}
