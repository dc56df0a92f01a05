// SPDX-License-Identifier: GPL-3.0-or-later
#include "EditorTestSupport.h"
#include "Palette.h"

#include <cstdlib>
#include <functional>

using namespace editor;

namespace
{
// The pop-up menu's items, reached through their accessibility handlers: the
// framework's own view of the item texts, ticks and the press action.
void forEachMenuItem (juce::Component& c, const std::function<void (juce::AccessibilityHandler&)>& f)
{
    // Depth-first over every child, so the items are visited in child order. The title comparison
    // below depends on that order.
    for (auto* child : c.getChildren())
    {
        if (auto* h = child->getAccessibilityHandler(); h != nullptr && h->getRole() == juce::AccessibilityRole::menuItem)
            f (*h);
        forEachMenuItem (*child, f);
    }
}
} // namespace

class FilterStripTest : public EditorTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE (EditorTest::SetUp());
        deliverHostUpdates(); // the first block's voice values, so a watcher sees only the strip
    }

    FilterStrip& strip() { return content->filterStrip; }

    // value is in the parameter's own units (Hz, type index) and is converted to 0 to 1 before the
    // host-style write.
    void setParameter (const char* id, float value)
    {
        auto& p = param (id);
        p.setValueNotifyingHost (p.convertTo0to1 (value));
    }

    // clicks is passed to both events. The down holds the left button and the up holds none, as a
    // real click would.
    void click (juce::Point<float> p, int clicks = 1)
    {
        strip().mouseDown (mouseAt (strip(), p, p, juce::ModifierKeys::leftButtonModifier, clicks));
        strip().mouseUp (mouseAt (strip(), p, p, juce::ModifierKeys::noModifiers, clicks));
    }

    // The down and drag carry the button plus mods, such as Shift. The up carries only mods. Every
    // event records from as the mouse-down point, so the strip measures from where the drag began.
    void drag (juce::Point<float> from, juce::Point<float> to, juce::ModifierKeys mods = {})
    {
        const auto held = mods.withFlags (juce::ModifierKeys::leftButtonModifier);
        strip().mouseDown (mouseAt (strip(), from, from, held));
        strip().mouseDrag (mouseAt (strip(), to, from, held));
        strip().mouseUp (mouseAt (strip(), to, from, mods));
    }

    // Opens the TYPE menu as a click does and returns its window.
    juce::Component& openTypeMenu()
    {
        // (250, 32) lies in the TYPE box. A mouseDown alone opens the menu, after which it is the
        // modal component.
        const juce::Point<float> box { 250.0f, 32.0f };
        strip().mouseDown (mouseAt (strip(), box));
        auto* menu = juce::Component::getCurrentlyModalComponent();
        EXPECT_NE (menu, nullptr);
        return *menu;
    }

    static juce::Point<float> centre (juce::Rectangle<float> r) { return r.getCentre(); }
};

TEST_F (FilterStripTest, TheTypeMenuOpensAtTheBoxTicksTheTypeAndSetsTheChoice)
{
    // Type 3 should tick the fourth title, SH-101, because the titles run in type order from OFF
    // at 0.
    setParameter ("filterType", 3.0f);

    auto& menu = openTypeMenu();
    // The menu's left edge lines up with strip x 196, and its top is at or below strip y 48, so it
    // opens under the box.
    EXPECT_EQ (menu.getScreenBounds().getX(), strip().localPointToGlobal (juce::Point<int> (196, 0)).x);
    EXPECT_GE (menu.getScreenBounds().getY(), strip().localPointToGlobal (juce::Point<int> (0, 48)).y);

    juce::StringArray titles, ticked;
    forEachMenuItem (menu, [&] (juce::AccessibilityHandler& item)
    {
        titles.add (item.getTitle());
        if (item.getCurrentState().isChecked())
            ticked.add (item.getTitle());
    });
    EXPECT_EQ (titles, juce::StringArray ({ "OFF", "MOOG", "TB-303", "SH-101", "WASP", "MS-20" }));
    EXPECT_EQ (ticked, juce::StringArray ({ "SH-101" }));

    HostWatcher host (*processor);
    forEachMenuItem (menu, [] (juce::AccessibilityHandler& item)
    {
        if (item.getTitle() == "MOOG")
            item.getActions().invoke (juce::AccessibilityActionType::press);
    });
    // The checks wait until the message loop has been pumped, so anything the press queued has run
    // and the menu has closed.
    pumpMessages();

    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
    // MOOG is index 1, set in one complete gesture.
    EXPECT_EQ (intValue ("filterType"), 1);
    EXPECT_EQ (host.trace(), (std::vector<std::string> { "begin filterType", "value filterType", "end filterType" }));
}

