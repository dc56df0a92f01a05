// SPDX-License-Identifier: GPL-3.0-or-later
#include "EffectsBar.h"
#include "Drawing.h"
#include "Palette.h"
#include "Resources.h"

namespace editor
{
namespace
{
using Binding = std::unique_ptr<Bound> Model::*;

// Pairs a fixed caption with the model member that holds its parameter; toggleBinding dereferences
// that member on this bar's own model.
struct Toggle
{
    const char* name;
    Binding binding;
};

// Index i here is toggle i on screen, left to right; entry 4 has to stay SUB, because subToggle
// and its three-state cycle are keyed to that index.
const Toggle toggles[EffectsBar::numToggles] {
    { "VIBRATO", &Model::vibrato },
    { "SUSTAIN", &Model::sustain },
    { "REVERB", &Model::reverb },
    { "PORTAMENTO", &Model::portamento },
    { "SUB", &Model::sub },
};

struct Field
{
    const char* name;
    Binding binding;
    float unitsPerStep; // mouse travel for one unit of the parameter
};

// Indexed by FieldIndex and placed left to right by fieldArea. A unit of SUB LEVEL or VOLUME needs
// half the mouse travel of a unit of TUNE or BEND.
const Field fields[EffectsBar::numFields] {
    { "SUB LEVEL", &Model::subLevel, 3.0f },
    { "TUNE", &Model::tuning, 6.0f },
    { "BEND", &Model::bendRange, 6.0f },
    { "VOLUME", &Model::gain, 3.0f },
};

// Must follow the order of fields, since fieldText picks each format by position.
enum FieldIndex { subLevelField, tuneField, bendField, volumeField };

} // namespace

EffectsBar::EffectsBar (Model& m)
    : model (m)
{
    setOpaque (true); // paint fills the whole bar: nothing behind needs drawing
}

EffectsBar::~EffectsBar() = default;

// Toggles are 108 wide and repeat every 116, leaving 8-unit gaps; toggle 4 spans x 480 to 588,
// well left of the first field.
juce::Rectangle<float> EffectsBar::toggleArea (int i)
{
    return { 16.0f + 116.0f * (float) i, 14.0f, 108.0f, 52.0f };
}

// Fields are 68 wide and repeat every 74 from x 652, so field 3 ends at 942. The areas never
// overlap, so fieldAt can match at most one.
juce::Rectangle<float> EffectsBar::fieldArea (int i)
{
    return { 652.0f + 74.0f * (float) i, 12.0f, 68.0f, 56.0f };
}

int EffectsBar::fieldAt (juce::Point<float> p)
{
    for (int i = 0; i < numFields; ++i)
        if (fieldArea (i).contains (p))
            return i;
    return -1;
}

// The SUB value counts octaves down as 0, 1 or 2 and is shown negated, so 2 reads "SUB -2"; 0 is
// off and falls through to the plain name.
juce::String EffectsBar::toggleCaption (int i, float value)
{
    if (i == subToggle && isOn (value))
        return "SUB " + juce::String (-juce::roundToInt (value));
    return toggles[i].name;
}

juce::String EffectsBar::fieldText (int i, float value)
{
    switch (i)
    {
        // Rounds first, so 0.4 reads "0" and 2.6 reads "+3"; negative values carry their own minus
        // sign.
        case tuneField:
        {
            const int n = juce::roundToInt (value);
            return n > 0 ? "+" + juce::String (n) : juce::String (n);
        }
        case bendField:
            return juce::String::charToString (0x00b1) + juce::String (juce::roundToInt (value)); // "±"
        case subLevelField:
        case volumeField:
        default:
            return formatDecibels (value);
    }
}

Bound& EffectsBar::toggleBinding (int i) const { return *(model.*(toggles[i].binding)); }
Bound& EffectsBar::fieldBinding (int i) const  { return *(model.*(fields[i].binding)); }

//==============================================================================
// Nothing here repaints: the model's change callback does when a value moves.
void EffectsBar::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.position;

