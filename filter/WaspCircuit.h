// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class WaspFilter;

// Everything the Wasp circuit's nodal equations need besides the node voltages:
// the per-sample terms the Newton driver fills in before a series of
// evaluations. In the operating-point solve every capacitor term and the source
// conductance are 0 (capacitors open).
//
// A capacitor's companion current from its first terminal a to its second
// terminal b is i = g * (v_a - v_b) - j.
struct WaspSolverInputs
{
    const WaspFilter* model = nullptr;   // constants and the resonance network conductances
    double otaBias = 0.0;                // Iabc of both OTAs (A)
    double diodeNVt = 0.04531548;        // emission voltage of the anti-parallel diode pair (V)
    double gC1 = 0.0, jC1 = 0.0;         // 100 pF, low-pass node to summing node
    double gC2 = 0.0, jC2 = 0.0;         // 330 pF, integrator 1 node to band-pass node
    double gC3 = 0.0, jC3 = 0.0;         // 330 pF, integrator 2 node to low-pass node
    double sourceVoltage = 0.0;          // Thevenin equivalent of the input branch
    double sourceConductance = 0.0;      //   feeding the summing node
    double gBandDiode = 1.0 / 100000.0;  // band-pass node to diode node
    double gC4 = 0.0, jC4 = 0.0;         // 220 nF, pot node to ground
};

// What a series of evaluations derives from its WaspSolverInputs: the
// resonance network copied out of the model, the OTA core's full-scale
// current, and the sums of the Jacobian that do not depend on the node
// voltages. Each sum is the leading part of its entry's expression, added up
// in the same order, so the entry rounds exactly as the whole expression
// written out would.
struct WaspCircuitTerms
{
    double gBandPot = 0.0, gBandSum = 0.0, gSumPot = 0.0;
    double otaGain = 0.0;       // 0.8635 Iabc

    double j00Start = 0.0;      // -sourceConductance - g27 - gC1 - g27
    double j05 = 0.0;           // gC1 + g27, also J50
    double j66Start = 0.0;      // -gBandDiode - g100
    double j77 = 0.0;           // -g100 - gBandPot - gSumPot - gC4

    static WaspCircuitTerms from (const WaspSolverInputs& inputs) noexcept;
};

// One evaluation of the circuit: the residuals, the Jacobian entries that
// depend on the node voltages (every other non-zero entry is a constant of
// WaspCircuitTerms), and the sum of the squared residuals.
struct WaspCircuitEvaluation
{
    double F[8] {};
    double j00 = 0.0, j10 = 0.0, j11 = 0.0, j21 = 0.0, j22 = 0.0, j32 = 0.0, j33 = 0.0;
    double j43 = 0.0, j44 = 0.0, j54 = 0.0, j55 = 0.0, j66 = 0.0;
    double pairConductance = 0.0;   // J06 and J60
    double error = 0.0;
};
