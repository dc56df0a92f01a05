// SPDX-License-Identifier: GPL-3.0-or-later
#include "Tb303Filter.h"

#include "SameBits.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// Where the cutoff lies on the feedback table's cutoff axis.
struct GridPosition
{
    std::size_t index;
    double fraction;
};

GridPosition cutoffAxis (double fc) noexcept
{
    const auto& logGrid = logCutoffGrid();
    const double logCutoff = std::log (std::clamp (fc, 300.0, 20000.0));

    std::size_t i = 0;
    while (i < numCutoffs - 2 && logCutoff > logGrid[i + 1])
        ++i;

    return { i, (logCutoff - logGrid[i]) / (logGrid[i + 1] - logGrid[i]) };
}

GridPosition taperAxis (double r) noexcept
{
    const double t = Tb303Filter::resonanceTaper (r);
    std::size_t j = 0;
    while (j < numTapers - 2 && t > taperGrid[j + 1])
        ++j;

    return { j, std::clamp ((t - taperGrid[j]) / (taperGrid[j + 1] - taperGrid[j]), 0.0, 1.0) };
}

double lookUpFeedback (GridPosition cutoffPosition, GridPosition taperPosition) noexcept
{
    const std::size_t i = cutoffPosition.index;
    const double u = cutoffPosition.fraction;
    const std::size_t j = taperPosition.index;
    const double w = taperPosition.fraction;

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

    bool changed = false;

    if (! ratePart.valid || ! sameBits (ratePart.rate, fs))
    {
        changed = true;
        const double couplingHz = couplingValue * couplingHzScale / 115.0;
        const double d = std::tan (pi * std::min (0.45 * fs, couplingHz) / fs);
        ratePart.couplingTan = d;
        ratePart.couplingCoeff = d / (1.0 + d);

        ratePart.sectionCoeff[0] = sectionCoefficient (couplingValue / 115.0 * 578.1 * 0.5 / fs);
        ratePart.sectionCoeff[1] = sectionCoefficient (48.75 / fs);
        ratePart.sectionCoeff[2] = sectionCoefficient (10.0 / fs);
        ratePart.sectionCoeff[3] = sectionCoefficient (3.705 / fs);
        ratePart.sectionCoeff[4] = sectionCoefficient (19.25 / fs);

        ratePart.rate = fs;
        ratePart.valid = true;
    }

    if (changed || ! cutoffPart.valid || ! sameBits (cutoffPart.cutoff, fc))
    {
        changed = true;
        // The ladder's integrator gain carries this rounded root of two.
        const double g = std::tan (pi * fc / fs) * 1.41421356237;
        cutoffPart.ladderCoeff = g / (1.0 + g);

        const double rho = ratePart.couplingTan / g;
        cutoffPart.couplingGain = 1.5151515151515151 * rho;
        computeHighPassBasis (cutoffPart.couplingGain, rho, cutoffPart.highPassBasis, cutoffPart.highPassOffset);

        const auto position = cutoffAxis (fc);
        cutoffPart.row = position.index;
        cutoffPart.rowFraction = position.fraction;

        cutoffPart.cutoff = fc;
        cutoffPart.valid = true;
    }

    if (! resonancePart.valid || ! sameBits (resonancePart.resonance, r))
    {
        changed = true;
        const auto position = taperAxis (r);
        resonancePart.column = position.index;
        resonancePart.columnFraction = position.fraction;
        resonancePart.lowPassOutputGain = outputGain (lowPassGainDb, r);
        resonancePart.highPassOutputGain = outputGain (highPassGainDb, r);

        resonancePart.resonance = r;
        resonancePart.valid = true;
    }

    ladderCoeff = cutoffPart.ladderCoeff;
    couplingCoeff = ratePart.couplingCoeff;
    couplingGain = cutoffPart.couplingGain;
    sectionCoeff = ratePart.sectionCoeff;
    highPassBasis = cutoffPart.highPassBasis;
    highPassOffset = cutoffPart.highPassOffset;
    lowPassOutputGain = resonancePart.lowPassOutputGain;
    highPassOutputGain = resonancePart.highPassOutputGain;

    if (changed)
    {
        combinedFeedback = lookUpFeedback ({ cutoffPart.row, cutoffPart.rowFraction },
                                           { resonancePart.column, resonancePart.columnFraction });
        updateSolverConstants();
    }

    feedbackAmount = combinedFeedback;
}

