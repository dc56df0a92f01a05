// SPDX-License-Identifier: GPL-3.0-or-later
#include "FilterStrip.h"
#include "Drawing.h"
#include "Model.h"
#include "Palette.h"
#include "Resources.h"

namespace editor
{
namespace
{
const juce::Colour screwHead { 0xff2a2f3du };
const juce::Colour disabledText { 0x996b7287u };   // the dim text at alpha 0.6

// The binding's value as the parameter holds it, on its 0..1 scale.
float normalisedValue (const Bound& b)
{
    const auto& range = b.parameter->getNormalisableRange();
    // Snapping before converting keeps a stored value that is out of range, or between legal
    // steps, inside the 0..1 scale.
    return range.convertTo0to1 (range.snapToLegalValue (b.value));
}

float fromNormalised (const Bound& b, float norm)
{
    const auto& range = b.parameter->getNormalisableRange();
    // The reverse order: convert, then snap, so a drag position lands on a value the parameter
    // accepts. On a linear 0..100 range with interval 1, 0.374 becomes 37.4 and then 37.
    return range.snapToLegalValue (range.convertFrom0to1 (norm));
}
} // namespace

FilterStrip::FilterStrip (Model& m)
    : model (m)
{
    setOpaque (true); // paint fills the whole strip: nothing behind needs drawing
}

FilterStrip::~FilterStrip()
{
    // The menu draws with the surface's look, which goes with the surface:
    // close it rather than leave it open with nothing behind it.
    if (typeMenuOpen)
        juce::PopupMenu::dismissAllActiveMenus();

    // Closed with the mouse still down: the host's gesture ends here.
    endSliderDrag();
}

//==============================================================================
juce::PopupMenu FilterStrip::typeMenu (int currentType)
{
    juce::PopupMenu menu;
    // Ids start at 1 because a PopupMenu result of 0 means it closed without a choice;
    // showTypeMenu subtracts the 1 again.
    for (int i = 0; i < numTypes; ++i)
        menu.addItem (i + 1, typeNames[i], true, i == currentType);
    return menu;
}

bool FilterStrip::isFilterOn() const
{
    // Type 0 is OFF, so any higher type counts as on.
    return model.filterType->intValue() > 0;
}

Bound& FilterStrip::sliderBinding (int slider) const
{
    // Any index other than 0 gives RESONANCE.
    return slider == 0 ? *model.filterCutoff : *model.filterResonance;
}

float FilterStrip::sliderPosition (int slider) const
{
    return normalisedValue (sliderBinding (slider));
}

juce::String FilterStrip::sliderText (int slider) const
{
    // getText takes the normalised position, which is why sliderPosition is passed, and returns at
    // most 12 characters.
    return sliderBinding (slider).parameter->getText (sliderPosition (slider), 12);
}

int FilterStrip::sliderAt (juce::Point<float> p) const
{
    for (int i = 0; i < 2; ++i)
        if (sliderArea (i).contains (p))
            return i;
    return -1;
}

bool FilterStrip::isHovering (juce::Rectangle<float> area) const
{
    // Both tests must pass: the point lies in the area and the mouse is over the strip itself,
    // with children not counted.
    return area.contains (hoverPoint) && isMouseOver (false);
}

//==============================================================================
void FilterStrip::showTypeMenu()
{
    auto menu = typeMenu (model.filterType->intValue());

    // Shown on the desktop, the menu would otherwise draw with the default
    // look rather than the surface's.
    menu.setLookAndFeel (&getLookAndFeel());

    // The target area is given in screen coordinates, so the menu drops from the type box wherever
    // the strip sits.
    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent (this)
                             .withTargetScreenArea (localAreaToGlobal (typeBox.toNearestInt()));

    // Set before showing so the destructor knows a menu has to be dismissed; the callback clears
    // it.
    typeMenuOpen = true;
    // The callback runs later, and the strip may be gone by then; the SafePointer then reads null
    // and nothing is touched.
    menu.showMenuAsync (options, [strip = SafePointer<FilterStrip> (this)] (int result)
    {
        if (strip == nullptr)
            return;

        strip->typeMenuOpen = false;
        if (result <= 0)
            return;

        // Results 1 to 6 map back to types 0 to 5; a dismissed menu returns 0 and was already
        // filtered out above.
        strip->model.filterType->setValue ((float) (result - 1));
        strip->repaint();
    });
}

void FilterStrip::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.position;

    // The type box answers even while the filter is off, since choosing a type is the only way to
    // turn it on.
    if (typeBox.contains (p))
    {
        showTypeMenu();
        return;
    }

    if (! isFilterOn())
        return;

    for (int i = 0; i < 2; ++i)
    {
        if (modeButtonArea (i).contains (p))
        {
            // Mode 0 is LPF and mode 1 is HPF, matching the order of the buttons.
            model.filterMode->setValue ((float) i);
            repaint();
            return;
        }
    }

