// SPDX-License-Identifier: GPL-3.0-or-later
// The Wasp circuit's nodal equations and the damped Newton iterations that
// solve them. The per-sample iteration is the model's whole cost (about two
// evaluations and two linear steps per oversampled sample), so it lives here
// with the equations, where its pieces can inline into each other.
//
// Every expression keeps the order of operations of the equations as written:
// a sum that does not depend on the node voltages is taken out of the loop
// only as a leading part of its expression, and a term is left out only where
// it is exactly +0 and subtracted last, so every result keeps its bits.
#include "WaspFilter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

#if defined (__GNUC__)
 #define WASP_INLINE inline __attribute__ ((always_inline))
 #define WASP_NOINLINE __attribute__ ((noinline))
 #define WASP_COLD __attribute__ ((noinline, cold))
 #define WASP_UNROLL _Pragma ("GCC unroll 9")
#elif defined (_MSC_VER)
 #define WASP_INLINE __forceinline
 #define WASP_NOINLINE __declspec (noinline)
 #define WASP_COLD __declspec (noinline)
 #define WASP_UNROLL
#else
 #define WASP_INLINE inline
 #define WASP_NOINLINE
 #define WASP_COLD
 #define WASP_UNROLL
#endif

namespace
{
    constexpr std::size_t nodeCount = WaspFilter::nodeCount;

    constexpr double vdd = WaspFilter::supply;
    constexpr double vref = WaspFilter::otaReference;
    constexpr double g27 = 1.0 / 27000.0;
    constexpr double gLoad = WaspFilter::otaInputLoad;
    constexpr double g100 = 1.0e-5;

    // Clamp diodes to both rails at every inverter pin.
    constexpr double clampSaturation = 1.0e-14;
    constexpr double thermalVoltage = 0.025865;
    constexpr double clampUpperEdge = vdd - 0.4;
    constexpr double clampLowerEdge = 0.4;

    // Anti-parallel diode pair between the diode node and the summing node.
    constexpr double pairSaturation = 2.52e-9;
    constexpr double pairExponentLimit = 80.0;

    // OTA rail blends: below lowBlendEdge (the centre plus 0.6 V) the output
    // sags onto the low rail, above highBlendEdge onto the upper knee.
    constexpr double lowBlendCentre = 0.6093;
    constexpr double lowBlendEdge = 1.2093;
    constexpr double highBlendEdge = WaspFilter::otaUpperKnee - 1.2;

    // Newton limits of the per-sample solve and of the operating-point solve.
    constexpr int transientIterationLimit = 50;
    constexpr double transientStepLimit = 0.2 * WaspFilter::supply;
    constexpr double transientTolerance = 1.0e-6;
    constexpr int fallbackIteration = 30;

    constexpr int operatingPointIterationLimit = 200;
    constexpr double operatingPointStepLimit = 0.2;
    constexpr double operatingPointTolerance = 1.0e-10;

    constexpr int maxHalvings = 6;

    const double exp40 = std::exp (40.0);

    struct DeviceCurrent
    {
        double current;   // into the output node
        double dInput;    // d current / d input (gate) voltage
        double dOutput;   // d current / d output voltage
    };

