// SPDX-License-Identifier: GPL-3.0-or-later
// The voice chart's USER bank dialogs: Save, Rename and Delete, and the alerts
// that tell when the bank file could not be written or read, and when a change
// kept after a failed write gave way to another instance's save. They are alert
// windows on the editor surface, so they scale with it and take its look.
#include "VoiceChart.h"
#include "Drawing.h"
#include "Model.h"
#include "PluginProcessor.h"

namespace editor
{
namespace
{
constexpr int minimumDialogWidth = 360;
constexpr int confirmResult = 1;
constexpr int cancelResult = 0;
} // namespace

VoiceChart::Dialog VoiceChart::createDialog (const juce::String& title, const juce::String& message)
{
    auto window = std::make_unique<BankDialog> (title, message);

    // A child of the surface rather than a window of its own: it is scaled
    // with the editor and inherits the dialog look. Added before it is shown,
    // so it never appears for a moment as a desktop window of its own and
    // takes the keyboard focus from the host's window.
    if (auto* surface = getParentComponent())
    {
        surface->addChildComponent (*window);
        window->setVisible (true);
    }

    return window;
}

void VoiceChart::addNameEditor (BankDialog& window, const juce::String& text)
{
    window.addTextEditor ("name", text, "Name", false);

    if (auto* editor = window.getTextEditor ("name"))
    {
        // What is typed is what the bank keeps, only in capitals.
        const juce::String kept (allowedNameCharacters);
        editor->setInputRestrictions (UserBank::maxNameLength, kept + kept.toLowerCase());
        editor->selectAll();
    }
}

void VoiceChart::addButtons (BankDialog& window, const juce::String& confirmCaption)
{
    window.addButton (confirmCaption, confirmResult, juce::KeyPress (juce::KeyPress::returnKey));
    window.addButton ("CANCEL", cancelResult, juce::KeyPress (juce::KeyPress::escapeKey));

    // A name the bank would keep as INIT makes the slot count as empty, and
    // the next save would take it without a word.
    if (auto* name = window.getTextEditor ("name"))
        window.setConfirmCheck (confirmResult, [name]
        {
            return UserBank::sanitiseName (name->getText()) == initVoiceName
                       ? juce::String ("The voice needs a name: INIT marks an empty slot.")
                       : juce::String();
        });
}

void VoiceChart::showDialog (Dialog window, std::function<void (int)> onResult)
{
    window->setSize (juce::jmax (minimumDialogWidth, window->getWidth()), window->getHeight());

    if (auto* surface = getParentComponent())
        window->setCentrePosition (surface->getWidth() / 2, surface->getHeight() / 2);

    openDialog = window.get();

    // From here on the modal manager owns the window and deletes it once the
    // callback has run.
    auto* shown = window.release();
    shown->enterModalState (true, onResult != nullptr ? juce::ModalCallbackFunction::create (std::move (onResult)) : nullptr,
                            true);

    // The alert window hands the focus to its first button; the name field
    // takes it instead (selecting its text), so typing replaces the proposal.
    if (auto* name = shown->getTextEditor ("name"); name != nullptr && name->isShowing())
        name->grabKeyboardFocus();
}

std::function<void (int)> VoiceChart::whenConfirmed (juce::AlertWindow& window,
                                                     std::function<void (VoiceChart&, juce::AlertWindow&)> action)
{
    return [chart = SafePointer<VoiceChart> (this), dialog = SafePointer<juce::AlertWindow> (&window),
            action = std::move (action)] (int result)
    {
        if (result == confirmResult && chart != nullptr && dialog != nullptr)
            action (*chart, *dialog);
    };
}

//==============================================================================
juce::String VoiceChart::proposedName() const
{
    // Shown as the bank would keep it (a longer ROM name is cut to 16), so
    // that what the field shows is what is saved; no name rather than INIT.
    const int voice = model.voiceNumber();
    const auto name = UserBank::sanitiseName (displayName (voice % 100, voice));
    return name == initVoiceName ? juce::String() : name;
}

int VoiceChart::proposedSlot() const
{
    const int voice = model.voiceNumber();
    if (voice / 100 == userBankIndex)
        return voice % 100;

    // The first empty slot; with every slot used, the first one.
    return juce::jmax (0, model.processor.userBank.findFirstEmptySlot());
}

void VoiceChart::openSave()
{
    auto window = createDialog ("Save to USER bank", "Name the voice and pick a slot.");
    addNameEditor (*window, proposedName());

    juce::StringArray slots;
    for (int slot = 0; slot < slotsPerBank; ++slot)
        slots.add (twoDigits (slot) + "  " + model.processor.userBank.getSlotName (slot));

    window->addComboBox ("slot", slots, "Slot");
    if (auto* box = window->getComboBoxComponent ("slot"))
    {
        box->setSelectedItemIndex (proposedSlot(), juce::dontSendNotification);
        window->takeKeysFrom (*box);
    }

    addButtons (*window, "SAVE");

    auto onResult = whenConfirmed (*window, [] (VoiceChart& chart, juce::AlertWindow& dialog)
    {
        chart.saveResult (dialog);
    });
    showDialog (std::move (window), std::move (onResult));
}

void VoiceChart::openRename (int slot)
{
    auto window = createDialog ("Rename", "New name for USER " + twoDigits (slot) + ".");
    addNameEditor (*window, model.processor.userBank.getSlotName (slot));
    addButtons (*window, "RENAME");

    auto onResult = whenConfirmed (*window, [slot] (VoiceChart& chart, juce::AlertWindow& dialog)
    {
        chart.renameResult (dialog, slot);
    });
    showDialog (std::move (window), std::move (onResult));
}

void VoiceChart::openDelete (int slot)
{
    const auto name = model.processor.userBank.getSlotName (slot);
    auto window = createDialog ("Delete", "Delete USER " + twoDigits (slot) + " " + name
                                          + "? The slot goes back to INIT.");
    addButtons (*window, "DELETE");

    auto onResult = whenConfirmed (*window, [slot] (VoiceChart& chart, juce::AlertWindow&)
    {
        chart.deleteResult (slot);
    });
    showDialog (std::move (window), std::move (onResult));
}

//==============================================================================
void VoiceChart::saveResult (juce::AlertWindow& dialog)
{
    auto* box = dialog.getComboBoxComponent ("slot");
    const int slot = juce::jmax (0, box != nullptr ? box->getSelectedItemIndex() : 0);

    // Saves the voice as edited, with the effect switches, and plays it from its slot.
    const bool written = model.processor.saveUserVoice (slot, dialog.getTextEditorContents ("name"));

    model.bank = userBankIndex;
    repaint();

    if (! written)
        showNotSaved();
}

void VoiceChart::renameResult (juce::AlertWindow& dialog, int slot)
{
    const bool written = model.processor.userBank.renameSlot (slot, dialog.getTextEditorContents ("name"));
    repaint();

    if (! written)
        showNotSaved();
}

void VoiceChart::deleteResult (int slot)
{
    const bool written = model.processor.userBank.clearSlot (slot);

    // The current voice is read again from its bank: the emptied slot's
    // default voice when it was the one playing.
    model.processor.chooseVoice (model.processor.getCurrentVoice(), true);
    repaint();

    if (! written)
        showNotSaved();
}

namespace
{
juce::String bankFileName()
{
    const auto file = UserBank::getFile();
    return file == juce::File() ? juce::String ("(no application-data folder was found)") : file.getFullPathName();
}

// "USER 04", "USER 04 and USER 07", "USER 04, USER 05 and USER 07".
juce::String userSlotList (const juce::Array<int>& slots)
{
    juce::String list;
    for (int i = 0; i < slots.size(); ++i)
    {
        if (i > 0)
            list << (i == slots.size() - 1 ? " and " : ", ");
        list << "USER " << twoDigits (slots[i]);
    }
    return list;
}
} // namespace

void VoiceChart::showNotSaved()
{
    auto window = createDialog ("Not saved", "The USER bank file could not be written:\n" + bankFileName()
                                                 + "\n\nThe change is kept in this session and written with the next "
                                                   "change that can be saved. It gives way to a save made meanwhile by "
                                                   "another instance of Pelkora FM to the same slot, and it is lost if "
                                                   "Pelkora FM closes while the file still cannot be written.");
    addOkButton (*window);
    showDialog (std::move (window), nullptr);
}

bool VoiceChart::showReplacedChanges()
{
    // Never over another dialog: the slots stay with the bank until this one closes.
    if (openDialog != nullptr)
        return false;

    const auto slots = model.processor.userBank.takeReplacedChanges();
    if (slots.isEmpty())
        return false;

    const bool one = slots.size() == 1;
    const auto list = userSlotList (slots);
    const auto message = juce::String (one ? "The change to " : "The changes to ") + list
                       + " kept in this session gave way to " + (one ? "a save" : "saves")
                       + " made meanwhile by another instance of Pelkora FM to the USER bank file:\n" + bankFileName()
                       + "\n\n" + (one ? list : juce::String ("These slots"))
                       + " now hold" + (one ? "s" : "") + " what that instance saved; the change"
                       + (one ? " kept here is" : "s kept here are") + " not written.";

    auto window = createDialog ("Not saved", message);
    addOkButton (*window);
    showDialog (std::move (window), nullptr);
    return true;
}

void VoiceChart::addOkButton (BankDialog& window)
{
    window.addButton ("OK", confirmResult, juce::KeyPress (juce::KeyPress::returnKey),
                      juce::KeyPress (juce::KeyPress::escapeKey));
}

bool VoiceChart::showNotRead()
{
    // Never over another dialog: the caller asks again once it has closed.
    if (openDialog != nullptr)
        return false;

    const auto unreadable = model.processor.userBank.getUnreadableFile();
    if (unreadable.file == juce::File())
        return false;

    const auto keptAs = "\"" + unreadable.keptAs.getFileName() + "\"";
    const auto fate = unreadable.movedAside ? "It was kept as " + keptAs + " beside it."
                                            : "It is kept as " + keptAs + " beside it when the USER bank is next written.";

    auto window = createDialog ("USER bank not read", "The USER bank file could not be read:\n"
                                                          + unreadable.file.getFullPathName() + "\n\n" + fate
                                                          + " The USER tab shows the voices of this session.");
    addOkButton (*window);
    showDialog (std::move (window), nullptr);
    return true;
}
} // namespace editor
