// SPDX-License-Identifier: GPL-3.0-or-later
#include "VoiceChart.h"
#include "Drawing.h"
#include "Model.h"
#include "Palette.h"
#include "PluginProcessor.h"
#include "Resources.h"

namespace editor
{
namespace
{
// Indexed by UserButton below; the same order sets each button's place in userButtonRect and its
// case in userButtonEnabled, so the two lists must stay in step.
constexpr const char* userButtonCaptions[] = { "RENAME", "DELETE", "MOVE UP", "MOVE DOWN" };
enum UserButton { renameButton, deleteButton, moveUpButton, moveDownButton };

const juce::Colour currentRowFill { 0x29cf731fu }; // the orange at a low alpha

} // namespace

VoiceChart::VoiceChart (Model& m)
    : model (m)
{
}

VoiceChart::~VoiceChart()
{
    // A dialog still open goes with the chart: once the surface is gone the
    // modal manager would let go of it without deleting it. Its callback
    // then finds the chart gone and does nothing.
    delete openDialog.getComponent();
}

//==============================================================================
juce::Rectangle<float> VoiceChart::tabRect (int bank)
{
    // Tab i spans x[i] to x[i] + width[i]: 62..124, 128..232 and 236..282, so the tabs never
    // overlap. A bank outside 0..2 is clamped to the nearest tab, e.g. 5 gives the USER tab.
    constexpr float x[] = { 62.0f, 128.0f, 236.0f };
    constexpr float width[] = { 62.0f, 104.0f, 46.0f };
    const auto i = (size_t) juce::jlimit (0, 2, bank);
    return { x[i], 4.0f, width[i], 20.0f };
}

// Worked example: slot 47 is column 47 / 20 = 2 and row 47 % 20 = 7, so x = 10 + 228.8 = 238.8 and
// y = 30 + 116.9 = 146.9. Rows in a column touch, with no gap between them.
juce::Rectangle<float> VoiceChart::rowRect (int slot)
{
    // Five columns of twenty, filled top to bottom; 4 units between columns.
    return { 10.0f + 114.4f * (float) (slot / rowsPerColumn), 30.0f + 16.7f * (float) (slot % rowsPerColumn),
             110.4f, 16.7f };
}

juce::Rectangle<float> VoiceChart::userButtonRect (int index)
{
    // Buttons sit 84 apart and are 78 wide, leaving 6 units between them. The fourth ends at x =
    // 340, before the USER-tab hint that starts at 350.
    return { 10.0f + 84.0f * (float) index, 370.0f, 78.0f, 22.0f };
}

int VoiceChart::rowAt (juce::Point<float> p)
{
    // The rectangles are half-open and rows touch without overlapping, so a point on a shared edge
    // belongs to the lower row and at most one slot matches.
    for (int slot = 0; slot < slotsPerBank; ++slot)
        if (rowRect (slot).contains (p))
            return slot;

    return -1;
}

int VoiceChart::currentUserSlot() const
{
    // Voice numbers are bank * 100 + slot: voice 207 gives slot 7, while voice 107 gives -93 and
    // so -1.
    const int slot = model.voiceNumber() - userBankIndex * 100;
    return juce::isPositiveAndBelow (slot, slotsPerBank) ? slot : -1;
}

juce::String VoiceChart::displayName (int slot, int voice) const
{
    const auto full = model.processor.getVoiceName (voice);
    const auto marker = twoDigits (slot) + " ";
    // The name is cut after the first occurrence of the slot's two digits and a space. For slot 7,
    // everything after "07 " is kept.
    const int at = full.indexOf (marker);
    return at < 0 ? juce::String() : full.substring (at + marker.length());
}

//==============================================================================
RowLook VoiceChart::rowLook (int slot) const
{
    const int bank = model.bank;
    // The playing voice is marked only when the tab shown is its own bank. The same slot on
    // another tab stays unmarked.
    const int voice = bank * 100 + slot;
    const int current = model.voiceNumber();
    const bool valid = model.processor.isValidVoice (voice);

    return rowLook (slot, valid, current / 100 == bank && current % 100 == slot, slot == hoverRow,
                    bank == userBankIndex, valid ? displayName (slot, voice) : juce::String());
}

RowLook VoiceChart::rowLook (int slot, bool valid, bool current, bool hovered, bool userTab,
                             const juce::String& name)
{
    RowLook look;
    look.number = twoDigits (slot);
    look.name = valid ? name.toUpperCase() : juce::String ("-");
    look.numberColour = current ? Palette::orange : Palette::dimText;

    // An empty USER slot is dim; the same name in a ROM bank is a real voice.
    const bool emptyUserSlot = userTab && name == initVoiceName;
    // Current or hovered rows take bright text before the dim rule applies, so an empty USER slot
    // that plays still reads clearly.
    look.nameColour = current || hovered           ? Palette::text
                    : ! valid || emptyUserSlot     ? Palette::dimText
                                                   : Palette::listText;

    // Only valid rows get a fill; hoverRow is never set on an invalid row, so these cases agree.
    if (valid && current)
        look.fill = currentRowFill;
    else if (valid && hovered)
        look.fill = Palette::buttonFill;

    return look;
}

bool VoiceChart::userButtonEnabled (int index) const
{
    // Every button needs a USER voice to be playing. MOVE UP stops at slot 0 and MOVE DOWN at slot
    // 99. DELETE also refuses an empty slot, the same test mouseDown makes.
    const int slot = currentUserSlot();
    switch (index)
    {
        case renameButton:   return slot >= 0;
        case deleteButton:   return slot >= 0 && ! model.processor.userBank.isSlotEmpty (slot);
        case moveUpButton:   return slot >= 1;
        case moveDownButton: return slot >= 0 && slot < slotsPerBank - 1;
        default:             return false;
    }
}

juce::String VoiceChart::hintText() const
{
    if (model.bank != userBankIndex)
        return "Edit a voice and press SAVE to keep it in the USER bank.";

    // With a USER voice playing, the four buttons fill the line, so no hint is shown.
    return currentUserSlot() < 0 ? "Pick a USER voice to rename, delete or move it." : juce::String();
}

juce::Rectangle<float> VoiceChart::hintRect() const
{
    // On the USER tab the hint shares the line with the four buttons.
    return model.bank == userBankIndex ? juce::Rectangle<float> (350.0f, 370.0f, 230.0f, 22.0f)
                                  : juce::Rectangle<float> (10.0f, 370.0f, 560.0f, 22.0f);
}

//==============================================================================
void VoiceChart::drawButton (juce::Graphics& g, juce::Rectangle<float> r, const juce::String& caption, bool enabled)
{
    // The stored point must lie inside the button and the mouse must still be over the chart.
    // After mouseExit the point is the origin, which lies inside no button.
    const bool hovered = enabled && r.contains (hoverPoint) && isMouseOver (false);

    g.setColour (hovered ? Palette::buttonFill : Palette::panel);
    g.fillRoundedRectangle (r, 3.0f);
    drawOutline (g, r, 3.0f, hovered ? Palette::accent : Palette::outline);

    drawLabel (g, caption, r, withKerning (condensedSemiBoldFont (12.0f), 0.08f),
               enabled ? Palette::text : Palette::dimText, juce::Justification::centred);
}

void VoiceChart::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (Palette::background);
    g.fillRoundedRectangle (bounds, 4.0f);
    drawOutline (g, bounds, 4.0f, Palette::outline);

