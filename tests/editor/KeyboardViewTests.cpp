// SPDX-License-Identifier: GPL-3.0-or-later
#include "EditorTestSupport.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace editor
{
struct KeyboardViewTestAccess
{
    static std::uint64_t pressedMask (const KeyboardView& v) { return v.pressedMask; }

    // Solid stand-ins for the artwork, so pixels tell where each picture lands.
    static void paintWith (KeyboardView& v, juce::Colour background, std::map<int, juce::Colour> keys)
    {
        v.background = solid (1920, 326, background);
        for (auto& key : v.keys)
            key.pressed = {};
        for (auto [k, colour] : keys)
            v.keys[(size_t) k].pressed = solid (75, 235, colour);
    }

    static juce::Image solid (int w, int h, juce::Colour colour)
    {
        juce::Image image (juce::Image::RGB, w, h, false);
        image.clear (image.getBounds(), colour);
        return image;
    }
};
} // namespace editor

using namespace editor;

class KeyboardViewTest : public EditorTest
{
protected:
    KeyboardView& keys() { return content->keyboard; }

    void press (juce::Point<float> p) { keys().mouseDown (mouseAt (keys(), p)); }
    void dragTo (juce::Point<float> p, juce::Point<float> from) { keys().mouseDrag (mouseAt (keys(), p, from)); }
    void release (juce::Point<float> p, juce::Point<float> from)
    {
        keys().mouseUp (mouseAt (keys(), p, from, juce::ModifierKeys::noModifiers));
    }

    // The MIDI the next audio block plays, host input included: "on 36 102", "off 36".
    std::vector<std::string> nextBlockMidi (juce::MidiBuffer host = {})
    {
        runBlock (*processor, host, blockSize);
        std::vector<std::string> out;
        for (const auto event : host)
        {
            const auto m = event.getMessage();
            if (m.isNoteOn())
                out.push_back ("on " + std::to_string (m.getNoteNumber()) + " " + std::to_string (m.getVelocity()));
            else if (m.isNoteOff())
                out.push_back ("off " + std::to_string (m.getNoteNumber()));
        }
        return out;
    }

    static float peak (const std::vector<float>& samples)
    {
        float p = 0.0f;
        for (float s : samples)
            p = std::max (p, std::abs (s));
        return p;
    }

    using Midi = std::vector<std::string>;
};

TEST_F (KeyboardViewTest, HitTestShrinksKeysAndPrefersBlackOnes)
{
    const struct { juce::Point<float> point; int key; } cases[] = {
        { { 7.0f, 30.0f }, 0 },     // inside key 0's shrunk area, in no black key
        { { 30.0f, 50.0f }, 1 },    // black key 1 over white key 0
        { { 38.5f, 100.0f }, -1 },  // the seam: key 0's excluded right edge
        { { 55.0f, 100.0f }, 2 },   // below the black keys
        { { 480.0f, 120.0f }, 24 }, // middle C
        { { 3.0f, 100.0f }, -1 },   // the frame left of key 0
        { { 938.0f, 140.0f }, -1 }, // the bottom band of the last key
    };
    for (const auto& c : cases)
        EXPECT_EQ (keys().keyAt (c.point), c.key) << c.point.toString();

    press ({ 38.5f, 100.0f });
    release ({ 38.5f, 100.0f }, { 38.5f, 100.0f });
    EXPECT_EQ (nextBlockMidi(), Midi {});
}

TEST_F (KeyboardViewTest, DraggingMovesOneNoteFromKeyToKey)
{
    const juce::Point<float> key0 { 7.0f, 30.0f }, key2 { 55.0f, 100.0f }, noKey { 38.5f, 100.0f };

    press (key0);
    EXPECT_EQ (nextBlockMidi(), (Midi { "on 36 102" }));

    dragTo ({ 9.0f, 40.0f }, key0); // still key 0: nothing new
    EXPECT_EQ (nextBlockMidi(), Midi {});

    dragTo (key2, key0);
    EXPECT_EQ (nextBlockMidi(), (Midi { "off 36", "on 38 102" }));

    dragTo (noKey, key0);
    EXPECT_EQ (nextBlockMidi(), (Midi { "off 38" }));

    dragTo (key2, key0); // back onto a key plays it again
    dragTo ({ 400.0f, 400.0f }, key0); // then off the keyboard altogether
    EXPECT_EQ (nextBlockMidi(), (Midi { "on 38 102", "off 38" }));

    press (key2);
    release ({ -50.0f, 500.0f }, key2); // released far away
    EXPECT_EQ (nextBlockMidi(), (Midi { "on 38 102", "off 38" }));
    release (key2, key2); // a second release has nothing to end
    EXPECT_EQ (nextBlockMidi(), Midi {});
}

