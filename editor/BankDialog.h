// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace editor
{
// An alert window of the voice chart (Save, Rename, Delete and the notices)
// whose keys work whichever of its fields has the keyboard focus: return
// confirms and escape cancels, also from the slot list, which would
// otherwise open its list on return. Its confirming button can be made to
// refuse, saying why inside the dialog.
class BankDialog : public juce::AlertWindow,
                   private juce::KeyListener
{
public:
    BankDialog (const juce::String& title, const juce::String& message);
    ~BankDialog() override;

    using juce::AlertWindow::keyPressed;

    // Return and escape pressed in this component act on the dialog.
    void takeKeysFrom (juce::Component&);

    // The button with this result closes the dialog only while problem()
    // gives an empty text; otherwise the dialog stays open and shows the
    // text under its message.
    void setConfirmCheck (int result, std::function<juce::String()> problem);

private:
    bool keyPressed (const juce::KeyPress&, juce::Component* origin) override;
    void confirm (int result);

    juce::String message;
    std::function<juce::String()> confirmProblem;
    juce::Array<juce::Component::SafePointer<juce::Component>> keySources;

    JUCE_DECLARE_NON_COPYABLE (BankDialog)
};
} // namespace editor