TEST_F (FilterStripTest, TheMenuTicksOffWhileTheFilterIsOff)
{
    // typeMenu is static and takes the type, so the ticks can be checked without opening a window.
    // Type 0 ticks OFF.
    const auto menu = FilterStrip::typeMenu (0);
    juce::StringArray ticked;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().isTicked)
            ticked.add (it.getItem().text);
    EXPECT_EQ (ticked, juce::StringArray ({ "OFF" }));
}

TEST_F (FilterStripTest, TheMenuDrawsWithTheSurfacesLook)
{
    auto& menu = openTypeMenu();
    EXPECT_EQ (&menu.getLookAndFeel(), &content->dialogLook);

    // Highlight MOOG, then look at the window as it paints.
    juce::AccessibilityHandler* moog = nullptr;
    forEachMenuItem (menu, [&] (juce::AccessibilityHandler& item)
    {
        if (item.getTitle() == "MOOG")
            moog = &item;
    });
    ASSERT_NE (moog, nullptr);
    // The focus action gives MOOG the highlight, as hovering it would.
    moog->getActions().invoke (juce::AccessibilityActionType::focus);

    const auto image = render (menu);
    // The item's bounds are mapped into the menu's coordinates. Samples are taken 3 pixels in from
    // the right edge, at the item's centre and 4 pixels below it.
    const auto itemArea = menu.getLocalArea (&moog->getComponent(), moog->getComponent().getLocalBounds());
    const auto right = (float) itemArea.getRight() - 3.0f;
    EXPECT_EQ (argb (image, right, (float) itemArea.getCentreY()), 0xff0077f5u); // highlighted fill
    EXPECT_EQ (argb (image, right, (float) itemArea.getBottom() + 4.0f), 0xff0e1017u); // menu background

    EXPECT_EQ (menu.findColour (juce::PopupMenu::textColourId).getARGB(), 0xffe8ebf3u);
    EXPECT_EQ (menu.findColour (juce::PopupMenu::highlightedTextColourId).getARGB(), 0xffffffffu);

    // Dismissed and pumped so that no modal menu carries over into the next test.
    juce::PopupMenu::dismissAllActiveMenus();
    pumpMessages();
}

TEST_F (FilterStripTest, ADismissedMenuOrOneThatOutlivesTheStripChangesNothing)
{
    // The watcher exists before either menu opens, and it must stay empty through both cases.
    HostWatcher host (*processor);

    openTypeMenu().keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    pumpMessages();
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);

    openTypeMenu();
    // The menu is still open when the strip is destroyed. Pumping afterwards must close it without
    // writing filterType, which stays at its default of 0.
    content.reset();
    pumpMessages();
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);

    EXPECT_EQ (intValue ("filterType"), 0);
    EXPECT_TRUE (host.events.empty());
}

TEST_F (FilterStripTest, ModeButtonsSendOneGestureAndNothingWhenUnchanged)
{
    // Type 1 switches the filter on. While it is off, the mode buttons ignore the mouse.
    setParameter ("filterType", 1.0f);
    HostWatcher host (*processor);

    click (centre (FilterStrip::modeButtonArea (1)));
    EXPECT_EQ (intValue ("filterMode"), 1);
    // Clicking the mode that is already selected sends nothing, so the trace holds just two
    // gestures: to 1, then back to 0.
    click (centre (FilterStrip::modeButtonArea (1)));
    click (centre (FilterStrip::modeButtonArea (0)));
    EXPECT_EQ (intValue ("filterMode"), 0);

    EXPECT_EQ (host.trace(), (std::vector<std::string> { "begin filterMode", "value filterMode", "end filterMode",
                                                         "begin filterMode", "value filterMode", "end filterMode" }));
}

