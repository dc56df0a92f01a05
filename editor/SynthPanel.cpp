// SPDX-License-Identifier: GPL-3.0-or-later
#include "SynthPanel.h"
#include "Model.h"

namespace editor
{
SynthPanel::SynthPanel (Model& m)
    : model (m)
{
    juce::ignoreUnused (model);
}

SynthPanel::~SynthPanel() = default;

void SynthPanel::paint (juce::Graphics&) {}
} // namespace editor
