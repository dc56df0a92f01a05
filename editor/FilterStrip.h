// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace editor
{
struct Model;

// The vintage filter controls: type, mode, cutoff and resonance.
class FilterStrip : public juce::Component
{
public:
    explicit FilterStrip (Model&);
    ~FilterStrip() override;

    void paint (juce::Graphics&) override;

private:
    Model& model;

    JUCE_DECLARE_NON_COPYABLE (FilterStrip)
};
} // namespace editor