TEST_F (FilterStripTest, SlidersFollowTheDragFromWhereItBegan)
{
    // Type 2, so the sliders answer.
    setParameter ("filterType", 2.0f);

    // Expected results are normalised. Cutoff at 200 Hz sits at 1/3. Both axes add, at 200 pixels
    // per full range: 100 right or 100 up adds 0.5, and 30 left plus 30 down takes 60/200 = 0.3
    // off. Shift slows this to 1000 pixels per range, so 100 pixels adds 0.1. Resonance 0.5 + 0.75
    // stops at 1. A 0.6-pixel fine move rounds to one pixel, which is 0.001.
    const struct { const char* id; float start; juce::Point<float> move; bool shift; float expected; } cases[] = {
        { "filterCutoff", 200.0f, { 100.0f, 0.0f }, false, 1.0f / 3.0f + 0.5f },   // right
        { "filterCutoff", 200.0f, { 0.0f, -100.0f }, false, 1.0f / 3.0f + 0.5f },  // up
        { "filterCutoff", 200.0f, { 100.0f, 0.0f }, true, 1.0f / 3.0f + 0.1f },    // fine with Shift
        { "filterCutoff", 200.0f, { -30.0f, 30.0f }, false, 1.0f / 3.0f - 0.3f },  // left and down
        { "filterResonance", 0.5f, { 150.0f, 0.0f }, false, 1.0f },                // held at the end
        { "filterResonance", 0.25f, { 0.0f, 0.6f }, true, 0.249f },                // 0.6 rounds to 1 unit, snapped
    };

    for (const auto& c : cases)
    {
        setParameter (c.id, c.start);
        // Slider 0 is cutoff and slider 1 is resonance.
        const auto from = centre (FilterStrip::sliderArea (juce::String (c.id) == "filterCutoff" ? 0 : 1));

        HostWatcher host (*processor);
        drag (from, from + c.move, c.shift ? juce::ModifierKeys::shiftModifier : juce::ModifierKeys::noModifiers);

        EXPECT_NEAR (param (c.id).getValue(), c.expected, 1.0e-5f) << c.id << " " << c.move.toString();
        EXPECT_EQ (host.trace(), (std::vector<std::string> { "begin " + std::string (c.id), "value " + std::string (c.id),
                                                             "end " + std::string (c.id) }));
    }

    // A drag that cannot move the value reaches the host as an empty gesture.
    setParameter ("filterResonance", 0.0f);
    HostWatcher host (*processor);
    const auto from = centre (FilterStrip::sliderArea (1));
    // Resonance already at 0 and dragged left cannot move, so the gesture has a begin and an end
    // but no value.
    drag (from, from + juce::Point<float> (-80.0f, 0.0f));
    EXPECT_EQ (host.trace(), (std::vector<std::string> { "begin filterResonance", "end filterResonance" }));
}

TEST_F (FilterStripTest, DoubleClickRestoresTheDefault)
{
    // The filter is switched on so the sliders accept the double-click.
    setParameter ("filterType", 1.0f);
    setParameter ("filterResonance", 0.6f);
    setParameter ("filterCutoff", 9000.0f);

    HostWatcher host (*processor);
    const auto resonance = centre (FilterStrip::sliderArea (1));
    // The framework's order: both clicks, then the double-click.
    click (resonance);
    // The second click carries a click count of 2 before mouseDoubleClick arrives, as the
    // framework sends it.
    click (resonance, 2);
    strip().mouseDoubleClick (mouseAt (strip(), resonance, resonance, juce::ModifierKeys::noModifiers, 2));

    // Only resonance returns to its default of 0. Cutoff keeps its 9000 Hz, within half a hertz of
    // rounding.
    EXPECT_EQ (param ("filterResonance").getValue(), 0.0f);
    EXPECT_NEAR (param ("filterCutoff").convertFrom0to1 (param ("filterCutoff").getValue()), 9000.0f, 0.5f);
    const auto trace = host.trace();
    // The two clicks may leave entries of their own, so only the last three entries are checked.
    const std::vector<std::string> last (trace.end() - 3, trace.end());
    EXPECT_EQ (last, (std::vector<std::string> { "begin filterResonance", "value filterResonance", "end filterResonance" }));

    const auto cutoff = centre (FilterStrip::sliderArea (0));
    strip().mouseDoubleClick (mouseAt (strip(), cutoff, cutoff, juce::ModifierKeys::noModifiers, 2));
    // Cutoff's default is 2000 Hz.
    EXPECT_NEAR (param ("filterCutoff").convertFrom0to1 (param ("filterCutoff").getValue()), 2000.0f, 0.5f);
}

TEST_F (FilterStripTest, WhileOffOnlyTheTypeBoxAnswersTheMouse)
{
    // filterType is left at its default of 0, so the strip is off.
    setParameter ("filterResonance", 0.6f);
    HostWatcher host (*processor);

    const juce::Point<float> points[] = { centre (FilterStrip::modeButtonArea (0)), centre (FilterStrip::modeButtonArea (1)),
                                          centre (FilterStrip::sliderArea (0)), centre (FilterStrip::sliderArea (1)) };
    for (auto p : points)
    {
        // Each control gets a drag, a double-click and a hover. None may reach the host or change
        // the cursor.
        drag (p, p + juce::Point<float> (60.0f, 0.0f));
        strip().mouseDoubleClick (mouseAt (strip(), p, p, juce::ModifierKeys::noModifiers, 2));
        strip().mouseMove (mouseAt (strip(), p));
        EXPECT_EQ (strip().getMouseCursor(), juce::MouseCursor::NormalCursor) << p.toString();
    }
    EXPECT_TRUE (host.events.empty());
    EXPECT_FLOAT_EQ (param ("filterResonance").getValue(), 0.6f);

    // Only the TYPE box keeps its pointing cursor while the filter is off.
    strip().mouseMove (mouseAt (strip(), { 250.0f, 32.0f }));
    EXPECT_EQ (strip().getMouseCursor(), juce::MouseCursor::PointingHandCursor);

    // Switched on, the same places answer.
    setParameter ("filterType", 4.0f);
    strip().mouseMove (mouseAt (strip(), centre (FilterStrip::sliderArea (1))));
    // With type 4 on, the sliders show the horizontal drag cursor and the mode buttons show the
    // pointing cursor.
    EXPECT_EQ (strip().getMouseCursor(), juce::MouseCursor::LeftRightResizeCursor);
    strip().mouseMove (mouseAt (strip(), centre (FilterStrip::modeButtonArea (1))));
    EXPECT_EQ (strip().getMouseCursor(), juce::MouseCursor::PointingHandCursor);
}