    for (int i = 0; i < numToggles; ++i)
    {
        if (! toggleArea (i).contains (p))
            continue;

        // Toggle and field areas are disjoint, so one press acts on at most one control even
        // though this loop does not break.
        auto& bound = toggleBinding (i);
        // Cycle example: a value of 2 gives (2 + 1) % 3 = 0, which turns SUB off.
        if (i == subToggle)
            bound.setValue ((float) ((bound.intValue() + 1) % 3)); // off, -1 octave, -2 octaves, off
        else
            bound.setValue (isOn (bound.value) ? 0.0f : 1.0f);
    }

    const int f = fieldAt (p);
    // Fields drag vertically only; the drag state keeps the binding and its step, so mouseDrag and
    // mouseUp pass it nothing but the event.
    if (f >= 0)
    {
        drag.horizontal = false;
        drag.begin (fieldBinding (f), fields[f].unitsPerStep);
    }
}

void EffectsBar::mouseDrag (const juce::MouseEvent& e)
{
    drag.drag (e);
}

void EffectsBar::mouseUp (const juce::MouseEvent&)
{
    drag.end();
}

void EffectsBar::mouseMove (const juce::MouseEvent& e)
{
    // Repaints only when the hovered field changes; moving within one field has nothing new to
    // draw.
    const int f = fieldAt (e.position);
    if (f == hoverField)
        return;

    hoverField = f;
    setMouseCursor (f >= 0 ? juce::MouseCursor::UpDownResizeCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

void EffectsBar::mouseExit (const juce::MouseEvent&)
{
    hoverField = -1;
    repaint();
}

//==============================================================================
void EffectsBar::paint (juce::Graphics& g)
{
    g.fillAll (Palette::deepBackground);
    g.setColour (Palette::outline);
    g.fillRect (0.0f, 0.0f, 960.0f, 1.0f);

    const auto toggleFont = withKerning (condensedFont (14.0f, true), 0.1f);

    for (int i = 0; i < numToggles; ++i)
    {
        const auto area = toggleArea (i);
        const float x = area.getX();
        const float value = toggleBinding (i).value;
        const bool on = isOn (value);

        g.setColour (Palette::buttonFill);
        g.fillRoundedRectangle (area, 3.0f);
        drawOutline (g, area, 3.0f, on ? Palette::accent : Palette::offOutline);

        // The glow reaches 3 units past the LED on each side, and both are centred on the 108-wide
        // toggle at x + 54.
        if (on)
        {
            g.setColour (Palette::lampGlow);
            g.fillRoundedRectangle ({ x + 40.0f, 23.0f, 28.0f, 11.0f }, 3.0f);
        }

        g.setColour (on ? Palette::ledOn : Palette::ledOff);
        g.fillRoundedRectangle ({ x + 43.0f, 26.0f, 22.0f, 5.0f }, 1.0f);

        // The caption fills the 32 units under the LED; it takes the live value so SUB can show
        // its octave.
        drawLabel (g, toggleCaption (i, value), { x, 34.0f, 108.0f, 32.0f }, toggleFont, Palette::text,
                   juce::Justification::centred);
    }

    const auto nameFont = withKerning (condensedSemiBoldFont (12.0f), 0.14f);
    const auto valueFont = condensedSemiBoldFont (19.0f);

    for (int i = 0; i < numFields; ++i)
    {
        const auto area = fieldArea (i);
        const float x = area.getX();

        // Hover shading is drawn first so that the name and value paint over it.
        if (i == hoverField)
        {
            g.setColour (Palette::panel);
            g.fillRoundedRectangle (area, 3.0f);
        }

        drawLabel (g, fields[i].name, { x, 12.0f, 68.0f, 22.0f }, nameFont, Palette::caption,
                   juce::Justification::centred);
        drawLabel (g, fieldText (i, fieldBinding (i).value), { x, 34.0f, 68.0f, 34.0f }, valueFont, Palette::text,
                   juce::Justification::centred);
    }
}
} // namespace editor
