// SPDX-License-Identifier: GPL-3.0-or-later
#include "PluginEditor.h"
#include "Content.h"
#include "InputTrace.h"
#include "PendingInputWake.h"
#include "Palette.h"
#include "PluginProcessor.h"

PluginEditor::PluginEditor (PluginProcessor& p)
    : juce::AudioProcessorEditor (p)
{
    editor::traceInputIfAsked();

    content = std::make_unique<Content> (p);
    addAndMakeVisible (*content);
    inputWake = std::make_unique<editor::PendingInputWake> (*this);

    setResizable (true, true);
    setResizeLimits (720, 620, 1920, 1654);
    // The ratio is 960:827, so the resize limits and the corner drag keep the front panel's
    // proportions.
    getConstrainer()->setFixedAspectRatio ((double) logicalWidth / (double) logicalHeight);
    setSize (logicalWidth, logicalHeight);

    // Polls about thirty times a second.
    startTimer (33);
}

PluginEditor::~PluginEditor() = default;

void PluginEditor::paint (juce::Graphics& g)
{
    g.fillAll (editor::Palette::deepBackground);
}

void PluginEditor::resized()
{
    // The aspect ratio is fixed, so the width alone sets the scale.
    const float s = (float) getWidth() / (float) logicalWidth;
    // A window 1440 wide gives a scale of 1.5; the content keeps laying itself out in 960 x 827
    // logical units.
    content->setTransform (juce::AffineTransform::scale (s));
}

void PluginEditor::timerCallback()
{
    content->poll();
}
