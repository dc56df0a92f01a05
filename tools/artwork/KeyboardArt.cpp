// SPDX-License-Identifier: GPL-3.0-or-later
#include "KeyboardArt.h"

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

// Vertical layout in picture pixels. The key map's rectangles keep a margin
// of about five pixels around these bodies.
constexpr float fasciaBottom = 36.0f;        // lower lip of the back panel
constexpr float feltBottom = 52.0f;          // white keys come out from under the felt here
constexpr float whiteFront = 265.0f;         // front edge of a resting white key's top
constexpr float whiteBottom = 278.0f;        // where the key fronts disappear behind the key slip
constexpr float whiteGap = 2.0f;

constexpr float blackWidth = 36.0f;
constexpr float blackInset = 4.5f;           // the top is narrower than the base by this on each side
constexpr float blackTopFront = 160.0f;
constexpr float blackTopFrontPressed = 171.0f;
constexpr float blackBase = 184.0f;          // where the black key stands on the white keys' level

constexpr uint32_t brushedSeed = 11, feltSeed = 23;

float brushed (int x, int y, uint32_t seed)
{
    // Brushed dark metal: each row has its own brightness, drifting slowly along it.
    return 1.4f * hashNoise (0, y, seed) + 1.1f * smoothNoise ((float) x, 140.0f, seed * 977U + (uint32_t) y);
}
} // namespace

std::vector<KeyArea> readKeyMap (const juce::File& file)
{
    const auto root = juce::JSON::parse (file.loadFileAsString());
    const auto* keys = root["keys"].getDynamicObject();
    std::vector<KeyArea> result;

    if (keys == nullptr)
        return result;

    for (int i = 0; keys->hasProperty (juce::String (i)); ++i)
    {
        const auto key = keys->getProperty (juce::String (i));
        result.push_back ({ { (int) key["x"], (int) key["y"], (int) key["w"], (int) key["h"] }, (bool) key["black"] });
    }

    return result;
}

KeyboardArt::KeyboardArt (std::vector<KeyArea> keys, int w, int h)
    : width (w), height (h), keyMap (std::move (keys))
{
    std::vector<float> centres;

    for (size_t i = 0; i < keyMap.size(); ++i)
    {
        const float centre = (float) keyMap[i].area.getCentreX() + (keyMap[i].area.getWidth() % 2 != 0 ? 0.5f : 0.0f);

        if (keyMap[i].black)
            blackKeys.push_back ({ (int) i, centre - blackWidth / 2.0f, centre + blackWidth / 2.0f });
        else
        {
            whiteKeys.push_back ({ (int) i, 0.0f, 0.0f });
            centres.push_back (centre);
        }
    }

    // White keys meet halfway between their centres, less a narrow gap; the two
    // outer keys get the average pitch.
    jassert (centres.size() > 1);
    const float pitch = (centres.back() - centres.front()) / (float) (centres.size() - 1);

    for (size_t i = 0; i < whiteKeys.size(); ++i)
    {
        const float leftEdge = i == 0 ? centres[i] - pitch / 2.0f : (centres[i - 1] + centres[i]) / 2.0f;
        const float rightEdge = i + 1 == centres.size() ? centres[i] + pitch / 2.0f : (centres[i] + centres[i + 1]) / 2.0f;
        whiteKeys[i].left = leftEdge + whiteGap / 2.0f;
        whiteKeys[i].right = rightEdge - whiteGap / 2.0f;
    }

    caseImage = drawCase();
    blackShadows = drawBlackKeyShadows();
    resting = paint (-1);
}

