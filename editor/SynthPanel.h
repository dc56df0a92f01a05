// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "DeepEdit.h"
#include "Model.h"
#include "VoiceRecord.h"

#include <array>
#include <vector>

namespace editor
{
// The five corners of one operator's envelope picture under the PANEL rows:
// start, peak, end of the first decay, key-off, end of the release.
// op 0 is OP1, 1 is OP2. Computed in single precision.
std::array<juce::Point<float>, 5> envelopePoints (const pfm::VoiceRecord& image, int op) noexcept;

// The voice editor, 324 x 400 units. PANEL shows the nine voice parameters
// and both operators' envelopes; DEEP EDIT shows every field of the voice.
// It always draws the processor's UI copy of the voice, never the one the
// audio thread plays.
class SynthPanel : public juce::Component
{
public:
    explicit SynthPanel (Model&);
    ~SynthPanel() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    // Geometry in the panel's own units; a point hits a rectangle when
    // x <= p.x < x + w and y <= p.y < y + h.
    static juce::Rectangle<float> panelRowRect (int i) noexcept;
    static juce::Rectangle<float> deepRowRect (int i) noexcept;
    static juce::Rectangle<float> waveBoxRect (int op, int wave) noexcept;

    // Draws a waveform glyph (see waveformPoints) in a box.
    static void drawWaveform (juce::Graphics& g, int wave, juce::Rectangle<float> box, juce::Colour colour);

    const juce::Rectangle<float> panelTab { 200.0f, 4.0f, 50.0f, 20.0f };
    const juce::Rectangle<float> deepEditTab { 252.0f, 4.0f, 64.0f, 20.0f };
    const juce::Rectangle<float> randomButton { 246.0f, 316.0f, 68.0f, 17.0f };

private:
    void paintPanel (juce::Graphics& g, const pfm::VoiceRecord& image);
    void paintDeepEdit (juce::Graphics& g, const pfm::VoiceRecord& image);

    void mouseDownDeepEdit (juce::Point<float> p);
    void dragDeepRow (const juce::MouseEvent& e);

    // The value a row shows: a tied row shows its parameter, others the record.
    int rowValue (const DeepRow& row, const pfm::VoiceRecord& image) const;
    static void strokeOpenPath (juce::Graphics& g, const juce::Point<float>* points, int count, float thickness);

    static int panelRowAt (juce::Point<float> p) noexcept;
    static int deepRowAt (juce::Point<float> p) noexcept;

    Model& model;
    const std::vector<DeepRow> rows;
    DragState drag;
    int hoverRow = -1;
    int hoverDeepRow = -1;
    int draggedDeepRow = -1;
    int deepDragStart = 0;
    juce::Point<float> hoverPoint;

    JUCE_DECLARE_NON_COPYABLE (SynthPanel)
};
} // namespace editor
