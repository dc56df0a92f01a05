// SPDX-License-Identifier: GPL-3.0-or-later
#include "LoudnessCompensation.h"

#include <cmath>

const float loudnessTableLowPass[6][11] = {
    {  0.0f,  0.0f,  0.0f,  0.0f,   0.0f,   0.0f,   0.0f,   0.0f,   0.0f,   0.0f,   0.0f },
    { -0.3f, -0.2f, -0.1f, -0.1f,  -0.1f,   0.0f,   0.0f,   0.0f,   0.0f,   0.0f,   0.0f },
    { -1.6f, -4.6f, -7.1f, -9.2f, -11.2f, -13.0f, -14.7f, -16.4f, -18.3f, -20.7f, -24.7f },
    { -0.1f, -1.4f, -2.2f, -2.8f,  -3.2f,  -3.6f,  -3.8f,  -4.0f,  -4.2f,  -4.3f,  -4.3f },
    {  0.0f,  0.0f,  0.0f,  0.0f,   0.0f,   0.0f,   0.0f,   0.0f,   0.0f,   0.0f,   0.0f },
    { -0.1f, -0.1f,  0.0f,  0.0f,   0.0f,   0.0f,   0.0f,   0.0f,   0.0f,   0.0f,   0.0f },
};

const float loudnessTableHighPass[6][11] = {
    {  0.0f,  0.0f,  0.0f,  0.0f,  0.0f,  0.0f,   0.0f,   0.0f,   0.0f,   0.0f,   0.0f },
    { -0.3f,  2.6f,  4.8f,  6.5f,  7.9f,  9.1f,  10.2f,  11.1f,  11.9f,  12.7f,  13.4f },
    {  0.4f,  0.4f,  0.5f,  0.5f,  0.6f,  0.6f,   0.6f,   0.7f,   0.7f,   0.8f,   1.3f },
    { -0.1f, -0.1f, -0.1f, -0.1f, -0.1f, -0.1f,  -0.1f,  -0.1f,  -0.1f,  -0.1f,  -0.1f },
    {  5.4f,  5.4f,  5.4f,  5.5f,  5.5f,  5.5f,   5.5f,   5.5f,   5.5f,   5.5f,   5.5f },
    { -1.1f, -1.1f, -1.1f, -1.1f, -1.1f, -1.0f,  -1.0f,  -1.0f,  -1.0f,  -1.0f,  -1.0f },
};

float loudnessCompensationGain (int type, bool highPass, float resonance, bool enabled) noexcept
{
    // A type outside the tables is treated like Off rather than read out of bounds.
    if (! enabled || type < 0 || type > 5)
        return 1.0f;

    const float* row = highPass ? loudnessTableHighPass[type] : loudnessTableLowPass[type];

    // The negated comparison also catches NaN, which would otherwise survive the
    // clamp and make the index undefined: NaN reads as resonance 0, the first column.
    float r = resonance;
    if (! (r >= 0.0f))
        r = 0.0f;
    else if (r > 1.0f)
        r = 1.0f;

    const float d = r * 10.0f;
    int i = static_cast<int> (d);
    if (i > 9)
        i = 9;

    const auto column = static_cast<unsigned int> (i);
    const float levelChange = row[column] + (row[column + 1] - row[column]) * (d - static_cast<float> (i));

    const float a = -levelChange;
    if (a > -100.0f)
        return std::pow (10.0f, a * 0.05f);

    return 0.0f;
}