TEST_F (KeyboardViewTest, AKeyHeldWhileTheEditorClosesStopsSounding)
{
    press ({ 7.0f, 30.0f });
    float held = 0.0f;
    for (int i = 0; i < 100; ++i)
        held = peak (block());
    ASSERT_GT (held, 1.0e-3f); // the voice sustains for as long as the key is down

    content.reset();
    EXPECT_EQ (nextBlockMidi(), (Midi { "off 36" }));
    EXPECT_FALSE (processor->keyboardState.isNoteOnForChannels (0xffff, 36));

    float after = 0.0f;
    for (int i = 0; i < 3 * (int) sampleRate / blockSize; ++i)
        after = peak (block());
    EXPECT_LT (after, 1.0e-5f);
}

TEST_F (KeyboardViewTest, NotesFromTheHostLightTheirKeysAtTheNextPoll)
{
    juce::MidiBuffer host;
    host.addEvent (juce::MidiMessage::noteOn (3, 60, 0.5f), 0);
    host.addEvent (juce::MidiMessage::noteOn (1, 35, 0.5f), 0); // below the keyboard
    host.addEvent (juce::MidiMessage::noteOn (1, 85, 0.5f), 0); // above it
    nextBlockMidi (host);
    EXPECT_EQ (KeyboardViewTestAccess::pressedMask (keys()), 0u);

    content->poll();
    EXPECT_EQ (KeyboardViewTestAccess::pressedMask (keys()), std::uint64_t { 1 } << 24);

    juce::MidiBuffer off;
    off.addEvent (juce::MidiMessage::noteOff (3, 60), 0);
    nextBlockMidi (off);
    content->poll();
    EXPECT_EQ (KeyboardViewTestAccess::pressedMask (keys()), 0u);
}

TEST_F (KeyboardViewTest, PressedPicturesLandOnTheirHalfScaleRectanglesInIndexOrder)
{
    const auto wood = juce::Colour (0xff3050a0u), red = juce::Colour (0xffff0000u), green = juce::Colour (0xff00ff00u);
    KeyboardViewTestAccess::paintWith (keys(), wood, { { 0, red }, { 1, green }, { 2, green } });

    auto colourAt = [this] (float x, float y) { return argb (render (keys()), x, y); };

    // Nothing sounds: the resting picture fills the whole view.
    EXPECT_EQ (colourAt (0.0f, 0.0f), wood.getARGB());
    EXPECT_EQ (colourAt (958.0f, 161.0f), wood.getARGB()); // the outermost pixels blend with the edge
    EXPECT_EQ (colourAt (20.0f, 100.0f), wood.getARGB());

    // Keys 0 and 1 sound; key 0 covers (4, 23) to (41.5, 140.5) in the view,
    // and key 1, drawn later, covers it where they overlap.
    processor->keyboardState.noteOn (2, 36, 0.5f);
    processor->keyboardState.noteOn (1, 37, 0.5f);
    keys().refreshPressedKeys();
    const auto image = render (keys());

    EXPECT_EQ (argb (image, 4.0f, 23.0f), red.getARGB());
    EXPECT_EQ (argb (image, 20.0f, 139.0f), red.getARGB());
    EXPECT_EQ (argb (image, 40.0f, 100.0f), red.getARGB());
    EXPECT_EQ (argb (image, 3.0f, 100.0f), wood.getARGB());
    EXPECT_EQ (argb (image, 20.0f, 22.0f), wood.getARGB());
    EXPECT_EQ (argb (image, 20.0f, 141.0f), wood.getARGB());
    EXPECT_EQ (argb (image, 42.0f, 100.0f), wood.getARGB()); // key 2 does not sound
    EXPECT_EQ (argb (image, 30.0f, 50.0f), green.getARGB());
}
