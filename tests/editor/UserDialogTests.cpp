// SPDX-License-Identifier: GPL-3.0-or-later
#include "EditorTestSupport.h"
#include "ImmutableFile.h"
#include "RomBanks.h"

using namespace editor;

class UserDialogTest : public ChartTest
{
protected:
    juce::AlertWindow& dialog()
    {
        auto* window = openAlert (*content);
        EXPECT_NE (window, nullptr);
        if (window == nullptr)
            throw std::runtime_error ("no dialog open");
        return *window;
    }

    // The message as the window gives it to accessibility: "<title>. <message>".
    static juce::String messageOf (juce::AlertWindow& window)
    {
        return window.getDescription().fromFirstOccurrenceOf (window.getName() + ". ", false, false);
    }

    static juce::TextEditor& nameField (juce::AlertWindow& window)
    {
        auto* editor = window.getTextEditor ("name");
        if (editor == nullptr)
            throw std::runtime_error ("no name field");
        return *editor;
    }

    juce::File bankFile() const { return UserBank::getFile(); }
};

TEST_F (UserDialogTest, SaveProposesTheVoiceNameAndASlot)
{
    fillUserSlot (0, "LEAD");
    fillUserSlot (1, "PAD");

    struct Case { int voice; juce::String name; int slot; };
    const Case cases[] = {
        { 207, "", 7 },                                                        // an empty USER slot proposes no name
        { 201, "PAD", 1 },                                                     // a USER voice keeps its slot
        { 12, juce::String (pfm::factoryVoiceNames[12]).toUpperCase(), 2 },   // the first empty slot
        { 105, juce::String (pfm::technoVoiceNames[5]).toUpperCase(), 2 },
    };

    for (const auto& c : cases)
    {
        playVoice (c.voice);
        click (chart().saveButton);

        auto& window = dialog();
        EXPECT_EQ (window.getName(), "Save to USER bank");
        EXPECT_EQ (messageOf (window), "Name the voice and pick a slot.");
        EXPECT_EQ (nameField (window).getText(), c.name) << c.voice;
        EXPECT_EQ (window.getComboBoxComponent ("slot")->getSelectedItemIndex(), c.slot) << c.voice;
        EXPECT_EQ (window.getComboBoxComponent ("slot")->getItemText (1), "01  PAD");

        pressKey (window, juce::KeyPress::escapeKey);
        EXPECT_EQ (openAlert (*content), nullptr);
    }

    // With every slot used, the first one is proposed.
    for (int slot = 2; slot < 100; ++slot)
        processor->userBank.names[(size_t) slot] = "USED";
    playVoice (12);
    chart().openSave();
    EXPECT_EQ (dialog().getComboBoxComponent ("slot")->getSelectedItemIndex(), 0);
}

TEST_F (UserDialogTest, DialogsAreWideEnoughAndCentredOnTheSurface)
{
    fillUserSlot (4, "A");
    playVoice (204);

    for (auto open : { std::function<void()> ([&] { chart().openSave(); }),
                       std::function<void()> ([&] { chart().openRename (4); }),
                       std::function<void()> ([&] { chart().openDelete (4); }) })
    {
        open();
        auto& window = dialog();
        EXPECT_EQ (window.getParentComponent(), content.get());
        EXPECT_GE (window.getWidth(), 360);
        EXPECT_LE (std::abs (window.getBounds().getCentreX() - 480), 1);
        EXPECT_LE (std::abs (window.getBounds().getCentreY() - 413), 1);
        EXPECT_EQ (&window.getLookAndFeel(), &content->dialogLook);
        pressKey (window, juce::KeyPress::escapeKey);
    }
}

