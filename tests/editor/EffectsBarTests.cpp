// SPDX-License-Identifier: GPL-3.0-or-later
#include "EditorTestSupport.h"
#include "Palette.h"

using namespace editor;

namespace
{
using Trace = std::vector<std::string>;

// Fixture that drives the effects bar with synthetic mouse events. Positions come from the bar's
// static layout functions, toggleArea and fieldArea, so the tests follow the layout rather than
// hard-coded pixels.
class EffectsBarTest : public EditorTest
{
protected:
    EffectsBar& bar() { return content->effectsBar; }

    // A click is a down and an up at the centre of toggle i. Both halves are sent because the
    // gesture tests expect one begin, value and end per click.
    void clickToggle (int i)
    {
        const auto p = EffectsBar::toggleArea (i).getCentre();
        bar().mouseDown (mouseAt (bar(), p));
        bar().mouseUp (mouseAt (bar(), p));
    }

    // v is normalised (0 to 1), not in the parameter's own units. It goes through
    // setValueNotifyingHost so the bar's attachment sees it as it would see a host change.
    void setNormalised (const char* id, float v)
    {
        param (id).setValueNotifyingHost (v);
    }
};
} // namespace

TEST (EffectsBarTexts, CaptionsAndFieldTexts)
{
    // Toggle 4's caption depends on its value: 0 gives plain "SUB", while 1 and 2 append the
    // octave shift.
    const struct { int toggle; float value; const char* text; } captions[] = {
        { 0, 1.0f, "VIBRATO" }, { 3, 0.0f, "PORTAMENTO" }, { 4, 0.0f, "SUB" }, { 4, 1.0f, "SUB -1" },
        { 4, 2.0f, "SUB -2" },
    };
    for (const auto& c : captions)
        EXPECT_EQ (EffectsBar::toggleCaption (c.toggle, c.value), c.text) << c.toggle << " " << c.value;

    // Field 2 shows its range with this sign in front. Fields 0 and 3 are dB with one decimal and
    // an explicit plus. Field 1 signs nonzero values but shows zero bare.
    const juce::String plusMinus = juce::String::charToString (0x00b1);
    const struct { int field; float value; juce::String text; } texts[] = {
        { 0, -6.0f, "-6.0 dB" }, { 0, 6.0f, "+6.0 dB" },
        { 1, 1.0f, "+1" }, { 1, 0.0f, "0" }, { 1, -1.0f, "-1" }, { 1, 16.0f, "+16" },
        { 2, 2.0f, plusMinus + "2" }, { 2, 12.0f, plusMinus + "12" },
        { 3, 0.0f, "+0.0 dB" }, { 3, -24.0f, "-24.0 dB" },
    };
    for (const auto& t : texts)
        EXPECT_EQ (EffectsBar::fieldText (t.field, t.value), t.text) << t.field << " " << t.value;
}

TEST_F (EffectsBarTest, TogglesFlipWithOneCompleteGesture)
{
    // The four two-state toggles, in toggle order, each tested from off and from on.
    const char* ids[] = { "vibrato", "sustain", "reverb", "portamento" };
    for (int i = 0; i < 4; ++i)
    {
        const auto id = std::string (ids[i]);
        for (float from : { 0.0f, 1.0f })
        {
            setNormalised (ids[i], from);
            // The watcher is created after setNormalised, so the setup write stays out of the
            // trace and only the click's gesture is recorded.
            HostWatcher host (*processor);
            clickToggle (i);
            EXPECT_EQ (param (ids[i]).getValue(), 1.0f - from) << id << " from " << from;
            EXPECT_EQ (host.trace(), (Trace { "begin " + id, "value " + id, "end " + id })) << id;
        }
    }
}

