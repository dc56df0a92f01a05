// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstring>

// Caches of computed coefficients are reused only for bit-identical inputs:
// equal bits give equal results, while == would take -0 for +0 and never
// match a NaN.
template <typename T>
inline bool sameBits (T a, T b) noexcept
{
    unsigned char x[sizeof (T)];
    unsigned char y[sizeof (T)];
    std::memcpy (x, &a, sizeof (T));
    std::memcpy (y, &b, sizeof (T));
    return std::memcmp (x, y, sizeof (T)) == 0;
}
