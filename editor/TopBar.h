// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Model.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace editor
{
// The strip across the top: the logo, the LED display of the voice slot and
// the LED display of the voice parameter selected on the PANEL view, each
// with -/+ buttons. Dragging a display up or down changes its value.
class TopBar : public juce::Component
{
public:
    explicit TopBar (Model&);
    ~TopBar() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    // "0 ATTACK OP1", "7 MOD LEVEL": the caption above the parameter display.
    static juce::String parameterCaption (int index);

    // The parameter display's three cells: 5 -> "  5", 42 -> " 42".
    static juce::String parameterDigits (float value);

    // Whole voice steps for a vertical drag: 8 units upwards per step,
    // truncating toward zero.
    static int voiceDragStepsFor (int dragTravelY);

    const juce::Rectangle<float> voiceDisplay { 452.0f, 28.0f, 74.0f, 56.0f };
    const juce::Rectangle<float> paramDisplay { 660.0f, 28.0f, 104.0f, 56.0f };
    const juce::Rectangle<float> voiceMinus { 560.0f, 34.0f, 34.0f, 30.0f };
    const juce::Rectangle<float> voicePlus { 598.0f, 34.0f, 34.0f, 30.0f };
    const juce::Rectangle<float> paramMinus { 790.0f, 34.0f, 34.0f, 30.0f };
    const juce::Rectangle<float> paramPlus { 828.0f, 34.0f, 34.0f, 30.0f };

private:
    Bound& selectedBinding() const;
    void paintButton (juce::Graphics&, juce::Rectangle<float> area, const char* sign) const;

    Model& model;
    juce::Image logo;
    juce::Point<float> hoverPoint;
    DragState drag;
    bool voiceDragging = false;
    int voiceDragSteps = 0;

    JUCE_DECLARE_NON_COPYABLE (TopBar)
};
} // namespace editor