    // A complementary inverter of two square-law transistors whose gain factor
    // and threshold follow the gate voltage: gate g, output d.
    WASP_INLINE DeviceCurrent inverter (double g, double d) noexcept
    {
        double in = 0.0, dInDd = 0.0, dInDg = 0.0;
        {
            double kn = 3.1252e-6 * (g * g) - 1.0471e-4 * g + 0.0022;
            const double knSlope = kn > 1.0e-6 ? 6.2504e-6 * g - 1.0471e-4 : 0.0;
            kn = std::max (kn, 1.0e-6);
            const double von = g - (0.0149 * (g * g) + 0.2212 * g + 0.8655);
            const double vonSlope = 1.0 - (0.0298 * g + 0.2212);

            if (von > 0.0)
            {
                const double ln = 1.0 + 0.001 * d;

                if (d < von)
                {
                    const double q = (von - d / 2.0) * d;
                    in = kn * q * ln;
                    dInDd = kn * ((von - d) * ln + 0.001 * q);
                    dInDg = (vonSlope * kn * d + q * knSlope) * ln;
                }
                else
                {
                    const double q = von * von / 2.0;
                    in = kn * q * ln;
                    dInDd = 0.001 * kn * q;
                    dInDg = (vonSlope * kn * von + q * knSlope) * ln;
                }
            }
        }

        double ip = 0.0, dIpDvsd = 0.0, dIpDvsg = 0.0;
        {
            const double s = g - vdd;
            const double vsd = vdd - d;
            double kp = -2.7258e-6 * (s * s * s) - 6.7622e-5 * (s * s) - 5.1393e-4 * s - 4.9942e-4;
            const double kpSlope = kp > 1.0e-6 ? 8.1774e-6 * (s * s) + 1.35244e-4 * s + 5.1393e-4 : 0.0;
            kp = std::max (kp, 1.0e-6);
            const double vop = -s - (0.0135 * (s * s) - 0.1941 * s + 0.6239);
            const double vopSlope = 1.0 + 0.027 * s - 0.1941;

            if (vop > 0.0)
            {
                const double lp = 1.0 + 0.06 * vsd;

                if (vsd < vop)
                {
                    const double q = (vop - vsd / 2.0) * vsd;
                    ip = kp * q * lp;
                    dIpDvsd = kp * ((vop - vsd) * lp + 0.06 * q);
                    dIpDvsg = (kp * vopSlope * vsd + q * kpSlope) * lp;
                }
                else
                {
                    const double q = vop * vop / 2.0;
                    ip = kp * q * lp;
                    dIpDvsd = 0.06 * kp * q;
                    dIpDvsg = (kp * vopSlope * vop + q * kpSlope) * lp;
                }
            }
        }

        return { ip - in, -dIpDvsg - dInDg, -dIpDvsd - dInDd };
    }

    // The OTA's output within 1.2 V of a rail, where it sags onto the rail
    // (x: the attenuated input; core and coreSlope: the tanh core and its slope).
    WASP_COLD DeviceCurrent otaNearRail (double x, double w, double iabc, double core, double coreSlope) noexcept
    {
        double u = 0.0, uSlope = 0.0, t = 0.0, tSlope = 0.0;

        if (w < lowBlendEdge)
        {
            const double r = std::tanh ((w - lowBlendCentre) * 30.14);
            u = (1.0 - r) / 2.0;
            uSlope = -15.07 * (1.0 - r * r);
        }

        if (w > highBlendEdge)
        {
            const double r = std::tanh ((w - WaspFilter::otaUpperKnee) * 16.0255);
            t = (1.0 + r) / 2.0;
            tSlope = 8.01275 * (1.0 - r * r);
        }

        const double lowSlopeX = 1.27987e-7 + 2.59819 * iabc;
        const double highSlopeX = -7.2e-8 - 5.4144 * iabc;
        const double pLow = 1.0e-9 + 0.67938 * iabc + 101.18857 * (iabc * iabc) + x * lowSlopeX;
        const double pHigh = 9.17e-8 - 1.13642 * iabc - 170.11701 * (iabc * iabc) - x * (7.2e-8 + 5.4144 * iabc);

        const double current = (1.0 - u - t) * core + u * pLow + t * pHigh;
        const double dOutput = uSlope * (pLow - core) + tSlope * (pHigh - core);
        const double dX = (1.0 - u - t) * coreSlope + u * lowSlopeX + t * highSlopeX;
        return { current, -WaspFilter::otaAttenuation * dX, dOutput };
    }

    // An OTA's output current given its tanh core th: input attenuated to x,
    // output w, sagging onto either rail near it.
    WASP_INLINE DeviceCurrent ota (double x, double th, double w, double iabc, double gain) noexcept
    {
        const double core = gain * th;
        const double coreSlope = gain * (1.0 - th * th) * 0.9408 / 0.05173;

        // Mid-rail, both blend weights are zero and the output is the plain core.
        if (! (w < lowBlendEdge) && ! (w > highBlendEdge))
            return { core, -WaspFilter::otaAttenuation * coreSlope, 0.0 };

        return otaNearRail (x, w, iabc, core, coreSlope);
    }

