// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace editor
{
struct Bound;
struct Model;

// The vintage filter controls below the effects bar: the TYPE menu, LPF and
// HPF, and the CUTOFF and RESONANCE sliders. While the type is Off everything
// but the TYPE box is dimmed and ignores the mouse.
class FilterStrip : public juce::Component
{
public:
    explicit FilterStrip (Model&);
    ~FilterStrip() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    static constexpr int numTypes = 6;
    static constexpr const char* typeNames[numTypes] = { "OFF", "MOOG", "TB-303", "SH-101", "WASP", "MS-20" };

    // The six types as menu items (id = type + 1), the current one ticked.
    static juce::PopupMenu typeMenu (int currentType);

    bool isFilterOn() const;

    // Slider 0 is CUTOFF, 1 RESONANCE: the value on the parameter's 0..1
    // scale, and the parameter's own text for it (what the host shows).
    float sliderPosition (int slider) const;
    juce::String sliderText (int slider) const;

    static juce::Rectangle<float> modeButtonArea (int mode) { return { 348.0f + 56.0f * (float) mode, 16.0f, 54.0f, 32.0f }; }
    static juce::Rectangle<float> sliderArea (int slider)   { return { 486.0f + 228.0f * (float) slider, 14.0f, 212.0f, 36.0f }; }

    const juce::Rectangle<float> plateArea { 16.0f, 8.0f, 928.0f, 48.0f };
    const juce::Rectangle<float> typeBox { 196.0f, 16.0f, 132.0f, 32.0f };

private:
    Bound& sliderBinding (int slider) const;
    int sliderAt (juce::Point<float>) const;
    void showTypeMenu();
    void endSliderDrag();

    void paintTypeBox (juce::Graphics&, bool on);
    void paintModeButtons (juce::Graphics&, bool on);
    void paintSliders (juce::Graphics&, bool on);
    bool isHovering (juce::Rectangle<float> area) const;

    Model& model;
    juce::Point<float> hoverPoint;
    int dragSlider = -1;       // 0 CUTOFF, 1 RESONANCE, -1 none
    float dragStartNorm = 0.0f;
    bool typeMenuOpen = false;

    JUCE_DECLARE_NON_COPYABLE (FilterStrip)
};
} // namespace editor
