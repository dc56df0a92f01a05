// SPDX-License-Identifier: GPL-3.0-or-later
//
// The on-screen keyboard's pictures: the 49 keys in their case, seen from
// the front and a little above, so a raised black key appears higher than the
// white keys around it and every key shows its front face.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace artwork
{
// One entry of the key map: the key's rectangle in the picture (the key plus
// a small margin) and whether it is a black key.
struct KeyArea
{
    juce::Rectangle<int> area;
    bool black = false;
};

// Reads "keys.json": the "keys" object with properties "0", "1", ... each
// holding x, y, w, h and black. Returns an empty list when the file is
// missing or has no keys.
std::vector<KeyArea> readKeyMap (const juce::File& file);

class KeyboardArt
{
public:
    KeyboardArt (std::vector<KeyArea> keys, int width, int height);

    // The whole keyboard, opaque, with one key held down (-1: all at rest).
    // Holding a key changes no pixel outside that key's rectangle. A held
    // white key also keeps its resting pixels inside the rectangles of the
    // higher keys next to it, whose pictures the editor draws after it, so the
    // pictures of neighbouring held keys join without a seam.
    juce::Image render (int pressedKey) const;

private:
    struct Key
    {
        int index;
        float left, right;  // the key's body, without the map's margin
    };

    juce::Image paint (int pressedKey) const;
    juce::Range<float> keyWell() const;   // from the left edge of the lowest white key to the right of the highest
    void paintCase (juce::Image& image) const;
    juce::Image drawCase() const;
    juce::Image drawBlackKeyShadows() const;
    void drawWhiteKey (juce::Graphics& g, const Key& key, bool pressed) const;
    void drawBlackKey (juce::Graphics& g, const Key& key, bool pressed) const;

    int width, height;
    std::vector<KeyArea> keyMap;
    std::vector<Key> whiteKeys, blackKeys;
    juce::Image caseImage;      // frame, felt and key bed: the same in every picture
    juce::Image blackShadows;   // what the black keys cast on the white ones
    juce::Image resting;
};
} // namespace artwork