TEST_F (EffectsBarTest, AToggleHalfwayReadsAsTheProcessorReadsIt)
{
    // The attachment delivers a bool snapped to 0 or 1, so a host value of
    // 0.5 arrives as on, which is also how the processor reads it.
    EXPECT_FALSE (EffectsBar::isOn (0.5f));
    setNormalised ("reverb", 0.5f);
    // The model already holds the snapped value, so the bar draws the toggle as on.
    EXPECT_EQ (model().reverb->value, 1.0f);
    EXPECT_EQ (intValue ("reverb"), 1);

    HostWatcher host (*processor);
    // The click flips from the snapped on state, so the result is 0 rather than 1 - 0.5.
    clickToggle (2);
    EXPECT_EQ (param ("reverb").getValue(), 0.0f);
    EXPECT_EQ (host.trace(), (Trace { "begin reverb", "value reverb", "end reverb" }));
}

TEST_F (EffectsBarTest, SubCyclesOffMinusOneMinusTwo)
{
    ASSERT_EQ (intValue ("sub"), 0);
    HostWatcher host (*processor);
    // Sub has three states: each click advances by one, and 2 wraps back to 0.
    for (int expected : { 1, 2, 0 })
    {
        clickToggle (EffectsBar::subToggle);
        EXPECT_EQ (intValue ("sub"), expected);
        EXPECT_EQ (model().sub->intValue(), expected);
    }
    // Nine entries: three clicks, each a begin, a value and an end.
    EXPECT_EQ (host.trace().size(), 9u); // three complete gestures
}

TEST_F (EffectsBarTest, FieldDragsMoveWholeUnitsFromTheStart)
{
    // The drag is measured from the mouse-down point (mouseAt's second point), so only the total
    // dy counts. Gain and subLevel move one unit per 3 pixels, rounded: dy -2 gives 0.67, which
    // rounds to +1; dy -5 gives 1.67, which rounds to +2. subLevel at -6 with dy -6 reaches -4.
    // Downward drags lower the value. bendRange starting at 12 cannot go higher.
    const struct { int field; const char* id; float start; float dy; float expected; } cases[] = {
        { 3, "gain", 0.0f, -2, 1.0f },  // two thirds of a step round to one
        { 3, "gain", 0.0f, -4, 1.0f },
        { 3, "gain", 0.0f, -5, 2.0f },
        { 3, "gain", 0.0f, 200, -24.0f }, // held at the end of the range
        { 0, "subLevel", -6.0f, -6, -4.0f },
        { 1, "tuning", 0.0f, 3, -1.0f }, // six units a step, half a step rounds away from zero
        { 2, "bendRange", 12.0f, -30, 12.0f },
    };
    for (const auto& c : cases)
    {
        auto& parameter = param (c.id);
        parameter.setValueNotifyingHost (parameter.convertTo0to1 (c.start));
        const auto down = EffectsBar::fieldArea (c.field).getCentre();

        HostWatcher host (*processor);
        bar().mouseDown (mouseAt (bar(), down));
        bar().mouseDrag (mouseAt (bar(), down.translated (0, c.dy), down));
        bar().mouseUp (mouseAt (bar(), down.translated (0, c.dy), down));

        const auto id = std::string (c.id);
        EXPECT_NEAR (parameter.convertFrom0to1 (parameter.getValue()), c.expected, 1.0e-4f) << id << " " << c.dy;
        // A drag that ends on the start value sends no value, only the begin and end.
        const auto expectedTrace = c.expected == c.start ? Trace { "begin " + id, "end " + id }
                                                         : Trace { "begin " + id, "value " + id, "end " + id };
        EXPECT_EQ (host.trace(), expectedTrace) << id << " " << c.dy;
    }
}

TEST_F (EffectsBarTest, AVolumeDragSendsOnlyChangedValues)
{
    const auto down = EffectsBar::fieldArea (3).getCentre();
    HostWatcher host (*processor);

    bar().mouseDown (mouseAt (bar(), down));
    // The drag values are 1, 1, 2 and 0. The repeated 1 is not sent, which leaves three value
    // entries, and the final 0 matches the model.
    for (float dy : { -2.0f, -4.0f, -5.0f, 0.0f })
        bar().mouseDrag (mouseAt (bar(), down.translated (0, dy), down));
    bar().mouseUp (mouseAt (bar(), down, down));

    EXPECT_EQ (host.trace(), (Trace { "begin gain", "value gain", "value gain", "value gain", "end gain" }));
    EXPECT_EQ (model().gain->value, 0.0f);
}

