// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogoArt.h"

#include "Raster.h"

#include <algorithm>
#include <cmath>

namespace artwork
{
namespace
{
using juce::Colour;
using juce::ColourGradient;
using juce::Path;

constexpr float productSlant = 0.12f;   // the wordmark leans right, like the panel's LED digits

Path textOutline (const juce::Typeface::Ptr& typeface, const juce::String& text, float kerning, float slant)
{
    const auto font = juce::Font (typeface).withHeight (100.0f).withExtraKerningFactor (kerning);
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    Path outline;
    glyphs.createPath (outline);
    // Shear about the baseline (y = 0) so the letters keep their feet in place.
    outline.applyTransform (juce::AffineTransform::shear (-slant, 0.0f));
    return outline;
}

// Scales the outline by `scale` and moves its left edge to x and its baseline to y.
void place (Path& outline, float scale, float x, float baseline)
{
    const auto bounds = outline.getBounds();
    outline.applyTransform (juce::AffineTransform::translation (-bounds.getX(), 0.0f)
                                .scaled (scale)
                                .translated (x, baseline));
}

// Blends every pixel toward the background as it nears the picture's border,
// reaching it exactly on the outermost pixels.
void fadeEdges (juce::Image& image, Colour background, int margin)
{
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
    const int w = image.getWidth();
    const int h = image.getHeight();

    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const int distance = std::min ({ x, y, w - 1 - x, h - 1 - y });

            if (distance >= margin)
                continue;

            const float t = (float) distance / (float) margin;
            const float keep = t * t * (3.0f - 2.0f * t);
            const auto c = pixels.getPixelColour (x, y);
            pixels.setPixelColour (x, y, background.interpolatedWith (c, keep).withAlpha (1.0f));
        }
}
void paintLogo (juce::Image& image, const LogoFonts& fonts, Colour background)
{
    const float w = (float) image.getWidth();
    const float h = (float) image.getHeight();
    juce::Graphics g (image);
    g.fillAll (background);

    // The product name spans the picture below the maker's line.
    const float sideMargin = 0.03f * w;
    const float productBaseline = 0.89f * h;
    const float productCapHeight = 0.56f * h;
    auto product = textOutline (fonts.product, "Pelkora FM", 0.05f, productSlant);
    {
        const auto bounds = product.getBounds();
        const float scale = std::min ((w - 2.0f * sideMargin) / bounds.getWidth(), productCapHeight / -bounds.getY());
        place (product, scale, sideMargin, productBaseline);
    }
    const auto productBounds = product.getBounds();

    // The maker's name, upright and widely spaced, flush with the wordmark's
    // top right corner.
    const float makerCapHeight = 0.18f * h;
    auto maker = textOutline (fonts.maker, "Quenmark", 0.15f, 0.0f);
    {
        const auto bounds = maker.getBounds();
        const float scale = makerCapHeight / -bounds.getY();
        const float makerBaseline = productBounds.getY() - 0.07f * h;
        place (maker, scale, 0.0f, makerBaseline);
        maker.applyTransform (juce::AffineTransform::translation (productBounds.getRight() - maker.getBounds().getRight(), 0.0f));
    }
    const auto makerBounds = maker.getBounds();

    // A fine rule leads from the wordmark's left edge to the maker's name.
    {
        const float ruleY = makerBounds.getCentreY();
        const float ruleHeight = 0.018f * h;
        const float ruleLeft = productBounds.getX() + productSlant * (productBaseline - ruleY);
        const float ruleRight = makerBounds.getX() - 0.03f * w;
        ColourGradient rule (Colour (0xff0077f5).withAlpha (0.0f), ruleLeft, 0.0f, Colour (0xff3d95ff), ruleRight, 0.0f, false);
        rule.addColour (0.5, Colour (0xff0077f5).withAlpha (0.55f));
        g.setGradientFill (rule);
        g.fillRect (juce::Rectangle<float> (ruleLeft, ruleY - ruleHeight / 2.0f, ruleRight - ruleLeft, ruleHeight));
    }

    g.setColour (Colour (0xfff2f4f8));
    g.fillPath (maker);

    // The wordmark glows: a wide faint halo and a tight bright one under the
    // letters, filled with a blue that brightens toward the top.
    g.setOpacity (0.8f);
    g.drawImageAt (softSilhouette (image.getWidth(), image.getHeight(), product, Colour (0xff0a7cff), 16), 0, 0);
    g.setOpacity (0.65f);
    g.drawImageAt (softSilhouette (image.getWidth(), image.getHeight(), product, Colour (0xff3a98ff), 4), 0, 0);
    g.setOpacity (1.0f);

    ColourGradient fill (Colour (0xff8acbff), 0.0f, productBounds.getY(), Colour (0xff0b7dfb), 0.0f, productBounds.getBottom(), false);
    fill.addColour (0.45, Colour (0xff3797ff));
    g.setGradientFill (fill);
    g.fillPath (product);

    {
        // A glassy sheen over the upper part of the letters.
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (product);
        g.setGradientFill (ColourGradient (juce::Colours::white.withAlpha (0.35f), 0.0f, productBounds.getY(),
                                           juce::Colours::white.withAlpha (0.0f), 0.0f, productBounds.getY() + 0.4f * productBounds.getHeight(), false));
        g.fillRect (productBounds);
    }
}
} // namespace

juce::Image renderLogo (const LogoFonts& fonts, int width, int height, Colour background)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    paintLogo (image, fonts, background);

    // The editor shows the logo at about an eighth of this size and samples
    // it without averaging; softening it by a couple of pixels here keeps the
    // small letters smooth there.
    blur (image, 2);
    fadeEdges (image, background, height / 20);
    return image;
}
} // namespace artwork