void KeyboardArt::paintCase (juce::Image& image) const
{
    juce::Graphics g (image);
    const float w = (float) width;
    const float h = (float) height;
    const auto well = keyWell();

    // Key bed: what shows in the gaps between keys.
    g.fillAll (Colour (0xff07080b));

    // Back panel above the keys, lit from above: a bright top edge, a rounded
    // lower lip.
    g.setGradientFill (ColourGradient (Colour (0xff1b1e26), 0.0f, 0.0f, Colour (0xff111318), 0.0f, fasciaBottom, false));
    g.fillRect (0.0f, 0.0f, w, fasciaBottom);
    g.setColour (Colour (0xff353a47));
    g.fillRect (0.0f, 0.0f, w, 1.0f);
    g.setColour (Colour (0xff23262f));
    g.fillRect (0.0f, 1.0f, w, 1.0f);
    g.setGradientFill (ColourGradient (Colour (0xff111318), 0.0f, fasciaBottom - 6.0f, Colour (0xff2a2e39), 0.0f, fasciaBottom - 2.0f, false));
    g.fillRect (0.0f, fasciaBottom - 6.0f, w, 4.0f);
    g.setColour (Colour (0xff30343f));
    g.fillRect (0.0f, fasciaBottom - 2.0f, w, 1.0f);
    g.setColour (Colour (0xff0b0c10));
    g.fillRect (0.0f, fasciaBottom - 1.0f, w, 1.0f);

    // Felt strip along the back of the keys, dark red.
    ColourGradient felt (Colour (0xff2c0a0e), 0.0f, fasciaBottom, Colour (0xff3f1016), 0.0f, feltBottom, false);
    felt.addColour (0.55, Colour (0xff47131a));
    g.setGradientFill (felt);
    g.fillRect (well.getStart(), fasciaBottom, well.getLength(), feltBottom - fasciaBottom);

    // Key slip in front of the keys: a dark crease where the keys overhang it,
    // a lit top edge, then its face down to the case's lower edge.
    g.setGradientFill (ColourGradient (Colour (0xff15171d), 0.0f, whiteBottom + 3.0f, Colour (0xff0c0d11), 0.0f, h - 3.0f, false));
    g.fillRect (0.0f, whiteBottom, w, h - whiteBottom);
    g.setColour (Colour (0xff030304));
    g.fillRect (0.0f, whiteBottom, w, 1.5f);
    g.setGradientFill (ColourGradient (Colour (0xff2e323d), 0.0f, whiteBottom + 1.5f, Colour (0xff181a21), 0.0f, whiteBottom + 5.0f, false));
    g.fillRect (0.0f, whiteBottom + 1.5f, w, 3.5f);
    g.setColour (Colour (0xff1c1f27));
    g.fillRect (0.0f, h - 3.0f, w, 1.0f);
    g.setColour (Colour (0xff060709));
    g.fillRect (0.0f, h - 2.0f, w, 2.0f);

    // End blocks left and right of the keys, their inner faces in shadow.
    auto endBlock = [&] (float x0, float x1, bool left)
    {
        g.setGradientFill (ColourGradient (Colour (0xff1d2028), x0, 0.0f, Colour (0xff13151b), x1, 0.0f, false));
        g.fillRect (x0, fasciaBottom, x1 - x0, whiteBottom - fasciaBottom);
        g.setColour (Colour (0xff2f333e));
        g.fillRect (x0, fasciaBottom, 1.0f, whiteBottom - fasciaBottom);
        g.setColour (Colour (0xff050608));
        g.fillRect (left ? x1 - 1.5f : x0, fasciaBottom, 1.5f, whiteBottom - fasciaBottom);
    };
    endBlock (0.0f, well.getStart() - 1.0f, true);
    endBlock (well.getEnd() + 1.0f, w, false);

    // Outer edge of the case.
    g.setColour (Colour (0xff2a2e39));
    g.fillRect (0.0f, 0.0f, 1.0f, h);
    g.setColour (Colour (0xff0a0b0e));
    g.fillRect (w - 1.0f, 0.0f, 1.0f, h);
}

juce::Range<float> KeyboardArt::keyWell() const
{
    return { whiteKeys.front().left - whiteGap / 2.0f, whiteKeys.back().right + whiteGap / 2.0f };
}

