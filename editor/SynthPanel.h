// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace editor
{
struct Model;

// The voice editor: the PANEL rows with the envelope pictures, and DEEP EDIT.
class SynthPanel : public juce::Component
{
public:
    explicit SynthPanel (Model&);
    ~SynthPanel() override;

    void paint (juce::Graphics&) override;

private:
    Model& model;

    JUCE_DECLARE_NON_COPYABLE (SynthPanel)
};
} // namespace editor
