// SPDX-License-Identifier: GPL-3.0-or-later
#include "EditorTestSupport.h"
#include "Palette.h"
#include "SevenSegmentProbe.h"

using namespace editor;

namespace
{
using Trace = std::vector<std::string>;

// Builds the begin, value and end events that one complete host gesture produces for the given id.
Trace completeGesture (const std::string& id)
{
    return { "begin " + id, "value " + id, "end " + id };
}

// x, y and h locate a display in the image; cell picks which digit of that display to read.
std::string litSegments (const juce::Image& image, float x, float y, float h, int cell)
{
    return probe::litSegments (probe::imagePixels (image), x, y, h, cell);
}

class TopBarTest : public EditorTest
{
protected:
    TopBar& bar() { return content->topBar; }

    // Sends a press and a release at the same point, with no drag in between.
    void click (juce::Point<float> p)
    {
        bar().mouseDown (mouseAt (bar(), p));
        bar().mouseUp (mouseAt (bar(), p));
    }

    void setVoice (int v)
    {
        model().voice->setValue ((float) v);
        ASSERT_EQ (model().voiceNumber(), v);
    }

    // The assertion ensures the chosen value lies within the parameter's range, so it was stored
    // unclamped.
    void select (int index, float value)
    {
        model().selectedParam = index;
        model().voiceParams[(size_t) index]->setValue (value);
        ASSERT_EQ (model().voiceParams[(size_t) index]->value, value);
    }
};
} // namespace

TEST (TopBarTexts, CaptionDigitsAndDragSteps)
{
    const std::pair<int, const char*> captions[] = { { 0, "0 ATTACK OP1" }, { 3, "3 DECAY OP2" },
                                                     { 5, "5 FREQUENCY OP2" }, { 6, "6 FEEDBACK" },
                                                     { 7, "7 MOD LEVEL" }, { 8, "8 TOTAL LEVEL" } };
    for (auto [index, text] : captions)
        EXPECT_EQ (TopBar::parameterCaption (index), text);

    // Values are right-aligned in three characters, with spaces in front rather than zeros.
    const std::pair<float, const char*> digits[] = { { 5.0f, "  5" }, { 42.0f, " 42" }, { 100.0f, "100" },
                                                     { 0.0f, "  0" } };
    for (auto [value, text] : digits)
        EXPECT_EQ (TopBar::parameterDigits (value), text) << value;

    // Upwards is negative travel; whole steps of 8 units, truncated.
    const std::pair<int, int> steps[] = { { -7, 0 }, { -8, 1 }, { -15, 1 }, { -16, 2 }, { -20, 2 },
                                          { 7, 0 }, { 8, -1 }, { 17, -2 } };
    // For example, -15 truncates to 1 step, and +17 gives -2.
    for (auto [travel, expected] : steps)
        EXPECT_EQ (TopBar::voiceDragStepsFor (travel), expected) << travel;
}

TEST_F (TopBarTest, TheVoiceDisplayShowsTheSlotAsTwoDigits)
{
    // Only the slot (voice mod 100) is shown: 207 and 142 show 07 and 42.
    const struct { int voice; const char* tens; const char* ones; } cases[] = {
        { 207, "abcdef", "abc" },    // 07
        { 0, "abcdef", "abcdef" },   // 00
        { 142, "bcfg", "abdeg" },    // 42
    };
    for (const auto& c : cases)
    {
        setVoice (c.voice);
        const auto image = render (bar());
        EXPECT_EQ (litSegments (image, 460, 36, 40, 0), c.tens) << c.voice;
        EXPECT_EQ (litSegments (image, 460, 36, 40, 1), c.ones) << c.voice;
    }
}

