// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "BankDialog.h"

#include <functional>
#include <memory>

namespace editor
{
struct Model;

// How one slot of the list is drawn. Worked out apart from paint, so the
// rules (highlight, hover, dim slots) can be checked without pixels.
struct RowLook
{
    juce::String number;
    juce::String name;         // as drawn: upper case, "-" for a slot that holds no voice
    juce::Colour numberColour;
    juce::Colour nameColour;
    juce::Colour fill;         // transparent: no background
};

// The voice browser: three bank tabs, the 100 slots of the bank shown as five
// columns of twenty, SAVE, and on the USER tab the buttons that rename, delete
// and move the slot of the USER voice that plays. The dialogs behind SAVE,
// RENAME and DELETE live in UserDialogs.cpp.
class VoiceChart : public juce::Component
{
public:
    explicit VoiceChart (Model&);
    ~VoiceChart() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    static constexpr const char* tabNames[3] = { "FACTORY", "TECHNO/ELECTRO", "USER" };
    static constexpr int userBankIndex = 2;
    static constexpr int slotsPerBank = 100;
    static constexpr int rowsPerColumn = 20;

    // Geometry in the chart's own units. A point p is inside (x, y, w, h)
    // when x <= p.x < x + w and y <= p.y < y + h.
    static juce::Rectangle<float> tabRect (int bank);
    static juce::Rectangle<float> rowRect (int slot);
    static juce::Rectangle<float> userButtonRect (int index); // RENAME, DELETE, MOVE UP, MOVE DOWN
    const juce::Rectangle<float> saveButton { 514.0f, 4.0f, 64.0f, 20.0f };

    // The slot whose row holds the point, or -1 (the gaps between columns
    // and everything outside the list hold none).
    static int rowAt (juce::Point<float> p);

    // The USER slot of the voice that plays, or -1 when no USER voice plays.
    int currentUserSlot() const;

    // The voice name of slot s (voice number v) without its bank word and
    // slot number; empty when the name does not carry them.
    juce::String displayName (int slot, int voice) const;

    // The row of slot s on the tab shown, with the voice that plays and the
    // row under the mouse.
    RowLook rowLook (int slot) const;
    static RowLook rowLook (int slot, bool valid, bool current, bool hovered, bool userTab,
                            const juce::String& name);

    // Whether the USER button (RENAME, DELETE, MOVE UP, MOVE DOWN) can act
    // for the USER voice that plays.
    bool userButtonEnabled (int index) const;

    // The line under the list: the hint shown on this tab (empty when the
    // USER buttons leave no room for one) and where it goes.
    juce::String hintText() const;
    juce::Rectangle<float> hintRect() const;

    // Tells the user that the USER bank file could not be read, where it is
    // and where it is kept once the bank is written. Returns false, showing
    // nothing, while another dialog is open or when the last load found no
    // unreadable file.
    bool showNotRead();

    // Tells the user which USER slots' changes, kept after the bank file
    // could not be written, gave way to another instance's save, and takes
    // those slots from the bank. Returns false, showing nothing, while
    // another dialog is open or when there are none.
    bool showReplacedChanges();

    // Swaps a USER slot with its neighbour and keeps the moved voice playing
    // under its new number; nothing happens beyond the bank's ends.
    void moveSlot (int slot, int delta);

    // The USER bank dialogs. Each opens and returns at once; the bank changes
    // only when the dialog is confirmed.
    void openSave();
    void openRename (int slot);
    void openDelete (int slot);

private:
    using Dialog = std::unique_ptr<BankDialog>;

    void drawButton (juce::Graphics&, juce::Rectangle<float> r, const juce::String& caption, bool enabled);

    Dialog createDialog (const juce::String& title, const juce::String& message);

    // The "name" field: 16 of the characters a slot name keeps (lower case
    // is saved in capitals), its text selected.
    static void addNameEditor (BankDialog&, const juce::String& text);
    // The confirming button (return) and CANCEL (escape). With a name field
    // the confirming button refuses a name the bank would keep as INIT.
    static void addButtons (BankDialog&, const juce::String& confirmCaption);
    void showDialog (Dialog, std::function<void (int)> onResult);
    // The only button of an alert: OK, on return and on escape.
    static void addOkButton (BankDialog&);

    // A dialog's result callback: runs the action on the confirming button
    // only, and only while the chart (and the dialog) still exist.
    std::function<void (int)> whenConfirmed (juce::AlertWindow&,
                                             std::function<void (VoiceChart&, juce::AlertWindow&)> action);

    juce::String proposedName() const;
    int proposedSlot() const;

    void saveResult (juce::AlertWindow&);
    void renameResult (juce::AlertWindow&, int slot);
    void deleteResult (int slot);

    // Tells the user that a change reached memory but not the bank file.
    void showNotSaved();

    Model& model;
    int hoverRow = -1;
    juce::Point<float> hoverPoint;

    // The dialog on screen, if any; deleted with the chart.
    juce::Component::SafePointer<juce::AlertWindow> openDialog;

    JUCE_DECLARE_NON_COPYABLE (VoiceChart)
};
} // namespace editor