void Tb303Filter::updateSolverConstants() noexcept
{
    auto& c = solver;
    const double G = ladderCoeff;
    c.g = G / (1.0 - G);
    c.halfG = c.g / 2.0;

    const double Gc = couplingCoeff;
    c.oneMinusGc = 1.0 - Gc;
    c.load = couplingGain * (1.0 - Gc);
    c.gLoad = c.g * c.load;

    const double G0 = sectionCoeff[0];
    const double G1 = sectionCoeff[1];
    const double G2 = sectionCoeff[2];
    const double G3 = sectionCoeff[3];
    const double G4 = sectionCoeff[4];
    const double H = shelfGain;

    c.oneMinusG0 = 1.0 - G0;
    c.oneMinusG1 = 1.0 - G1;
    c.oneMinusG2 = 1.0 - G2;

    const double shelfSlope = H * G4 + 1.0 - G4;
    c.loopSlope = shelfSlope * (1.0 - G3) * (1.0 - G2) * (1.0 - G1);
    c.shelfStateWeight = (H - 1.0) * (1.0 - G4);
    c.loopStateWeight = shelfSlope * (1.0 - G3);

    // The linearised ladder's matrix is fixed between coefficient changes, so
    // the forward sweep's divisors are too.
    const double diag = 1.0 + c.g;
    c.linearRec1 = 1.0 / diag;
    c.linearC1 = -c.g * c.linearRec1;
    c.linearRec2 = 1.0 / (diag + c.halfG * c.linearC1);
    c.linearC2 = -c.halfG * c.linearRec2;
    c.linearRec3 = 1.0 / (diag + c.halfG * c.linearC2);
    c.linearC3 = -c.halfG * c.linearRec3;
    c.linearPivot4 = diag + c.gLoad + c.halfG * c.linearC3;

    c.highPassScale = 8.262 * highPassOutputGain;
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

//==============================================================================
float Tb303Filter::processSample (float input) noexcept
{
    float sample = input;
    process (&sample, 1);
    return sample;
}

void Tb303Filter::process (float* samples, std::size_t count) noexcept
{
    // The whole step sits inside the loop, so the stage's stretches of samples
    // run without a call per sample.
    for (std::size_t index = 0; index < count; ++index)
    {
        const double x = samples[index];

        auto& s = ladderState;
        auto& q = feedbackState;

        if (! std::isfinite (s[0] + s[1] + s[2] + s[3] + couplingState))
        {
            s = {};
            couplingState = 0.0;
        }

        const auto& c = solver;
        const double g = c.g;
        const double halfG = c.halfG;
        const double k = feedbackAmount;

        // The loop after its saturator (three high-passes and the shelf) is
        // linear: for the sample it is cx * v + cs, states left uncommitted.
        const double cx = c.loopSlope;
        const double cs = c.shelfStateWeight * q[4] - c.loopStateWeight * (q[3] + c.oneMinusG2 * (q[2] + c.oneMinusG1 * q[1]));

        double y[4];
        for (std::size_t i = 0; i < 4; ++i)
            y[i] = 2.0 * previousNodes[i] - olderNodes[i];

        // Two Newton steps on the node equations, input stage and loop included.
        // The last iteration's input-stage value drives the rest of the sample.
        double a = 0.0;

        for (int iteration = 0; iteration < 2; ++iteration)
        {
            const auto entry = saturate (c.oneMinusG0 * (y[3] - q[0]));
            const double fb = k * (cx * entry.value + cs);
            const auto stage = saturate (x - fb);
            a = stage.value;
            const double aSlope = -stage.slope * k * cx * entry.slope * c.oneMinusG0;

            // The diode pairs depend on the nodes only, not on each other.
            const double pairInput[4] { y[0] - y[1], y[1] - y[2], y[2] - y[3], y[3] };
            double f[4];
            double d[4];

            for (std::size_t i = 0; i < 4; ++i)
            {
                const double t = padeTanh (0.5 * pairInput[i]);
                f[i] = 2.0 * t;
                d[i] = 1.0 - t * t;
            }

            const double r1 = s[0] + g * (a - f[0]) - y[0];
            const double r2 = s[1] + halfG * (f[0] - f[1]) - y[1];
            const double r3 = s[2] + halfG * (f[1] - f[2]) - y[2];
            const double r4 = s[3] + g * ((f[2] - f[3]) / 2.0 - c.load * (y[3] - couplingState)) - y[3];

            // Jacobian: tridiagonal plus the loop entry in row 1, column 4.
            const double diag1 = 1.0 + g * d[0];
            const double upper1 = -g * d[0];
            const double loop1 = -g * aSlope;
            const double lower2 = -halfG * d[0];
            const double diag2 = 1.0 + halfG * (d[0] + d[1]);
            const double upper2 = -halfG * d[1];
            const double lower3 = -halfG * d[1];
            const double diag3 = 1.0 + halfG * (d[1] + d[2]);
            const double upper3 = -halfG * d[2];
            const double lower4 = -halfG * d[2];
            const double diag4 = 1.0 + halfG * (d[2] + d[3]) + c.gLoad;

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

        const double G0 = sectionCoeff[0];

        // Resonance loop, committed with the solved last node.
        const double h = highPassSection (y[3], G0, q[0]);
        const double sat = 2.0 * padeTanh (0.5 * h);
        const double distortion = sat - h;
        double loop = highPassSection (sat, sectionCoeff[1], q[1]);
        loop = highPassSection (loop, sectionCoeff[2], q[2]);
        loop = highPassSection (loop, sectionCoeff[3], q[3]);
        highPassSection (loop, sectionCoeff[4], q[4]); // the shelf only needs its state advanced

        const double Gc = couplingCoeff;
        const double z = c.oneMinusGc * couplingState + Gc * y[3];
        couplingState = 2.0 * z - couplingState;

        olderNodes = previousNodes;
        previousNodes = { y[0], y[1], y[2], y[3] };

        // Linearised ladder on the same input-stage value (Thomas algorithm; the
        // sweep's divisors are fixed by the coefficients).
        auto& l = linearState;
        const double e1 = (l[0] + g * a) * c.linearRec1;
        const double e2 = (l[1] + halfG * e1) * c.linearRec2;
        const double e3 = (l[2] + halfG * e2) * c.linearRec3;

        const double u4 = (l[3] + c.gLoad * linearCouplingState + halfG * e3) / c.linearPivot4;
        const double u3 = e3 - c.linearC3 * u4;
        const double u2 = e2 - c.linearC2 * u3;
        const double u1 = e1 - c.linearC1 * u2;

        l[0] = 2.0 * u1 - l[0];
        l[1] = 2.0 * u2 - l[1];
        l[2] = 2.0 * u3 - l[2];
        l[3] = 2.0 * u4 - l[3];

        const double zl = c.oneMinusGc * linearCouplingState + Gc * u4;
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
            signal = c.highPassScale * tap;
        }

        double out = highPassSection (signal, G0, outputState);

        // The loop saturator's distortion joins after the output high-pass.
        if (lowPass)
            out += lowPassOutputGain * distortion;

        samples[index] = static_cast<float> (out);
    }
}