TEST_F (FilterStripTest, ValueTextsAreTheParametersOwn)
{
    const struct { const char* id; float value; int slider; const char* text; } cases[] = {
        { "filterCutoff", 440.0f, 0, "440 Hz" },
        { "filterCutoff", 2000.0f, 0, "2.00 kHz" },
        { "filterCutoff", 12500.0f, 0, "12.5 kHz" },
        { "filterResonance", 0.25f, 1, "25%" },
        { "filterResonance", 1.0f, 1, "100%" },
    };
    // Cutoff switches to kHz by 2000 Hz with three significant digits (2.00, 12.5). Resonance
    // shows as a whole percentage.
    for (const auto& c : cases)
    {
        setParameter (c.id, c.value);
        EXPECT_EQ (strip().sliderText (c.slider), c.text);
    }
}

TEST_F (FilterStripTest, PaintsTheOffStripDimmedAndTheOnStripLit)
{
    // Points in the strip: lamp, LPF face, the start of each slider fill, the
    // track just right of a minimum fill.
    const juce::Point<float> lamp { 38.0f, 33.0f }, lpfFace { 352.0f, 20.0f }, cutoffFill { 496.0f, 42.0f },
                             resonanceFill { 724.0f, 42.0f }, resonanceTrack { 728.0f, 42.0f };
    const juce::Colour plate = Palette::background;

    auto image = render (strip());
    // Off: the lamp is dark, LPF shows the plain panel face, and both slider fills are drawn in a
    // dim literal colour instead of the accent.
    EXPECT_EQ (argb (image, lamp.x, lamp.y), Palette::ledOff.getARGB());
    EXPECT_EQ (argb (image, lpfFace.x, lpfFace.y), Palette::panel.getARGB());
    EXPECT_EQ (argb (image, cutoffFill.x, cutoffFill.y), 0xff2d3242u);
    // A minimum fill is still 4 units wide, so x 724 is fill and x 728 is already track.
    EXPECT_EQ (argb (image, resonanceFill.x, resonanceFill.y), 0xff2d3242u); // 4 units even at 0
    EXPECT_EQ (argb (image, resonanceTrack.x, resonanceTrack.y), Palette::buttonFill.getARGB());

    setParameter ("filterType", 1.0f);
    image = render (strip());
    // On: the lamp is lit, the fills take the accent, and the selected LPF face is a translucent
    // tint over the plate.
    EXPECT_EQ (argb (image, lamp.x, lamp.y), Palette::ledOn.getARGB());
    const auto face = juce::Colour (argb (image, lpfFace.x, lpfFace.y));
    const auto selected = plate.overlaidWith (juce::Colour (0x2e0077f5u)); // blending may round either way
    // The summed channel difference may reach 2, since the blend can round either way on each
    // channel.
    EXPECT_LE (std::abs (face.getBlue() - selected.getBlue()) + std::abs (face.getGreen() - selected.getGreen())
                   + std::abs (face.getRed() - selected.getRed()), 2) << face.toString();
    EXPECT_EQ (argb (image, cutoffFill.x, cutoffFill.y), Palette::accent.getARGB());
    EXPECT_EQ (argb (image, resonanceFill.x, resonanceFill.y), Palette::accent.getARGB());
    EXPECT_EQ (argb (image, resonanceTrack.x, resonanceTrack.y), Palette::buttonFill.getARGB());

    // The slider being dragged stays highlighted.
    const juce::Point<float> cutoffCorner { 490.0f, 17.0f };
    // The corner of the cutoff slider shows the plate at rest, the panel colour while the mouse is
    // down on the slider, and the plate again after release.
    EXPECT_EQ (argb (image, cutoffCorner.x, cutoffCorner.y), plate.getARGB());
    const auto p = centre (FilterStrip::sliderArea (0));
    strip().mouseDown (mouseAt (strip(), p));
    EXPECT_EQ (argb (render (strip()), cutoffCorner.x, cutoffCorner.y), Palette::panel.getARGB());
    strip().mouseUp (mouseAt (strip(), p));
    EXPECT_EQ (argb (render (strip()), cutoffCorner.x, cutoffCorner.y), plate.getARGB());
}
