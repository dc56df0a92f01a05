// SPDX-License-Identifier: GPL-3.0-or-later
//
// Pixel-level helpers for the artwork: deterministic noise for surface
// textures, a blur for shadows and glows, and small colour utilities.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <functional>

namespace artwork
{
// A repeatable pseudo-random value in [-1, 1] for integer coordinates; the
// pictures must come out identical on every run.
float hashNoise (int x, int y, uint32_t seed) noexcept;

// Smooth noise along one axis in [-1, 1]: random values every `period` units,
// joined by a cosine-shaped blend.
float smoothNoise (float position, float period, uint32_t seed) noexcept;

// Approximately Gaussian blur (three box passes) of an ARGB image with the
// given box radius; the edge pixels are taken to continue beyond the border.
void blur (juce::Image& image, int radius);

// Adds offset (x, y) (in 8-bit levels) to the red, green and blue of every
// pixel in `area` of an opaque image, scaled by the pixel's own `alpha` mask
// when one is given (same size as the image; null means everywhere).
void addTexture (juce::Image& image, juce::Rectangle<int> area,
                 const std::function<float (int x, int y)>& offset,
                 const juce::Image* mask = nullptr);

// Fills `shape` into a new transparent image of the given size, blurs it and
// returns it: the layer for a soft shadow or glow of that shape.
juce::Image softSilhouette (int width, int height, const juce::Path& shape,
                            juce::Colour colour, int blurRadius);

// The colour scaled toward black by `factor` (0..1), alpha unchanged.
juce::Colour darker (juce::Colour colour, float factor) noexcept;

// The smallest rectangle holding every pixel where two images of equal size
// differ; empty when they are identical.
juce::Rectangle<int> differingArea (const juce::Image& a, const juce::Image& b);
} // namespace artwork
