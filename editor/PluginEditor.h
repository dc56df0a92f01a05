// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class PluginProcessor;
namespace editor { class PendingInputWake; }

// The plug-in's window: it shows the fixed 960 x 827 front panel scaled
// uniformly to whatever size the host or the user gives the window, and polls
// the processor for what the parameters do not report.
class PluginEditor : public juce::AudioProcessorEditor,
                     private juce::Timer
{
public:
    class Content;

    static constexpr int logicalWidth = 960;
    static constexpr int logicalHeight = 827;

    explicit PluginEditor (PluginProcessor&);
    ~PluginEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void timerCallback() override;

    std::unique_ptr<Content> content;
    std::unique_ptr<editor::PendingInputWake> inputWake;

    friend struct EditorTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEditor)
};
