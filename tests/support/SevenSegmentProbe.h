// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reads seven-segment LED cells back from pixels, with the geometry the
// displays draw: cells of height h starting near (x, y), 0.76 h apart,
// leaning right by a tenth of the depth.

#include <juce_graphics/juce_graphics.h>

#include <string>

namespace probe
{
constexpr juce::uint32 ledOn = 0xffff4b2b, ledOff = 0xff1f0e0c;

// The centre of segment s (0 = a .. 6 = g) of cell i.
inline juce::Point<float> segmentCentre (int cell, int s, float x, float y, float h)
{
    const float W = 0.56f * h, u = 0.056f * h;
    const juce::Point<float> inCell[] = {
        { W / 2, u }, { W - u, h / 4 + u / 2 }, { W - u, 3 * h / 4 - u / 2 }, { W / 2, h - u },
        { u, 3 * h / 4 - u / 2 }, { u, h / 4 + u / 2 }, { W / 2, h / 2 },
    };
    const auto p = inCell[s];
    return { p.x - 0.1f * p.y + x + 0.08f * h + (float) cell * 0.76f * h, p.y + y };
}

// The lit segments of cell i as letters "a".."g"; '?' marks a segment whose
// pixel is neither the lit nor the unlit colour. argbAt (x, y) reads a pixel.
template <typename ArgbAt>
std::string litSegments (ArgbAt&& argbAt, float x, float y, float h, int cell)
{
    std::string lit;
    for (int s = 0; s < 7; ++s)
    {
        const auto p = segmentCentre (cell, s, x, y, h);
        const juce::uint32 colour = argbAt (p.x, p.y);
        if (colour == ledOn)
            lit += char ('a' + s);
        else if (colour != ledOff)
            lit += '?';
    }
    return lit;
}

// The digit those segments show, or '?'.
inline char digitOf (const std::string& lit)
{
    const char* const digits[] = { "abcdef", "bc", "abdeg", "abcdg", "bcfg", "acdfg", "acdefg", "abc", "abcdefg", "abcdfg" };
    for (int d = 0; d < 10; ++d)
        if (lit == digits[d])
            return char ('0' + d);
    return '?';
}

inline auto imagePixels (const juce::Image& image)
{
    return [&image] (float px, float py) { return image.getPixelAt ((int) px, (int) py).getARGB(); };
}
} // namespace probe
