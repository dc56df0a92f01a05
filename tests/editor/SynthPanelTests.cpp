// SPDX-License-Identifier: GPL-3.0-or-later
#include "SynthPanelFixture.h"
#include "Palette.h"

using namespace editor;

namespace
{
// An operator's envelope fields: byte 6/7 attack, 8/9 decay 1, 10/11
// decay 2, 12/13 sustain level and release; every other bit set, so the
// picture must ignore them.
void setEnvelope (pfm::VoiceRecord& v, int op, int ar, int d1r, int sl, int d2r, int rr)
{
    v[6 + op] = (std::uint8_t) (0xc0 | ar);
    v[8 + op] = (std::uint8_t) (0xc0 | d1r);
    v[10 + op] = (std::uint8_t) (0xc0 | d2r);
    v[12 + op] = (std::uint8_t) (sl << 4 | rr);
}
} // namespace

TEST (EnvelopePicture, FastestEnvelopeRisesAndFallsAtTheEdges)
{
    pfm::VoiceRecord v;
    setEnvelope (v, 1, 63, 63, 0, 0, 15);

    const auto p = envelopePoints (v, 1);
    const juce::Point<float> expected[] = { { 10, 386 }, { 10, 338 }, { 10, 338 }, { 238, 338 }, { 238, 386 } };
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ (p[i], expected[i]) << i;
}

TEST (EnvelopePicture, SlowestEnvelopeDecaysOntoTheBottomLine)
{
    pfm::VoiceRecord v;
    setEnvelope (v, 0, 0, 0, 15, 63, 0);

    const auto p = envelopePoints (v, 0);
    EXPECT_EQ (p[0], juce::Point<float> (10, 386));
    EXPECT_FLOAT_EQ (p[1].x, 10 + 60.8f); // a
    EXPECT_EQ (p[1].y, 338.0f);
    EXPECT_FLOAT_EQ (p[2].x, 10 + 121.6f); // d
    EXPECT_EQ (p[2].y, 332.0f + 54.0f);    // h
    EXPECT_EQ (p[3], juce::Point<float> (238, 386)); // s = 54
    EXPECT_NEAR (p[4].x, 10 + 285.9f, 0.01f); // r
    EXPECT_EQ (p[4].y, 386.0f);
}

TEST_F (SynthPanelTest, EnvelopesAreDrawnWithTheCarrierOnTop)
{
    auto v = shownVoice();
    setEnvelope (v, 0, 0, 0, 15, 63, 0);   // OP1 along the bottom line after its decay
    setEnvelope (v, 1, 63, 63, 0, 0, 15);  // OP2 flat at the peak up to the key-off line
    showVoice (v);

    // At twice the size the 1.4-unit lines cover whole pixels.
    const auto image = render (panel(), 2.0f);
    EXPECT_EQ (argb (image, 2 * 124, 2 * 338), Palette::envelopeOp2.getARGB());
    EXPECT_EQ (argb (image, 2 * 180, 2 * 386), Palette::envelopeOp1.getARGB());
    EXPECT_EQ (argb (image, 2 * 300, 2 * 332), Palette::outline.getARGB()); // the top line
}

// With no audio running no block ever comes: the picture follows the
// voice as it will play, and the editor's polling sees the edit too.
TEST_F (SynthPanelTest, EnvelopeFollowsAnEditBeforeAnyBlock)
{
    auto v = shownVoice();
    setEnvelope (v, 0, 30, 0, 0, 0, 15);   // OP1 rises to the peak, then stays flat at y 338
    setEnvelope (v, 1, 63, 63, 15, 0, 15); // OP2 a spike at x 10, then along the bottom line
    showVoice (v);
    content->poll();

    setIntParameter (param ("attack1"), 40); // a faster attack reaches the peak at x 32.2, not 41.9
    int repaints = 0;
    countRepaints (panel(), &repaints);
    content->poll();
    EXPECT_GE (repaints, 1);
    const int afterFirstPoll = repaints;
    content->poll();
    EXPECT_EQ (repaints, afterFirstPoll); // nothing changed since
    countRepaints (panel(), nullptr);

    const auto image = render (panel(), 2.0f);
    EXPECT_EQ (argb (image, 2 * 36, 2 * 338), Palette::envelopeOp1.getARGB());
}

