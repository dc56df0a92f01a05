// SPDX-License-Identifier: GPL-3.0-or-later
#include "KeyboardView.h"
#include "Model.h"

namespace editor
{
KeyboardView::KeyboardView (Model& m)
    : model (m)
{
    juce::ignoreUnused (model);
}

KeyboardView::~KeyboardView() = default;

void KeyboardView::refreshPressedKeys() {}

void KeyboardView::paint (juce::Graphics&) {}
} // namespace editor
