// SPDX-License-Identifier: GPL-3.0-or-later
#include "FilterStrip.h"
#include "Model.h"

namespace editor
{
FilterStrip::FilterStrip (Model& m)
    : model (m)
{
    juce::ignoreUnused (model);
}

FilterStrip::~FilterStrip() = default;

void FilterStrip::paint (juce::Graphics&) {}
} // namespace editor
