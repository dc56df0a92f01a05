// SPDX-License-Identifier: GPL-3.0-or-later
#include "EditorTestSupport.h"
#include "Palette.h"
#include "RomBanks.h"

using namespace editor;

namespace
{
// Tests of the voice chart: how a point maps to a slot row, how a row's look follows the tab,
// hover, emptiness and the voice that plays, and how clicks on rows, tabs and the four USER
// buttons change the "voice" parameter, the shown bank and the user bank. Each test drives the
// chart through the ChartTest helpers and reads back model(), intValue, rowLook and the bank's
// revision counter. An unchanged revision is how the do-nothing cases show that nothing was
// written.
bool near (juce::Colour a, juce::Colour b, int tolerance = 2)
{
    // Red, green and blue may each differ by up to tolerance, so 100 against 102 passes and 100
    // against 103 fails; alpha must match exactly.
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
        && std::abs (a.getBlue() - b.getBlue()) <= tolerance && a.getAlpha() == b.getAlpha();
}
} // namespace

using VoiceChartTest = ChartTest;

TEST_F (VoiceChartTest, RowAtFollowsTheColumnsAndTheGapsBetweenThem)
{
    // Five columns of twenty slots: (130, 47) is the second row of the second column, slot 21.
    // Points just left of the first column (9.9), below the last row (364.1), between columns
    // (121) or past the right edge (578.1) give -1.
    const std::pair<juce::Point<float>, int> cases[] = {
        { { 10.0f, 30.0f }, 0 },     { { 124.4f, 30.0f }, 20 }, { { 467.6f, 30.0f }, 80 },
        { { 10.0f, 363.9f }, 19 },   { { 10.0f, 364.1f }, -1 }, { { 121.0f, 40.0f }, -1 },
        { { 578.1f, 40.0f }, -1 },   { { 9.9f, 30.0f }, -1 },   { { 577.9f, 363.9f }, 99 },
        { { 130.0f, 47.0f }, 21 },
    };

    for (auto [point, slot] : cases)
        EXPECT_EQ (VoiceChart::rowAt (point), slot) << point.toString();
}

TEST_F (VoiceChartTest, TheHighlightFollowsTheTabNotJustTheSlot)
{
    playVoice (105);

    click (VoiceChart::tabRect (0));
    EXPECT_EQ (model().bank, 0);
    EXPECT_EQ (intValue ("voice"), 105) << "a tab changes the list, not the voice";
    // On tab 0, slot 05 is not the voice that plays (105), so its row gets neither fill nor orange
    // number.
    EXPECT_TRUE (chart().rowLook (5).fill.isTransparent());
    EXPECT_EQ (chart().rowLook (5).numberColour, Palette::dimText);

    // A pixel of slot 05's row away from its text.
    const auto spot = VoiceChart::rowRect (5).getTopRight().translated (-10.0f, 1.5f);
    EXPECT_EQ (render (chart()).getPixelAt ((int) spot.x, (int) spot.y), Palette::background);

    click (VoiceChart::tabRect (1));
    EXPECT_EQ (model().bank, 1);
    const auto look = chart().rowLook (5);
    EXPECT_EQ (look.fill, juce::Colour (0x29cf731fu));
    EXPECT_EQ (look.numberColour, Palette::orange);
    EXPECT_EQ (look.nameColour, Palette::text);
    EXPECT_EQ (look.name, "WAH BASS");

    // The highlight is translucent, so the expected pixel is the background with it laid over.
    // near() absorbs rounding in the blend.
    const auto translucentOrange = Palette::background.overlaidWith (juce::Colour (0x29cf731fu));
    EXPECT_TRUE (near (render (chart()).getPixelAt ((int) spot.x, (int) spot.y), translucentOrange));
}

