// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>

namespace editor
{
struct Model;

// The 49-key on-screen keyboard, MIDI notes 36 to 84. It is a picture: the
// resting keyboard stretched over the view, with each sounding key's own
// "pressed" picture drawn over it. The mouse plays one note at a time into the
// processor's keyboard state; the lit keys follow that state, so notes from
// the host light up too.
class KeyboardView : public juce::Component
{
public:
    static constexpr int numKeys = 49;
    static constexpr int lowestNote = 36;
    static constexpr int midiChannel = 1;
    static constexpr float velocity = 0.8f;

    struct Key
    {
        juce::Rectangle<float> area; // in "keyboard.png" pixels, twice the view's units
        bool black = false;
        juce::Image pressed;
    };

    explicit KeyboardView (Model&);
    ~KeyboardView() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    // The key under a point in view units, or -1. Keys are shrunk by 6 picture
    // pixels on every side, so the seams between keys play nothing; a black
    // key wins over the white keys it overlaps.
    int keyAt (juce::Point<float>) const;

    // Moves the mouse note to a key (-1 for none): the old note off, the new
    // one on. Nothing happens when the key is already held.
    void pressKey (int key);

    // Lights the keys that sound; repaints only when that set changed.
    void refreshPressedKeys();

private:
    void loadKeys();
    void releaseMouseNote();
    juce::MidiKeyboardState& keyboardState() const;

    Model& model;
    juce::Image background;
    std::array<Key, numKeys> keys;
    std::uint64_t pressedMask = 0; // bit k: note lowestNote + k sounds
    int pressedKey = -1;           // the key the mouse holds, -1 for none

    friend struct KeyboardViewTestAccess;

    JUCE_DECLARE_NON_COPYABLE (KeyboardView)
};
} // namespace editor