    // exp(x) that turns into its tangent line above 40 instead of overflowing.
    inline void limitedExp (double x, double& value, double& slope) noexcept
    {
        if (x <= 40.0)
        {
            value = slope = std::exp (x);
        }
        else
        {
            value = exp40 * (x - 39.0);
            slope = exp40;
        }
    }

    // The clamp diodes' current leaving the node at v, and its slope. They
    // only conduct within 0.4 V of a rail.
    inline void clampDiodes (double v, double& current, double& slope) noexcept
    {
        current = 0.0;
        slope = 0.0;

        if (v > clampUpperEdge)
        {
            double e, de;
            limitedExp ((v - vdd) / thermalVoltage, e, de);
            current += clampSaturation * (e - 1.0);
            slope += clampSaturation * de / thermalVoltage;
        }

        if (v < clampLowerEdge)
        {
            double e, de;
            limitedExp (-v / thermalVoltage, e, de);
            current += -clampSaturation * (e - 1.0);
            slope += clampSaturation * de / thermalVoltage;
        }
    }

    // The clamp current is the last term of its node's residual and its slope
    // the last term of the diagonal entry, so leaving out a clamp that does not
    // conduct (current and slope exactly +0) changes no bit of either.
    WASP_COLD void addClampDiodes (const double* V, WaspCircuitEvaluation& e) noexcept
    {
        double* const diagonal[6] = { &e.j00, &e.j11, &e.j22, &e.j33, &e.j44, &e.j55 };

        for (std::size_t k = 0; k < 6; ++k)
        {
            double current, slope;
            clampDiodes (V[k], current, slope);
            e.F[k] = e.F[k] - current;
            *diagonal[k] = *diagonal[k] - slope;
        }
    }

