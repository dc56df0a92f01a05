// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>

namespace pfm
{

// The analog circuit after the chip's DAC: two RC low-passes that round off
// the digital edges and two RC high-passes that remove DC, in series. Like the
// circuit, it inverts the signal's polarity.
class OutputStage
{
public:
    // One first-order bilinear section: y = b0 x + b1 x1 - a1 y1.
    struct Stage
    {
        float b0 = 0.0f;
        float b1 = 0.0f;
        float a1 = 0.0f;
        float x1 = 0.0f;
        float y1 = 0.0f;
    };

    // Computes the coefficients for the given rate and clears the state.
    void prepare (double sampleRate) noexcept;

    float process (float x) noexcept
    {
        if (! enabled)
            return x;

        for (auto& s : stages)
        {
            const float y = s.b0 * x + s.b1 * s.x1 - s.a1 * s.y1;
            s.x1 = x;
            s.y1 = y;
            x = y;
        }

        return -x;
    }

    void clear() noexcept;

    std::array<Stage, 4> stages {};
    bool enabled = true;
};

} // namespace pfm
