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