TEST_F (UserDialogTest, TheNameFieldTakesSixteenCharactersAndStartsSelected)
{
    playVoice (12);
    chart().openSave();
    auto& name = nameField (dialog());

    EXPECT_EQ (name.getHighlightedRegion(), juce::Range<int> (0, name.getTotalNumChars()));

    name.insertTextAtCaret ("abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ (name.getText(), "abcdefghijklmnop");
}

TEST_F (UserDialogTest, ReturnSavesTheEditedVoiceUnderASanitisedName)
{
    playVoice (12);
    processor->setVoiceByte (9, 0x5a); // an edit the saved voice must carry
    setIntParameter (param ("reverb"), 1);

    chart().openSave();
    auto& window = dialog();
    nameField (window).setText ("  my b\xc3\xa4ss*1  ");
    window.getComboBoxComponent ("slot")->setSelectedItemIndex (9);

    pressKey (window, juce::KeyPress::returnKey);

    EXPECT_EQ (openAlert (*content), nullptr);
    EXPECT_EQ (processor->userBank.getSlotName (9), "MY BSS1");
    EXPECT_EQ (processor->userBank.getSlotRecord (9)[9], 0x5a);
    EXPECT_EQ (processor->userBank.getSlotFlags (9), 1);
    EXPECT_EQ (intValue ("voice"), 209);
    EXPECT_EQ (model().bank, 2);
    EXPECT_TRUE (bankFile().loadFileAsString().contains ("MY BSS1"));

    // Saving again over the slot that plays reloads it under the same number.
    block();
    chart().openSave();
    EXPECT_EQ (dialog().getComboBoxComponent ("slot")->getSelectedItemIndex(), 9);
    processor->setVoiceByte (30, 0x33);
    pressKey (dialog(), juce::KeyPress::returnKey);
    EXPECT_EQ (intValue ("voice"), 209);
    EXPECT_EQ (processor->userBank.getSlotRecord (9)[30], 0x33);
    EXPECT_EQ (processor->getUiVoice(), processor->userBank.getSlotRecord (9));
}

TEST_F (UserDialogTest, EscapeAndCancelChangeNothing)
{
    fillUserSlot (4, "KEEP");
    playVoice (204);
    const int revision = processor->userBank.revision.load();
    const auto file = bankFile().loadFileAsString();

    for (auto open : { std::function<void()> ([&] { chart().openSave(); }),
                       std::function<void()> ([&] { chart().openRename (4); }),
                       std::function<void()> ([&] { chart().openDelete (4); }) })
    {
        open();
        pressKey (dialog(), juce::KeyPress::escapeKey);

        open();
        dialog().triggerButtonClick ("CANCEL");
        pumpMessages();
    }

    EXPECT_EQ (openAlert (*content), nullptr);
    EXPECT_EQ (processor->userBank.revision.load(), revision);
    EXPECT_EQ (bankFile().loadFileAsString(), file);
    EXPECT_EQ (processor->userBank.getSlotName (4), "KEEP");
    EXPECT_EQ (intValue ("voice"), 204);
    EXPECT_FALSE (processor->reloadVoice.load());
}

TEST_F (UserDialogTest, RenameSetsTheNameAndLeavesTheSound)
{
    fillUserSlot (5, "LEAD", 7);
    playVoice (205);
    model().bank = 2;

    click (VoiceChart::userButtonRect (0));
    auto& window = dialog();
    EXPECT_EQ (window.getName(), "Rename");
    EXPECT_EQ (messageOf (window), "New name for USER 05.");
    EXPECT_EQ (nameField (window).getText(), "LEAD");

    nameField (window).setText ("solo");
    pressKey (window, juce::KeyPress::returnKey);
    EXPECT_EQ (processor->userBank.getSlotName (5), "SOLO");
    EXPECT_EQ (processor->userBank.getSlotRecord (5).bytes, processor->getVoiceRecord (7).bytes);
    EXPECT_FALSE (processor->reloadVoice.load());

    // A name the bank would keep as INIT is refused: the slot would look empty.
    click (VoiceChart::userButtonRect (0));
    nameField (dialog()).setText ("");
    pressKey (dialog(), juce::KeyPress::returnKey);
    EXPECT_EQ (messageOf (dialog()), "New name for USER 05.\n\nThe voice needs a name: INIT marks an empty slot.");
    pressKey (dialog(), juce::KeyPress::escapeKey);
    EXPECT_EQ (processor->userBank.getSlotName (5), "SOLO");
}

// A voice saved under INIT would count as an empty slot, and the next save
// from a ROM voice would take that slot without a word.
TEST_F (UserDialogTest, ANameTheBankWouldKeepAsInitIsRefused)
{
    playVoice (12);
    const int revision = processor->userBank.revision.load();

    for (const char* name : { "", "   ", "init", " InIt " })
    {
        chart().openSave();
        auto& window = dialog();
        nameField (window).setText (name);
        window.getComboBoxComponent ("slot")->setSelectedItemIndex (4);

        pressKey (window, juce::KeyPress::returnKey); // the key
        window.triggerButtonClick ("SAVE");           // and the button
        pumpMessages();

        ASSERT_EQ (openAlert (*content), &window) << "still open for \"" << name << "\"";
        EXPECT_EQ (messageOf (window),
                   "Name the voice and pick a slot.\n\nThe voice needs a name: INIT marks an empty slot.");
        EXPECT_GE (window.getWidth(), 360);

        // A usable name then saves from the same dialog.
        nameField (window).setText ("initial");
        pressKey (window, juce::KeyPress::returnKey);
        EXPECT_EQ (openAlert (*content), nullptr);
        EXPECT_EQ (processor->userBank.getSlotName (4), "INITIAL");
        EXPECT_FALSE (processor->userBank.isSlotEmpty (4));
        processor->userBank.clearSlot (4);
    }

    EXPECT_GT (processor->userBank.revision.load(), revision);
}

TEST_F (UserDialogTest, TheNameFieldTakesOnlyWhatTheBankKeeps)
{
    playVoice (29); // a ROM name longer than 16 characters is proposed as it would be saved
    chart().openSave();
    pumpMessages(); // what the message loop does before anyone can type
    auto& name = nameField (dialog());
    EXPECT_EQ (juce::String (pfm::factoryVoiceNames[29]), "Small Church Organ");
    EXPECT_EQ (name.getText(), "SMALL CHURCH ORG");

    name.selectAll(); // typed over, as the proposal starts selected
    name.insertTextAtCaret ("\xe9\x9f\xb3\xe8\x89\xb2 \xc3\x9f"); // CJK letters, a space, sharp s
    EXPECT_EQ (name.getText(), " ");
    name.insertTextAtCaret ("Lead-2 #(b)/+&!_.x");
    EXPECT_EQ (name.getText(), " Lead-2 #(b)/+&!");

    pressKey (dialog(), juce::KeyPress::returnKey);
    EXPECT_EQ (processor->userBank.getSlotName (0), "LEAD-2 #(B)/+&!");
}

TEST_F (UserDialogTest, DeleteEmptiesTheSlotAndReloadsTheVoice)
{
    fillUserSlot (12, "BASS", 7);
    playVoice (212);
    model().bank = 2;

    click (VoiceChart::userButtonRect (1));
    auto& window = dialog();
    EXPECT_EQ (window.getName(), "Delete");
    EXPECT_EQ (messageOf (window), "Delete USER 12 BASS? The slot goes back to INIT.");
    EXPECT_EQ (window.getTextEditor ("name"), nullptr);

    pressKey (window, juce::KeyPress::returnKey);
    EXPECT_TRUE (processor->userBank.isSlotEmpty (12));
    EXPECT_EQ (processor->userBank.getSlotRecord (12).bytes, pfm::makeInitVoice().bytes);
    EXPECT_EQ (processor->getUiVoice().bytes, pfm::makeInitVoice().bytes); // at once, before any block

    block();
    EXPECT_EQ (live().bytes, pfm::makeInitVoice().bytes);
    EXPECT_FALSE (chart().userButtonEnabled (1));
}

// Tests that show the surface in a window on the display, so that keys reach
// the component with the keyboard focus. The display has one focus for all
// the windows on it, those of other test programs too: ctest runs these apart
// from every other test that takes it (tests/CMakeLists.txt).
class UserDialogOnScreenTest : public UserDialogTest
{
};

TEST_F (UserDialogOnScreenTest, TypingReplacesTheProposalAndReturnSaves)
{
    // On screen, so that keys reach the component with the keyboard focus.
    content->setVisible (true);
    content->addToDesktop (0);
    ASSERT_NE (content->getPeer(), nullptr);

    playVoice (12);
    chart().openSave();
    pumpMessages(); // what the message loop does before anyone can type
    auto& name = nameField (dialog());
    ASSERT_TRUE (name.hasKeyboardFocus (false)) << "the name field, not a button, has the focus";
    EXPECT_EQ (name.getHighlightedRegion(), juce::Range<int> (0, name.getTotalNumChars()));

    auto* peer = content->getPeer();
    for (auto c : juce::String ("pad 2"))
        peer->handleKeyPress (juce::KeyPress (juce::CharacterFunctions::toUpperCase (c), {}, c));
    EXPECT_EQ (name.getText(), "pad 2");

    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
    pumpMessages();

    EXPECT_EQ (openAlert (*content), nullptr);
    EXPECT_EQ (processor->userBank.getSlotName (0), "PAD 2");
    EXPECT_EQ (intValue ("voice"), 200);

    // Escape from the field cancels.
    chart().openSave();
    pumpMessages();
    peer->handleKeyPress (juce::KeyPress ('X', {}, 'x'));
    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
    pumpMessages();
    EXPECT_EQ (openAlert (*content), nullptr);
    EXPECT_EQ (processor->userBank.getSlotName (0), "PAD 2");

    content->removeFromDesktop();
}

// A slot picked with the mouse leaves the keyboard focus in the slot list,
// which would open its list again on return.
TEST_F (UserDialogOnScreenTest, ReturnAndEscapeActFromTheSlotList)
{
    content->setVisible (true);
    content->addToDesktop (0);
    ASSERT_NE (content->getPeer(), nullptr);
    auto* peer = content->getPeer();

    const auto focusSlotList = [this] (int slot)
    {
        chart().openSave();
        pumpMessages();
        auto* box = dialog().getComboBoxComponent ("slot");
        box->setSelectedItemIndex (slot);
        box->grabKeyboardFocus();
        return box->hasKeyboardFocus (false);
    };

    playVoice (12);
    ASSERT_TRUE (focusSlotList (6));
    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
    pumpMessages();
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus()) << "no slot list opened";
    EXPECT_EQ (openAlert (*content), nullptr);
    EXPECT_EQ (processor->userBank.getSlotName (6), juce::String (pfm::factoryVoiceNames[12]).toUpperCase());

    playVoice (13);
    ASSERT_TRUE (focusSlotList (7));
    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
    pumpMessages();
    EXPECT_EQ (openAlert (*content), nullptr);
    EXPECT_TRUE (processor->userBank.isSlotEmpty (7));

    content->removeFromDesktop();
}