    // The nodal equations at V: residuals, the varying Jacobian entries and
    // the squared error (returned and stored). Out of line: the iteration
    // calls it from four places, and one copy keeps the loop small.
    WASP_NOINLINE double evaluate (const WaspSolverInputs& in, const WaspCircuitTerms& fixed, const double* V,
                                   WaspCircuitEvaluation& e) noexcept
    {
        // The three library calls come first, while few values are live:
        // a call clobbers every vector register.
        const double x1 = -WaspFilter::otaAttenuation * (V[1] - vref);
        const double x3 = -WaspFilter::otaAttenuation * (V[3] - vref);
        const double th1 = std::tanh (0.9408 * x1 / 0.05173);
        const double th2 = std::tanh (0.9408 * x3 / 0.05173);
        const double ed = std::exp (std::clamp ((V[6] - V[0]) / in.diodeNVt, -pairExponentLimit, pairExponentLimit));

        const double v0 = V[0], v1 = V[1], v2 = V[2], v3 = V[3];
        const double v4 = V[4], v5 = V[5], v6 = V[6], v7 = V[7];

        const DeviceCurrent ota1 = ota (x1, th1, v2, in.otaBias, fixed.otaGain);
        const DeviceCurrent ota2 = ota (x3, th2, v4, in.otaBias, fixed.otaGain);

        const double edInv = 1.0 / ed;
        const double id = pairSaturation * (ed - edInv);
        const double gd = pairSaturation * (ed + edInv) / in.diodeNVt;

        const DeviceCurrent inv1 = inverter (v0, v1);
        const DeviceCurrent inv2 = inverter (v2, v3);
        const DeviceCurrent inv3 = inverter (v4, v5);

        const double iC1 = in.gC1 * (v5 - v0) - in.jC1;
        const double iC2 = in.gC2 * (v2 - v3) - in.jC2;
        const double iC3 = in.gC3 * (v4 - v5) - in.jC3;
        const double iC4 = in.gC4 * v7 - in.jC4;

        const double gB = in.gBandDiode, gBP = fixed.gBandPot, gBS = fixed.gBandSum, gSP = fixed.gSumPot;

        e.F[0] = in.sourceConductance * (in.sourceVoltage - v0) + g27 * (v5 - v0) + iC1 + g27 * (v1 - v0) + id
               + gBS * (v3 - v0) + gSP * (v7 - v0);
        e.F[1] = inv1.current - g27 * (v1 - v0) - gLoad * (v1 - vref);
        e.F[2] = ota1.current - iC2;
        e.F[3] = iC2 + inv2.current - gLoad * (v3 - vref) - gB * (v3 - v6) - gBP * (v3 - v7) - gBS * (v3 - v0);
        e.F[4] = ota2.current - iC3;
        e.F[5] = iC3 + inv3.current - iC1 - g27 * (v5 - v0);
        e.F[6] = gB * (v3 - v6) - g100 * (v6 - v7) - id;
        e.F[7] = gSP * (v0 - v7) + gBP * (v3 - v7) + g100 * (v6 - v7) - iC4;

        e.j00 = fixed.j00Start - gd - gBS - gSP;
        e.j10 = inv1.dInput + g27;
        e.j11 = inv1.dOutput - g27 - gLoad;
        e.j21 = ota1.dInput;
        e.j22 = ota1.dOutput - in.gC2;
        e.j32 = inv2.dInput + in.gC2;
        e.j33 = inv2.dOutput - in.gC2 - gLoad - gB - gBP - gBS;
        e.j43 = ota2.dInput;
        e.j44 = ota2.dOutput - in.gC3;
        e.j54 = inv3.dInput + in.gC3;
        e.j55 = inv3.dOutput - in.gC3 - in.gC1 - g27;
        e.j66 = fixed.j66Start - gd;
        e.pairConductance = gd;

        // Only the rare node near a rail needs the clamp diodes. A NaN node
        // either drops out of the extremes (it draws no clamp current anyway)
        // or turns them into NaN and so takes the full path.
        const double lowest = std::min (std::min (std::min (v0, v1), std::min (v2, v3)), std::min (v4, v5));
        const double highest = std::max (std::max (std::max (v0, v1), std::max (v2, v3)), std::max (v4, v5));

        if (! (lowest >= clampLowerEdge && highest <= clampUpperEdge))
            addClampDiodes (V, e);

        // A sum of squares is never -0, so starting from the first square
        // instead of from 0 gives the same sum.
        double error = e.F[0] * e.F[0];

        for (std::size_t i = 1; i < nodeCount; ++i)
            error += e.F[i] * e.F[i];

        e.error = error;
        return error;
    }

    // The full 8x8 Jacobian from an evaluation; entries off the circuit's
    // pattern are left alone.
    void scatterJacobian (const WaspSolverInputs& in, const WaspCircuitTerms& fixed, const WaspCircuitEvaluation& e,
                          double J[nodeCount][nodeCount]) noexcept
    {
        J[0][0] = e.j00;
        J[0][1] = g27;
        J[0][3] = fixed.gBandSum;
        J[0][5] = fixed.j05;
        J[0][6] = e.pairConductance;
        J[0][7] = fixed.gSumPot;

        J[1][0] = e.j10;
        J[1][1] = e.j11;

        J[2][1] = e.j21;
        J[2][2] = e.j22;
        J[2][3] = in.gC2;

        J[3][0] = fixed.gBandSum;
        J[3][2] = e.j32;
        J[3][3] = e.j33;
        J[3][6] = in.gBandDiode;
        J[3][7] = fixed.gBandPot;

        J[4][3] = e.j43;
        J[4][4] = e.j44;
        J[4][5] = in.gC3;

        J[5][0] = fixed.j05;
        J[5][4] = e.j54;
        J[5][5] = e.j55;

        J[6][0] = e.pairConductance;
        J[6][3] = in.gBandDiode;
        J[6][6] = e.j66;
        J[6][7] = g100;

        J[7][0] = fixed.gSumPot;
        J[7][3] = fixed.gBandPot;
        J[7][6] = g100;
        J[7][7] = fixed.j77;
    }