    if (const int slider = sliderAt (p); slider >= 0)
    {
        endSliderDrag(); // a second pointer pressing while one drag runs
        auto& binding = sliderBinding (slider);
        dragSlider = slider;
        // mouseDrag measures from this value and from the press point rather than move by move, so
        // dragging back to the start restores it.
        dragStartNorm = normalisedValue (binding);
        // Opens the host's gesture. endSliderDrag has to close it, on mouse-up, on a second press,
        // or when the strip is destroyed.
        binding.attachment.beginGesture();
    }
}

void FilterStrip::mouseDrag (const juce::MouseEvent& e)
{
    // A drag that began outside the sliders, or while the filter was off, moves nothing.
    if (dragSlider < 0)
        return;

    const int dx = e.getDistanceFromDragStartX();
    const int dy = e.getDistanceFromDragStartY();
    // Example: starting from 0.5, moving 50 right and 30 up gives (50 + 30) / 200 = 0.4, so the
    // value becomes 0.9; anything past the ends is clamped to 0 or 1.
    const float unitsForWholeRange = e.mods.isShiftDown() ? 1000.0f : 200.0f;

    // Right and up both raise the value.
    const float norm = juce::jlimit (0.0f, 1.0f, dragStartNorm + (float) (dx - dy) / unitsForWholeRange);

    auto& binding = sliderBinding (dragSlider);
    // The value is set inside the gesture opened in mouseDown, so the whole drag is one gesture.
    binding.attachment.setValueAsPartOfGesture (fromNormalised (binding, norm));
    repaint();
}

void FilterStrip::mouseUp (const juce::MouseEvent&)
{
    endSliderDrag();
    // The repaint removes the drag shading, which paintSliders draws while dragSlider matches.
    repaint();
}

void FilterStrip::endSliderDrag()
{
    // With no drag running it only resets the index, so a second call never ends a gesture twice.
    if (dragSlider >= 0)
        sliderBinding (dragSlider).attachment.endGesture();

    dragSlider = -1;
}

void FilterStrip::mouseDoubleClick (const juce::MouseEvent& e)
{
    for (int i = 0; i < 2 && isFilterOn(); ++i)
    {
        if (sliderArea (i).contains (e.position))
        {
            auto& binding = sliderBinding (i);
            // The parameter's default is on the 0..1 scale; it is clamped, then converted and
            // snapped like a drag position.
            const float defaultNorm = juce::jlimit (0.0f, 1.0f, binding.parameter->getDefaultValue());
            binding.setValue (fromNormalised (binding, defaultNorm));
        }
    }
}

void FilterStrip::mouseMove (const juce::MouseEvent& e)
{
    // Every move repaints, because the hover shading of the type box and sliders follows the exact
    // point.
    hoverPoint = e.position;

    const bool on = isFilterOn();
    const auto p = e.position;

    // The resize and hand cursors over sliders and mode buttons appear only while the filter is
    // on; the type box always shows the hand.
    if (on && sliderAt (p) >= 0)
        setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
    else if (typeBox.contains (p) || (on && (modeButtonArea (0).contains (p) || modeButtonArea (1).contains (p))))
        setMouseCursor (juce::MouseCursor::PointingHandCursor);
    else
        setMouseCursor (juce::MouseCursor::NormalCursor);

    repaint();
}

void FilterStrip::mouseExit (const juce::MouseEvent&)
{
    // The empty point at 0,0 lies outside the plate and every control, so no hover shading
    // remains.
    hoverPoint = {};
    repaint();
}

//==============================================================================
void FilterStrip::paint (juce::Graphics& g)
{
    const bool on = isFilterOn();

    g.fillAll (Palette::deepBackground);

    g.setColour (Palette::background);
    g.fillRoundedRectangle (plateArea, 4.0f);
    drawOutline (g, plateArea, 4.0f, Palette::outline);

    // Each screw sits 9 units in from its end of the plate, on the centre line at y 32: a 6-unit
    // disc crossed by a 4-unit slot.
    for (const float x : { plateArea.getX() + 9.0f, plateArea.getRight() - 9.0f })
    {
        const float cy = plateArea.getCentreY();
        g.setColour (screwHead);
        g.fillEllipse (x - 3.0f, cy - 3.0f, 6.0f, 6.0f);
        g.setColour (Palette::background);
        g.drawLine (x - 2.0f, cy, x + 2.0f, cy, 1.0f);
    }

    // The power lamp is a 14-unit glow around an 8-unit LED, both centred at 38, 33.
    if (on)
    {
        g.setColour (Palette::lampGlow);
        g.fillEllipse (31.0f, 26.0f, 14.0f, 14.0f);
    }
    g.setColour (on ? Palette::ledOn : Palette::ledOff);
    g.fillEllipse (34.0f, 29.0f, 8.0f, 8.0f);

    drawLabel (g, "VINTAGE FILTER", { 52.0f, 14.0f, 140.0f, 18.0f }, withKerning (condensedFont (14.0f, true), 0.12f),
               Palette::text, juce::Justification::centredLeft);
    drawLabel (g, "AFTER THE SYNTH", { 52.0f, 32.0f, 140.0f, 14.0f }, withKerning (condensedSemiBoldFont (10.5f), 0.12f),
               Palette::dimText, juce::Justification::centredLeft);

    paintTypeBox (g, on);
    paintModeButtons (g, on);
    paintSliders (g, on);
}

