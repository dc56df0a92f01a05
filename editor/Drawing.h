// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace editor
{
// Red seven-segment LED digits, one cell per character, leaning to the right.
// The first cell starts near (x, y); cells advance by 0.76 height. Digits and
// '-' light their segments; any other character shows an unlit "8".
void drawSevenSegment (juce::Graphics& g, const juce::String& digits, float x, float y, float height);

// Text in an area, never shortened with an ellipsis.
void drawLabel (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                juce::Font font, juce::Colour colour, juce::Justification justification);

juce::Font withKerning (juce::Font font, float kerning);

// A rounded outline one unit wide, drawn half a unit inside the rectangle so
// it stays within it (the inset width and height never go below 0).
void drawOutline (juce::Graphics& g, juce::Rectangle<float> area, float corner, juce::Colour colour);

// 7 -> "07"; numbers of two or more digits and negative numbers stay as they are.
juce::String twoDigits (int n);

// "+0.0 dB", "-6.0 dB", "+3.5 dB": one decimal, a plus sign from zero up.
juce::String formatDecibels (float x);
} // namespace editor
