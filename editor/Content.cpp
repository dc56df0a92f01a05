// SPDX-License-Identifier: GPL-3.0-or-later
#include "Content.h"
#include "Palette.h"
#include "PluginProcessor.h"

PluginEditor::Content::Content (PluginProcessor& processor)
    : model (processor),
      topBar (model),
      voiceChart (model),
      synthPanel (model),
      effectsBar (model),
      filterStrip (model),
      keyboard (model)
{
    // Any bound parameter may change what these five show; the keyboard
    // follows the keyboard state through poll() instead.
    model.onChange = [this]
    {
        topBar.repaint();
        voiceChart.repaint();
        synthPanel.repaint();
        effectsBar.repaint();
        filterStrip.repaint();
    };

    model.bank = juce::jlimit (0, 2, model.voiceNumber() / 100);

    // Show what is on disk now: another instance may have changed the bank.
    processor.userBank.load();

    dialogLook.setColourScheme (editor::DialogLook::colourScheme());
    setLookAndFeel (&dialogLook);

    for (auto* panel : std::initializer_list<juce::Component*> { &topBar, &voiceChart, &synthPanel,
                                                                 &effectsBar, &filterStrip, &keyboard })
        addAndMakeVisible (panel);

    topBar.setBounds (0, 0, 960, 92);
    voiceChart.setBounds (16, 108, 588, 400);
    synthPanel.setBounds (620, 108, 324, 400);
    effectsBar.setBounds (0, 520, 960, 80);
    filterStrip.setBounds (0, 600, 960, 64);
    keyboard.setBounds (0, 664, 960, 163);

    setSize (logicalWidth, logicalHeight);
}

PluginEditor::Content::~Content()
{
    // A drag still open ends its gesture as its panel goes, and a host may
    // answer that by writing the parameter at once; the repaint must not
    // then reach panels already destroyed.
    model.onChange = nullptr;
    setLookAndFeel (nullptr);
}

void PluginEditor::Content::paint (juce::Graphics& g)
{
    g.fillAll (editor::Palette::background);
}

void PluginEditor::Content::poll()
{
    keyboard.refreshPressedKeys();

    auto& processor = model.processor;
    const std::int32_t revision = processor.userBank.revision.load();
    if (revision != lastBankRevision)
    {
        lastBankRevision = revision;
        voiceChart.repaint();
    }

    const auto image = processor.getPendingVoice();
    if (! std::equal (lastVoiceImage.begin(), lastVoiceImage.end(), image.bytes.begin()))
    {
        std::copy (image.bytes.begin(), image.bytes.end(), lastVoiceImage.begin());
        synthPanel.repaint();
    }

    // From the timer rather than the constructor, so that the alert opens on
    // a surface that is on screen.
    const int finding = processor.userBank.getUnreadableFile().finding;
    if (finding != 0 && finding != lastUnreadableFinding && voiceChart.showNotRead())
        lastUnreadableFinding = finding;

    // The bank forgets what it has told, so an editor opened later does not
    // tell it again; one found while no editor was open waits for the next.
    voiceChart.showReplacedChanges();
}