    // Solves the augmented system a = [A | b] for x by Gaussian elimination
    // with partial pivoting (the first row of largest magnitude in the
    // column); a is overwritten.
    template <std::size_t N>
    WASP_INLINE void gaussianSolve (double (&a)[N][N + 1], double (&x)[N]) noexcept
    {
        WASP_UNROLL
        for (std::size_t col = 0; col < N; ++col)
        {
            std::size_t pivot = col;
            double largest = std::abs (a[col][col]);

            WASP_UNROLL
            for (std::size_t r = col + 1; r < N; ++r)
            {
                const double magnitude = std::abs (a[r][col]);

                if (magnitude > largest)
                {
                    largest = magnitude;
                    pivot = r;
                }
            }

            if (pivot != col)
            {
                WASP_UNROLL
                for (std::size_t c = col; c <= N; ++c)
                    std::swap (a[col][c], a[pivot][c]);
            }

            WASP_UNROLL
            for (std::size_t r = col + 1; r < N; ++r)
            {
                const double factor = a[r][col] / a[col][col];

                WASP_UNROLL
                for (std::size_t c = col + 1; c <= N; ++c)
                    a[r][c] -= factor * a[col][c];
            }
        }

        WASP_UNROLL
        for (std::size_t i = 0; i < N; ++i)
        {
            const std::size_t r = N - 1 - i;
            double sum = a[r][N];

            WASP_UNROLL
            for (std::size_t c = r + 1; c < N; ++c)
                sum -= a[r][c] * x[c];

            x[r] = sum / a[r][r];
        }
    }

    // One row of the augmented 4x4 system.
    struct Row4
    {
        double a[5];
    };

    // Moves the row of largest magnitude in column col among rows[col..3] to
    // rows[col]: the first one of them on ties, as gaussianSolve picks it.
    template <std::size_t col>
    WASP_INLINE void pivotRows (Row4 (&rows)[4]) noexcept
    {
        std::size_t pivot = col;
        double largest = std::abs (rows[col].a[col]);

        for (std::size_t r = col + 1; r < 4; ++r)
        {
            const double magnitude = std::abs (rows[r].a[col]);

            if (magnitude > largest)
            {
                largest = magnitude;
                pivot = r;
            }
        }

        // Constant row indices on every path keep the rows in registers.
        for (std::size_t r = col + 1; r < 4; ++r)
            if (pivot == r)
                std::swap (rows[col], rows[r]);
    }

    template <std::size_t col>
    WASP_INLINE void eliminateBelow (Row4 (&rows)[4]) noexcept
    {
        for (std::size_t r = col + 1; r < 4; ++r)
        {
            const double factor = rows[r].a[col] / rows[col].a[col];

            for (std::size_t c = col + 1; c <= 4; ++c)
                rows[r].a[c] -= factor * rows[col].a[c];
        }
    }

    // gaussianSolve for the 4x4 system of the per-sample step, the same
    // operations in the same order, written so that the rows stay in
    // registers: whole rows are swapped, and only behind constant indices.
    WASP_INLINE void solve4 (const double (&m)[4][5], double (&x)[4]) noexcept
    {
        Row4 rows[4];

        for (std::size_t r = 0; r < 4; ++r)
            for (std::size_t c = 0; c <= 4; ++c)
                rows[r].a[c] = m[r][c];

        pivotRows<0> (rows);
        eliminateBelow<0> (rows);
        pivotRows<1> (rows);
        eliminateBelow<1> (rows);
        pivotRows<2> (rows);
        eliminateBelow<2> (rows);

        const auto& r0 = rows[0].a;
        const auto& r1 = rows[1].a;
        const auto& r2 = rows[2].a;
        const auto& r3 = rows[3].a;
        x[3] = r3[4] / r3[3];
        x[2] = (r2[4] - r2[3] * x[3]) / r2[2];
        x[1] = (r1[4] - r1[2] * x[2] - r1[3] * x[3]) / r1[1];
        x[0] = (r0[4] - r0[1] * x[1] - r0[2] * x[2] - r0[3] * x[3]) / r0[0];
    }

