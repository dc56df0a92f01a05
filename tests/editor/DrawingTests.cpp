// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstring>

#include "Drawing.h"
#include "Palette.h"

using namespace editor;

namespace
{
// Centre of segment s (0 = a .. 6 = g) of cell i, as drawSevenSegment places it.
juce::Point<float> segmentCentre (int i, int s, float x, float y, float h)
{
    const float W = 0.56f * h, u = 0.056f * h;
    const juce::Point<float> inCell[] = {
        { W / 2, u }, { W - u, h / 4 + u / 2 }, { W - u, 3 * h / 4 - u / 2 }, { W / 2, h - u },
        { u, 3 * h / 4 - u / 2 }, { u, h / 4 + u / 2 }, { W / 2, h / 2 },
    };
    const auto p = inCell[s];
    return { p.x - 0.1f * p.y + x + 0.08f * h + (float) i * 0.76f * h, p.y + y };
}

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
        for (int s = 0; s < 7; ++s)
        {
            const bool lit = std::strchr (c.lit, 'a' + s) != nullptr;
            const auto p = segmentCentre (c.cell, s, 4.0f, 8.0f, 40.0f);
            EXPECT_EQ (image.getPixelAt ((int) p.x, (int) p.y), lit ? Palette::ledOn : Palette::ledOff)
                << c.text << " cell " << c.cell << " segment " << char ('a' + s);
        }
    }
}

TEST (NumberTexts, TwoDigitsAndDecibels)
{
    const std::pair<int, const char*> digits[] = { { 0, "00" }, { 7, "07" }, { 42, "42" }, { 99, "99" },
                                                   { 100, "100" }, { -5, "-5" } };
    for (auto [n, text] : digits)
        EXPECT_EQ (twoDigits (n), text) << n;

    const std::pair<float, const char*> decibels[] = { { 0.0f, "+0.0 dB" }, { -6.0f, "-6.0 dB" },
                                                       { 3.5f, "+3.5 dB" }, { 12.0f, "+12.0 dB" },
                                                       { -0.04f, "-0.0 dB" }, { -0.0f, "+0.0 dB" } };
    for (auto [x, text] : decibels)
        EXPECT_EQ (formatDecibels (x), text) << x;
}