TEST_F (TopBarTest, TheParameterDisplayShowsTheSelectedValueInThreeCells)
{
    select (2, 5.0f); // decay1
    auto image = render (bar());
    // For a one-digit value, the cells in front stay completely unlit.
    EXPECT_EQ (litSegments (image, 666, 36, 40, 0), "");
    EXPECT_EQ (litSegments (image, 666, 36, 40, 1), "");
    EXPECT_EQ (litSegments (image, 666, 36, 40, 2), "acdfg");

    select (8, 79.0f); // totalLevel
    image = render (bar());
    EXPECT_EQ (litSegments (image, 666, 36, 40, 0), "");
    EXPECT_EQ (litSegments (image, 666, 36, 40, 1), "abc");
    EXPECT_EQ (litSegments (image, 666, 36, 40, 2), "abcdfg");
}

TEST_F (TopBarTest, ButtonsSendOneCompleteGestureOrNothing)
{
    const auto& b = bar();
    const struct
    {
        juce::Rectangle<float> button;
        int voice, param;
        float paramValue;
        Trace trace;
        int voiceAfter;
        // A negative paramAfter marks a voice-step case.
        float paramAfter; // -1: the new voice's own value, set with it
    } cases[] = {
        { b.voicePlus, 5, 6, 3.0f, completeGesture ("voice"), 6, -1.0f },
        { b.voiceMinus, 200, 6, 3.0f, completeGesture ("voice"), 299, -1.0f },
        { b.paramPlus, 5, 6, 3.0f, completeGesture ("feedback"), 5, 4.0f },
        { b.paramMinus, 5, 3, 10.0f, completeGesture ("decay2"), 5, 9.0f },
        { b.paramPlus, 5, 6, 7.0f, {}, 5, 7.0f },  // feedback at its maximum
        { b.paramMinus, 5, 6, 0.0f, {}, 5, 0.0f }, // and at its minimum
    };
    for (const auto& c : cases)
    {
        setVoice (c.voice);
        select (c.param, c.paramValue);
        HostWatcher host (*processor);

        click (c.button.getCentre());
        const bool voiceStep = c.paramAfter < 0.0f;
        // For voice steps, only the voice parameter's events are compared; nullptr compares the
        // whole trace.
        EXPECT_EQ (host.trace (voiceStep ? "voice" : nullptr), c.trace) << c.voice << " " << c.param << " " << c.paramValue;
        EXPECT_EQ (model().voiceNumber(), c.voiceAfter);
        // After a voice step, the expected parameter value is the one stored in the new voice's
        // record.
        const auto paramAfter = voiceStep ? (float) getVoiceParameter (processor->getVoiceRecord (c.voiceAfter), c.param)
                                          : c.paramAfter;
        EXPECT_EQ (model().voiceParams[(size_t) c.param]->value, paramAfter);
    }

    HostWatcher host (*processor);
    click ({ 350.0f, 50.0f }); // between the displays: no control
    EXPECT_TRUE (host.events.empty());
}

TEST_F (TopBarTest, DraggingTheVoiceDisplayStepsEveryEightUnits)
{
    setVoice (10);
    HostWatcher host (*processor);
    const auto down = bar().voiceDisplay.getCentre();

    // Each offset is measured from the press: -7 is 0 steps, -20 is 2 steps (12), -19 repeats 12
    // with no event, 0 jumps straight back to 10, and +8 gives 9, making four changes.
    const std::pair<float, int> moves[] = { { -7, 10 }, { -8, 11 }, { -20, 12 }, { -19, 12 }, { 0, 10 }, { 8, 9 } };
    bar().mouseDown (mouseAt (bar(), down));
    for (auto [dy, voice] : moves)
    {
        bar().mouseDrag (mouseAt (bar(), down.translated (0, dy), down));
        EXPECT_EQ (model().voiceNumber(), voice) << dy;
    }
    // The release comes at the last drag position, so it adds no change.
    bar().mouseUp (mouseAt (bar(), down.translated (0, 8), down));

    // One complete gesture per change; back to the start is one step of -2.
    Trace expected;
    for (int i = 0; i < 4; ++i)
        for (const auto& e : completeGesture ("voice"))
            expected.push_back (e);
    EXPECT_EQ (host.trace ("voice"), expected);
    std::vector<float> voiceValues;
    for (const auto& e : host.events)
        if (e.id == "voice" && e.kind == HostWatcher::Event::value)
            voiceValues.push_back (e.normalised);
    ASSERT_EQ (voiceValues.size(), 4u);
    // The third change goes from 12 directly to 10 in a single value event.
    EXPECT_EQ (voiceValues[2], param ("voice").convertTo0to1 (10.0f));
}

