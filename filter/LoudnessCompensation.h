// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Level change of each filter model in dB, by filter type (0 Off, 1 Moog,
// 2 TB-303, 3 SH-101, 4 Wasp, 5 MS-20) and resonance in tenths (column j is
// resonance j / 10). Positive means the model is louder than its input.
extern const float loudnessTableLowPass[6][11];
extern const float loudnessTableHighPass[6][11];

// The gain that cancels the level change of the given type and mode at this
// resonance: 1 when disabled, otherwise the inverse of the table entry
// interpolated between neighbouring tenths. Resonance is clamped to 0..1.
float loudnessCompensationGain (int type, bool highPass, float resonance, bool enabled) noexcept;
