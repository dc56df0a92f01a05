// SPDX-License-Identifier: GPL-3.0-or-later
#include "KeyboardView.h"
#include "Drawing.h"
#include "Model.h"
#include "PluginProcessor.h"
#include "Resources.h"

#include <cmath>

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
    releaseDue.fill (noRelease);
    loadKeys();
}

KeyboardView::~KeyboardView()
{
    // Closing the editor while the mouse holds a key would otherwise leave
    // that note sounding: no mouse-up ever comes. The held-back releases go
    // out now too, as nothing will be left to send them later.
    if (pressedKey >= 0)
        noteOff (pressedKey);

    for (int k = 0; k < numKeys; ++k)
        if (releaseDue[(size_t) k] != noRelease)
            noteOff (k);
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
    {
        // A key pressed again before its last short note ended: that note
        // ends here, so the new one strikes afresh instead of doubling it.
        if (releaseDue[(size_t) pressedKey] != noRelease)
        {
            noteOff (pressedKey);
            scheduleReleases();
        }

        keyboardState().noteOn (midiChannel, lowestNote + pressedKey, velocity);
        pressedSince = clock();
    }

    refreshPressedKeys();
}

void KeyboardView::releaseMouseNote()
{
    if (pressedKey < 0)
        return;

    const auto key = pressedKey;
    pressedKey = -1;

    const auto due = pressedSince + minimumNoteMs;
    if (clock() >= due)
    {
        noteOff (key);
        return;
    }

    releaseDue[(size_t) key] = due;
    scheduleReleases();
}

void KeyboardView::noteOff (int key)
{
    keyboardState().noteOff (midiChannel, lowestNote + key, 0.0f);
    releaseDue[(size_t) key] = noRelease;
}

void KeyboardView::timerCallback()
{
    const auto now = clock();
    bool sent = false;

    for (int k = 0; k < numKeys; ++k)
    {
        if (releaseDue[(size_t) k] != noRelease && releaseDue[(size_t) k] <= now)
        {
            noteOff (k);
            sent = true;
        }
    }

    scheduleReleases();

    if (sent)
        refreshPressedKeys();
}

void KeyboardView::scheduleReleases()
{
    auto next = noRelease;
    for (const auto due : releaseDue)
        if (due != noRelease && (next == noRelease || due < next))
            next = due;

    if (next == noRelease)
    {
        stopTimer();
        return;
    }

    // The timer counts whole milliseconds; should it come a fraction early,
    // the callback finds nothing due and arms it again for the rest.
    startTimer (juce::jmax (1, (int) std::ceil (next - clock())));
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
