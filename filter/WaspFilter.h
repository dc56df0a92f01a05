// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "WaspCircuit.h"

#include <cstddef>
#include <limits>

// The Wasp filter: a two-integrator state-variable circuit of three inverter
// stages, two OTAs, a resonance pot network and an anti-parallel diode pair,
// whose eight node voltages are solved at every sample by a damped Newton
// iteration.
//
// The filter stage writes cutoff, knob and mode directly, calls
// updateResonance after writing knob, and runs processSample once per
// oversampled sample. Only reset does the expensive operating-point solve.
class WaspFilter
{
public:
    static constexpr std::size_t nodeCount = 8;

    // Node indices: the order of the unknowns, the residuals and the Jacobian.
    enum Node
    {
        summingNode = 0,
        highPassNode,
        integrator1Node,
        bandPassNode,
        integrator2Node,
        lowPassNode,
        diodeNode,
        potNode
    };

    // Circuit constants.
    static constexpr double supply = 5.0;
    static constexpr double otaReference = 2.5;
    static constexpr double otaUpperKnee = supply - 1.1895;
    static constexpr double otaAttenuation = 1.0 / 61.5;
    static constexpr double otaInputLoad = 1.0 / 61500.0;
    static constexpr double bandDiodeConductance = 1.0 / 100000.0;

    WaspFilter() noexcept;

    // Ignores a rate that is not above 0 but recomputes the derived terms anyway.
    void setSampleRate (double fs) noexcept;

    // Recomputes the pot position and the network conductances from knob.
    void updateResonance() noexcept;

    // Solves the operating point for the current cutoff and network and
    // starts every state from it.
    void reset() noexcept;

    float processSample (float x) noexcept;

    // The eight nodal current residuals at V (F[i] = net current into node i),
    // their Jacobian J[i][j] = dF[i]/dV[j], and the sum of the squared residuals.
    static double solveCircuit (const WaspSolverInputs& inputs, const double* V,
                                double* F, double J[nodeCount][nodeCount]) noexcept;

    struct CapacitorState
    {
        double voltage = 0.0;
        double current = 0.0;
    };

    double cutoff = 1000.0;          // Hz
    double knob = 0.0;               // tapered resonance, 0..1
    double potPosition = 0.0;        // pot law of knob, 0..1
    double mode = 0.0;               // 0 low-pass, 0.5 band-pass, 1 high-pass; blends between
    double sampleRate = 44100.0;
    double samplePeriod = 1.0 / 44100.0;

    // Resonance network with the wiper node eliminated.
    double gBandPot = 0.0;           // band-pass node to pot node
    double gBandSum = 0.0;           // band-pass node to summing node
    double gSumPot = 0.0;            // summing node to pot node

    // Trapezoidal companions: the 220 nF input coupling capacitor as a series
    // resistance, and 2C/T for C1 (100 pF), C2 and C3 (330 pF) and C4 (220 nF).
    double inputCapResistance = 0.0;
    double gC1 = 0.0;
    double gC2 = 0.0;
    double gC3 = 0.0;
    double gC4 = 0.0;

    // Volts per unit of input, and volts per unit of output at each output node.
    double inputScale = 0.46;
    double lowPassScale = 0.46;
    double bandPassScale = 0.0;
    double highPassScale = 0.0;

    double nodeVoltages[nodeCount] {};
    double previousNodeVoltages[nodeCount] {};

    double inputCapVoltage = 0.0;    // source side minus summing node
    double inputCapCurrent = 0.0;    // towards the summing node

    // C1: low-pass minus summing node; C2: integrator 1 minus band-pass node;
    // C3: integrator 2 minus low-pass node; C4: pot node to ground.
    CapacitorState capStates[4] {};

    // Operating-point voltages of the low-pass, band-pass and high-pass nodes.
    double lowPassBias = 0.0;
    double bandPassBias = 0.0;
    double highPassBias = 0.0;

    double dcTrack = 0.0;            // slow output DC tracker, 1 s time constant
    double dcTrackCoeff = 0.0;

    bool dcMode = false;             // true only while reset solves the operating point

private:
    // False when a non-finite value has reached any state carried between samples.
    bool stateIsFinite() const noexcept;

    double otaBiasCurrent() noexcept;
    void initSolver (float x) noexcept;
    void commitState() noexcept;

    // The damped Newton iterations of reset (dense linear steps) and of
    // processSample (sparse linear steps, fallback to the previous sample's
    // solution at iteration 30).
    void solveOperatingPoint() noexcept;
    void solveTransient (const double* fallback) noexcept;

    template <bool transient>
    void solveNewton (const double* fallback) noexcept;

    WaspSolverInputs solverInputs;
    WaspCircuitTerms terms;

    WaspCircuitEvaluation& working() noexcept { return evaluations[workingIndex]; }
    WaspCircuitEvaluation& trial() noexcept { return evaluations[workingIndex ^ 1]; }

    // The accepted point's evaluation and the trial's; commitState swaps them.
    WaspCircuitEvaluation evaluations[2];
    int workingIndex = 0;
    double trialVoltages[nodeCount] {};

    // The input branch's conductance, redone only when the companion
    // resistance it follows changes (NaN: not computed yet).
    double conductanceResistance = std::numeric_limits<double>::quiet_NaN();
    double sourceConductance = 0.0;

    // The bias current depends on cutoff and rate only: its tangent is redone
    // only when either changes (NaN: not computed yet).
    double biasCutoff = std::numeric_limits<double>::quiet_NaN();
    double biasRate = std::numeric_limits<double>::quiet_NaN();
    double biasCurrent = 0.0;
};
