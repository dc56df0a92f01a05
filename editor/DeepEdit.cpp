// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeepEdit.h"
#include "Drawing.h"
#include "Palette.h"
#include "PluginProcessor.h"
#include "Resources.h"
#include "SynthPanel.h"

#include <algorithm>
#include <cmath>

namespace editor
{
namespace
{
// A row on bits [shift, shift + width) of one byte.
DeepRow bitField (const char* label, int op, int byte, int shift, int width, int param = -1)
{
    // The row's range is the field's full width: a 4-bit field gives mask 15 and range 0..15, a
    // 6-bit field 0..63.
    const int mask = (1 << width) - 1;
    DeepRow row;
    row.label = label;
    row.op = op;
    row.min = 0;
    row.max = mask;
    row.param = param;
    // Reads by shifting the field down and masking, e.g. shift 6, width 2 on byte 0xC5 gives (0xC5
    // >> 6) & 3 = 3.
    row.get = [=] (const pfm::VoiceRecord& image) { return (image[byte] >> shift) & mask; };
    row.set = [=] (pfm::VoiceRecord& image, int v)
    {
        // Clears only the field's bits and ORs in the new value cut to the field's width, so the
        // rest of the shared byte is kept: mask 15, shift 4, v = 5 on 0xA3 gives 0x53.
        image[byte] = (std::uint8_t) (((v & mask) << shift) | (image[byte] & ~(mask << shift)));
    };
    return row;
}

// The detune nibble is sign and magnitude: 0..7 up, 9..15 down by 1..7, and
// 8 is a second zero.
DeepRow fineDetune (int op)
{
    const int byte = pfm::voiceByte::multiple + op;
    DeepRow row;
    row.label = "Fine detune";
    row.op = op;
    row.min = -7;
    row.max = 7;
    row.get = [=] (const pfm::VoiceRecord& image)
    {
        // The detune lives in the high nibble; the low nibble belongs to the frequency multiple.
        const int n = image[byte] >> 4;
        // 0..7 pass through, 9..15 become -1..-7 (n = 11 gives -3), and 8 reads as 0.
        return n <= 7 ? n : 8 - n;
    };
    row.set = [=] (pfm::VoiceRecord& image, int v)
    {
        // Negative values go to 9..15 (v = -3 gives 11); zero is always written as 0, never as the
        // second zero 8.
        const int n = (v >= 0 ? v : 8 - v) & 0x0f;
        image[byte] = (std::uint8_t) ((n << 4) | (image[byte] & 0x0f));
    };
    return row;
}

// Where the rows sit below the column titles and the COMMON title.
constexpr float deepRowHeight = 19.0f;
// The OP2 column starts 156 units right of OP1; rows are 148 wide, which leaves an 8-unit gutter.
constexpr float columnStep = 156.0f;

} // namespace

// Row order is the index scheme deepRowRect relies on: operator rows at op * 13 + position, the
// common rows from 26.
std::vector<DeepRow> deepRows()
{
    namespace vb = pfm::voiceByte;
    std::vector<DeepRow> rows;
    rows.reserve (numDeepRows);

    for (int op = 0; op < 2; ++op)
    {
        // Tied rows use voice parameters 4 + op (frequency), op (attack), 2 + op (decay 2) and 6
        // (feedback).
        rows.push_back (bitField ("Frequency",      op, vb::multiple + op,       0, 4, 4 + op));
        rows.push_back (fineDetune (op));
        // The decay1 byte holds three rows: decay 1 in bits 0..5, coarse in bit 6, AM enable in
        // bit 7.
        rows.push_back (bitField ("Coarse +600c",   op, vb::decay1 + op,         6, 1));
        rows.push_back (bitField ("Attack",         op, vb::attack + op,         0, 6, op));
        rows.push_back (bitField ("Decay 1",        op, vb::decay1 + op,         0, 6));
        rows.push_back (bitField ("Sustain level",  op, vb::release + op,        4, 4));
        // Marks the row just pushed, so it must directly follow the sustain level push.
        rows.back().inverted = true;
        rows.push_back (bitField ("Decay 2",        op, vb::decay2 + op,         0, 6, 2 + op));
        rows.push_back (bitField ("Release",        op, vb::release + op,        0, 4));
        rows.push_back (bitField ("Sustain rel.",   op, vb::sustainRelease + op, 0, 4));
        rows.push_back (bitField ("Rate scaling",   op, vb::attack + op,         6, 2));
        rows.push_back (bitField ("Level scale lo", op, vb::levelScaling + op,   0, 4));
        rows.push_back (bitField ("Level scale hi", op, vb::levelScaling + op,   4, 4));
        rows.push_back (bitField ("AM enable",      op, vb::decay1 + op,         7, 1));
    }

    rows.push_back (bitField ("Feedback",  -1, vb::feedback,       3, 3, 6));
    rows.push_back (bitField ("PM sens",   -1, vb::modSensitivity, 4, 3));
    rows.push_back (bitField ("AM sens",   -1, vb::modSensitivity, 0, 2));
    rows.push_back (bitField ("Vib delay", -1, vb::vibratoDelay,   0, 7));

    // 2 operators × 13 rows + 4 common rows must make numDeepRows.
    jassert ((int) rows.size() == numDeepRows);
    return rows;
}

int deepRowNumber (const DeepRow& row, int value) noexcept
{
    // Only the 4-bit sustain level row is inverted, so 15 - value stays within 0..15: stored 0
    // shows as 15.
    return row.inverted ? 15 - value : value;
}

float deepBarWidth (const DeepRow& row, int value) noexcept
{
    // Scales the value over the row's span to 0..50: fine detune -7 gives 0, 0 gives 25, 7 gives
    // 50.
    return std::max (0.0f, (float) (value - row.min) * 50.0f / (float) (row.max - row.min));
}

float deepPixelsPerStep (const DeepRow& row) noexcept
{
    // 80 units over the step count, with a 2-unit floor: a 6-bit row (64 steps) gets 2, a 4-bit
    // row 5, a 1-bit row 40.
    return std::max (2.0f, 80.0f / (float) (row.max - row.min + 1));
}

std::array<juce::Point<float>, 25> waveformPoints (int wave, juce::Rectangle<float> box) noexcept
{
    const float cy = box.getY() + box.getHeight() * 0.5f;
    const float left = box.getX() + 2.0f;
    const float span = box.getWidth() - 4.0f;

    std::array<juce::Point<float>, 25> points;
    for (int i = 0; i < 25; ++i)
    {
        // The 25 points span one full period, i = 0 and i = 24 both at phase zero.
        float s = std::sin ((float) i / 24.0f * 6.2831855f);
        if (wave == 1 || wave == 3)
            s = (s < 0.0f ? -1.0f : 1.0f) * s * s;
        if (wave == 2 || wave == 3)
            s = std::max (0.0f, s);
        // A 2-unit margin at each side; 0.38 of the height keeps the peaks inside the box.
        points[(size_t) i] = { left + span * (float) i / 24.0f, cy - box.getHeight() * s * 0.38f };
    }
    return points;
}

//==============================================================================
juce::Rectangle<float> SynthPanel::deepRowRect (int i) noexcept
{
    if (i < firstCommonRow)
    {
        const int op = i / numOperatorRows;
        return { 10.0f + columnStep * (float) op, 50.0f + deepRowHeight * (float) (i % numOperatorRows),
                 148.0f, deepRowHeight };
    }

    const int k = i - firstCommonRow;
    // Common rows go two to a line below the COMMON title: i = 29 gives k = 3, x 166, y 357.
    return { 10.0f + columnStep * (float) (k % 2), 338.0f + deepRowHeight * (float) (k / 2), 148.0f, deepRowHeight };
}

juce::Rectangle<float> SynthPanel::waveBoxRect (int op, int wave) noexcept
{
    // Four 17-unit boxes at a 19-unit pitch, starting where the value bars start.
    return { 10.0f + columnStep * (float) op + 72.0f + 19.0f * (float) wave, 299.0f, 17.0f, 15.0f };
}

int SynthPanel::deepRowAt (juce::Point<float> p) noexcept
{
    // Rows do not overlap, so the first hit is the only one; a point between rows gives -1.
    for (int i = 0; i < numDeepRows; ++i)
        if (deepRowRect (i).contains (p))
            return i;
    return -1;
}

int SynthPanel::rowValue (const DeepRow& row, const pfm::VoiceRecord& image) const
{
    // A tied row shows its parameter's value, so a change made through the parameter appears
    // before the record carries it.
    if (row.param >= 0)
        return model.voiceParams[(size_t) row.param]->intValue();
    return row.get (image);
}

//==============================================================================
void SynthPanel::paintDeepEdit (juce::Graphics& g, const pfm::VoiceRecord& image)
{
    const auto titleFont = withKerning (condensedFont (11.0f, true), 0.14f);
    const auto captionFont = condensedFont (12.5f, false);

    for (int op = 0; op < 2; ++op)
    {
        const float x = 10.0f + columnStep * (float) op;
        drawLabel (g, op == 0 ? "OP1 MODULATOR" : "OP2 CARRIER", { x, 30.0f, 148.0f, 14.0f }, titleFont,
                   Palette::caption, juce::Justification::centredLeft);
        g.setColour (Palette::outline);
        g.fillRect (juce::Rectangle<float> { x, 45.0f, 148.0f, 1.0f });
    }

    drawLabel (g, "COMMON", { 10.0f, 320.0f, 148.0f, 14.0f }, titleFont, Palette::caption,
               juce::Justification::centredLeft);

    // hoverPoint can outlive the mouse leaving, so the hover look also needs the mouse over the
    // panel.
    const bool randomHovered = randomButton.contains (hoverPoint) && isMouseOver (false);
    g.setColour (randomHovered ? Palette::buttonFill : Palette::background);
    g.fillRoundedRectangle (randomButton, 3.0f);
    drawOutline (g, randomButton, 3.0f, randomHovered ? Palette::accent : Palette::outline);
    drawLabel (g, "RANDOM", randomButton, withKerning (condensedSemiBoldFont (11.5f), 0.08f), Palette::text,
               juce::Justification::centred);

    g.setColour (Palette::outline);
    g.fillRect (juce::Rectangle<float> { 10.0f, 335.0f, 304.0f, 1.0f });

    for (int i = 0; i < numDeepRows; ++i)
    {
        const auto& row = rows[(size_t) i];
        const auto r = deepRowRect (i);
        const float x = r.getX(), y = r.getY();
        const int v = rowValue (row, image);

        drawLabel (g, row.label, { x, y, 70.0f, deepRowHeight }, captionFont,
                   i == hoverDeepRow ? Palette::text : Palette::rowCaption, juce::Justification::centredLeft);

        g.setColour (Palette::buttonFill);
        g.fillRoundedRectangle ({ x + 72.0f, y + 7.5f, 50.0f, 4.0f }, 2.0f);
        g.setColour (Palette::accent);
        g.fillRoundedRectangle ({ x + 72.0f, y + 7.5f, deepBarWidth (row, v), 4.0f }, 2.0f);

        drawLabel (g, juce::String (deepRowNumber (row, v)), { x + 124.0f, y, 24.0f, deepRowHeight },
                   condensedSemiBoldFont (12.5f), Palette::text, juce::Justification::centredRight);
    }

    for (int op = 0; op < 2; ++op)
    {
        drawLabel (g, "Waveform", { 10.0f + columnStep * (float) op, 297.0f, 70.0f, deepRowHeight }, captionFont,
                   Palette::rowCaption, juce::Justification::centredLeft);

        // The waveform is the top two bits of the decay2 byte, giving 0..3.
        const int current = image[pfm::voiceByte::decay2 + op] >> 6;
        for (int wave = 0; wave < 4; ++wave)
        {
            const auto box = waveBoxRect (op, wave);
            const bool on = wave == current;
            g.setColour (on ? Palette::accentTint : Palette::buttonFill);
            g.fillRoundedRectangle (box, 2.0f);
            drawOutline (g, box, 2.0f, on ? Palette::accent : Palette::outline);
            drawWaveform (g, wave, box, Palette::text);
        }
    }
}

void SynthPanel::drawWaveform (juce::Graphics& g, int wave, juce::Rectangle<float> box, juce::Colour colour)
{
    const auto points = waveformPoints (wave, box);
    g.setColour (colour);
    strokeOpenPath (g, points.data(), (int) points.size(), 1.2f);
}

//==============================================================================
void SynthPanel::mouseDownDeepEdit (juce::Point<float> p)
{
    auto& processor = model.processor;

    if (randomButton.contains (p))
    {
        processor.randomizeVoice();
        repaint();
        return;
    }

    for (int op = 0; op < 2; ++op)
        for (int wave = 0; wave < 4; ++wave)
            if (waveBoxRect (op, wave).contains (p))
            {
                // Sent even when the wave is already chosen: a click always
                // reaches the sound. The byte's other bits (a decay the
                // parameter holds) come from the voice as it will play.
                const int byte = pfm::voiceByte::decay2 + op;
                const auto image = processor.getPendingVoice();
                // Keeps bits 0..5 and puts the wave in bits 6..7: 0x25 with wave 2 gives 0xA5.
                processor.setVoiceByte (byte, (std::uint8_t) ((image[byte] & 0x3f) | (wave << 6)));
                repaint();
                return;
            }

    const int i = deepRowAt (p);
    if (i < 0)
        return;

    const auto& row = rows[(size_t) i];
    // dragDeepRow works only while this holds a row, and measures every move from the value taken
    // here.
    draggedDeepRow = i;
    deepDragStart = rowValue (row, processor.getPendingVoice());

    // A tied row moves its parameter, so the host records the edit.
    if (row.param >= 0)
    {
        // The drag helper gets the same step size as dragDeepRow.
        drag.horizontal = true;
        drag.begin (*model.voiceParams[(size_t) row.param], deepPixelsPerStep (row));
    }
}

void SynthPanel::dragDeepRow (const juce::MouseEvent& e)
{
    // A press that hit no row leaves -1, so the drag does nothing.
    if (draggedDeepRow < 0)
        return;

    const auto& row = rows[(size_t) draggedDeepRow];

    // juce::roundToInt rounds halves to even: 20 units on a 40-unit step stay put.
    const int dx = juce::roundToInt (e.position.x - e.mouseDownPosition.x);
    // The value is the start value plus whole steps of travel, clamped to the row's range: attack
    // (2 units a step) from 10 with dx = 30 gives 25.
    const int v = juce::jlimit (row.min, row.max,
                                deepDragStart + juce::roundToInt ((float) dx / deepPixelsPerStep (row)));

    // Built on the voice as it will play, not on the last block's mirror:
    // a byte shared with a parameter's field (frequency, attack, decay)
    // then carries the parameter's value, even before a block applied it.
    auto& processor = model.processor;
    const auto pending = processor.getPendingVoice();
    // A move that does not change the value sends no write and no repaint.
    if (rowValue (row, pending) == v)
        return;

    auto image = pending;
    // set works on a copy, so comparing it with pending finds exactly the bytes that changed.
    row.set (image, v);

    // A row lives in one byte, so this sends one write.
    for (int b = 0; b < (int) image.bytes.size(); ++b)
        if (image[b] != pending[b])
            processor.setVoiceByte (b, image[b]);

    // The panel repaints after a change rather than waiting for the editor's timer.
    repaint();
}
} // namespace editor
