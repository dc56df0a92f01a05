// SPDX-License-Identifier: GPL-3.0-or-later
#include "SynthPanel.h"
#include "Drawing.h"
#include "Palette.h"
#include "PluginProcessor.h"
#include "Resources.h"

#include <algorithm>

namespace editor
{
namespace
{
// One PANEL row per voice parameter, in the order of the bindings.
constexpr int numPanelRows = numVoiceParams;

// Vertical units of mouse travel per parameter step on a PANEL row.
constexpr float panelPixelsPerStep = 4.0f;

// The envelope picture: a top line at y 332, the bottom at 386 and the
// key-off line at x 238; lengths are scaled so a rate of 0 spans 60.8 units.
constexpr float envelopeLeft = 10.0f;
constexpr float envelopeTop = 332.0f;
constexpr float envelopeBottom = 386.0f;
constexpr float keyOffX = 238.0f;
} // namespace

std::array<juce::Point<float>, 5> envelopePoints (const pfm::VoiceRecord& image, int op) noexcept
{
    // Rates are six bits (0 to 63); the release byte packs the sustain level in its high nibble
    // and the release rate in its low one.
    const int attackRate = image[pfm::voiceByte::attack + op] & 0x3f;
    const int decay1Rate = image[pfm::voiceByte::decay1 + op] & 0x3f;
    const int decay2Rate = image[pfm::voiceByte::decay2 + op] & 0x3f;
    const int sustainLevel = image[pfm::voiceByte::release + op] >> 4;
    const int releaseRate = image[pfm::voiceByte::release + op] & 0x0f;

    const float k = 60.8f / 63.0f;
    // A faster rate gives a shorter segment: an attack rate of 31 gives 32 x 0.965, about 30.9
    // units.
    const float a = (float) (63 - attackRate) * k;
    // A sustain level of 0 gives h 6, level with the peak; 15 gives h 54, the bottom line.
    const float h = 54.0f - (float) (15 - sustainLevel) * 3.2f;
    // Capped at 228 so the first decay's corner never passes the key-off line (10 + 228 = 238).
    const float d = std::min (228.0f, a + (float) (63 - decay1Rate) * k);
    // A second decay rate of 0 keeps the line flat at h until key-off; 63 brings it down to the
    // bottom line by then.
    const float s = (54.0f - h) / 63.0f * (float) decay2Rate + h;
    // A release rate of 15 gives 228, a straight drop at key-off; a rate of 0 gives about 285.9.
    const float r = std::min (304.0f, 228.0f + (float) (60 - 4 * releaseRate) * k);

    return { { { envelopeLeft, envelopeBottom },
               { envelopeLeft + a, envelopeTop + 6.0f },
               { envelopeLeft + d, envelopeTop + h },
               { keyOffX, envelopeTop + s },
               { envelopeLeft + r, envelopeBottom } } };
}

//==============================================================================
SynthPanel::SynthPanel (Model& m)
    : model (m),
      rows (deepRows())
{
}

SynthPanel::~SynthPanel() = default;

juce::Rectangle<float> SynthPanel::panelRowRect (int i) noexcept
{
    // Rows are 30 tall on a 33-unit pitch from y 30, so the ninth row spans 294 to 324, above the
    // envelope's top line at 332.
    return { 10.0f, 30.0f + 33.0f * (float) i, 304.0f, 30.0f };
}

int SynthPanel::panelRowAt (juce::Point<float> p) noexcept
{
    // The 3-unit gaps between rows belong to no row and give -1.
    for (int i = 0; i < numPanelRows; ++i)
        if (panelRowRect (i).contains (p))
            return i;
    return -1;
}

void SynthPanel::strokeOpenPath (juce::Graphics& g, const juce::Point<float>* points, int count, float thickness)
{
    juce::Path path;
    // Reads points[0] unconditionally, so count must be at least 1.
    path.startNewSubPath (points[0]);
    for (int i = 1; i < count; ++i)
        path.lineTo (points[i]);

    g.strokePath (path, juce::PathStrokeType (thickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

//==============================================================================
void SynthPanel::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (Palette::panel);
    g.fillRoundedRectangle (bounds, 4.0f);
    drawOutline (g, bounds, 4.0f, Palette::outline);

    drawLabel (g, "DIGITAL SYNTHESIZER", { 12.0f, 5.0f, 180.0f, 16.0f },
               withKerning (condensedFont (12.0f, true), 0.14f), Palette::caption, juce::Justification::centredLeft);

    const auto drawTab = [&] (juce::Rectangle<float> tab, const char* caption, bool active)
    {
        if (active)
            drawOutline (g, tab, 3.0f, Palette::accent);
        drawLabel (g, caption, tab, withKerning (condensedSemiBoldFont (12.0f), 0.08f),
                   active ? Palette::text : Palette::caption, juce::Justification::centred);
    };
    // The active tab gets the accent outline and main text; the other gets caption text only.
    drawTab (panelTab, "PANEL", ! model.deepEdit);
    drawTab (deepEditTab, "DEEP EDIT", model.deepEdit);

    // The voice as it will play: an edit shows at once, whether or not a
    // block has run since.
    const auto image = model.processor.getPendingVoice();
    if (model.deepEdit)
        paintDeepEdit (g, image);
    else
        paintPanel (g, image);
}

void SynthPanel::paintPanel (juce::Graphics& g, const pfm::VoiceRecord& image)
{
    const int selected = model.selectedParam;

    for (int i = 0; i < numPanelRows; ++i)
    {
        const auto row = panelRowRect (i);
        const float y = row.getY();
        const bool isSelected = i == selected;

        // Selection wins over hover: a selected row under the mouse keeps its blue tint.
        if (isSelected)
        {
            g.setColour (juce::Colour (0x1a0077f5u));
            g.fillRoundedRectangle (row, 3.0f);
            drawOutline (g, row, 3.0f, Palette::accent);
        }
        else if (i == hoverRow)
        {
            g.setColour (Palette::buttonFill);
            g.fillRoundedRectangle (row, 3.0f);
        }

        const juce::Rectangle<float> badge { 16.0f, y + 6.0f, 18.0f, 18.0f };
        drawOutline (g, badge, 2.0f, isSelected ? Palette::orange : juce::Colour (0xff3a4052u));
        drawLabel (g, juce::String (i), badge, condensedFont (11.5f, true),
                   isSelected ? Palette::orange : Palette::caption, juce::Justification::centred);

        drawLabel (g, juce::String (voiceParamLabels[i]).toUpperCase(), { 44.0f, y, 270.0f, 30.0f },
                   withKerning (condensedFont (15.0f, false), 0.03f), Palette::rowCaption,
                   juce::Justification::centredLeft);

        // Whole-voice rows (operator -1) get no OP tag.
        if (voiceParamOps[i] >= 0)
            drawLabel (g, "OP" + juce::String (voiceParamOps[i] + 1), { 230.0f, y, 40.0f, 30.0f },
                       withKerning (condensedSemiBoldFont (11.0f), 0.08f), Palette::dimText,
                       juce::Justification::centredLeft);

        // Shows the binding's value, not the record, right-aligned at x 306.
        drawLabel (g, juce::String (model.voiceParams[(size_t) i]->intValue()), { 10.0f, y, 296.0f, 30.0f },
                   condensedSemiBoldFont (15.0f), Palette::text, juce::Justification::centredRight);
    }

    g.setColour (Palette::outline);
    // The top line and the key-off line, 58 tall, reaching 4 units below the envelope's bottom at
    // 386.
    g.fillRect (juce::Rectangle<float> { envelopeLeft, envelopeTop, 304.0f, 1.0f });
    g.fillRect (juce::Rectangle<float> { keyOffX, envelopeTop, 1.0f, 58.0f });

    // OP2 last, so the carrier lies on top of the modulator.
    const juce::Colour envelopeColours[] = { Palette::envelopeOp1, Palette::envelopeOp2 };
    for (int op = 0; op < 2; ++op)
    {
        const auto points = envelopePoints (image, op);
        g.setColour (envelopeColours[op]);
        strokeOpenPath (g, points.data(), (int) points.size(), 1.4f);
    }
}

//==============================================================================
void SynthPanel::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.position;

    // The tabs do not overlap, so the one that holds the point decides the mode; clicking the
    // active tab leaves it unchanged.
    if (panelTab.contains (p) || deepEditTab.contains (p))
    {
        model.deepEdit = deepEditTab.contains (p);
        repaint();
        return;
    }

    if (model.deepEdit)
    {
        mouseDownDeepEdit (p);
        return;
    }

    const int i = panelRowAt (p);
    if (i < 0)
        return;

    model.selectedParam = i;
    drag.horizontal = false;
    // Starts a host gesture on that row's binding; upward travel raises the value by one step per
    // 4 units.
    drag.begin (*model.voiceParams[(size_t) i], panelPixelsPerStep);

    // The top bar shows the selected parameter too.
    if (model.onChange)
        model.onChange();
}

void SynthPanel::mouseDrag (const juce::MouseEvent& e)
{
    // A bound drag means a PANEL row is being dragged; otherwise dragDeepRow handles any deep-edit
    // row drag.
    if (drag.bound != nullptr)
        drag.drag (e);
    else
        dragDeepRow (e);
}

void SynthPanel::mouseUp (const juce::MouseEvent&)
{
    // Ends both kinds of drag, whichever one began.
    drag.end();
    draggedDeepRow = -1;
}

void SynthPanel::mouseMove (const juce::MouseEvent& e)
{
    const auto p = e.position;

    // The RANDOM button lights while the mouse is on it.
    if (model.deepEdit && randomButton.contains (hoverPoint) != randomButton.contains (p))
        repaint();

    hoverPoint = p;

    // In each mode only the matching hover index can be set; the other is -1.
    const int row = model.deepEdit ? -1 : panelRowAt (p);
    const int deep = model.deepEdit ? deepRowAt (p) : -1;
    if (row == hoverRow && deep == hoverDeepRow)
        return;

    hoverRow = row;
    hoverDeepRow = deep;
    repaint();
}

void SynthPanel::mouseExit (const juce::MouseEvent&)
{
    // All hover state is cleared so no row or button stays lit after the mouse leaves.
    hoverRow = -1;
    hoverDeepRow = -1;
    hoverPoint = {};
    repaint();
}
} // namespace editor
