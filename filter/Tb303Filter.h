// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>

// Circuit model of the TB-303's four-pole diode ladder: a saturating input
// stage, four integrator nodes coupled through tanh-shaped diode pairs, a
// resonance loop from the last node back to the input through high-passes, a
// saturator and a low shelf, an RC load on the last node and a one-pole
// output high-pass. The ladder is solved implicitly (the loop has no unit
// delay) with two Newton steps per sample. The high-pass output is recombined
// from a linearised copy of the ladder.
//
// Cutoff and resonance only act through updateCoefficients(); processSample()
// reads nothing but its input and the members. Nothing allocates.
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

    // Rational approximation of tanh, within 6e-8 on [-9, 9]; beyond that it
    // holds its value at +-9.
    static double padeTanh (double v) noexcept;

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
};
