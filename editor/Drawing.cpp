// SPDX-License-Identifier: GPL-3.0-or-later
#include "Drawing.h"
#include "Palette.h"

#include <array>

namespace editor
{
namespace
{
// Segment order a..g; each mask lists the segments a character lights.
constexpr std::array<int, 10> digitSegments {
    0b0111111, // 0: abcdef
    0b0000110, // 1: bc
    0b1011011, // 2: abdeg
    0b1001111, // 3: abcdg
    0b1100110, // 4: bcfg
    0b1101101, // 5: acdfg
    0b1111101, // 6: acdefg
    0b0000111, // 7: abc
    0b1111111, // 8
    0b1101111, // 9: abcdfg
};
constexpr int minusSegments = 0b1000000; // g

// A segment is a six-sided bar with pointed ends: horizontal bars are built
// from their centre line Y, vertical bars from their centre line X.
juce::Path horizontalSegment (float W, float t, float gap, float Y)
{
    const float u = t / 2;
    juce::Path p;
    p.startNewSubPath (u + gap, Y);
    p.lineTo (t + gap, Y - u);
    p.lineTo (W - t - gap, Y - u);
    p.lineTo (W - u - gap, Y);
    p.lineTo (W - t - gap, Y + u);
    p.lineTo (t + gap, Y + u);
    p.closeSubPath();
    return p;
}

juce::Path verticalSegment (float t, float gap, float X, float top, float bottom)
{
    const float u = t / 2;
    juce::Path p;
    p.startNewSubPath (X, top + gap);
    p.lineTo (X + u, top + u + gap);
    p.lineTo (X + u, bottom - u - gap);
    p.lineTo (X, bottom - gap);
    p.lineTo (X - u, bottom - u - gap);
    p.lineTo (X - u, top + u + gap);
    p.closeSubPath();
    return p;
}

// The lit segments of one cell, bit 0 = a .. bit 6 = g.
int sevenSegmentBits (juce::juce_wchar c) noexcept
{
    if (c >= '0' && c <= '9')
        return digitSegments[(size_t) (c - '0')];
    return c == '-' ? minusSegments : 0;
}
} // namespace

void drawSevenSegment (juce::Graphics& g, const juce::String& digits, float x, float y, float h)
{
    const float W = 0.56f * h;
    const float t = 0.2f * W;
    const float gap = 0.18f * t;
    const float u = t / 2;

    const std::array<juce::Path, 7> segments {
        horizontalSegment (W, t, gap, u),               // a
        verticalSegment (t, gap, W - u, u, h / 2),      // b
        verticalSegment (t, gap, W - u, h / 2, h - u),  // c
        horizontalSegment (W, t, gap, h - u),           // d
        verticalSegment (t, gap, u, h / 2, h - u),      // e
        verticalSegment (t, gap, u, u, h / 2),          // f
        horizontalSegment (W, t, gap, h / 2),           // g
    };

    int i = 0;
    for (auto p = digits.getCharPointer(); ! p.isEmpty(); ++i)
    {
        const int lit = sevenSegmentBits (p.getAndAdvance());
        const float cellX = x + 0.08f * h + (float) i * (W + 0.2f * h);
        // Shear by -0.1: each point moves left by a tenth of its depth in the cell.
        const juce::AffineTransform lean (1.0f, -0.1f, cellX, 0.0f, 1.0f, y);

        for (int s = 0; s < 7; ++s)
        {
            g.setColour ((lit >> s) & 1 ? Palette::ledOn : Palette::ledOff);
            g.fillPath (segments[(size_t) s], lean);
        }
    }
}

void drawLabel (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                juce::Font font, juce::Colour colour, juce::Justification justification)
{
    g.setFont (font);
    g.setColour (colour);
    g.drawText (text, area, justification, false);
}

void drawOutline (juce::Graphics& g, juce::Rectangle<float> area, float corner, juce::Colour colour)
{
    const juce::Rectangle<float> inset { area.getX() + 0.5f, area.getY() + 0.5f,
                                         juce::jmax (0.0f, area.getWidth() - 1.0f),
                                         juce::jmax (0.0f, area.getHeight() - 1.0f) };
    g.setColour (colour);
    g.drawRoundedRectangle (inset, corner, 1.0f);
}

juce::Font withKerning (juce::Font font, float kerning)
{
    return font.withExtraKerningFactor (kerning);
}

juce::String twoDigits (int n)
{
    return n >= 0 && n < 10 ? "0" + juce::String (n) : juce::String (n);
}

juce::String formatDecibels (float x)
{
    // Adding zero turns -0.0 into +0.0, so the sign and the text always agree.
    x += 0.0f;
    return (x >= 0.0f ? "+" : "") + juce::String (x, 1) + " dB";
}
} // namespace editor
