// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace editor
{
// The look of everything on the surface that draws through a look-and-feel:
// the USER bank dialogs and the filter-type menu. The framework's V4 drawing
// stays; only the fonts (the embedded Barlow cuts) and the colours change.
struct DialogLook : juce::LookAndFeel_V4
{
    ~DialogLook() override;

    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;

    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;

    juce::Font getPopupMenuFont() override;

    juce::Font getComboBoxFont (juce::ComboBox&) override;

    juce::Font getLabelFont (juce::Label&) override;

    // The front panel's palette in the framework's nine-colour scheme.
    static ColourScheme colourScheme();
};
} // namespace editor