    drawLabel (g, "VOICE", { 12.0f, 6.0f, 50.0f, 16.0f }, withKerning (condensedFont (12.0f, true), 0.14f),
               Palette::caption, juce::Justification::centredLeft);

    const auto tabFont = withKerning (condensedSemiBoldFont (12.0f), 0.08f);
    for (int i = 0; i < 3; ++i)
    {
        const auto r = tabRect (i);
        // The bank tab shown is outlined. The other tabs brighten only under the mouse.
        const bool active = i == model.bank;
        if (active)
            drawOutline (g, r, 3.0f, Palette::accent);

        drawLabel (g, tabNames[i], r, tabFont, active || r.contains (hoverPoint) ? Palette::text : Palette::caption,
                   juce::Justification::centred);
    }

    drawButton (g, saveButton, "SAVE", true);

    const auto numberFont = condensedSemiBoldFont (11.5f);
    const auto nameFont = condensedFont (11.5f, false);
    // rowLook asks the processor for validity and name for each of the 100 slots on every paint.
    for (int slot = 0; slot < slotsPerBank; ++slot)
    {
        const auto r = rowRect (slot);
        const auto look = rowLook (slot);

        if (! look.fill.isTransparent())
        {
            g.setColour (look.fill);
            g.fillRoundedRectangle (r, 2.0f);
        }

        drawLabel (g, look.number, { r.getX() + 3.0f, r.getY(), 16.0f, 16.7f }, numberFont, look.numberColour,
                   juce::Justification::centredLeft);
        drawLabel (g, look.name, { r.getX() + 22.0f, r.getY(), 88.4f, 16.7f }, nameFont, look.nameColour,
                   juce::Justification::centredLeft);
    }

