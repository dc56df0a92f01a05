// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "EditorTestSupport.h"

// The synth panel of an editor surface, driven through its mouse handlers.
class SynthPanelTest : public EditorTest
{
protected:
    editor::SynthPanel& panel() { return content->synthPanel; }

    void press (juce::Point<float> p) { panel().mouseDown (mouseAt (panel(), p)); }
    void dragTo (juce::Point<float> down, juce::Point<float> now) { panel().mouseDrag (mouseAt (panel(), now, down)); }
    void release (juce::Point<float> down, juce::Point<float> now) { panel().mouseUp (mouseAt (panel(), now, down)); }

    // Makes a record the voice on show and playing, with the voice
    // parameters following it, and leaves no byte write waiting.
    void showVoice (const pfm::VoiceRecord& record)
    {
        processor->applyVoiceRecord (record);
        block();
        ASSERT_EQ (processor->getUiVoice(), record);
        ASSERT_EQ (queuedWrites(), 0);
    }

    pfm::VoiceRecord shownVoice() const { return processor->getUiVoice(); }
    int queuedWrites() const { return PluginProcessorTestAccess::queuedVoiceWrites (*processor); }
};
