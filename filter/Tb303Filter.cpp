// SPDX-License-Identifier: GPL-3.0-or-later
#include "Tb303Filter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

// One-pole sections throughout: with coefficient G = t / (1 + t) and state q,
// an input v gives lp = q + G (v - q) and the high-pass v - lp; committing the
// sample sets q = 2 lp - q (trapezoidal integration).

namespace
{
constexpr double pi = 3.141592653589793238462643383279502884;

// Hz per unit of couplingValue: the RC load corner is couplingValue * this / 115.
constexpr double couplingHzScale = 92.0074726014247;

constexpr std::size_t numCutoffs = 11;
constexpr std::size_t numTapers = 7;

constexpr double cutoffGrid[numCutoffs] { 300.0, 500.0, 800.0, 1000.0, 2000.0, 3000.0,
                                          5000.0, 8000.0, 12000.0, 16000.0, 20000.0 };

constexpr double taperGrid[numTapers] { 0.0, 0.2, 0.4, 0.6, 0.8, 0.9, 1.0 };

// Resonance loop gain k by cutoff (rows) and tapered resonance (columns).
constexpr double feedbackTable[numCutoffs][numTapers] {
    { 0.0, 3.438, 7.573, 8.984, 12.574, 14.438, 16.671 },
    { 0.0, 3.198, 6.025, 8.883, 12.397, 14.466, 16.893 },
    { 0.0, 3.169, 5.886, 9.122, 12.504, 14.543, 16.908 },
    { 0.0, 3.344, 6.126, 9.005, 12.583, 14.583, 16.931 },
    { 0.0, 3.145, 6.048, 9.074, 12.583, 14.614, 16.994 },
    { 0.0, 3.185, 6.072, 9.054, 12.56,  14.597, 16.988 },
    { 0.0, 3.091, 5.985, 9.04,  12.541, 14.6,   16.932 },
    { 0.0, 3.021, 5.925, 9.017, 12.466, 14.527, 16.885 },
    { 0.0, 2.909, 5.961, 8.955, 12.375, 14.419, 16.843 },
    { 0.0, 2.762, 5.866, 8.855, 12.287, 14.358, 16.702 },
    { 0.0, 2.588, 5.774, 8.761, 12.198, 14.25,  16.561 },
};

// Ceiling of the loop gain over the same cutoff grid (k stays below 0.98 of
// it); these values belong to a coupling value of 79.
constexpr double feedbackLimit[numCutoffs] { 30.769, 24.833, 21.745, 20.754, 18.835, 18.214,
                                             17.722, 17.448, 17.295, 17.219, 17.172 };

constexpr double outputGainGrid[4] { 0.0, 0.6245, 0.9235, 1.0 };
constexpr double lowPassGainDb[4]  { 0.22, 0.05, 0.09, 0.44 };
constexpr double highPassGainDb[4] { 0.35, 0.61, 0.76, 1.23 };

const std::array<double, numCutoffs>& logCutoffGrid() noexcept
{
    static const auto logs = []
    {
        std::array<double, numCutoffs> values {};
        for (std::size_t i = 0; i < numCutoffs; ++i)
            values[i] = std::log (cutoffGrid[i]);
        return values;
    }();

    return logs;
}

double sectionCoefficient (double omega) noexcept
{
    const double t = std::tan (std::min (1.4, omega));
    return t / (1.0 + t);
}

double lookUpFeedback (double fc, double r) noexcept
{
    const auto& logGrid = logCutoffGrid();
    const double logCutoff = std::log (std::clamp (fc, 300.0, 20000.0));

    std::size_t i = 0;
    while (i < numCutoffs - 2 && logCutoff > logGrid[i + 1])
        ++i;

    const double u = (logCutoff - logGrid[i]) / (logGrid[i + 1] - logGrid[i]);

    const double t = Tb303Filter::resonanceTaper (r);
    std::size_t j = 0;
    while (j < numTapers - 2 && t > taperGrid[j + 1])
        ++j;

    const double w = std::clamp ((t - taperGrid[j]) / (taperGrid[j + 1] - taperGrid[j]), 0.0, 1.0);

    const auto alongTaper = [j, w] (std::size_t n)
    {
        return feedbackTable[n][j] + (feedbackTable[n][j + 1] - feedbackTable[n][j]) * w;
    };

    const double lower = alongTaper (i);
    const double upper = alongTaper (i + 1);
    const double table = lower + (upper - lower) * u;
    const double limit = feedbackLimit[i] + (feedbackLimit[i + 1] - feedbackLimit[i]) * u;
    return std::min (table, 0.98 * limit);
}

double outputGain (const double (&gainDb)[4], double r) noexcept
{
    const std::size_t s = r <= outputGainGrid[1] ? 0 : (r <= outputGainGrid[2] ? 1 : 2);
    const double fraction = (r - outputGainGrid[s]) / (outputGainGrid[s + 1] - outputGainGrid[s]);
    const double dB = gainDb[s] + (gainDb[s + 1] - gainDb[s]) * fraction;
    return std::pow (10.0, dB / 20.0);
}

// Weights a0..a4 and b that recombine the linearised ladder's input, nodes
// and RC-load node into the four-pole high-pass S^4 u4. Each node is written
// as u_c = P_c(S) u4 + v_c z, solving the node equations upwards from u4;
// P_0 and v_0 belong to the input.
void computeHighPassBasis (double kappa, double rho, std::array<double, 5>& weights, double& offset) noexcept
{
    double poly[5][5] {};   // poly[c][n]: S^n coefficient of P_c
    double v[5] {};

    poly[4][0] = 1.0;
    poly[3][0] = 2.0 + 2.0 * kappa;
    poly[3][1] = 2.0;
    v[3] = -2.0 * kappa;

    // Nodes 3 and 2 integrate at half gain, hence the factor 2; the input
    // equation has factor 1. S z = rho (u4 - z) folds the S v z terms back.
    constexpr struct { std::size_t node; double m; } steps[] { { 2, 2.0 }, { 1, 2.0 }, { 0, 1.0 } };

    for (const auto& step : steps)
    {
        const std::size_t c = step.node;
        const double m = step.m;

        for (std::size_t n = 0; n < 5; ++n)
        {
            const double lowerPower = n > 0 ? poly[c + 1][n - 1] : 0.0;
            poly[c][n] = m * (poly[c + 1][n] + lowerPower) - poly[c + 2][n];
        }

        poly[c][0] += m * rho * v[c + 1];
        v[c] = m * (1.0 - rho) * v[c + 1] - v[c + 2];
    }

    // Triangular in the powers of S: match S^4, then zero S^3 .. S^0.
    weights[0] = 1.0 / poly[0][4];

    for (std::size_t c = 1; c < 5; ++c)
    {
        const std::size_t power = 4 - c;
        double sum = 0.0;

        for (std::size_t k = 0; k < c; ++k)
            sum += poly[k][power] * weights[k];

        weights[c] = -sum / poly[c][power];
    }

    offset = 0.0;
    for (std::size_t c = 0; c < 5; ++c)
        offset += weights[c] * v[c];
}

struct Saturation
{
    double value;
    double slope;
};

// The transfer of the input stage, the diode pairs and the loop saturator:
// 2 tanh (v / 2), with its slope.
inline Saturation saturate (double v) noexcept
{
    const double t = Tb303Filter::padeTanh (0.5 * v);
    return { 2.0 * t, 1.0 - t * t };
}

// Runs a one-pole section as a high-pass and commits it.
inline double highPassSection (double v, double coeff, double& state) noexcept
{
    const double lp = state + coeff * (v - state);
    state = 2.0 * lp - state;
    return v - lp;
}
} // namespace