    // The Newton step J * D = -F on the full matrix (operating point).
    void solveStepDense (const WaspSolverInputs& in, const WaspCircuitTerms& fixed, const WaspCircuitEvaluation& e,
                         double* step) noexcept
    {
        double J[nodeCount][nodeCount] {};
        scatterJacobian (in, fixed, e, J);

        double a[nodeCount][nodeCount + 1];
        double x[nodeCount];

        for (std::size_t r = 0; r < nodeCount; ++r)
        {
            std::copy (J[r], J[r] + nodeCount, a[r]);
            a[r][nodeCount] = -e.F[r];
        }

        gaussianSolve (a, x);
        std::copy (x, x + nodeCount, step);
    }

    // The Newton step J * D = -F using the circuit's sparsity (per sample).
    WASP_INLINE void solveStepSparse (const WaspSolverInputs& in, const WaspCircuitTerms& fixed, const WaspCircuitEvaluation& e,
                                      double* step) noexcept
    {
        // Rows 1, 2, 4 and 5 each tie one unknown to its neighbours, so D1, D2, D4
        // and D5 are eliminated as affine functions of D0 and D3, leaving a 4x4
        // system in D0, D3, D6 and D7 from rows 0, 3, 6 and 7.
        double r[nodeCount];

        for (std::size_t k = 0; k < nodeCount; ++k)
            r[k] = -e.F[k];

        const double j05 = fixed.j05;   // also J50

        // D1 = c1 + e10 D0
        const double inv11 = 1.0 / e.j11;
        const double c1 = r[1] * inv11;
        const double e10 = -e.j10 * inv11;

        // D4 = c4 + e40 D0 + e43 D3, after putting row 5's D5 into row 4
        const double inv55 = 1.0 / e.j55;
        const double k45 = in.gC3 * inv55;
        const double invPivot4 = 1.0 / (e.j44 - k45 * e.j54);
        const double c4 = (r[4] - k45 * r[5]) * invPivot4;
        const double e40 = k45 * j05 * invPivot4;
        const double e43 = -e.j43 * invPivot4;

        // D5 = c5 + e50 D0 + e53 D3
        const double c5 = (r[5] - e.j54 * c4) * inv55;
        const double e50 = (-j05 - e.j54 * e40) * inv55;
        const double e53 = -e.j54 * e43 * inv55;

        // D2 = c2 + e20 D0 + e23 D3
        const double inv22 = 1.0 / e.j22;
        const double c2 = (r[2] - e.j21 * c1) * inv22;
        const double e20 = -e.j21 * e10 * inv22;
        const double e23 = -in.gC2 * inv22;

        double a[4][5] = {
            { e.j00 + g27 * e10 + j05 * e50, fixed.gBandSum + j05 * e53, e.pairConductance, fixed.gSumPot, r[0] - g27 * c1 - j05 * c5 },
            { fixed.gBandSum + e.j32 * e20, e.j33 + e.j32 * e23, in.gBandDiode, fixed.gBandPot, r[3] - e.j32 * c2 },
            { e.pairConductance, in.gBandDiode, e.j66, g100, r[6] },
            { fixed.gSumPot, fixed.gBandPot, g100, fixed.j77, r[7] }
        };
        double x[4];

        solve4 (a, x);

        const double d0 = x[0], d3 = x[1];
        step[0] = d0;
        step[1] = c1 + e10 * d0;
        step[2] = c2 + e20 * d0 + e23 * d3;
        step[3] = d3;
        step[4] = c4 + e40 * d0 + e43 * d3;
        step[5] = c5 + e50 * d0 + e53 * d3;
        step[6] = x[2];
        step[7] = x[3];
    }
}

WaspCircuitTerms WaspCircuitTerms::from (const WaspSolverInputs& in) noexcept
{
    const WaspFilter& model = *in.model;
    WaspCircuitTerms fixed;

    fixed.gBandPot = model.gBandPot;
    fixed.gBandSum = model.gBandSum;
    fixed.gSumPot = model.gSumPot;
    fixed.otaGain = 0.8635 * in.otaBias;

    fixed.j00Start = -in.sourceConductance - g27 - in.gC1 - g27;
    fixed.j05 = in.gC1 + g27;
    fixed.j66Start = -in.gBandDiode - g100;
    fixed.j77 = -g100 - fixed.gBandPot - fixed.gSumPot - in.gC4;
    return fixed;
}