TEST_F (EffectsBarTest, LampsAndOutlinesShowTheToggleState)
{
    setNormalised ("vibrato", 1.0f);
    setNormalised ("sustain", 0.0f);
    // Reverb is left at its default (off). Sub at 2 counts as on for the lamp.
    setIntParameter (param ("sub"), 2);

    const auto image = render (bar());
    // The glow blends over the face; allow the renderer a unit of rounding.
    const auto glowOverFace = Palette::buttonFill.overlaidWith (juce::Colour (0x59ff4b2bu));
    const auto near = [] (juce::Colour a, juce::Colour b)
    {
        return std::abs (a.getRed() - b.getRed()) <= 1 && std::abs (a.getGreen() - b.getGreen()) <= 1
               && std::abs (a.getBlue() - b.getBlue()) <= 1;
    };

    const struct { int toggle; bool on; } cases[] = { { 0, true }, { 1, false }, { 2, false }, { 4, true } };
    for (const auto& c : cases)
    {
        // Each sample is offset from the toggle's left edge: the lamp at (x+54, 28), the glow just
        // above and left of it, the outline at y 14, and the plain face at (x+4, 40).
        const float x = EffectsBar::toggleArea (c.toggle).getX();
        const auto at = [&] (float px, float py) { return image.getPixelAt ((int) px, (int) py); };
        EXPECT_EQ (at (x + 54, 28), c.on ? Palette::ledOn : Palette::ledOff) << c.toggle;        // lamp
        EXPECT_TRUE (near (at (x + 50, 24), c.on ? glowOverFace : Palette::buttonFill)) << c.toggle; // glow
        // The off outline is a literal colour, not a Palette entry.
        EXPECT_EQ (at (x + 54, 14), c.on ? Palette::accent : juce::Colour (0xff2d3242)) << c.toggle; // outline
        EXPECT_EQ (at (x + 4, 40), Palette::buttonFill) << c.toggle;                              // face
    }
    EXPECT_EQ (image.getPixelAt (300, 0), Palette::outline); // separator along the top
    EXPECT_EQ (image.getPixelAt (10, 40), Palette::deepBackground);
}

TEST_F (EffectsBarTest, HoveringAFieldHighlightsItAndShowsTheDragCursor)
{
    // Each render samples a point 5 right and 3 below the field's top-left corner, where the hover
    // fill shows.
    const auto fieldCorner = [] (int i) { return EffectsBar::fieldArea (i).getTopLeft().translated (5, 3); };
    const auto hovered = [&] (int i) { return render (bar()).getPixelAt ((int) fieldCorner (i).x,
                                                                          (int) fieldCorner (i).y); };

    bar().mouseMove (mouseAt (bar(), EffectsBar::fieldArea (2).getCentre()));
    EXPECT_EQ (hovered (2), Palette::panel);
    EXPECT_EQ (hovered (1), Palette::deepBackground);
    // Only the hovered field takes the panel colour, and it shows the vertical drag cursor.
    EXPECT_TRUE (bar().getMouseCursor() == juce::MouseCursor::UpDownResizeCursor);

    // Moving onto a toggle clears the field highlight and restores the normal cursor.
    bar().mouseMove (mouseAt (bar(), EffectsBar::toggleArea (1).getCentre()));
    EXPECT_EQ (hovered (2), Palette::deepBackground);
    EXPECT_TRUE (bar().getMouseCursor() == juce::MouseCursor::NormalCursor);

    bar().mouseMove (mouseAt (bar(), EffectsBar::fieldArea (0).getCentre()));
    // Leaving the bar clears the hover even though the last move landed on field 0.
    bar().mouseExit (mouseAt (bar(), { 5.0f, 5.0f }));
    EXPECT_EQ (hovered (0), Palette::deepBackground);
}
