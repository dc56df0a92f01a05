// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

// Circuit model of the TB-303's four-pole diode ladder: a saturating input
// stage, four integrator nodes coupled through tanh-shaped diode pairs, a
// resonance loop from the last node back to the input through high-passes, a
// saturator and a low shelf, an RC load on the last node and a one-pole
// output high-pass. The ladder is solved implicitly (the loop has no unit
// delay) with two Newton steps per sample. The high-pass output is recombined
// from a linearised copy of the ladder.
//
// Cutoff and resonance only act through updateCoefficients(); processSample()
// reads nothing but its input and the members. The coefficient members are
// written by updateCoefficients() alone, which also prepares the values the
// per-sample step derives from them. Nothing allocates.
class Tb303Filter
{
public:
    Tb303Filter() noexcept;

    // A rate of 0 or below keeps the old one; the coefficients are recomputed
    // either way. States are left alone.
    void setSampleRate (double rate) noexcept;

    // Keeps the cutoff within 200..20000 Hz; recomputes only when hz differs
    // from the stored cutoff.
    void setCutoff (double hz) noexcept;

    // Stored as given; every use clamps it to 0..1.
    void setResonance (double r) noexcept;

    void updateCoefficients() noexcept;
    void reset() noexcept;

    float processSample (float input) noexcept;

    // processSample over the samples, in place.
    void process (float* samples, std::size_t count) noexcept;

    // Rational approximation of tanh, within 6e-8 on [-9, 9]; beyond that it
    // holds its value at +-9. Inline, so the solver's evaluations can overlap.
    static double padeTanh (double v) noexcept
    {
        const double x = std::clamp (v, -9.0, 9.0);
        const double a = x * x;
        const double numerator = 1.0 + a * (0.13390869692152904 + a * (0.0035073068980147394
                                     + a * (2.0803216419499262e-05 + a * 1.3626260335743109e-08)));
        const double denominator = 1.0 + a * (0.4672418902964882 + a * (0.025921489787934984
                                       + a * (0.0003304853875046515 + a * 7.887163556988167e-07)));
        return x * numerator / denominator;
    }

    // Maps resonance 0..1 onto the feedback table's taper axis (0 to ~1).
    static double resonanceTaper (double r) noexcept;

    //==========================================================================
    // S = state, C = coefficient, P = parameter, K = fixed constant.
    std::array<double, 4> ladderState {};     // S  s1..s4
    double ladderCoeff = 0.0;                 // C  G = g / (1 + g)
    double feedbackAmount = 0.0;              // C  k
    std::array<double, 5> highPassBasis {};   // C  a0..a4
    double highPassOffset = 0.0;              // C  b, weight of the RC-load node
    double cutoff = 1000.0;                   // P  Hz, 200..20000
    double lowPassOutputGain = 1.0;           // C
    double highPassOutputGain = 1.0;          // C
    double resonance = 0.0;                   // P
    double sampleRate = 44100.0;              // P
    double mode = 0.0;                        // P  0 low-pass, 1 high-pass
    const double couplingValue = 79.0;        // K  sets the RC coupling corner fRC
    double couplingGain = 0.0;                // C  kappa, RC load relative to g
    double couplingCoeff = 0.0;               // C  Gc
    double couplingState = 0.0;               // S  sC
    double outputState = 0.0;                 // S  qo
    std::array<double, 4> previousNodes {};   // S  solved y1..y4 of the last sample
    std::array<double, 4> olderNodes {};      // S  ... and of the sample before it
    std::array<double, 4> linearState {};     // S  l1..l4
    double linearCouplingState = 0.0;         // S  lC
    std::array<double, 5> sectionCoeff {};    // C  G0..G4
    std::array<double, 5> feedbackState {};   // S  q0..q4
    const double shelfGain = 1.2077922077922079; // K  93/77, feedback shelf's low gain

private:
    // updateCoefficients runs at every refresh of the filter stage, mostly with
    // a cutoff and resonance that have not moved. Its work splits by what it
    // depends on, and each part is kept with the exact inputs it was computed
    // from, so an unchanged input costs a comparison instead of tangents,
    // logarithms and powers. The results are the same bits either way.
    struct RatePart            // depends on sampleRate
    {
        double rate = 0.0;
        bool valid = false;
        double couplingTan = 0.0;          // d
        double couplingCoeff = 0.0;        // Gc
        std::array<double, 5> sectionCoeff {};
    };

    struct CutoffPart          // depends on sampleRate and cutoff
    {
        double cutoff = 0.0;
        bool valid = false;
        double ladderCoeff = 0.0;
        double couplingGain = 0.0;
        std::array<double, 5> highPassBasis {};
        double highPassOffset = 0.0;
        std::size_t row = 0;               // feedback table row and fraction along the cutoff axis
        double rowFraction = 0.0;
    };

    struct ResonancePart       // depends on the clamped resonance
    {
        double resonance = 0.0;
        bool valid = false;
        std::size_t column = 0;            // feedback table column and fraction along the taper axis
        double columnFraction = 0.0;
        double lowPassOutputGain = 1.0;
        double highPassOutputGain = 1.0;
    };

    // What the per-sample step derives from the coefficients, worked out once
    // per coefficient change with the same expressions it would use per sample.
    struct SolverConstants
    {
        double g = 0.0, halfG = 0.0;                        // ladder gain of nodes 1, 4 and of nodes 2, 3
        double oneMinusGc = 1.0, load = 0.0, gLoad = 0.0;   // RC load
        double oneMinusG0 = 1.0;
        double loopSlope = 0.0;                             // cx
        double shelfStateWeight = 0.0;                      // (H - 1)(1 - G4)
        double loopStateWeight = 0.0;                       // (H G4 + 1 - G4)(1 - G3)
        double oneMinusG2 = 1.0, oneMinusG1 = 1.0;
        double linearRec1 = 1.0, linearC1 = 0.0;            // Thomas sweep of the linearised ladder
        double linearRec2 = 1.0, linearC2 = 0.0;
        double linearRec3 = 1.0, linearC3 = 0.0;
        double linearPivot4 = 1.0;
        double highPassScale = 0.0;                         // 8.262 x highPassOutputGain
    };

    RatePart ratePart;
    CutoffPart cutoffPart;
    ResonancePart resonancePart;
    double combinedFeedback = 0.0;    // feedbackAmount from the three parts
    SolverConstants solver;           // follows the parts

    void updateSolverConstants() noexcept;
};
