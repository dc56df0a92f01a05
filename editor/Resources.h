// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

namespace editor
{
// The embedded file of that name (exact, case-sensitive), or nullptr with
// size 0 when the program carries no such file.
const char* getResourceByFileName (const char* fileName, int& size);

// An embedded picture, decoded once and shared through the framework's image
// cache; a null image when the file is missing.
juce::Image loadImage (const char* fileName);

// A typeface made from an embedded font file.
juce::Typeface::Ptr loadTypeface (const char* fileName);

// The four typefaces of the front panel, built together on first use and kept
// until the program exits:
//   [0] Barlow Condensed Medium, [1] Barlow Condensed SemiBold,
//   [2] Barlow Condensed Bold,   [3] Barlow Regular.
using Fonts = std::array<juce::Typeface::Ptr, 4>;
const Fonts& fonts();

juce::Font regularFont (float height);
juce::Font condensedSemiBoldFont (float height);
juce::Font condensedFont (float height, bool bold);
} // namespace editor
