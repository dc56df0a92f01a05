// SPDX-License-Identifier: GPL-3.0-or-later
#include "EffectsBar.h"
#include "Model.h"

namespace editor
{
EffectsBar::EffectsBar (Model& m)
    : model (m)
{
    juce::ignoreUnused (model);
}

EffectsBar::~EffectsBar() = default;

void EffectsBar::paint (juce::Graphics&) {}
} // namespace editor