TEST_F (SynthPanelTest, ClicksHitRowsOnlyInsideThem)
{
    const struct { juce::Point<float> at; int selected; const char* gesture; } cases[] = {
        { { 12, 40 }, 0, "attack1" },
        { { 12, 61 }, -1, nullptr },  // between rows 0 and 1
        { { 314, 40 }, -1, nullptr }, // the right edge is outside
        { { 9.5f, 300 }, -1, nullptr },
        { { 313.9f, 323.9f }, 8, "totalLevel" },
    };
    for (const auto& c : cases)
    {
        model().selectedParam = 5;
        HostWatcher host (*processor);
        press (c.at);
        release (c.at, c.at);

        EXPECT_EQ (model().selectedParam, c.selected < 0 ? 5 : c.selected) << c.at.toString();
        if (c.gesture != nullptr)
            EXPECT_EQ (host.trace(), (std::vector<std::string> { std::string ("begin ") + c.gesture,
                                                                 std::string ("end ") + c.gesture }));
        else
            EXPECT_TRUE (host.events.empty()) << c.at.toString();
    }
}

TEST_F (SynthPanelTest, DraggingARowUpwardsRaisesItsParameter)
{
    setIntParameter (param ("decay2"), 10);
    int changes = 0;
    model().onChange = [&] { ++changes; };
    HostWatcher host (*processor);

    const juce::Point<float> down { 150, 30 + 3 * 33 + 15 };
    press (down);
    EXPECT_EQ (model().selectedParam, 3);
    EXPECT_EQ (changes, 1); // every panel, the top bar too, hears of the selection

    dragTo (down, down.translated (0, -8)); // 8 units at 4 a step
    release (down, down.translated (0, -8));

    EXPECT_EQ (intValue ("decay2"), 12);
    EXPECT_EQ (host.trace(), (std::vector<std::string> { "begin decay2", "value decay2", "end decay2" }));
}

TEST_F (SynthPanelTest, TabsSwitchTheViewAndRowsFollowIt)
{
    press ({ 260, 10 });
    EXPECT_TRUE (model().deepEdit);

    // In DEEP EDIT the place of PANEL row 0 is the OP1 title: nothing is selected.
    model().selectedParam = 5;
    press ({ 12, 40 });
    EXPECT_EQ (model().selectedParam, 5);

    press ({ 251, 10 }); // between the tabs
    EXPECT_TRUE (model().deepEdit);
    press ({ 200, 4 });
    EXPECT_FALSE (model().deepEdit);
    press ({ 200, 4 });
    EXPECT_FALSE (model().deepEdit);
}

TEST_F (SynthPanelTest, HoveredRowLightsUnlessSelected)
{
    model().selectedParam = 0;
    const auto rowColourAt = [this] (int row)
    {
        return argb (render (panel()), 40, SynthPanel::panelRowRect (row).getCentreY());
    };

    panel().mouseMove (mouseAt (panel(), { 200, SynthPanel::panelRowRect (2).getCentreY() }));
    EXPECT_EQ (rowColourAt (2), Palette::buttonFill.getARGB());

    panel().mouseMove (mouseAt (panel(), { 200, SynthPanel::panelRowRect (0).getCentreY() }));
    EXPECT_EQ (rowColourAt (2), Palette::panel.getARGB());
    EXPECT_NE (rowColourAt (0), Palette::buttonFill.getARGB()); // the selection look wins

    panel().mouseMove (mouseAt (panel(), { 200, SynthPanel::panelRowRect (4).getCentreY() }));
    panel().mouseExit (mouseAt (panel(), { 400, 10 }));
    EXPECT_EQ (rowColourAt (4), Palette::panel.getARGB());
}