// With no audio block between an edit or a choice and the save (no audio
// device, a stopped host), the saved voice is still the one that will sound.
TEST_F (UserDialogTest, SaveStoresEditsAndChoicesNoBlockHasApplied)
{
    playVoice (12);
    setIntParameter (param ("attack2"), 17);
    chart().openSave();
    dialog().getComboBoxComponent ("slot")->setSelectedItemIndex (0);
    pressKey (dialog(), juce::KeyPress::returnKey);
    EXPECT_EQ (getVoiceParameter (processor->userBank.getSlotRecord (0), 1), 17);

    click (VoiceChart::tabRect (1));
    click (VoiceChart::rowRect (8)); // TECHNO/ELECTRO 08, not selected by any block yet
    ASSERT_EQ (intValue ("voice"), 108);
    chart().openSave();
    EXPECT_EQ (nameField (dialog()).getText(), juce::String (pfm::technoVoiceNames[8]).toUpperCase());
    dialog().getComboBoxComponent ("slot")->setSelectedItemIndex (1);
    pressKey (dialog(), juce::KeyPress::returnKey);
    EXPECT_EQ (processor->userBank.getSlotRecord (1), processor->getVoiceRecord (108));
    EXPECT_EQ (processor->userBank.getSlotFlags (1), processor->getVoiceFlags (108));
}

