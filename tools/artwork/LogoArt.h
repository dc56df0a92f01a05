// SPDX-License-Identifier: GPL-3.0-or-later
//
// The panel logo: the maker's name above the product's wordmark, on the top
// bar's near-black.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace artwork
{
struct LogoFonts
{
    juce::Typeface::Ptr product;  // the wordmark "Pelkora FM"
    juce::Typeface::Ptr maker;    // "Quenmark"
};

// An opaque picture of the given size whose outermost pixels are exactly
// `background`, so it sits on a panel of that colour without an edge.
juce::Image renderLogo (const LogoFonts& fonts, int width, int height, juce::Colour background);
} // namespace artwork
