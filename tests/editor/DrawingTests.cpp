// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstring>

#include "Drawing.h"
#include "Palette.h"
#include "SevenSegmentProbe.h"

using namespace editor;

namespace
{
// Draws onto a 120 x 60 image cleared to transparent, with the same 4, 8, 40 geometry the probe is
// given below, so the probe looks where the digits were drawn.
juce::Image drawDigits (const juce::String& digits)
{
    juce::Image image (juce::Image::ARGB, 120, 60, true);
    juce::Graphics g (image);
    drawSevenSegment (g, digits, 4.0f, 8.0f, 40.0f);
    return image;
}
} // namespace

TEST (SevenSegment, LightsTheSegmentsOfEachCharacter)
{
    // Segments use the usual a to g letters; a space lights nothing, a minus only g, a zero all
    // but g.
    const struct { const char* text; int cell; const char* lit; } cases[] = {
        { "  7", 2, "abc" },
        { "  7", 0, "" },
        { "  7", 1, "" },
        { "-", 0, "g" },
        { "08", 0, "abcdef" },
        { "08", 1, "abcdefg" },
    };
    for (const auto& c : cases)
    {
        const auto image = drawDigits (c.text);
        EXPECT_EQ (probe::litSegments (probe::imagePixels (image), 4.0f, 8.0f, 40.0f, c.cell), c.lit)
            << c.text << " cell " << c.cell;
    }
}

TEST (NumberTexts, TwoDigitsAndDecibels)
{
    // Padding to two digits only: 100 and -5 come out as they are.
    const std::pair<int, const char*> digits[] = { { 0, "00" }, { 7, "07" }, { 42, "42" }, { 99, "99" },
                                                   { 100, "100" }, { -5, "-5" } };
    for (auto [n, text] : digits)
        EXPECT_EQ (twoDigits (n), text) << n;

    // Always a sign and one decimal; -0.04 rounds to -0.0 and keeps its minus, while -0.0f shows
    // +0.0.
    const std::pair<float, const char*> decibels[] = { { 0.0f, "+0.0 dB" }, { -6.0f, "-6.0 dB" },
                                                       { 3.5f, "+3.5 dB" }, { 12.0f, "+12.0 dB" },
                                                       { -0.04f, "-0.0 dB" }, { -0.0f, "+0.0 dB" } };
    for (auto [x, text] : decibels)
        EXPECT_EQ (formatDecibels (x), text) << x;
}
