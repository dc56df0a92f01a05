// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>

namespace editor
{
struct Model;

// The 49-key on-screen keyboard, MIDI notes 36 to 84. It is a picture: the
// resting keyboard stretched over the view, with each sounding key's own
// "pressed" picture drawn over it. The mouse plays one note at a time into the
// processor's keyboard state (the notes it just left may still be sounding out
// their minimum length); the lit keys follow that state, so notes from the
// host light up too.
class KeyboardView : public juce::Component,
                     private juce::Timer
{
public:
    static constexpr int numKeys = 49;
    static constexpr int lowestNote = 36;
    static constexpr int midiChannel = 1;
    static constexpr float velocity = 0.8f;

    // The shortest a mouse note sounds, in milliseconds. The keyboard state
    // stamps its events to the millisecond and the processor spreads them
    // over a block by those stamps, so a press and release that arrive
    // together (a touchpad tap) would land on one sample and never sound.
    // A release that comes sooner is held back until the note is this old.
    static constexpr double minimumNoteMs = 50.0;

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

    // Moves the mouse note to a key (-1 for none): the old note off (held
    // back while it is younger than minimumNoteMs), the new one on. Nothing
    // happens when the key is already held.
    void pressKey (int key);

    // Lights the keys that sound; repaints only when that set changed.
    void refreshPressedKeys();

private:
    void loadKeys();
    void releaseMouseNote();
    void noteOff (int key);
    void timerCallback() override; // sends the held-back releases that are due
    void scheduleReleases();
    juce::MidiKeyboardState& keyboardState() const;

    static constexpr double noRelease = -1.0;

    Model& model;
    juce::Image background;
    std::array<Key, numKeys> keys;
    std::uint64_t pressedMask = 0; // bit k: note lowestNote + k sounds
    int pressedKey = -1;           // the key the mouse holds, -1 for none
    double pressedSince = 0.0;     // when the held key's note began, in clock milliseconds
    std::array<double, numKeys> releaseDue; // when each held-back note-off goes out, or noRelease

    // Milliseconds; tests put in a clock of their own.
    std::function<double()> clock { [] { return juce::Time::getMillisecondCounterHiRes(); } };

    friend struct KeyboardViewTestAccess;

    JUCE_DECLARE_NON_COPYABLE (KeyboardView)
};
} // namespace editor