TEST_F (UserDialogTest, ADialogWhoseChartIsGoneDoesNothing)
{
    fillUserSlot (4, "KEEP");
    playVoice (204);
    const auto file = bankFile().loadFileAsString();

    for (auto open : { std::function<void()> ([&] { content->voiceChart.openSave(); }),
                       std::function<void()> ([&] { content->voiceChart.openRename (4); }),
                       std::function<void()> ([&] { content->voiceChart.openDelete (4); }) })
    {
        content = std::make_unique<PluginEditor::Content> (*processor);
        open();
        openAlert (*content)->exitModalState (1); // confirmed, but the editor closes first
        content.reset();
        pumpMessages();
    }

    // And a dialog still open when the editor closes goes with it.
    content = std::make_unique<PluginEditor::Content> (*processor);
    content->voiceChart.openSave();
    juce::Component::SafePointer<juce::AlertWindow> left (openAlert (*content));
    content.reset();
    pumpMessages();
    EXPECT_EQ (left, nullptr);
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);

    EXPECT_EQ (bankFile().loadFileAsString(), file);
    EXPECT_EQ (processor->userBank.getSlotName (4), "KEEP");
    EXPECT_EQ (intValue ("voice"), 204);
    EXPECT_FALSE (processor->reloadVoice.load());
}