//==============================================================================
Tb303Filter::Tb303Filter() noexcept
{
    updateCoefficients();
    reset();
}

void Tb303Filter::setSampleRate (double rate) noexcept
{
    if (rate > 0.0)
        sampleRate = rate;

    updateCoefficients();
}

void Tb303Filter::setCutoff (double hz) noexcept
{
    if (hz != cutoff)
    {
        cutoff = std::clamp (hz, 200.0, 20000.0);
        updateCoefficients();
    }
}

void Tb303Filter::setResonance (double r) noexcept
{
    resonance = r;
    updateCoefficients();
}

double Tb303Filter::resonanceTaper (double r) noexcept
{
    // 0.950213 = 1 - e^-3 to six places: the taper runs from 0 to ~1.
    return -std::log (1.0 - 0.950213 * r) / 3.0;
}

void Tb303Filter::updateCoefficients() noexcept
{
    const double fs = sampleRate;
    const double fc = cutoff;
    const double r = std::clamp (resonance, 0.0, 1.0);

    // The ladder's integrator gain carries this rounded root of two.
    const double g = std::tan (pi * fc / fs) * 1.41421356237;
    ladderCoeff = g / (1.0 + g);

    const double couplingHz = couplingValue * couplingHzScale / 115.0;
    const double d = std::tan (pi * std::min (0.45 * fs, couplingHz) / fs);
    couplingCoeff = d / (1.0 + d);
    const double rho = d / g;
    couplingGain = 1.5151515151515151 * rho;

    sectionCoeff[0] = sectionCoefficient (couplingValue / 115.0 * 578.1 * 0.5 / fs);
    sectionCoeff[1] = sectionCoefficient (48.75 / fs);
    sectionCoeff[2] = sectionCoefficient (10.0 / fs);
    sectionCoeff[3] = sectionCoefficient (3.705 / fs);
    sectionCoeff[4] = sectionCoefficient (19.25 / fs);

    computeHighPassBasis (couplingGain, rho, highPassBasis, highPassOffset);

    feedbackAmount = lookUpFeedback (fc, r);

    lowPassOutputGain = outputGain (lowPassGainDb, r);
    highPassOutputGain = outputGain (highPassGainDb, r);
}