TEST_F (TopBarTest, DraggingTheParameterDisplayMovesTheSelectedParameter)
{
    setVoice (10);
    // At 4 units per step, -6 is 1.5 steps and rounds to +2 (12); +2 is half a step down and
    // rounds to -1, giving 9 from the starting value of 10.
    select (3, 10.0f); // decay2, 4 units per step
    HostWatcher host (*processor);
    const auto down = bar().paramDisplay.getCentre();

    bar().mouseDown (mouseAt (bar(), down));
    bar().mouseDrag (mouseAt (bar(), down.translated (0, -6), down)); // 1.5 steps round to 2
    EXPECT_EQ (model().voiceParams[3]->value, 12.0f);
    bar().mouseDrag (mouseAt (bar(), down.translated (0, 2), down)); // half a step down
    EXPECT_EQ (model().voiceParams[3]->value, 9.0f);
    bar().mouseUp (mouseAt (bar(), down.translated (0, 2), down));

    // The whole parameter drag is one gesture with a value event per change, unlike the voice
    // drag, which sends one gesture per change.
    EXPECT_EQ (host.trace(), (Trace { "begin decay2", "value decay2", "value decay2", "end decay2" }));
    EXPECT_EQ (model().voiceNumber(), 10);

    // After the release, moving the mouse with the button down again changes nothing.
    bar().mouseDrag (mouseAt (bar(), down.translated (0, -40), down));
    // A drag after the release sends nothing, so the event count stays at the four recorded above.
    EXPECT_EQ (host.events.size(), 4u);
}

TEST_F (TopBarTest, TheDisplaysShowTheDragCursor)
{
    const std::pair<juce::Point<float>, juce::MouseCursor::StandardCursorType> cases[] = {
        { bar().voiceDisplay.getCentre(), juce::MouseCursor::UpDownResizeCursor },
        { bar().voicePlus.getCentre(), juce::MouseCursor::NormalCursor },
        { bar().paramDisplay.getCentre(), juce::MouseCursor::UpDownResizeCursor },
        { { 100.0f, 40.0f }, juce::MouseCursor::NormalCursor },
    };
    for (auto [p, cursor] : cases)
    {
        bar().mouseMove (mouseAt (bar(), p));
        EXPECT_TRUE (bar().getMouseCursor() == cursor) << p.toString();
    }
}

TEST_F (TopBarTest, PaintsWindowsButtonsAndSeparator)
{
    const auto image = render (bar());
    // These probes check the background, the separator, the insides and edges of the windows, and
    // a button's face and unhovered outline.
    const std::pair<juce::Point<float>, juce::Colour> pixels[] = {
        { { 300, 5 }, Palette::deepBackground },
        { { 100, 91 }, Palette::outline },            // separator along the bottom
        { { 500, 31 }, juce::Colour (0xff050406) },   // inside the voice window, above the digits
        { { 490, 28 }, Palette::outline },            // its top edge
        { { 740, 82 }, juce::Colour (0xff050406) },   // inside the parameter window
        { { 603, 39 }, Palette::buttonFill },         // the "+" button's face, clear of the sign
        { { 615, 34 }, juce::Colour (0xff2d3242) },   // and its outline, not hovered
        { { 845, 63 }, juce::Colour (0xff2d3242) },
    };
    for (auto [p, colour] : pixels)
        EXPECT_EQ (image.getPixelAt ((int) p.x, (int) p.y), colour) << p.toString();
}
