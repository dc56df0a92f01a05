// SPDX-License-Identifier: GPL-3.0-or-later
#include "WaspFilter.h"

#include <algorithm>
#include <cmath>

namespace
{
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

    const double exp40 = std::exp (40.0);

    struct DeviceCurrent
    {
        double current;   // into the output node
        double dInput;    // d current / d input (gate) voltage
        double dOutput;   // d current / d output voltage
    };

    // A complementary inverter of two square-law transistors whose gain factor
    // and threshold follow the gate voltage: gate g, output d.
    inline DeviceCurrent inverter (double g, double d) noexcept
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

    // An OTA with its output sagging onto either rail: input vIn, output w.
    inline DeviceCurrent ota (double vIn, double w, double iabc) noexcept
    {
        const double x = -WaspFilter::otaAttenuation * (vIn - vref);
        const double a = 0.8635 * iabc;
        const double th = std::tanh (0.9408 * x / 0.05173);
        const double core = a * th;
        const double coreSlope = a * (1.0 - th * th) * 0.9408 / 0.05173;

        // Mid-rail, both blend weights are zero and the output is the plain core.
        if (! (w < lowBlendEdge) && ! (w > highBlendEdge))
            return { core, -WaspFilter::otaAttenuation * coreSlope, 0.0 };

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

    // Adds the clamp diodes' current leaving the node at v, and its slope. The
    // diodes only conduct within 0.4 V of a rail; outside both windows this
    // adds nothing and costs nothing.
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
}

double WaspFilter::solveCircuit (const WaspSolverInputs& inputs, const double* V,
                                 double* F, double J[nodeCount][nodeCount]) noexcept
{
    std::fill (&J[0][0], &J[0][0] + nodeCount * nodeCount, 0.0);
    return evaluateCircuit (inputs, V, F, J);
}

double WaspFilter::evaluateCircuit (const WaspSolverInputs& in, const double* V,
                                    double* F, double J[nodeCount][nodeCount]) noexcept
{
    const WaspFilter& model = *in.model;
    const double gBP = model.gBandPot;
    const double gBS = model.gBandSum;
    const double gSP = model.gSumPot;
    const double gB = in.gBandDiode;

    const double v0 = V[0], v1 = V[1], v2 = V[2], v3 = V[3];
    const double v4 = V[4], v5 = V[5], v6 = V[6], v7 = V[7];

    const DeviceCurrent inv1 = inverter (v0, v1);
    const DeviceCurrent inv2 = inverter (v2, v3);
    const DeviceCurrent inv3 = inverter (v4, v5);
    const DeviceCurrent ota1 = ota (v1, v2, in.otaBias);
    const DeviceCurrent ota2 = ota (v3, v4, in.otaBias);

    double clampI[6], clampG[6];
    for (std::size_t k = 0; k < 6; ++k)
        clampDiodes (V[k], clampI[k], clampG[k]);

    const double e = std::exp (std::clamp ((v6 - v0) / in.diodeNVt, -pairExponentLimit, pairExponentLimit));
    const double eInv = 1.0 / e;
    const double id = pairSaturation * (e - eInv);
    const double gd = pairSaturation * (e + eInv) / in.diodeNVt;

    const double iC1 = in.gC1 * (v5 - v0) - in.jC1;
    const double iC2 = in.gC2 * (v2 - v3) - in.jC2;
    const double iC3 = in.gC3 * (v4 - v5) - in.jC3;
    const double iC4 = in.gC4 * v7 - in.jC4;

    F[0] = in.sourceConductance * (in.sourceVoltage - v0) + g27 * (v5 - v0) + iC1 + g27 * (v1 - v0) + id
         + gBS * (v3 - v0) + gSP * (v7 - v0) - clampI[0];
    F[1] = inv1.current - g27 * (v1 - v0) - gLoad * (v1 - vref) - clampI[1];
    F[2] = ota1.current - iC2 - clampI[2];
    F[3] = iC2 + inv2.current - gLoad * (v3 - vref) - gB * (v3 - v6) - gBP * (v3 - v7) - gBS * (v3 - v0) - clampI[3];
    F[4] = ota2.current - iC3 - clampI[4];
    F[5] = iC3 + inv3.current - iC1 - g27 * (v5 - v0) - clampI[5];
    F[6] = gB * (v3 - v6) - g100 * (v6 - v7) - id;
    F[7] = gSP * (v0 - v7) + gBP * (v3 - v7) + g100 * (v6 - v7) - iC4;

    J[0][0] = -in.sourceConductance - g27 - in.gC1 - g27 - gd - gBS - gSP - clampG[0];
    J[0][1] = g27;
    J[0][3] = gBS;
    J[0][5] = in.gC1 + g27;
    J[0][6] = gd;
    J[0][7] = gSP;

    J[1][0] = inv1.dInput + g27;
    J[1][1] = inv1.dOutput - g27 - gLoad - clampG[1];

    J[2][1] = ota1.dInput;
    J[2][2] = ota1.dOutput - in.gC2 - clampG[2];
    J[2][3] = in.gC2;

    J[3][0] = gBS;
    J[3][2] = inv2.dInput + in.gC2;
    J[3][3] = inv2.dOutput - in.gC2 - gLoad - gB - gBP - gBS - clampG[3];
    J[3][6] = gB;
    J[3][7] = gBP;

    J[4][3] = ota2.dInput;
    J[4][4] = ota2.dOutput - in.gC3 - clampG[4];
    J[4][5] = in.gC3;

    J[5][0] = in.gC1 + g27;
    J[5][4] = inv3.dInput + in.gC3;
    J[5][5] = inv3.dOutput - in.gC3 - in.gC1 - g27 - clampG[5];

    J[6][0] = gd;
    J[6][3] = gB;
    J[6][6] = -gB - g100 - gd;
    J[6][7] = g100;

    J[7][0] = gSP;
    J[7][3] = gBP;
    J[7][6] = g100;
    J[7][7] = -g100 - gBP - gSP - in.gC4;

    double error = 0.0;
    for (std::size_t k = 0; k < nodeCount; ++k)
        error += F[k] * F[k];
    return error;
}
