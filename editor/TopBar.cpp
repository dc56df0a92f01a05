// SPDX-License-Identifier: GPL-3.0-or-later
#include "TopBar.h"
#include "Drawing.h"
#include "Palette.h"
#include "Resources.h"

namespace editor
{
namespace
{
const juce::Colour ledWindow { 0xff050406u };

constexpr float voiceDragUnitsPerStep = 8.0f;
constexpr float paramDragUnitsPerStep = 4.0f;

// Keeps an out-of-range selectedParam from indexing past the label, op and binding arrays.
int clampedParamIndex (int index)
{
    return juce::jlimit (0, numVoiceParams - 1, index);
}
} // namespace

TopBar::TopBar (Model& m)
    : model (m),
      logo (loadImage ("logo.png"))
{
    setOpaque (true); // paint fills the whole bar: nothing behind needs drawing
}

TopBar::~TopBar() = default;

juce::String TopBar::parameterCaption (int index)
{
    const int i = clampedParamIndex (index);
    // Index 0 gives "0 ATTACK OP1"; index 8 gives "8 TOTAL LEVEL" with no OP tag.
    auto caption = juce::String (i) + " " + juce::String (voiceParamLabels[i]).toUpperCase();
    if (voiceParamOps[i] >= 0)
        caption << " OP" << (voiceParamOps[i] + 1);
    return caption;
}

juce::String TopBar::parameterDigits (float value)
{
    // Padded to three characters so values sit right-aligned in the display: 7 becomes "  7".
    return juce::String (juce::roundToInt (value)).paddedLeft (' ', 3);
}

int TopBar::voiceDragStepsFor (int dragTravelY)
{
    // Integer division truncates towards zero, and upward travel raises: -17 gives 2 steps, 7
    // gives 0.
    return -(dragTravelY / (int) voiceDragUnitsPerStep);
}

Bound& TopBar::selectedBinding() const
{
    return *model.voiceParams[(size_t) clampedParamIndex (model.selectedParam)];
}

//==============================================================================
void TopBar::mouseMove (const juce::MouseEvent& e)
{
    hoverPoint = e.position;
    const bool overDisplay = voiceDisplay.contains (hoverPoint) || paramDisplay.contains (hoverPoint);
    setMouseCursor (overDisplay ? juce::MouseCursor::UpDownResizeCursor : juce::MouseCursor::NormalCursor);
    // Repaints on every move so the buttons' hover outlines follow the mouse.
    repaint();
}

void TopBar::mouseExit (const juce::MouseEvent&)
{
    repaint();
}

void TopBar::mouseDown (const juce::MouseEvent& e)
{
    hoverPoint = e.position;

    if (voiceDisplay.contains (hoverPoint))
    {
        // A voice drag goes through stepVoice, which skips empty slots, and sends no parameter
        // gesture.
        voiceDragging = true;
        voiceDragSteps = 0;
        return;
    }

    if (paramDisplay.contains (hoverPoint))
    {
        drag.horizontal = false;
        // A drag on the value display moves whichever voice parameter is selected, one step per 4
        // units.
        drag.begin (selectedBinding(), paramDragUnitsPerStep);
        return;
    }

    if (voiceMinus.contains (hoverPoint))
        model.stepVoice (-1);
    else if (voicePlus.contains (hoverPoint))
        model.stepVoice (1);
    else if (paramMinus.contains (hoverPoint))
        selectedBinding().setValue (selectedBinding().value - 1.0f);
    else if (paramPlus.contains (hoverPoint))
        selectedBinding().setValue (selectedBinding().value + 1.0f);

    repaint();
}

void TopBar::mouseDrag (const juce::MouseEvent& e)
{
    if (voiceDragging)
    {
        // Each call steps from the voice that is current now: the previous
        // step has already reached the parameter.
        const int steps = voiceDragStepsFor (e.getDistanceFromDragStartY());
        // Only the change since the last call is applied: travel from -8 to -16 takes steps from 1
        // to 2 and calls stepVoice(1).
        if (steps != voiceDragSteps)
        {
            model.stepVoice (steps - voiceDragSteps);
            voiceDragSteps = steps;
        }
        return;
    }

    drag.drag (e);
}

void TopBar::mouseUp (const juce::MouseEvent&)
{
    // Does nothing when no parameter drag is running, so it also serves the end of a voice drag.
    drag.end();
    voiceDragging = false;
    repaint();
}

//==============================================================================
void TopBar::paint (juce::Graphics& g)
{
    g.fillAll (Palette::deepBackground);
    g.setColour (Palette::outline);
    // The full-width separator under the bar.
    g.fillRect (0.0f, 91.0f, 960.0f, 1.0f);

    // A missing logo is skipped; onlyReduceInSize never scales it up past its own size.
    if (logo.isValid())
        g.drawImage (logo, { 18.0f, 14.0f, 263.0f, 64.0f },
                     juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yMid
                         | juce::RectanglePlacement::onlyReduceInSize);

    const auto captionFont = withKerning (condensedSemiBoldFont (12.0f), 0.14f);
    drawLabel (g, "VOICE", { 452.0f, 10.0f, 120.0f, 16.0f }, captionFont, Palette::caption,
               juce::Justification::centredLeft);
    drawLabel (g, parameterCaption (model.selectedParam), { 660.0f, 10.0f, 220.0f, 16.0f }, captionFont,
               Palette::caption, juce::Justification::centredLeft);

    for (auto window : { voiceDisplay, paramDisplay })
    {
        g.setColour (ledWindow);
        g.fillRoundedRectangle (window, 3.0f);
        drawOutline (g, window, 3.0f, Palette::outline);
    }

    // Shows only the slot as two digits; the bank is not shown here.
    drawSevenSegment (g, twoDigits (model.voiceSlot()), voiceDisplay.getX() + 8.0f, voiceDisplay.getY() + 8.0f,
                      40.0f);
    drawSevenSegment (g, parameterDigits (selectedBinding().value), paramDisplay.getX() + 6.0f,
                      paramDisplay.getY() + 8.0f, 40.0f);

    paintButton (g, voiceMinus, "-");
    paintButton (g, voicePlus, "+");
    paintButton (g, paramMinus, "-");
    paintButton (g, paramPlus, "+");
}

void TopBar::paintButton (juce::Graphics& g, juce::Rectangle<float> area, const char* sign) const
{
    // isMouseOver is needed because hoverPoint keeps its last position after the mouse leaves.
    const bool hovered = area.contains (hoverPoint) && isMouseOver();

    // The accent fill shows only while the button is pressed with the mouse on it.
    g.setColour (hovered && isMouseButtonDown() ? Palette::accent : Palette::buttonFill);
    g.fillRoundedRectangle (area, 3.0f);
    drawOutline (g, area, 3.0f, hovered ? Palette::accent : Palette::offOutline);
    drawLabel (g, sign, area, condensedFont (20.0f, true), Palette::text, juce::Justification::centred);
}
} // namespace editor
