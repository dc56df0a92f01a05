// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace editor
{
struct Model;

// The voice browser: three bank tabs, 100 slots, SAVE and the USER slot buttons.
class VoiceChart : public juce::Component
{
public:
    explicit VoiceChart (Model&);
    ~VoiceChart() override;

    void paint (juce::Graphics&) override;

private:
    Model& model;

    JUCE_DECLARE_NON_COPYABLE (VoiceChart)
};
} // namespace editor
