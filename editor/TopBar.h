// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace editor
{
struct Model;

// The strip across the top: logo, voice and parameter LED displays.
class TopBar : public juce::Component
{
public:
    explicit TopBar (Model&);
    ~TopBar() override;

    void paint (juce::Graphics&) override;

private:
    Model& model;
    juce::Image logo;

    JUCE_DECLARE_NON_COPYABLE (TopBar)
};
} // namespace editor
