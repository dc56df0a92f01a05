// SPDX-License-Identifier: GPL-3.0-or-later
#include "DialogLook.h"
#include "Drawing.h"
#include "Resources.h"

namespace editor
{
DialogLook::~DialogLook() = default;

juce::Font DialogLook::getTextButtonFont (juce::TextButton&, int)
{
    // Fixed size: a taller button does not get a larger caption.
    return withKerning (condensedSemiBoldFont (14.0f), 0.08f);
}

juce::Font DialogLook::getAlertWindowTitleFont()   { return withKerning (condensedFont (18.0f, true), 0.08f); }
juce::Font DialogLook::getAlertWindowMessageFont() { return regularFont (14.0f); }
juce::Font DialogLook::getAlertWindowFont()        { return condensedSemiBoldFont (13.0f); }
juce::Font DialogLook::getPopupMenuFont()          { return condensedFont (15.0f, false); }
juce::Font DialogLook::getComboBoxFont (juce::ComboBox&) { return condensedFont (15.0f, false); }
juce::Font DialogLook::getLabelFont (juce::Label&) { return condensedSemiBoldFont (13.0f); }

DialogLook::ColourScheme DialogLook::colourScheme()
{
    return { 0xff141721, // window background
             0xff08090e, // widget background
             0xff0e1017, // menu background
             0xff272c3b, // outline
             0xffe8ebf3, // default text
             0xff0077f5, // default fill
             0xffffffff, // highlighted text
             0xff0077f5, // highlighted fill
             0xffe8ebf3 }; // menu text
}
} // namespace editor
