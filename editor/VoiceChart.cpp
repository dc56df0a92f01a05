// SPDX-License-Identifier: GPL-3.0-or-later
#include "VoiceChart.h"
#include "Model.h"

namespace editor
{
VoiceChart::VoiceChart (Model& m)
    : model (m)
{
    juce::ignoreUnused (model);
}

VoiceChart::~VoiceChart() = default;

void VoiceChart::paint (juce::Graphics&) {}
} // namespace editor
