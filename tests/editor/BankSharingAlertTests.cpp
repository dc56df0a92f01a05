// SPDX-License-Identifier: GPL-3.0-or-later
// The alert that tells when a change kept after a failed write gave way to
// another instance's save of the same slot.
#include "EditorTestSupport.h"
#include "ImmutableFile.h"
#include "RomBanks.h"

namespace
{
class BankSharingAlertTest : public ChartTest
{
protected:
    // The alert on the surface, or a failed test when there is none.
    juce::AlertWindow& alert()
    {
        auto* window = openAlert (*content);
        if (window == nullptr)
            throw std::runtime_error ("no dialog open");
        return *window;
    }

    static juce::String messageOf (juce::AlertWindow& window) { return window.getDescription(); }

    // Another instance on the same file saves a voice of its own into the slot.
    static void saveElsewhere (int slot, const char* name)
    {
        UserBank other;
        ASSERT_TRUE (other.writeSlot (slot, name, pfm::makeInitVoice(), 0));
    }

    juce::File bankFolder() const { return UserBank::getFile().getParentDirectory(); }
};

TEST_F (BankSharingAlertTest, AReplacedChangeIsToldOnceAtTheNextLoadNamingTheSlot)
{
    fillUserSlot (4, "ON DISK");
    playVoice (12);

    {
        PFM_MAKE_IMMUTABLE (immutable, bankFolder());

        chart().openSave();
        alert().getComboBoxComponent ("slot")->setSelectedItemIndex (4);
        pressKey (alert(), juce::KeyPress::returnKey);

        EXPECT_EQ (alert().getName(), "Not saved");
        EXPECT_TRUE (messageOf (alert()).contains ("It gives way to a save made meanwhile by another instance"))
            << messageOf (alert());
        pressKey (alert(), juce::KeyPress::returnKey);
    }

    saveElsewhere (4, "NEWER ELSEWHERE");
    content->poll();
    EXPECT_EQ (openAlert (*content), nullptr) << "nothing here has read the file since";

    // Opening the editor reads the file; its first tick tells.
    content = std::make_unique<PluginEditor::Content> (*processor);
    EXPECT_EQ (openAlert (*content), nullptr) << "not from the constructor";
    content->poll();

    EXPECT_EQ (alert().getName(), "Not saved");
    EXPECT_EQ (alert().getParentComponent(), content.get());
    EXPECT_EQ (alert().getNumButtons(), 1);
    const auto message = messageOf (alert());
    EXPECT_TRUE (message.contains ("The change to USER 04 kept in this session gave way to a save made meanwhile "
                                   "by another instance"))
        << message;
    EXPECT_TRUE (message.contains (UserBank::getFile().getFullPathName())) << message;
    EXPECT_EQ (processor->userBank.getSlotName (4), "NEWER ELSEWHERE");

    pressKey (alert(), juce::KeyPress::returnKey);
    content->poll();
    EXPECT_EQ (openAlert (*content), nullptr);

    // Told once: an editor opened again has nothing more to say.
    content = std::make_unique<PluginEditor::Content> (*processor);
    content->poll();
    EXPECT_EQ (openAlert (*content), nullptr);
    EXPECT_EQ (UserBank().getSlotName (4), "NEWER ELSEWHERE");
}

TEST_F (BankSharingAlertTest, ARefusedMoveThatGaveWayWaitsForTheDialogOnScreenAndNamesBothSlots)
{
    fillUserSlot (4, "FOUR");
    fillUserSlot (5, "FIVE");
    playVoice (204);
    model().bank = editor::VoiceChart::userBankIndex;

    {
        PFM_MAKE_IMMUTABLE (immutable, bankFolder());
        chart().moveSlot (4, +1);
        pumpMessages();
        EXPECT_EQ (alert().getName(), "Not saved");
        pressKey (alert(), juce::KeyPress::returnKey);
    }

    saveElsewhere (5, "NEWER ELSEWHERE");

    chart().openRename (5);
    processor->userBank.load();
    content->poll();
    EXPECT_EQ (alert().getName(), "Rename");

    pressKey (alert(), juce::KeyPress::escapeKey);
    content->poll();
    EXPECT_EQ (alert().getName(), "Not saved");
    EXPECT_TRUE (messageOf (alert()).contains ("The changes to USER 04 and USER 05 kept in this session gave way to saves"))
        << messageOf (alert());
    EXPECT_TRUE (messageOf (alert()).contains ("These slots now hold what that instance saved")) << messageOf (alert());
    pressKey (alert(), juce::KeyPress::returnKey);

    EXPECT_EQ (processor->userBank.getSlotName (4), "FOUR");
    EXPECT_EQ (processor->userBank.getSlotName (5), "NEWER ELSEWHERE");
}
} // namespace