juce::Image KeyboardArt::drawCase() const
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    paintCase (image);
    const auto well = keyWell();

    // Surface textures: brushed metal on the case, fibres on the felt.
    const juce::Rectangle<int> fascia (1, 2, width - 2, (int) fasciaBottom - 4);
    const juce::Rectangle<int> slip (1, (int) whiteBottom + 5, width - 2, height - (int) whiteBottom - 8);
    addTexture (image, fascia, [] (int x, int y) { return brushed (x, y, brushedSeed); });
    addTexture (image, slip, [] (int x, int y) { return brushed (x, y, brushedSeed + 1); });

    const auto feltArea = juce::Rectangle<float> (well.getStart(), fasciaBottom, well.getLength(), feltBottom - fasciaBottom)
                              .getSmallestIntegerContainer();
    addTexture (image, feltArea, [] (int x, int y)
    {
        // Short fibres: noise stretched a little along the strip, plus speckle.
        return 3.0f * smoothNoise ((float) x, 3.0f, feltSeed + (uint32_t) y) + 2.0f * hashNoise (x, y, feltSeed);
    });

    return image;
}

juce::Image KeyboardArt::drawBlackKeyShadows() const
{
    // The light comes from above, from behind the keys and a little from the
    // left, so a black key's shadow falls forward and slightly to the right
    // onto the white keys; a tighter contact shadow darkens them along its sides.
    juce::Image layer (juce::Image::ARGB, width, height, true);
    juce::Graphics g (layer);

    Path cast, contact;

    for (const auto& key : blackKeys)
    {
        cast.addRectangle (key.left + 2.0f, fasciaBottom, key.right - key.left, blackBase - fasciaBottom + 6.0f);
        contact.addRectangle (key.left - 2.0f, fasciaBottom, key.right - key.left + 4.0f, blackBase - fasciaBottom + 2.5f);
    }

    g.setOpacity (0.55f);
    g.drawImageAt (softSilhouette (width, height, cast, juce::Colours::black, 4), 0, 0);
    g.setOpacity (0.45f);
    g.drawImageAt (softSilhouette (width, height, contact, juce::Colours::black, 2), 0, 0);
    return layer;
}

void KeyboardArt::drawWhiteKey (juce::Graphics& g, const Key& key, bool pressed) const
{
    const float x0 = key.left;
    const float x1 = key.right;
    const float w = x1 - x0;
    const float front = whiteFront;

    // Top: warm ivory, a touch darker where it leaves the felt and toward the
    // rounded front edge.
    ColourGradient top (Colour (0xffe2ddcf), 0.0f, feltBottom, Colour (0xffebe6da), 0.0f, front - 3.0f, false);
    top.addColour (0.10, Colour (0xfff3efe5));
    top.addColour (0.70, Colour (0xfff6f3eb));
    g.setGradientFill (top);
    g.fillRect (x0, feltBottom, w, front - 3.0f - feltBottom);

    // Rounded front edge of the top catches the light.
    ColourGradient edge (Colour (0xffebe6da), 0.0f, front - 3.0f, Colour (0xfffcfaf4), 0.0f, front - 1.2f, false);
    edge.addColour (1.0, Colour (0xffd6d0c0));
    g.setGradientFill (edge);
    g.fillRect (x0, front - 3.0f, w, 3.0f);

    // Front face, facing the player, in softer light, rounded at the bottom.
    Path face;
    face.addRoundedRectangle (x0, front, w, whiteBottom - front, 3.0f, 3.0f, false, false, true, true);
    g.setGradientFill (ColourGradient (Colour (0xffd8d2c2), 0.0f, front, Colour (0xffb9b2a0), 0.0f, whiteBottom, false));
    g.fillPath (face);

    if (pressed)
    {
        // Held down, the key sits below its neighbours. The light comes from
        // the upper left, so the left neighbour's wall throws a shadow across
        // the key's left side, and the whole key, tipped forward, is darker
        // toward the front. A warm shade keeps the ivory from turning grey.
        const Colour shade (0xff2a1f10);
        ColourGradient dip (shade.withAlpha (0.04f), 0.0f, feltBottom, shade.withAlpha (0.36f), 0.0f, whiteBottom, false);
        dip.addColour (0.45, shade.withAlpha (0.10f));
        dip.addColour (0.72, shade.withAlpha (0.28f));
        g.setGradientFill (dip);
        g.fillRect (x0, feltBottom, w, whiteBottom - feltBottom);

        g.setGradientFill (ColourGradient (shade.withAlpha (0.42f), x0, 0.0f, shade.withAlpha (0.0f), x0 + 18.0f, 0.0f, false));
        g.fillRect (x0, feltBottom, 18.0f, whiteBottom - feltBottom);

        // The felt's shadow reaches further down the key's back end.
        g.setGradientFill (ColourGradient (shade.withAlpha (0.25f), 0.0f, feltBottom, shade.withAlpha (0.0f), 0.0f, feltBottom + 40.0f, false));
        g.fillRect (x0, feltBottom, w, 40.0f);
    }

    // Rounded long edges: a bright line on the left, the right edge turning
    // away from the light.
    g.setColour (juce::Colours::white.withAlpha (pressed ? 0.25f : 0.65f));
    g.fillRect (x0, feltBottom, 1.0f, front - feltBottom);
    g.setGradientFill (ColourGradient (juce::Colours::transparentBlack, x1 - 5.0f, 0.0f,
                                       juce::Colours::black.withAlpha (0.16f), x1, 0.0f, false));
    g.fillRect (x1 - 5.0f, feltBottom, 5.0f, front - feltBottom);
}

