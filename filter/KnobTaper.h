// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The resonance knob's taper: a monotone piecewise-cubic Hermite curve through
// 11 knots that turns the smoothed resonance (0..1) into the pot position a
// circuit model feeds into its resonance network.
//
// A knot set is 22 doubles: the abscissae x0..x10 (strictly increasing from 0
// to 1), then the ordinates y0..y10 (0 to 1).
inline constexpr double waspKnobKnots[22] = {
    0.0, 0.15, 0.3, 0.45, 0.58, 0.7, 0.76, 0.82, 0.88, 0.94, 1.0,
    0.0, 0.0119, 0.1355, 0.2954, 0.4746, 0.6934, 0.8326, 0.9391, 0.9594, 0.9797, 1.0
};

inline constexpr double ms20KnobKnots[22] = {
    0.0, 0.15, 0.3, 0.45, 0.58, 0.7, 0.76, 0.82, 0.86, 0.9, 1.0,
    0.0, 0.2239, 0.2993, 0.3846, 0.4668, 0.5566, 0.6155, 0.6695, 0.7037, 0.7271, 1.0
};

// The tapered value of u, in [0, 1]. u is clamped to [0, 1] first; a NaN reads as 0.
double knobTaper (const double* knots, double u) noexcept;

// The tangent slope the curve uses at knot k (0..10).
double knobTaperSlopes (const double* knots, int k) noexcept;