TEST_F (UserDialogTest, AnotherInstancesRenameKeepsAVoiceSavedHere)
{
    // A second instance whose editor opened before this one saves.
    auto other = makeProcessor();
    juce::MidiBuffer midi;
    runBlock (*other, midi, blockSize);
    auto otherContent = std::make_unique<PluginEditor::Content> (*other);
    other->userBank.writeSlot (5, "THEIRS", pfm::makeInitVoice(), 0);

    playVoice (12);
    chart().openSave();
    dialog().getComboBoxComponent ("slot")->setSelectedItemIndex (3);
    pressKey (dialog(), juce::KeyPress::returnKey);
    ASSERT_EQ (processor->userBank.getSlotName (3), juce::String (pfm::factoryVoiceNames[12]).toUpperCase());
    EXPECT_TRUE (other->userBank.isSlotEmpty (3)) << "the other instance has not read the file since";

    setIntParameter (*other->parameters.getParameter ("voice"), 205);
    otherContent->voiceChart.openRename (5);
    auto* window = openAlert (*otherContent);
    ASSERT_NE (window, nullptr);
    window->getTextEditor ("name")->setText ("RENAMED");
    pressKey (*window, juce::KeyPress::returnKey);

    UserBank fresh; // what the file holds now
    EXPECT_EQ (fresh.getSlotName (3), juce::String (pfm::factoryVoiceNames[12]).toUpperCase());
    EXPECT_EQ (fresh.getSlotName (5), "RENAMED");

    otherContent.reset();
}

//==============================================================================
// A bank file that cannot be written: the change stays in memory and an alert
// names the file.
TEST_F (UserDialogTest, AChangeThatCannotBeWrittenIsReported)
{
    fillUserSlot (4, "MOVE ME");
    fillUserSlot (6, "DELETE ME");
    playVoice (12);

    // A folder whose parent is a plain file cannot be created, even by root.
    const auto blocker = appData->getFile().getChildFile ("not a folder");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    AppDataFolder::setTestOverride (blocker);
    const auto unwritable = UserBank::getFile().getFullPathName();

    const auto expectNotSavedAlert = [&] (const char* action)
    {
        auto* alert = openAlert (*content);
        ASSERT_NE (alert, nullptr) << action;
        EXPECT_EQ (alert->getName(), "Not saved") << action;
        EXPECT_TRUE (messageOf (*alert).contains (unwritable)) << action;
        EXPECT_EQ (alert->getNumButtons(), 1);
        EXPECT_GE (alert->getWidth(), 360);
        pressKey (*alert, juce::KeyPress::returnKey);
        EXPECT_EQ (openAlert (*content), nullptr) << action;
    };

    chart().openSave();
    dialog().getComboBoxComponent ("slot")->setSelectedItemIndex (2);
    pressKey (dialog(), juce::KeyPress::returnKey);
    expectNotSavedAlert ("save");
    EXPECT_EQ (processor->userBank.getSlotName (2), juce::String (pfm::factoryVoiceNames[12]).toUpperCase());
    EXPECT_EQ (intValue ("voice"), 202);

    chart().openRename (2);
    nameField (dialog()).setText ("RENAMED");
    pressKey (dialog(), juce::KeyPress::returnKey);
    expectNotSavedAlert ("rename");
    EXPECT_EQ (processor->userBank.getSlotName (2), "RENAMED");

    chart().openDelete (6);
    pressKey (dialog(), juce::KeyPress::returnKey);
    expectNotSavedAlert ("delete");
    EXPECT_TRUE (processor->userBank.isSlotEmpty (6));

    playVoice (204);
    chart().moveSlot (4, +1);
    pumpMessages();
    expectNotSavedAlert ("move");
    EXPECT_EQ (processor->userBank.getSlotName (5), "MOVE ME");
    EXPECT_EQ (intValue ("voice"), 205);

    // A change that is written raises no alert.
    AppDataFolder::setTestOverride (appData->getFile());
    chart().moveSlot (5, -1);
    pumpMessages();
    EXPECT_EQ (openAlert (*content), nullptr);
}

