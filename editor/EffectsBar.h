// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace editor
{
struct Model;

// The five lamp toggles and the four drag fields below the voice chart.
class EffectsBar : public juce::Component
{
public:
    explicit EffectsBar (Model&);
    ~EffectsBar() override;

    void paint (juce::Graphics&) override;

private:
    Model& model;

    JUCE_DECLARE_NON_COPYABLE (EffectsBar)
};
} // namespace editor