double WaspFilter::solveCircuit (const WaspSolverInputs& inputs, const double* V,
                                 double* F, double J[nodeCount][nodeCount]) noexcept
{
    const auto fixed = WaspCircuitTerms::from (inputs);
    WaspCircuitEvaluation e;
    evaluate (inputs, fixed, V, e);

    std::fill (&J[0][0], &J[0][0] + nodeCount * nodeCount, 0.0);
    scatterJacobian (inputs, fixed, e, J);
    std::copy (e.F, e.F + nodeCount, F);
    return e.error;
}

void WaspFilter::commitState() noexcept
{
    std::copy (trialVoltages, trialVoltages + nodeCount, nodeVoltages);
    workingIndex ^= 1;
}

template <bool transient>
void WaspFilter::solveNewton (const double* fallback) noexcept
{
    constexpr int iterationLimit = transient ? transientIterationLimit : operatingPointIterationLimit;
    constexpr double stepLimit = transient ? transientStepLimit : operatingPointStepLimit;
    constexpr double tolerance = transient ? transientTolerance : operatingPointTolerance;

    const WaspSolverInputs& in = solverInputs;
    const WaspCircuitTerms& fixed = terms;

    evaluate (in, fixed, nodeVoltages, working());

    for (int iteration = 0; iteration < iterationLimit; ++iteration)
    {
        // A sample that is struggling may do better from where the last one ended.
        if (transient && iteration == fallbackIteration)
        {
            std::copy (fallback, fallback + nodeCount, trialVoltages);
            const double fallbackError = evaluate (in, fixed, trialVoltages, trial());

            if (working().error > fallbackError)
                commitState();
        }

        double step[nodeCount];

        if (transient)
            solveStepSparse (in, fixed, working(), step);
        else
            solveStepDense (in, fixed, working(), step);

        double largest = 0.0;
        double total = 0.0;

        for (std::size_t i = 0; i < nodeCount; ++i)
        {
            // Argument order as the compiler's max instruction wants it; the
            // two orders differ only for a NaN, and a NaN makes total NaN.
            const double magnitude = std::abs (step[i]);
            largest = std::max (magnitude, largest);
            total += magnitude;
        }

        // A singular Jacobian gives no usable step: keep the last iterate.
        if (! (total <= std::numeric_limits<double>::max()))
            break;

        if (largest > stepLimit)
        {
            const double scale = stepLimit / largest;

            for (double& d : step)
                d *= scale;

            largest = stepLimit;
        }

        if (largest < tolerance)
        {
            for (std::size_t k = 0; k < nodeCount; ++k)
                nodeVoltages[k] += step[k];

            break;
        }

        // Damped step: halve until the error drops enough, at most six times,
        // then take the last trial whatever its error.
        const double error = working().error;
        double lambda = 1.0;

        for (std::size_t k = 0; k < nodeCount; ++k)
            trialVoltages[k] = nodeVoltages[k] + lambda * step[k];

        double trialError = evaluate (in, fixed, trialVoltages, trial());

        for (int halvings = 0; trialError > (1.0 - 0.0002 * lambda) * error && trialError >= 1.0e-24 && halvings < maxHalvings; ++halvings)
        {
            lambda /= 2.0;

            for (std::size_t k = 0; k < nodeCount; ++k)
                trialVoltages[k] = nodeVoltages[k] + lambda * step[k];

            trialError = evaluate (in, fixed, trialVoltages, trial());
        }

        commitState();
    }
}

void WaspFilter::solveOperatingPoint() noexcept
{
    terms = WaspCircuitTerms::from (solverInputs);
    solveNewton<false> (nullptr);
}

void WaspFilter::solveTransient (const double* fallback) noexcept
{
    terms = WaspCircuitTerms::from (solverInputs);
    solveNewton<true> (fallback);
}