void Tb303Filter::reset() noexcept
{
    ladderState = {};
    couplingState = 0.0;
    outputState = 0.0;
    previousNodes = {};
    olderNodes = {};
    linearState = {};
    linearCouplingState = 0.0;
    feedbackState = {};
}

double Tb303Filter::padeTanh (double v) noexcept
{
    const double x = std::clamp (v, -9.0, 9.0);
    const double a = x * x;
    const double numerator = 1.0 + a * (0.13390869692152904 + a * (0.0035073068980147394
                                 + a * (2.0803216419499262e-05 + a * 1.3626260335743109e-08)));
    const double denominator = 1.0 + a * (0.4672418902964882 + a * (0.025921489787934984
                                   + a * (0.0003304853875046515 + a * 7.887163556988167e-07)));
    return x * numerator / denominator;
}

//==============================================================================
float Tb303Filter::processSample (float input) noexcept
{
    const double x = input;

    auto& s = ladderState;
    auto& q = feedbackState;

    if (! std::isfinite (s[0] + s[1] + s[2] + s[3] + couplingState))
    {
        s = {};
        couplingState = 0.0;
    }

    const double G = ladderCoeff;
    const double g = G / (1.0 - G);
    const double halfG = g / 2.0;
    const double Gc = couplingCoeff;
    const double load = couplingGain * (1.0 - Gc);
    const double G0 = sectionCoeff[0];
    const double G1 = sectionCoeff[1];
    const double G2 = sectionCoeff[2];
    const double G3 = sectionCoeff[3];
    const double G4 = sectionCoeff[4];
    const double k = feedbackAmount;
    const double H = shelfGain;

    // The loop after its saturator (three high-passes and the shelf) is
    // linear: for the sample it is cx * v + cs, states left uncommitted.
    const double shelfSlope = H * G4 + 1.0 - G4;
    const double cx = shelfSlope * (1.0 - G3) * (1.0 - G2) * (1.0 - G1);
    const double cs = (H - 1.0) * (1.0 - G4) * q[4]
                      - shelfSlope * (1.0 - G3) * (q[3] + (1.0 - G2) * (q[2] + (1.0 - G1) * q[1]));

    double y[4];
    for (std::size_t i = 0; i < 4; ++i)
        y[i] = 2.0 * previousNodes[i] - olderNodes[i];

    // Two Newton steps on the node equations, input stage and loop included.
    // The last iteration's input-stage value drives the rest of the sample.
    double a = 0.0;

    for (int iteration = 0; iteration < 2; ++iteration)
    {
        const auto entry = saturate ((1.0 - G0) * (y[3] - q[0]));
        const double fb = k * (cx * entry.value + cs);
        const auto stage = saturate (x - fb);
        a = stage.value;
        const double aSlope = -stage.slope * k * cx * entry.slope * (1.0 - G0);

        const auto f12 = saturate (y[0] - y[1]);
        const auto f23 = saturate (y[1] - y[2]);
        const auto f34 = saturate (y[2] - y[3]);
        const auto f4 = saturate (y[3]);

        const double r1 = s[0] + g * (a - f12.value) - y[0];
        const double r2 = s[1] + halfG * (f12.value - f23.value) - y[1];
        const double r3 = s[2] + halfG * (f23.value - f34.value) - y[2];
        const double r4 = s[3] + g * ((f34.value - f4.value) / 2.0 - load * (y[3] - couplingState)) - y[3];

        // Jacobian: tridiagonal plus the loop entry in row 1, column 4.
        const double diag1 = 1.0 + g * f12.slope;
        const double upper1 = -g * f12.slope;
        const double loop1 = -g * aSlope;
        const double lower2 = -halfG * f12.slope;
        const double diag2 = 1.0 + halfG * (f12.slope + f23.slope);
        const double upper2 = -halfG * f23.slope;
        const double lower3 = -halfG * f23.slope;
        const double diag3 = 1.0 + halfG * (f23.slope + f34.slope);
        const double upper3 = -halfG * f34.slope;
        const double lower4 = -halfG * f34.slope;
        const double diag4 = 1.0 + halfG * (f34.slope + f4.slope) + g * load;

        // Eliminate downwards; the loop entry fills column 4 of rows 2 and 3.
        const double inv1 = 1.0 / diag1;
        const double m2 = lower2 * inv1;
        const double pivot2 = diag2 - m2 * upper1;
        const double loop2 = -m2 * loop1;
        const double rhs2 = r2 - m2 * r1;

        const double inv2 = 1.0 / pivot2;
        const double m3 = lower3 * inv2;
        const double pivot3 = diag3 - m3 * upper2;
        const double last3 = upper3 - m3 * loop2;
        const double rhs3 = r3 - m3 * rhs2;

        const double inv3 = 1.0 / pivot3;
        const double m4 = lower4 * inv3;
        const double pivot4 = diag4 - m4 * last3;
        const double rhs4 = r4 - m4 * rhs3;

        const double step4 = rhs4 / pivot4;
        const double step3 = (rhs3 - last3 * step4) * inv3;
        const double step2 = (rhs2 - upper2 * step3 - loop2 * step4) * inv2;
        const double step1 = (r1 - upper1 * step2 - loop1 * step4) * inv1;

        y[0] += step1;
        y[1] += step2;
        y[2] += step3;
        y[3] += step4;
    }

    for (std::size_t i = 0; i < 4; ++i)
        s[i] = 2.0 * y[i] - s[i];

    // Resonance loop, committed with the solved last node.
    const double h = highPassSection (y[3], G0, q[0]);
    const double sat = 2.0 * padeTanh (0.5 * h);
    const double distortion = sat - h;
    double loop = highPassSection (sat, G1, q[1]);
    loop = highPassSection (loop, G2, q[2]);
    loop = highPassSection (loop, G3, q[3]);
    highPassSection (loop, G4, q[4]); // the shelf only needs its state advanced

    const double z = (1.0 - Gc) * couplingState + Gc * y[3];
    couplingState = 2.0 * z - couplingState;

    olderNodes = previousNodes;
    previousNodes = { y[0], y[1], y[2], y[3] };

    // Linearised ladder on the same input-stage value (Thomas algorithm).
    auto& l = linearState;
    const double diag = 1.0 + g;
    const double gLoad = g * load;

    const double rec1 = 1.0 / diag;
    const double c1 = -g * rec1;
    const double e1 = (l[0] + g * a) * rec1;

    const double rec2 = 1.0 / (diag + halfG * c1);
    const double c2 = -halfG * rec2;
    const double e2 = (l[1] + halfG * e1) * rec2;

    const double rec3 = 1.0 / (diag + halfG * c2);
    const double c3 = -halfG * rec3;
    const double e3 = (l[2] + halfG * e2) * rec3;

    const double u4 = (l[3] + gLoad * linearCouplingState + halfG * e3) / (diag + gLoad + halfG * c3);
    const double u3 = e3 - c3 * u4;
    const double u2 = e2 - c2 * u3;
    const double u1 = e1 - c1 * u2;

    l[0] = 2.0 * u1 - l[0];
    l[1] = 2.0 * u2 - l[1];
    l[2] = 2.0 * u3 - l[2];
    l[3] = 2.0 * u4 - l[3];

    const double zl = (1.0 - Gc) * linearCouplingState + Gc * u4;
    linearCouplingState = 2.0 * zl - linearCouplingState;

    const bool lowPass = mode < 0.5;
    double signal = 0.0;

    if (lowPass)
    {
        signal = lowPassOutputGain * y[3];
    }
    else
    {
        const auto& w = highPassBasis;
        const double tap = w[0] * a + w[1] * u1 + w[2] * u2 + w[3] * u3 + w[4] * u4 - highPassOffset * zl;
        signal = 8.262 * highPassOutputGain * tap;
    }

    double out = highPassSection (signal, G0, outputState);

    // The loop saturator's distortion joins after the output high-pass.
    if (lowPass)
        out += lowPassOutputGain * distortion;

    return static_cast<float> (out);
}