void KeyboardArt::drawBlackKey (juce::Graphics& g, const Key& key, bool pressed) const
{
    const float x0 = key.left;
    const float x1 = key.right;
    const float s = blackInset;
    const float back = fasciaBottom;
    const float topFront = pressed ? blackTopFrontPressed : blackTopFront;
    const float shade = pressed ? 0.35f : 0.0f;
    auto tone = [shade] (juce::uint32 value) { return darker (Colour (value), shade); };

    // Sloping sides, the left one turned a little more to the light.
    Path leftSide;
    leftSide.startNewSubPath (x0, back);
    leftSide.lineTo (x0 + s, back);
    leftSide.lineTo (x0 + s, topFront);
    leftSide.lineTo (x0, blackBase);
    leftSide.closeSubPath();
    g.setGradientFill (ColourGradient (tone (0xff0c0d10), x0, 0.0f, tone (0xff2b2e36), x0 + s, 0.0f, false));
    g.fillPath (leftSide);

    Path rightSide;
    rightSide.startNewSubPath (x1 - s, back);
    rightSide.lineTo (x1, back);
    rightSide.lineTo (x1, blackBase);
    rightSide.lineTo (x1 - s, topFront);
    rightSide.closeSubPath();
    g.setGradientFill (ColourGradient (tone (0xff1e2027), x1 - s, 0.0f, tone (0xff08090b), x1, 0.0f, false));
    g.fillPath (rightSide);

    // Front face, sloping toward the player.
    Path front;
    front.startNewSubPath (x0 + s, topFront);
    front.lineTo (x1 - s, topFront);
    front.lineTo (x1, blackBase);
    front.lineTo (x0, blackBase);
    front.closeSubPath();
    g.setGradientFill (ColourGradient (tone (0xff32353e), 0.0f, topFront, tone (0xff0a0b0d), 0.0f, blackBase, false));
    g.fillPath (front);

    // Glossy top: a dark lacquer with the reflection of the light above, bright
    // near the back, and a long soft streak down the key.
    const juce::Rectangle<float> top (x0 + s, back, x1 - x0 - 2.0f * s, topFront - back);
    ColourGradient lacquer (tone (0xff2a2d35), 0.0f, back, tone (0xff111216), 0.0f, topFront, false);
    lacquer.addColour (0.25, tone (0xff1b1d23));
    g.setGradientFill (lacquer);
    g.fillRect (top);

    const float gloss = pressed ? 0.35f : 1.0f;
    g.setGradientFill (ColourGradient (juce::Colours::white.withAlpha (0.13f * gloss), 0.0f, back + 4.0f,
                                       juce::Colours::transparentWhite, 0.0f, back + 60.0f, false));
    g.fillRect (top.withHeight (60.0f));

    const juce::Rectangle<float> streak (top.getX() + 5.0f, back + 6.0f, 6.0f, topFront - back - 16.0f);
    ColourGradient streakFill (juce::Colours::white.withAlpha (0.10f * gloss), 0.0f, streak.getY(),
                               juce::Colours::white.withAlpha (0.02f * gloss), 0.0f, streak.getBottom(), false);
    g.setGradientFill (streakFill);
    g.fillRoundedRectangle (streak, 3.0f);

    // Edges where the top meets the sides and the front.
    g.setColour (tone (0xff454954).withAlpha (0.8f));
    g.fillRect (x0 + s, back, 1.0f, topFront - back);
    g.setColour (tone (0xff30333b).withAlpha (0.8f));
    g.fillRect (x1 - s - 1.0f, back, 1.0f, topFront - back);
    g.setColour (tone (0xff5d616d));
    g.fillRect (x0 + s, topFront - 1.5f, x1 - x0 - 2.0f * s, 1.5f);

    if (pressed)
    {
        // Sunk into its slot between the white keys.
        g.setColour (juce::Colours::black.withAlpha (0.6f));
        g.fillRect (x0, back, 1.0f, blackBase - back);
        g.fillRect (x1 - 1.0f, back, 1.0f, blackBase - back);
        g.fillRect (x0, blackBase - 1.0f, x1 - x0, 1.0f);
    }
}

