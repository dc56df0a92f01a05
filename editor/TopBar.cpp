// SPDX-License-Identifier: GPL-3.0-or-later
#include "TopBar.h"
#include "Model.h"
#include "Resources.h"

namespace editor
{
TopBar::TopBar (Model& m)
    : model (m)
    , logo (loadImage ("logo.png"))
{
    juce::ignoreUnused (model);
}

TopBar::~TopBar() = default;

void TopBar::paint (juce::Graphics&) {}
} // namespace editor