    // The four USER buttons exist only on the USER tab. mouseDown applies the same test before
    // acting on them.
    if (model.bank == userBankIndex)
        for (int i = 0; i < 4; ++i)
            drawButton (g, userButtonRect (i), userButtonCaptions[i], userButtonEnabled (i));

    if (const auto hint = hintText(); hint.isNotEmpty())
        drawLabel (g, hint, hintRect(), regularFont (11.5f), Palette::dimText, juce::Justification::centredLeft);
}

//==============================================================================
void VoiceChart::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.position;

    // Hit tests run in order: tabs, SAVE, rows, then USER buttons. Each returns early, and the
    // areas do not overlap, since rows end near y = 364 and buttons start at 370.
    for (int i = 0; i < 3; ++i)
    {
        if (tabRect (i).contains (p))
        {
            // Only the list changes; the voice that plays stays.
            model.bank = i;
            repaint();
            return;
        }
    }

    if (saveButton.contains (p))
    {
        openSave();
        return;
    }

    // A click on a slot with no voice falls through to the button tests. Buttons lie outside the
    // rows, so such a click does nothing.
    if (const int slot = rowAt (p); slot >= 0)
    {
        const int voice = model.bank * 100 + slot;
        if (model.processor.isValidVoice (voice))
        {
            model.processor.chooseVoice (voice); // nothing changes when it already plays
            return;
        }
    }

    const int slot = currentUserSlot();
    // The buttons act only on the USER tab, and only while a USER voice plays.
    if (model.bank != userBankIndex || slot < 0)
        return;

    // The enabled look is not consulted: moving past either end does nothing anyway.
    if (userButtonRect (renameButton).contains (p))
        openRename (slot);
    else if (userButtonRect (deleteButton).contains (p) && ! model.processor.userBank.isSlotEmpty (slot))
        openDelete (slot);
    else if (userButtonRect (moveUpButton).contains (p))
        moveSlot (slot, -1);
    else if (userButtonRect (moveDownButton).contains (p))
        moveSlot (slot, +1);
}

void VoiceChart::mouseMove (const juce::MouseEvent& e)
{
    hoverPoint = e.position;
    const int slot = rowAt (hoverPoint);
    // Rows without a valid voice never count as hovered, so they never get the hover fill or
    // bright text.
    hoverRow = slot >= 0 && model.processor.isValidVoice (model.bank * 100 + slot) ? slot : -1;
    repaint();
}

void VoiceChart::mouseExit (const juce::MouseEvent&)
{
    hoverRow = -1;
    hoverPoint = {};
    repaint();
}

//==============================================================================
void VoiceChart::moveSlot (int slot, int delta)
{
    // For example, slot 0 with delta -1 gives target -1. The bank is left alone and written stays
    // true, so no alert appears.
    const int target = slot + delta;
    bool written = true;

    if (juce::isPositiveAndBelow (target, slotsPerBank))
    {
        // The bank reports through written whether the file could be saved; the swap itself stands
        // either way.
        model.processor.userBank.moveSlot (slot, delta, &written);

        // The moved voice keeps sounding; only its number changes.
        model.processor.requestVoice (userBankIndex * 100 + target);
    }

    repaint();

    if (! written)
        showNotSaved();
}
} // namespace editor
