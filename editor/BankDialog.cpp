// SPDX-License-Identifier: GPL-3.0-or-later
#include "BankDialog.h"

namespace editor
{
BankDialog::BankDialog (const juce::String& title, const juce::String& messageText)
    : juce::AlertWindow (title, messageText, juce::MessageBoxIconType::NoIcon, nullptr),
      message (messageText)
{
}

BankDialog::~BankDialog()
{
    for (auto& source : keySources)
        if (source != nullptr)
            source->removeKeyListener (this);
}

void BankDialog::takeKeysFrom (juce::Component& source)
{
    source.addKeyListener (this);
    keySources.add (&source);
}

bool BankDialog::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    // Key listeners hear a key before the component itself, so the slot list
    // never turns return into opening its list (whose key-up would then leave
    // the confirming button drawn pressed and click it at the next key).
    if (key.isKeyCode (juce::KeyPress::returnKey) || key.isKeyCode (juce::KeyPress::escapeKey))
        return juce::AlertWindow::keyPressed (key);

    return false;
}

void BankDialog::setConfirmCheck (int result, std::function<juce::String()> problem)
{
    confirmProblem = std::move (problem);

    // Every road to the button (a click, its shortcut key, the return key)
    // ends in its onClick.
    for (auto* child : getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getCommandID() == result)
            button->onClick = [this, result] { confirm (result); };
}

void BankDialog::confirm (int result)
{
    const auto problem = confirmProblem != nullptr ? confirmProblem() : juce::String();
    if (problem.isEmpty())
    {
        exitModalState (result);
        return;
    }

    setMessage (message + "\n\n" + problem);
}
} // namespace editor
