// SPDX-License-Identifier: GPL-3.0-or-later
#include "EditorTestSupport.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <thread>

namespace editor
{
struct KeyboardViewTestAccess
{
    static std::uint64_t pressedMask (const KeyboardView& v) { return v.pressedMask; }

    static void setClock (KeyboardView& v, std::function<double()> clock) { v.clock = std::move (clock); }
    static void runTimer (KeyboardView& v) { v.timerCallback(); }
    static bool timerRunning (const KeyboardView& v) { return v.isTimerRunning(); }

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
    // The view reads time from a clock that moves only when a test says so.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE (EditorTest::SetUp());
        KeyboardViewTestAccess::setClock (keys(), [this] { return now; });
    }

    // Lets time pass, then runs the view's timer as it would fire by then.
    void elapse (double ms)
    {
        now += ms;
        KeyboardViewTestAccess::runTimer (keys());
    }

    bool lit (int key) { return (KeyboardViewTestAccess::pressedMask (keys()) >> key & 1) != 0; }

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

    static constexpr double minimum = KeyboardView::minimumNoteMs;
    double now = 1000.0;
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

TEST_F (KeyboardViewTest, ASlowDragMovesOneNoteFromKeyToKey)
{
    const juce::Point<float> key0 { 7.0f, 30.0f }, key2 { 55.0f, 100.0f }, noKey { 38.5f, 100.0f };

    // Every note has sounded longer than the minimum before the mouse moves on.
    press (key0);
    EXPECT_EQ (nextBlockMidi(), (Midi { "on 36 102" }));

    dragTo ({ 9.0f, 40.0f }, key0); // still key 0: nothing new
    EXPECT_EQ (nextBlockMidi(), Midi {});

    now += minimum;
    dragTo (key2, key0);
    EXPECT_EQ (nextBlockMidi(), (Midi { "off 36", "on 38 102" }));

    now += minimum;
    dragTo (noKey, key0);
    EXPECT_EQ (nextBlockMidi(), (Midi { "off 38" }));

    dragTo (key2, key0); // back onto a key plays it again
    now += minimum;
    dragTo ({ 400.0f, 400.0f }, key0); // then off the keyboard altogether
    EXPECT_EQ (nextBlockMidi(), (Midi { "on 38 102", "off 38" }));

    press (key2);
    now += 500.0;
    release ({ -50.0f, 500.0f }, key2); // released far away
    EXPECT_EQ (nextBlockMidi(), (Midi { "on 38 102", "off 38" }));
    release (key2, key2); // a second release has nothing to end
    EXPECT_EQ (nextBlockMidi(), Midi {});
    EXPECT_FALSE (KeyboardViewTestAccess::timerRunning (keys()));
}

TEST_F (KeyboardViewTest, AShortNoteSoundsForTheMinimumLengthWithItsKeyLit)
{
    const juce::Point<float> key0 { 7.0f, 30.0f };
    const struct { double held; bool releasedAtOnce; } cases[] = {
        { 0.0, false }, // press and release together: a tap
        { 5.0, false },
        { minimum - 1.0, false },
        { minimum, true },
        { 400.0, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.held);
        press (key0);
        now += c.held;
        release (key0, key0);

        if (c.releasedAtOnce)
        {
            EXPECT_EQ (nextBlockMidi(), (Midi { "on 36 102", "off 36" }));
            EXPECT_FALSE (lit (0));
            continue;
        }

        EXPECT_EQ (nextBlockMidi(), (Midi { "on 36 102" }));
        EXPECT_TRUE (lit (0));

        elapse (minimum - c.held - 1.0);
        EXPECT_EQ (nextBlockMidi(), Midi {});
        EXPECT_TRUE (lit (0));

        elapse (1.0);
        EXPECT_EQ (nextBlockMidi(), (Midi { "off 36" }));
        EXPECT_FALSE (lit (0));
        EXPECT_FALSE (KeyboardViewTestAccess::timerRunning (keys()));
    }
}

TEST_F (KeyboardViewTest, ATappedKeyIsHeard)
{
    press ({ 7.0f, 30.0f });
    release ({ 7.0f, 30.0f }, { 7.0f, 30.0f });

    float heard = 0.0f;
    for (int i = 0; i < 4; ++i) // 21 ms, shorter than the minimum
        heard = std::max (heard, peak (block()));
    EXPECT_GT (heard, 1.0e-3f);
}

TEST_F (KeyboardViewTest, AFastDragHoldsBackEachReleaseUntilItsNoteIsOldEnough)
{
    const juce::Point<float> key0 { 7.0f, 30.0f }, key2 { 55.0f, 100.0f }, key4 { 88.0f, 100.0f },
                             noKey { 38.5f, 100.0f };

    press (key0);
    now += 10.0;
    dragTo (key2, key0);
    now += 10.0;
    dragTo (noKey, key0);
    EXPECT_EQ (nextBlockMidi(), (Midi { "on 36 102", "on 38 102" }));
    content->poll();
    EXPECT_TRUE (lit (0) && lit (2));

    elapse (minimum - 20.0); // key 0's note is old enough, key 2's is not
    EXPECT_EQ (nextBlockMidi(), (Midi { "off 36" }));
    EXPECT_TRUE (! lit (0) && lit (2));

    elapse (10.0);
    EXPECT_EQ (nextBlockMidi(), (Midi { "off 38" }));

    // A sweep across three keys in one instant: the releases fall due together.
    now += 1000.0;
    press (key0);
    dragTo (key2, key0);
    dragTo (key4, key0);
    release (key4, key0);
    EXPECT_EQ (nextBlockMidi(), (Midi { "on 36 102", "on 38 102", "on 40 102" }));
    elapse (minimum);
    EXPECT_EQ (nextBlockMidi(), (Midi { "off 36", "off 38", "off 40" }));
    EXPECT_EQ (KeyboardViewTestAccess::pressedMask (keys()), 0u);
}

TEST_F (KeyboardViewTest, PressingAKeyWhoseReleaseIsHeldBackStrikesItAgain)
{
    const juce::Point<float> key0 { 7.0f, 30.0f }, key2 { 55.0f, 100.0f };

    press (key0);
    release (key0, key0);
    now += 10.0;
    press (key0); // a double tap
    EXPECT_EQ (nextBlockMidi(), (Midi { "on 36 102", "off 36", "on 36 102" }));

    elapse (minimum); // the first tap's release is no longer pending
    EXPECT_EQ (nextBlockMidi(), Midi {});
    EXPECT_TRUE (lit (0));

    // Dragging away from a young note and straight back does the same.
    now += 100.0;
    release (key0, key0); // held long enough: released at once
    press (key0);
    dragTo (key2, key0);
    dragTo (key0, key0);
    now += 5.0;
    release (key0, key0);
    EXPECT_EQ (nextBlockMidi(), (Midi { "off 36", "on 36 102", "on 38 102", "off 36", "on 36 102" }));

    elapse (minimum - 5.0); // key 2's note and the last key-0 note fall due together
    EXPECT_EQ (nextBlockMidi(), (Midi { "off 36", "off 38" }));
    EXPECT_FALSE (processor->keyboardState.isNoteOnForChannels (0xffff, 36));
    EXPECT_FALSE (processor->keyboardState.isNoteOnForChannels (0xffff, 38));
    EXPECT_FALSE (KeyboardViewTestAccess::timerRunning (keys()));
}

TEST_F (KeyboardViewTest, TheViewsOwnTimerSendsAHeldBackRelease)
{
    KeyboardViewTestAccess::setClock (keys(), [] { return juce::Time::getMillisecondCounterHiRes(); });

    press ({ 7.0f, 30.0f });
    release ({ 7.0f, 30.0f }, { 7.0f, 30.0f });
    EXPECT_EQ (nextBlockMidi(), (Midi { "on 36 102" }));

    Midi later;
    for (int i = 0; i < 400 && later.empty(); ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
        pumpMessages();
        later = nextBlockMidi();
    }
    EXPECT_EQ (later, (Midi { "off 36" }));
    EXPECT_FALSE (lit (0));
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

TEST_F (KeyboardViewTest, ClosingTheEditorSendsTheHeldBackReleasesAtOnce)
{
    press ({ 7.0f, 30.0f });
    release ({ 7.0f, 30.0f }, { 7.0f, 30.0f });
    press ({ 55.0f, 100.0f }); // held when the editor closes
    EXPECT_EQ (nextBlockMidi(), (Midi { "on 36 102", "on 38 102" }));

    content.reset();
    auto midi = nextBlockMidi();
    std::sort (midi.begin(), midi.end());
    EXPECT_EQ (midi, (Midi { "off 36", "off 38" }));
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
