// SPDX-License-Identifier: GPL-3.0-or-later
#include "Raster.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace artwork
{
namespace
{
// Each right shift folds high bits into low ones and each odd multiplier spreads them back up, so
// inputs differing in one bit give unrelated outputs.
uint32_t mix (uint32_t h) noexcept
{
    // Integer finaliser of a well-known 32-bit hash: good avalanche, cheap.
    h ^= h >> 16;
    h *= 0x7feb352dU;
    h ^= h >> 15;
    h *= 0x846ca68bU;
    h ^= h >> 16;
    return h;
}

float unitFromHash (uint32_t h) noexcept
{
    // Only the low 24 bits are kept, then mapped linearly: 0 gives -1 and 0x7fffff gives 0.
    return (float) (h & 0xffffffU) / (float) 0x7fffffU - 1.0f;
}

// One box pass along rows or columns of interleaved float channels, in place;
// the edge pixels repeat beyond the border.
void boxPass (std::vector<float>& data, int width, int height, int radius, bool horizontal)
{
    // Pixels are four floats apart along a row, and a whole row apart down a column, so one loop
    // serves both directions.
    const int length = horizontal ? width : height;
    const int lines = horizontal ? height : width;
    const size_t step = horizontal ? 4 : (size_t) width * 4;
    const float scale = 1.0f / (float) (2 * radius + 1);
    std::vector<float> line ((size_t) length * 4);

    for (int l = 0; l < lines; ++l)
    {
        // A row starts at its first pixel; a column starts at pixel l of row 0.
        float* start = data.data() + (horizontal ? (size_t) l * (size_t) width * 4 : (size_t) l * 4);

        // The line is copied out first because the results are written back in place, and later
        // sums still need the unblurred values.
        for (int i = 0; i < length; ++i)
            for (int c = 0; c < 4; ++c)
                line[(size_t) i * 4 + (size_t) c] = start[(size_t) i * step + (size_t) c];

        // Clamping the index repeats the edge pixel beyond either end.
        auto at = [&line, length] (int i, int c) { return line[(size_t) juce::jlimit (0, length - 1, i) * 4 + (size_t) c]; };

        for (int c = 0; c < 4; ++c)
        {
            float sum = 0.0f;

            // For radius 2 the first window covers indexes -2 to 2, which is pixel 0 three times
            // plus pixels 1 and 2.
            for (int i = -radius; i <= radius; ++i)
                sum += at (i, c);

            for (int i = 0; i < length; ++i)
            {
                start[(size_t) i * step + (size_t) c] = sum * scale;
                // The sum slides one place: the pixel entering at i + radius + 1 is added and the
                // one leaving at i - radius is removed, so each output costs two reads whatever
                // the radius.
                sum += at (i + radius + 1, c) - at (i - radius, c);
            }
        }
    }
}
} // namespace

float hashNoise (int x, int y, uint32_t seed) noexcept
{
    // The seed is mixed into y before x joins it, so one seed gives a different field from another
    // at the same coordinates.
    return unitFromHash (mix ((uint32_t) x * 0x9e3779b1U ^ mix ((uint32_t) y + seed * 0x85ebca77U)));
}

float smoothNoise (float position, float period, uint32_t seed) noexcept
{
    // For position 25 and period 10, t is 2.5, so the cell is 2 and f is 0.5; blend is 0.5, giving
    // the midpoint of the values at cells 2 and 3. At f = 0 blend is 0, so the curve meets each
    // cell's value exactly.
    const float t = position / period;
    const float cell = std::floor (t);
    const float f = t - cell;
    const float blend = 0.5f - 0.5f * std::cos (f * juce::MathConstants<float>::pi);
    const float a = hashNoise ((int) cell, 0, seed);
    const float b = hashNoise ((int) cell + 1, 0, seed);
    return a + (b - a) * blend;
}

void blur (juce::Image& image, int radius)
{
    // A radius of zero or less leaves the image untouched.
    if (radius <= 0)
        return;

    jassert (image.getFormat() == juce::Image::ARGB);
    const int width = image.getWidth();
    const int height = image.getHeight();
    std::vector<float> data ((size_t) width * (size_t) height * 4);

    {
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);

        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const auto* p = reinterpret_cast<const juce::PixelARGB*> (pixels.getPixelPointer (x, y));
                float* d = data.data() + ((size_t) y * (size_t) width + (size_t) x) * 4;
                // The stored bytes go in as they are, already premultiplied, so colour and alpha
                // are blurred alike.
                d[0] = p->getAlpha();
                d[1] = p->getRed();
                d[2] = p->getGreen();
                d[3] = p->getBlue();
            }
    }

    // Each of the three passes is a box 2r + 1 wide, so radius 2 spreads a pixel over 13 pixels
    // per axis.
    for (int pass = 0; pass < 3; ++pass)
    {
        boxPass (data, width, height, radius, true);
        boxPass (data, width, height, radius, false);
    }

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const float* d = data.data() + ((size_t) y * (size_t) width + (size_t) x) * 4;
            auto toByte = [] (float v) { return (juce::uint8) juce::jlimit (0, 255, (int) std::lround (v)); };
            const auto a = toByte (d[0]);
            // Premultiplied: no channel may exceed alpha.
            reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (x, y))
                ->setARGB (a, std::min (a, toByte (d[1])), std::min (a, toByte (d[2])), std::min (a, toByte (d[3])));
        }
}