void FilterStrip::paintTypeBox (juce::Graphics& g, bool on)
{
    const bool hovered = isHovering (typeBox);

    g.setColour (hovered ? Palette::buttonFill : Palette::panel);
    g.fillRoundedRectangle (typeBox, 3.0f);
    // The accent outline also shows while hovered, so the box still stands out while the filter is
    // off.
    drawOutline (g, typeBox, 3.0f, on || hovered ? Palette::accent : Palette::outline);

    const float x = typeBox.getX();
    drawLabel (g, "TYPE", { x + 10.0f, typeBox.getY(), 34.0f, typeBox.getHeight() },
               withKerning (condensedSemiBoldFont (10.5f), 0.12f), Palette::caption, juce::Justification::centredLeft);

    // Clamped so that an out-of-range type still indexes typeNames.
    const int type = juce::jlimit (0, numTypes - 1, model.filterType->intValue());
    // The name gets 66 units from x + 44, leaving the right 22 for the arrow, which is centred 15
    // in from the edge.
    drawLabel (g, typeNames[type], { x + 44.0f, typeBox.getY(), typeBox.getWidth() - 66.0f, typeBox.getHeight() },
               withKerning (condensedFont (15.0f, true), 0.06f), Palette::text, juce::Justification::centredLeft);

    const float cx = typeBox.getRight() - 15.0f;
    const float cy = typeBox.getCentreY();
    juce::Path arrow;
    arrow.addTriangle (cx - 4.0f, cy - 2.0f, cx + 4.0f, cy - 2.0f, cx, cy + 3.0f);
    g.setColour (Palette::caption);
    g.fillPath (arrow);
}

void FilterStrip::paintModeButtons (juce::Graphics& g, bool on)
{
    const int mode = model.filterMode->intValue();

    for (int i = 0; i < 2; ++i)
    {
        const auto area = modeButtonArea (i);
        // While the filter is off, neither button shows as selected, whatever mode is stored.
        const bool selected = on && mode == i;

        g.setColour (selected ? Palette::accentTint : Palette::panel);
        g.fillRoundedRectangle (area, 3.0f);
        drawOutline (g, area, 3.0f, selected ? Palette::accent : Palette::outline);

        // Text colour: full text when selected, caption while on, and the dim colour while off.
        const auto colour = selected ? Palette::text : on ? Palette::caption : disabledText;
        drawLabel (g, i == 0 ? "LPF" : "HPF", area, withKerning (condensedFont (14.0f, true), 0.08f), colour,
                   juce::Justification::centred);
    }
}

void FilterStrip::paintSliders (juce::Graphics& g, bool on)
{
    for (int i = 0; i < 2; ++i)
    {
        const auto area = sliderArea (i);
        const float x = area.getX();

        // Shading stays on a slider while it is dragged, even after the pointer leaves its area.
        if (on && (isHovering (area) || dragSlider == i))
        {
            g.setColour (Palette::panel);
            g.fillRoundedRectangle (area, 3.0f);
        }

        // Name and value share one 204-wide row: the name is left-aligned from x + 8, the value
        // right-aligned to end at x + 204.
        drawLabel (g, i == 0 ? "CUTOFF" : "RESONANCE", { x + 8.0f, 14.0f, 204.0f, 18.0f },
                   withKerning (condensedSemiBoldFont (11.0f), 0.12f), on ? Palette::caption : disabledText,
                   juce::Justification::centredLeft);
        drawLabel (g, sliderText (i), { x, 14.0f, 204.0f, 18.0f }, condensedSemiBoldFont (15.0f),
                   on ? Palette::text : disabledText, juce::Justification::centredRight);

        g.setColour (Palette::buttonFill);
        g.fillRoundedRectangle (x + 8.0f, 40.0f, 196.0f, 4.0f, 2.0f);

        g.setColour (on ? Palette::accent : Palette::offOutline);
        // The fill is 196 times the position but at least 4, so an empty slider still shows a dot;
        // a position of 0.5 fills 98.
        g.fillRoundedRectangle (x + 8.0f, 40.0f, juce::jmax (4.0f, 196.0f * sliderPosition (i)), 4.0f, 2.0f);
    }
}
} // namespace editor
