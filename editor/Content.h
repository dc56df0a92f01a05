// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DialogLook.h"
#include "EffectsBar.h"
#include "FilterStrip.h"
#include "KeyboardView.h"
#include "Model.h"
#include "PluginEditor.h"
#include "SynthPanel.h"
#include "TopBar.h"
#include "VoiceChart.h"

#include <array>
#include <cstdint>

// The front panel: one surface of 960 x 827 logical units holding every panel
// at a fixed place. The window scales it; nothing inside handles resizing.
class PluginEditor::Content : public juce::Component
{
public:
    explicit Content (PluginProcessor&);
    ~Content() override;

    void paint (juce::Graphics&) override;

    // One tick of the editor's timer: lights the keys that sound, repaints
    // the voice chart or the synth panel when the USER bank or the voice shown
    // changed since the last tick, tells once of a bank file that a load
    // found unreadable, and once of changes kept after a failed write that
    // another instance's save replaced.
    void poll();

    // Members are built in this order and destroyed in reverse: the look
    // outlives every component that draws with it, the model every panel.
    editor::DialogLook dialogLook;
    editor::Model model;
    editor::TopBar topBar;
    editor::VoiceChart voiceChart;
    editor::SynthPanel synthPanel;
    editor::EffectsBar effectsBar;
    editor::FilterStrip filterStrip;
    editor::KeyboardView keyboard;
    std::array<std::uint8_t, 32> lastVoiceImage {};
    std::int32_t lastBankRevision = -1;
    int lastUnreadableFinding = 0; // the unreadable bank file last told of

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Content)
};
