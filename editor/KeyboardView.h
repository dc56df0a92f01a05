// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace editor
{
struct Model;

// The 49-key on-screen keyboard.
class KeyboardView : public juce::Component
{
public:
    explicit KeyboardView (Model&);
    ~KeyboardView() override;

    // Lights the keys that sound; repaints only when that set changed.
    void refreshPressedKeys();

    void paint (juce::Graphics&) override;

private:
    Model& model;

    JUCE_DECLARE_NON_COPYABLE (KeyboardView)
};
} // namespace editor