TEST_F (UserDialogTest, AChangeThatCouldNotBeWrittenIsKeptUntilTheFileTakesIt)
{
    fillUserSlot (4, "ON DISK");
    playVoice (12);
    const auto savedName = juce::String (pfm::factoryVoiceNames[12]).toUpperCase();

    {
        PFM_MAKE_IMMUTABLE (immutable, bankFile());

        chart().openSave();
        dialog().getComboBoxComponent ("slot")->setSelectedItemIndex (2);
        pressKey (dialog(), juce::KeyPress::returnKey);

        auto& alert = dialog();
        EXPECT_EQ (alert.getName(), "Not saved");
        EXPECT_TRUE (messageOf (alert).contains (bankFile().getFullPathName()));
        EXPECT_TRUE (messageOf (alert).contains ("kept in this session")) << messageOf (alert);
        pressKey (alert, juce::KeyPress::returnKey);

        // Opening the editor again reads the file; the change stays.
        content = std::make_unique<PluginEditor::Content> (*processor);
        EXPECT_EQ (processor->userBank.getSlotName (2), savedName);
    }

    // The next change that is written takes the earlier one with it.
    chart().openRename (4);
    nameField (dialog()).setText ("renamed");
    pressKey (dialog(), juce::KeyPress::returnKey);
    EXPECT_EQ (openAlert (*content), nullptr);

    UserBank fresh;
    EXPECT_EQ (fresh.getSlotName (2), savedName);
    EXPECT_EQ (fresh.getSlotName (4), "RENAMED");
}

//==============================================================================
// A bank file that cannot be read: told once per finding, from the timer.
TEST_F (UserDialogTest, AnUnreadableBankFileIsToldOnceAndKeptUnderTheNameGiven)
{
    const auto file = bankFile();
    const juce::String broken = "{ \"slots\": [ { \"name\": \"MINE\", \"voi";
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText (broken));

    content = std::make_unique<PluginEditor::Content> (*processor);
    EXPECT_EQ (openAlert (*content), nullptr) << "not from the constructor";

    content->poll();
    auto& alert = dialog();
    EXPECT_EQ (alert.getName(), "USER bank not read");
    EXPECT_EQ (alert.getParentComponent(), content.get());
    const auto message = messageOf (alert);
    EXPECT_TRUE (message.contains (file.getFullPathName())) << message;
    EXPECT_TRUE (message.contains ("\"User Bank (unreadable).json\"")) << message;

    // Once: neither a second alert while it is open nor again after it closed.
    content->poll();
    pressKey (alert, juce::KeyPress::returnKey);
    content->poll();
    EXPECT_EQ (openAlert (*content), nullptr);
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);

    // The next save keeps the file under that very name and writes the slot.
    playVoice (12);
    chart().openSave();
    dialog().getComboBoxComponent ("slot")->setSelectedItemIndex (6);
    pressKey (dialog(), juce::KeyPress::returnKey);
    content->poll();
    EXPECT_EQ (openAlert (*content), nullptr);
    EXPECT_EQ (file.getSiblingFile ("User Bank (unreadable).json").loadFileAsString(), broken);
    EXPECT_EQ (UserBank().getSlotName (6), juce::String (pfm::factoryVoiceNames[12]).toUpperCase());

    // A new unreadable file that a later load finds waits for the dialog on screen.
    ASSERT_TRUE (file.replaceWithText ("garbage"));
    chart().openRename (6);
    processor->userBank.load();
    content->poll();
    EXPECT_EQ (dialog().getName(), "Rename");

    pressKey (dialog(), juce::KeyPress::escapeKey);
    content->poll();
    EXPECT_EQ (dialog().getName(), "USER bank not read");
    EXPECT_TRUE (messageOf (dialog()).contains ("\"User Bank (unreadable 2).json\""));
    pressKey (dialog(), juce::KeyPress::returnKey);

    // An editor opened again tells of it again.
    content = std::make_unique<PluginEditor::Content> (*processor);
    content->poll();
    EXPECT_EQ (dialog().getName(), "USER bank not read");
    pressKey (dialog(), juce::KeyPress::returnKey);
}
