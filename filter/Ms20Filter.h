// Pelkora FM - a 12-voice two-operator FM instrument.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The MS-20 model: a two-capacitor transistor core steered by a control
// voltage, an amplifier whose soft-limited output is fed back through a diode
// pair and a DC-blocked resonance pot, and three input injection points that
// the mode chooses between. Every oversampled sample solves the core's four
// nodes and the amplifier's two by a limited Newton iteration.
//
// The stage writes `cutoff`, `knob` and `mode` directly and then calls
// updateResonance (after `knob`) or nothing (after `cutoff` and `mode`: both
// are read on every sample).
class Ms20Filter
{
public:
    struct CapacitorState
    {
        double voltage = 0.0;
        double current = 0.0;
    };

    // Builds the cutoff table (300 operating-point solves) and resets at 44100 Hz.
    Ms20Filter() noexcept;

    // A rate of 0 or below keeps the old one; the derived terms are recomputed
    // either way. States are left alone.
    void setSampleRate (double fs) noexcept;

    // Pot position and resonance network from `knob`.
    void updateResonance() noexcept;

    // Output normalisation, from the feedback diodes' small-signal conductance.
    void updateDeviceScale() noexcept;

    // Inverse of the core's natural frequency over its control voltage.
    void buildCutoffTable() noexcept;

    // Operating point for the current cutoff; capacitors and amplifier at rest.
    void reset() noexcept;

    float processSample (float x) noexcept;

    // Control voltage that puts the core's natural frequency at `cutoff`
    // (prewarped for the sample rate).
    double controlVoltage() const noexcept;

    // DC solution of the core for control voltage c, warm-started from s
    // (nodes 0, 2 and 3; entry 1 is overwritten with c). Leaves the node
    // voltages in s and returns the core's natural angular frequency in rad/s.
    static double solveOperatingPoint (double c, double (&s)[4]) noexcept;

    static constexpr int maxNewtonIterations = 32;
    static constexpr int maxOperatingPointIterations = 200;
    static constexpr int cutoffTableSize = 110;
    static constexpr int operatingPointSolves = 300;

    double cutoff = 1000.0;
    double knob = 0.0;
    double potPosition = 0.0;
    double mode = 0.0;                  // 0 low-pass, 0.5 band-pass, 1 high-pass, blends between
    double sampleRate = 44100.0;
    double samplePeriod = 1.0 / 44100.0;

    static constexpr double thermalVoltage = 0.025865;
    static constexpr double diodeSaturationA = 2.52e-9;   // conducts when the limited output is above the inverting input
    static constexpr double diodeSaturationB = 2.52e-9;

    double lowPassGain = 0.0;
    double bandPassGain = 0.0;
    double highPassGain = 0.0;

    // Resonance network: the wiper and the DC-blocked output are eliminated
    // analytically, leaving the feedback node's Thevenin resistance.
    double gPotUpper = 0.0;
    double gPotLower = 0.0;
    double gWiperFeed = 0.0;
    double gFeedInput = 1.0 / 220.0;
    double gWiperTotal = 0.0;
    double feedbackResistance = 0.0;

    // Trapezoidal companion conductances (2C/T) and the output capacitor's
    // companion resistance (T/2C).
    double gCapA = 0.0;                 // 3.3 nF, core node 2 to the feedback node
    double gCapB = 0.0;                 // 1 nF, core node 3 to the high-pass input
    double gCapC = 0.0;                 // 1 nF, pot wiper to the feedback node
    double outputCapResistance = 0.0;   // 10 uF in series with 4.7 kOhm to ground

    // u0..u3 the core, u4 the amplifier's inverting input, u5 its output before limiting.
    double nodeVoltages[6] {};

    CapacitorState capacitorA;
    CapacitorState capacitorB;
    CapacitorState capacitorC;
    CapacitorState outputCapacitor;
    double gCapE = 0.0;                 // 8 pF across the feedback diodes
    CapacitorState capacitorE;

    double previousAmpOutput = 0.0;
    double previousAmpDrive = 0.0;
    double coreOutputBias = 0.0;

    double tableLogMin = 0.0;
    double tableLogStep = 0.0;
    double cutoffTable[cutoffTableSize] {};

    double dcTrack = 0.0;
    double dcTrackCoeff = 0.0;

private:
    // The control voltage depends only on `cutoff` and the rate, which change
    // at most at a coefficient refresh; this keeps its tan and log off the
    // other samples.
    double cachedControlCutoff = -1.0;
    double cachedControlRate = 0.0;
    double cachedControlVoltage = 0.0;

    // The amplifier's limiter, tanh(limiterInput / 13.5), taken ahead for
    // the u5 the solve is expected to reach next; used only for that very u5.
    double limiterInput = 0.0;
    double limiterTanh = 0.0;
};