void addTexture (juce::Image& image, juce::Rectangle<int> area,
                 const std::function<float (int x, int y)>& offset, const juce::Image* mask)
{
    // Clipping to the image means pixels of `area` outside it are never read or written.
    area = area.getIntersection (image.getBounds());
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
    std::unique_ptr<juce::Image::BitmapData> maskPixels;

    if (mask != nullptr)
        maskPixels = std::make_unique<juce::Image::BitmapData> (*mask, juce::Image::BitmapData::readOnly);

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            float weight = 1.0f;

            if (maskPixels != nullptr)
                weight = (float) maskPixels->getPixelColour (x, y).getAlpha() / 255.0f;

            // Where the mask is fully transparent, `offset` is not called at all.
            if (weight <= 0.0f)
                continue;

            const float delta = offset (x, y) * weight;
            auto* p = reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (x, y));
            // Results are clamped, so an offset of 3 on a level of 254 gives 255; alpha is kept.
            auto shift = [delta] (juce::uint8 v) { return (juce::uint8) juce::jlimit (0, 255, (int) std::lround ((float) v + delta)); };
            p->setARGB (p->getAlpha(), shift (p->getRed()), shift (p->getGreen()), shift (p->getBlue()));
        }
}

juce::Image softSilhouette (int width, int height, const juce::Path& shape, juce::Colour colour, int blurRadius)
{
    juce::Image layer (juce::Image::ARGB, width, height, true);

    {
        // The Graphics is released before `blur` takes the pixels.
        juce::Graphics g (layer);
        g.setColour (colour);
        g.fillPath (shape);
    }

    blur (layer, blurRadius);
    return layer;
}

juce::Colour darker (juce::Colour colour, float factor) noexcept
{
    // A factor of 0.25 turns red 0.8 into 0.6.
    const float keep = 1.0f - factor;
    return juce::Colour::fromFloatRGBA (colour.getFloatRed() * keep, colour.getFloatGreen() * keep,
                                        colour.getFloatBlue() * keep, colour.getFloatAlpha());
}

juce::Rectangle<int> differingArea (const juce::Image& a, const juce::Image& b)
{
    jassert (a.getBounds() == b.getBounds());
    const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData pb (b, juce::Image::BitmapData::readOnly);
    // The starting bounds are impossible values, so right stays -1 when no pixel differs.
    int left = a.getWidth(), top = a.getHeight(), right = -1, bottom = -1;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (pa.getPixelColour (x, y) != pb.getPixelColour (x, y))
            {
                left = std::min (left, x);
                right = std::max (right, x);
                top = std::min (top, y);
                bottom = std::max (bottom, y);
            }

    // Adding 1 makes the edges exclusive: if only pixel (5, 7) differs, the result is 1 by 1 at
    // (5, 7).
    return right < 0 ? juce::Rectangle<int>() : juce::Rectangle<int>::leftTopRightBottom (left, top, right + 1, bottom + 1);
}
} // namespace artwork