juce::Image KeyboardArt::render (int pressedKey) const
{
    if (pressedKey < 0)
        return resting.createCopy();

    // A held key is drawn whole. When a higher key is held too, its picture
    // (drawn later) shows this one at rest where their rectangles overlap;
    // pictures of single held keys, by far the common case, stay clean.
    return paint (pressedKey);
}

juce::Image KeyboardArt::paint (int pressedKey) const
{
    auto image = caseImage.createCopy();
    juce::Graphics g (image);

    for (const auto& key : whiteKeys)
        drawWhiteKey (g, key, key.index == pressedKey);

    // The felt's edge shades the back of the white keys.
    const auto well = keyWell();
    g.setGradientFill (ColourGradient (juce::Colours::black.withAlpha (0.40f), 0.0f, feltBottom,
                                       juce::Colours::transparentBlack, 0.0f, feltBottom + 16.0f, false));
    g.fillRect (well.getStart(), feltBottom, well.getLength(), 16.0f);

    g.drawImageAt (blackShadows, 0, 0);

    for (const auto& key : blackKeys)
        drawBlackKey (g, key, key.index == pressedKey);

    // The back panel's lip shades the felt and the black keys' back ends.
    g.setGradientFill (ColourGradient (juce::Colours::black.withAlpha (0.6f), 0.0f, fasciaBottom,
                                       juce::Colours::transparentBlack, 0.0f, fasciaBottom + 8.0f, false));
    g.fillRect (0.0f, fasciaBottom, (float) width, 8.0f);

    // The light falls off a little toward both ends of the keyboard.
    const float w = (float) width;
    ColourGradient falloff (juce::Colours::black.withAlpha (0.10f), 0.0f, 0.0f, juce::Colours::black.withAlpha (0.10f), w, 0.0f, false);
    falloff.addColour (0.22, juce::Colours::transparentBlack);
    falloff.addColour (0.78, juce::Colours::transparentBlack);
    g.setGradientFill (falloff);
    g.fillAll();

    return image;
}
} // namespace artwork