TEST_F (VoiceChartTest, SlotsWithoutAVoiceAndEmptyUserSlotsAreDim)
{
    // A TECHNO/ELECTRO slot beyond the bank's voice count: "-", dim, never filled.
    for (bool hovered : { false, true })
    {
        // The static rowLook depends only on its arguments, not on the model. Even hovered, a slot
        // with no voice stays unfilled.
        const auto look = VoiceChart::rowLook (73, false, false, hovered, false, {});
        EXPECT_EQ (look.name, "-");
        EXPECT_EQ (look.number, "73");
        EXPECT_EQ (look.numberColour, Palette::dimText);
        EXPECT_TRUE (look.fill.isTransparent());
    }
    EXPECT_EQ (VoiceChart::rowLook (73, false, false, false, false, {}).nameColour, Palette::dimText);

    // INIT is dim only as an empty USER slot; a ROM voice of that name is listed normally.
    EXPECT_EQ (VoiceChart::rowLook (7, true, false, false, true, "INIT").nameColour, Palette::dimText);
    EXPECT_EQ (VoiceChart::rowLook (7, true, false, false, false, "INIT").nameColour, Palette::listText);
    // A hovered row's name takes Palette::text even where INIT would otherwise be dim.
    EXPECT_EQ (VoiceChart::rowLook (7, true, false, true, true, "INIT").nameColour, Palette::text);

    // Setting the bank directly shows the USER tab without a click. Unfilled slot 7 reads INIT,
    // dim.
    model().bank = 2;
    EXPECT_EQ (chart().rowLook (7).name, "INIT");
    EXPECT_EQ (chart().rowLook (7).nameColour, Palette::dimText);
}

TEST_F (VoiceChartTest, HoverMarksOnlyRowsThatHoldAVoice)
{
    const auto row = VoiceChart::rowRect (23).getCentre();
    chart().mouseMove (mouseAt (chart(), row));
    EXPECT_EQ (chart().rowLook (23).fill, Palette::buttonFill);
    EXPECT_EQ (chart().rowLook (23).nameColour, Palette::text);

    // rowAt gives -1 here, so moving into the gap clears the hover mark.
    chart().mouseMove (mouseAt (chart(), { 121.0f, 40.0f })); // between two columns
    EXPECT_TRUE (chart().rowLook (23).fill.isTransparent());

    chart().mouseMove (mouseAt (chart(), row));
    // mouseExit alone must clear the hover, with no move to a gap first.
    chart().mouseExit (mouseAt (chart(), row));
    EXPECT_TRUE (chart().rowLook (23).fill.isTransparent());
}

TEST_F (VoiceChartTest, AClickSelectsTheVoiceAndTheOneThatPlaysSendsNothing)
{
    playVoice (3);
    // HostWatcher records the parameter gestures the host sees. Re-clicking the voice that plays
    // must record none.
    HostWatcher host (*processor);

    click (VoiceChart::rowRect (3));
    EXPECT_TRUE (host.events.empty());

    click (VoiceChart::rowRect (47));
    // A new voice goes to the host as one complete begin, value, end gesture.
    EXPECT_EQ (host.trace ("voice"), (std::vector<std::string> { "begin voice", "value voice", "end voice" }));
    EXPECT_EQ (intValue ("voice"), 47);
    // The voice's own values come with it, before any block has run.
    EXPECT_EQ (processor->getUiVoice(), pfm::factoryVoices[47]);
    for (int i = 0; i < numVoiceParameters; ++i)
        EXPECT_EQ (intValue (voiceParameterIds[i]), getVoiceParameter (pfm::factoryVoices[47], i)) << i;

    host.events.clear();
    click (juce::Point<float> (121.0f, 40.0f)); // the gap between columns
    EXPECT_TRUE (host.events.empty());

    // Selecting on another tab keeps that tab.
    click (VoiceChart::tabRect (2));
    click (VoiceChart::rowRect (12));
    // The voice number is bank × 100 + slot, so USER slot 12 is 212.
    EXPECT_EQ (intValue ("voice"), 212);
    EXPECT_EQ (model().bank, 2);
}

