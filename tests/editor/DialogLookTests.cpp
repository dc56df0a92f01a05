// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "DialogLook.h"
#include "Resources.h"

using namespace editor;

TEST (DialogLook, FontsComeFromTheEmbeddedTypefacesWhateverTheWidgetAsks)
{
    DialogLook look;
    const auto& f = fonts();

    juce::Label label;
    // The label asks for a 40-unit italic font, yet the look answers with 13.
    label.setFont (juce::Font (40.0f, juce::Font::italic));
    juce::TextButton small, tall;
    juce::ComboBox box;

    // typeface indexes fonts(); the two buttons differ only in the height asked for, 20 and 80,
    // and get the same 14-unit font.
    const struct { juce::Font font; size_t typeface; float height; float kerning; } cases[] = {
        { look.getLabelFont (label), 1, 13.0f, 0.0f },
        { look.getTextButtonFont (small, 20), 1, 14.0f, 0.08f },
        { look.getTextButtonFont (tall, 80), 1, 14.0f, 0.08f },
        { look.getAlertWindowTitleFont(), 2, 18.0f, 0.08f },
        { look.getAlertWindowMessageFont(), 3, 14.0f, 0.0f },
        { look.getAlertWindowFont(), 1, 13.0f, 0.0f },
        { look.getPopupMenuFont(), 0, 15.0f, 0.0f },
        { look.getComboBoxFont (box), 0, 15.0f, 0.0f },
    };
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        // The typeface pointer must be the embedded one itself, not a face that merely looks the
        // same.
        EXPECT_EQ (c.font.getTypefacePtr(), f[c.typeface]) << i;
        EXPECT_FLOAT_EQ (c.font.getHeight(), c.height) << i;
        EXPECT_FLOAT_EQ (c.font.getExtraKerningFactor(), c.kerning) << i;
    }
}

TEST (DialogLook, TheSchemeSetsTheWidgetColours)
{
    DialogLook look;
    // Each colour id must hold the listed ARGB once this scheme is set.
    look.setColourScheme (DialogLook::colourScheme());

    const std::pair<int, juce::uint32> expected[] = {
        { juce::AlertWindow::backgroundColourId, 0xff08090e },
        { juce::ResizableWindow::backgroundColourId, 0xff141721 },
        { juce::PopupMenu::backgroundColourId, 0xff0e1017 },
        { juce::PopupMenu::textColourId, 0xffe8ebf3 },
        { juce::PopupMenu::highlightedBackgroundColourId, 0xff0077f5 },
        { juce::PopupMenu::highlightedTextColourId, 0xffffffff },
        { juce::TextEditor::backgroundColourId, 0xff08090e },
        { juce::TextEditor::outlineColourId, 0xff272c3b },
    };
    // std::hex prints a failing id in hexadecimal.
    for (auto [id, argb] : expected)
        EXPECT_EQ (look.findColour (id).getARGB(), argb) << std::hex << id;
}
