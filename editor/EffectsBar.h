// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Model.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace editor
{
// The five lamp toggles (VIBRATO, SUSTAIN, REVERB, PORTAMENTO, SUB) and the
// four value fields changed by dragging (SUB LEVEL, TUNE, BEND, VOLUME) below
// the voice chart. Toggles act on press; fields drag vertically.
class EffectsBar : public juce::Component
{
public:
    explicit EffectsBar (Model&);
    ~EffectsBar() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    static constexpr int numToggles = 5;
    static constexpr int numFields = 4;
    static constexpr int subToggle = 4;

    static juce::Rectangle<float> toggleArea (int index);
    static juce::Rectangle<float> fieldArea (int index);

    // The field under a point, or -1.
    static int fieldAt (juce::Point<float>);

    // A bool parameter caught between its states reads as off.
    static bool isOn (float value) { return value > 0.5f; }

    // "VIBRATO", ...; the SUB toggle names its octave while on: "SUB -2".
    static juce::String toggleCaption (int index, float value);

    // "-6.0 dB", "+3", "0", "±12", "+0.0 dB".
    static juce::String fieldText (int index, float value);

private:
    Bound& toggleBinding (int index) const;
    Bound& fieldBinding (int index) const;

    Model& model;
    DragState drag;
    int hoverField = -1;

    JUCE_DECLARE_NON_COPYABLE (EffectsBar)
};
} // namespace editor