TEST_F (VoiceChartTest, UserButtonsDoNothingWhileNoUserVoicePlays)
{
    fillUserSlot (0, "LEAD", 3);
    playVoice (12);
    click (VoiceChart::tabRect (2));

    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE (chart().userButtonEnabled (i)) << i;
    EXPECT_EQ (chart().hintText(), "Pick a USER voice to rename, delete or move it.");

    // An unchanged revision after the clicks shows the bank was never written.
    const int revision = processor->userBank.revision.load();
    for (int i = 0; i < 4; ++i)
        click (VoiceChart::userButtonRect (i));
    pumpMessages();

    EXPECT_EQ (openAlert (*content), nullptr);
    EXPECT_EQ (processor->userBank.revision.load(), revision);
    EXPECT_EQ (intValue ("voice"), 12);

    click (VoiceChart::tabRect (0));
    EXPECT_EQ (chart().hintText(), "Edit a voice and press SAVE to keep it in the USER bank.");
}

TEST_F (VoiceChartTest, AtTheFirstSlotMoveUpDoesNothingAndMoveDownKeepsTheSound)
{
    fillUserSlot (0, "LEAD", 3);
    fillUserSlot (1, "PAD", 4);
    playVoice (200);
    click (VoiceChart::tabRect (2));

    EXPECT_TRUE (chart().userButtonEnabled (0));
    EXPECT_TRUE (chart().userButtonEnabled (1));
    // MOVE UP is off at slot 0, the first slot.
    EXPECT_FALSE (chart().userButtonEnabled (2));
    EXPECT_TRUE (chart().userButtonEnabled (3));
    EXPECT_TRUE (chart().hintText().isEmpty());

    const int revision = processor->userBank.revision.load();
    click (VoiceChart::userButtonRect (2)); // MOVE UP
    EXPECT_EQ (processor->userBank.revision.load(), revision);
    EXPECT_EQ (intValue ("voice"), 200);

    // An edit that only the sound holds: a reload from the bank would lose it.
    processor->setVoiceByte (5, 0x42);
    // The block puts the edit into the live sound only; the bank record of slot 0 still lacks it.
    block();
    const auto edited = live();

    click (VoiceChart::userButtonRect (3)); // MOVE DOWN
    EXPECT_EQ (processor->userBank.getSlotName (0), "PAD");
    EXPECT_EQ (processor->userBank.getSlotName (1), "LEAD");
    // The swap moves the playing voice with its slot, from 200 to 201.
    EXPECT_EQ (intValue ("voice"), 201);
    EXPECT_EQ (model().voiceNumber(), 201);

    block();
    EXPECT_EQ (PluginProcessorTestAccess::currentVoice (*processor), 201);
    // No voice is requested for the next block, so the sound is not reloaded and keeps the unsaved
    // edit.
    EXPECT_EQ (PluginProcessorTestAccess::requestedVoice (*processor), -1);
    EXPECT_EQ (live().bytes, edited.bytes);

    EXPECT_EQ (chart().rowLook (1).numberColour, Palette::orange);
    EXPECT_TRUE (chart().userButtonEnabled (2));
}

TEST_F (VoiceChartTest, MoveDownFromTheLastSlotChangesNothing)
{
    fillUserSlot (99, "LAST", 3);
    playVoice (299);
    model().bank = 2;
    // Slot 99 is the last, so MOVE DOWN is off and clicking it leaves the revision as it was.
    EXPECT_FALSE (chart().userButtonEnabled (3));

    const int revision = processor->userBank.revision.load();
    click (VoiceChart::userButtonRect (3));
    EXPECT_EQ (processor->userBank.revision.load(), revision);
    EXPECT_EQ (intValue ("voice"), 299);
}

TEST_F (VoiceChartTest, DeleteOnAnEmptySlotOpensNothing)
{
    playVoice (205);
    model().bank = 2;
    ASSERT_TRUE (processor->userBank.isSlotEmpty (5));

    EXPECT_TRUE (chart().userButtonEnabled (0));
    // An empty slot can still be renamed, but DELETE is off and its click opens no dialog.
    EXPECT_FALSE (chart().userButtonEnabled (1));

    click (VoiceChart::userButtonRect (1));
    EXPECT_EQ (openAlert (*content), nullptr);
}
