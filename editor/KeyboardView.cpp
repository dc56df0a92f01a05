// SPDX-License-Identifier: GPL-3.0-or-later
#include "KeyboardView.h"
#include "Drawing.h"
#include "Model.h"
#include "PluginProcessor.h"
#include "Resources.h"

namespace editor
{
namespace
{
// The view is drawn at half the size of the keyboard picture.
constexpr float pictureScale = 2.0f;

// Keeps the seams between neighbouring keys silent.
constexpr float keyMargin = 6.0f;

constexpr int allChannels = 0xffff;
} // namespace

KeyboardView::KeyboardView (Model& m)
    : model (m),
      background (loadImage ("keyboard.png"))
{
    loadKeys();
}

KeyboardView::~KeyboardView()
{
    // Closing the editor while the mouse holds a key would otherwise leave
    // that note sounding: no mouse-up ever comes.
    releaseMouseNote();
}

void KeyboardView::loadKeys()
{
    int size = 0;
    const auto* data = getResourceByFileName ("keys.json", size);
    const auto map = juce::JSON::parse (data != nullptr ? juce::String::fromUTF8 (data, size) : juce::String());
    const auto& keyMap = map["keys"];

    for (int i = 0; i < numKeys; ++i)
    {
        const auto& entry = keyMap[juce::Identifier (juce::String (i))];
        const auto read = [&entry] (const char* name) { return (float) (int) entry[name]; };

        auto& key = keys[(size_t) i];
        key.area = { read ("x"), read ("y"), read ("w"), read ("h") };
        key.black = (bool) entry["black"];
        key.pressed = loadImage (("key_" + twoDigits (i) + ".png").toRawUTF8());
    }
}

juce::MidiKeyboardState& KeyboardView::keyboardState() const
{
    return model.processor.keyboardState;
}

//==============================================================================
int KeyboardView::keyAt (juce::Point<float> point) const
{
    const auto p = point * pictureScale;
    int lastWhite = -1;

    for (int i = 0; i < numKeys; ++i)
    {
        const auto& key = keys[(size_t) i];
        if (! key.area.reduced (keyMargin).contains (p))
            continue;

        if (key.black)
            return i;

        lastWhite = i;
    }
    return lastWhite;
}

void KeyboardView::pressKey (int key)
{
    if (key == pressedKey)
        return;

    releaseMouseNote();
    pressedKey = key;

    if (pressedKey >= 0)
        keyboardState().noteOn (midiChannel, lowestNote + pressedKey, velocity);

    refreshPressedKeys();
}

void KeyboardView::releaseMouseNote()
{
    if (pressedKey >= 0)
        keyboardState().noteOff (midiChannel, lowestNote + pressedKey, 0.0f);

    pressedKey = -1;
}

void KeyboardView::refreshPressedKeys()
{
    std::uint64_t mask = 0;
    for (int k = 0; k < numKeys; ++k)
        if (keyboardState().isNoteOnForChannels (allChannels, lowestNote + k))
            mask |= std::uint64_t { 1 } << k;

    if (mask == pressedMask)
        return;

    pressedMask = mask;
    repaint();
}

//==============================================================================
void KeyboardView::mouseDown (const juce::MouseEvent& e)
{
    pressKey (keyAt (e.position));
}

void KeyboardView::mouseDrag (const juce::MouseEvent& e)
{
    pressKey (keyAt (e.position));
}

void KeyboardView::mouseUp (const juce::MouseEvent&)
{
    if (pressedKey < 0)
        return;

    releaseMouseNote();
    refreshPressedKeys();
}

void KeyboardView::paint (juce::Graphics& g)
{
    if (background.isValid())
        g.drawImage (background, getLocalBounds().toFloat());

    for (int k = 0; k < numKeys; ++k)
    {
        const auto& key = keys[(size_t) k];
        if ((pressedMask >> k & 1) != 0 && key.pressed.isValid())
            g.drawImage (key.pressed, key.area / pictureScale);
    }
}
} // namespace editor
