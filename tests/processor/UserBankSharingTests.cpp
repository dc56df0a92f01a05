// SPDX-License-Identifier: GPL-3.0-or-later
// Two instances on one bank file: a change one of them could not write waits
// in memory, and must never later undo what the other saved meanwhile.
#include <gtest/gtest.h>

#include "BankFolderFixture.h"
#include "AppDataFolder.h"
#include "ImmutableFile.h"
#include "ScratchFolder.h"
#include "UserBank.h"

#include <memory>
#include <vector>

namespace
{

using juce::File;
using juce::String;

// One slot's full content, compared as a unit.
struct Voice
{
    String name;
    pfm::VoiceRecord record;
    int flags = 0;
};

// Builds a voice whose 32 record bytes count up from firstByte. Each test voice then has its own
// record, and a mismatch shows which voice landed in a slot.
Voice voice (const char* name, int firstByte, int flags)
{
    Voice v { name, {}, flags };
    for (int i = 0; i < 32; ++i)
        v.record[i] = (std::uint8_t) (firstByte + i);
    return v;
}

// Changes only the name, which is what a rename should leave in a slot: the record and flags stay.
Voice renamed (Voice v, const char* name)
{
    v.name = name;
    return v;
}

const Voice onDisk = voice ("ON DISK", 0x10, 1);
const Voice three = voice ("THREE", 0x30, 2);
const Voice older = voice ("OLDER IN A", 0x40, 4);
const Voice newer = voice ("NEWER IN B", 0x50, 5);
const Voice newest = voice ("NEWEST IN A", 0x60, 8);
// What a cleared or never-written slot reads as.
const Voice empty { "INIT", pfm::makeInitVoice(), 0 };

// Returns whether the change reached the file. A refused change is still kept in memory, which the
// tests below rely on.
bool write (UserBank& bank, int slot, const Voice& v) { return bank.writeSlot (slot, v.name, v.record, v.flags); }

Voice slotOf (UserBank& bank, int slot)
{
    return { bank.getSlotName (slot), bank.getSlotRecord (slot), bank.getSlotFlags (slot) };
}

void expectSlot (UserBank& bank, int slot, const Voice& expected)
{
    const auto actual = slotOf (bank, slot);
    EXPECT_EQ (actual.name, expected.name) << "slot " << slot;
    EXPECT_EQ (actual.record, expected.record) << "slot " << slot << " of " << expected.name;
    EXPECT_EQ (actual.flags, expected.flags) << "slot " << slot << " of " << expected.name;
}

// What the file holds now, read as a third instance would.
void expectInFile (int slot, const Voice& expected)
{
    // A new instance loads the file when it is constructed, so it shows what was written, not what
    // A or B hold in memory.
    UserBank reader;
    expectSlot (reader, slot, expected);
}

std::vector<int> replacedIn (UserBank& bank)
{
    // Taking the changes empties the list, so a second call returns nothing.
    const auto slots = bank.takeReplacedChanges();
    return { slots.begin(), slots.end() };
}

// Two instances on one bank file, in a folder of its own for every test.
using UserBankSharingTest = BankFolderTest;

//==============================================================================
// Instance A saves slot 04 while the file cannot be written and keeps the
// change; the file is writable again when B acts, then A acts.
enum class InB { saveSameSlot, saveWhatAKept, moveIntoIt, deleteIt, changeAnotherSlot };
// Both enum orders must match the string arrays in describe, which index them by value.
enum class InA { changeAnotherSlot, close, saveSameSlotAgain, renameSameSlot };

std::string describe (InB b, InA a)
{
    const char* inB[] = { "B saves 04", "B saves what A kept", "B moves 03 into 04", "B deletes 04", "B renames 07" };
    const char* inA[] = { "A renames 09", "A closes", "A saves 04 again", "A renames 04" };
    return std::string (inB[(int) b]) + ", then " + inA[(int) a];
}

// A is told of a replacement only when B left slot 04 holding something other than A's kept
// change, and A then does something other than closing or saving 04 again.
TEST_F (UserBankSharingTest, AKeptChangeGivesWayToWhatAnotherInstanceSavedInItsSlot)
{
    const struct
    {
        InB b;
        InA a;
        Voice slot4;          // what the file holds in slot 04 at the end
        bool toldOfReplacing; // A learns that its kept change gave way
    } rows[] = {
        { InB::saveSameSlot,      InA::changeAnotherSlot, newer,                         true },
        { InB::saveSameSlot,      InA::close,             newer,                         false },
        { InB::saveSameSlot,      InA::saveSameSlotAgain, newest,                        false },
        { InB::saveSameSlot,      InA::renameSameSlot,    renamed (newer, "A RENAMED"),  true },
        { InB::saveWhatAKept,     InA::changeAnotherSlot, older,                         false },
        { InB::saveWhatAKept,     InA::close,             older,                         false },
        { InB::saveWhatAKept,     InA::saveSameSlotAgain, newest,                        false },
        { InB::saveWhatAKept,     InA::renameSameSlot,    renamed (older, "A RENAMED"),  false },
        { InB::moveIntoIt,        InA::changeAnotherSlot, three,                         true },
        { InB::moveIntoIt,        InA::close,             three,                         false },
        { InB::moveIntoIt,        InA::saveSameSlotAgain, newest,                        false },
        { InB::moveIntoIt,        InA::renameSameSlot,    renamed (three, "A RENAMED"),  true },
        { InB::deleteIt,          InA::changeAnotherSlot, empty,                         true },
        { InB::deleteIt,          InA::close,             empty,                         false },
        { InB::deleteIt,          InA::saveSameSlotAgain, newest,                        false },
        { InB::deleteIt,          InA::renameSameSlot,    renamed (empty, "A RENAMED"),  true },
        { InB::changeAnotherSlot, InA::changeAnotherSlot, older,                         false },
        { InB::changeAnotherSlot, InA::close,             older,                         false },
        { InB::changeAnotherSlot, InA::saveSameSlotAgain, newest,                        false },
        { InB::changeAnotherSlot, InA::renameSameSlot,    renamed (older, "A RENAMED"),  false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (describe (row.b, row.a));
        // Every row starts from an empty folder, so no row sees another row's file.
        bankFolder().deleteRecursively();

        {
            // The seeding instance is destroyed before A and B are made, so both load slots 03 and
            // 04 from the file.
            UserBank seed;
            ASSERT_TRUE (write (seed, 3, three));
            ASSERT_TRUE (write (seed, 4, onDisk));
        }

        // A is held by pointer so that it can be closed mid-test with reset.
        auto a = std::make_unique<UserBank>();
        UserBank b;

        {
            // While the folder is immutable, A's write of 04 fails and is kept in memory. Leaving
            // the scope makes the folder writable again for B.
            PFM_MAKE_IMMUTABLE (immutable, bankFolder());
            ASSERT_FALSE (write (*a, 4, older));
        }

        switch (row.b)
        {
            case InB::saveSameSlot:      ASSERT_TRUE (write (b, 4, newer)); break;
            case InB::saveWhatAKept:     ASSERT_TRUE (write (b, 4, older)); break;
            // Moving 03 up by one swaps it with 04 and returns the new slot, 4.
            case InB::moveIntoIt:        ASSERT_EQ (b.moveSlot (3, +1), 4); break;
            case InB::deleteIt:          ASSERT_TRUE (b.clearSlot (4)); break;
            case InB::changeAnotherSlot: ASSERT_TRUE (b.renameSlot (7, "B ELSEWHERE")); break;
        }

        switch (row.a)
        {
            case InA::changeAnotherSlot: ASSERT_TRUE (a->renameSlot (9, "A ELSEWHERE")); break;
            // Closing runs A's destructor, which is where a kept change could be written.
            case InA::close:             a.reset(); break;
            // A's fresh save of 04 is its latest word and overrides whatever B wrote.
            case InA::saveSameSlotAgain: ASSERT_TRUE (write (*a, 4, newest)); break;
            // A rename keeps the slot's record and flags, so it lands on whatever the file now
            // holds in 04.
            case InA::renameSameSlot:    ASSERT_TRUE (a->renameSlot (4, "A RENAMED")); break;
        }

        expectInFile (4, row.slot4);

        // Nothing else that either instance saved went missing.
        expectInFile (3, row.b == InB::moveIntoIt ? onDisk : three);
        if (row.b == InB::changeAnotherSlot)
            expectInFile (7, renamed (empty, "B ELSEWHERE"));
        if (row.a == InA::changeAnotherSlot)
            expectInFile (9, renamed (empty, "A ELSEWHERE"));

        // A is gone only in the close rows.
        if (a != nullptr)
        {
            expectSlot (*a, 4, row.slot4);
            EXPECT_EQ (replacedIn (*a), row.toldOfReplacing ? std::vector<int> { 4 } : std::vector<int> {});
            EXPECT_TRUE (replacedIn (*a).empty()) << "told once";

            // Nothing is kept for later either: closing writes no old slot back.
            a.reset();
            expectInFile (4, row.slot4);
        }
    }
}

//==============================================================================
// What A last read in the slot before its refused change, and whether B then
// saves that slot or only another one.
TEST_F (UserBankSharingTest, AKeptChangeWaitsOnWhatTheSlotHeldBeforeIt)
{
    // Four starting points for A's refused change: a good file holding 04, no file, an unreadable
    // file, and two refusals in a row.
    enum class Before { slotInFile, noFile, unreadableFile, refusedTwice };
    const char* beforeNames[] = { "04 in the file", "no file", "an unreadable file", "A's change refused twice" };

    for (const auto before : { Before::slotInFile, Before::noFile, Before::unreadableFile, Before::refusedTwice })
    {
        for (const bool bSavesTheSlot : { true, false })
        {
            SCOPED_TRACE (std::string (beforeNames[(int) before]) + (bSavesTheSlot ? ", B saves 04" : ", B renames 07"));
            bankFolder().deleteRecursively();
            ASSERT_TRUE (bankFolder().createDirectory());

            // A truncated JSON text that cannot be parsed.
            if (before == Before::unreadableFile)
                ASSERT_TRUE (bankFile().replaceWithText ("{ \"slots\": [ {"));
            else if (before != Before::noFile)
            {
                UserBank seed;
                ASSERT_TRUE (write (seed, 4, onDisk));
            }

            UserBank a;
            // What A is expected to have kept; a second refusal changes its name.
            auto kept = older;

            {
                // The folder takes no new file, nor the unreadable one moved aside.
                PFM_MAKE_IMMUTABLE (immutable, bankFolder());
                ASSERT_FALSE (write (a, 4, older));

                if (before == Before::refusedTwice)
                {
                    // The rename is refused too and merges into the kept change, keeping older's
                    // record and flags under the new name.
                    ASSERT_FALSE (a.renameSlot (4, "OLDER AGAIN"));
                    kept = renamed (older, "OLDER AGAIN");
                }
            }

            UserBank b;
            if (bSavesTheSlot)
                ASSERT_TRUE (write (b, 4, newer));
            else
                ASSERT_TRUE (b.renameSlot (7, "B ELSEWHERE"));

            // A's next save is the point where its kept change is either written or gives way.
            ASSERT_TRUE (a.renameSlot (9, "A ELSEWHERE"));

            // If B saved 04, B's voice stays and A is told. Otherwise A's kept change lands,
            // whatever A had read before it.
            expectInFile (4, bSavesTheSlot ? newer : kept);
            expectInFile (9, renamed (empty, "A ELSEWHERE"));
            if (! bSavesTheSlot)
                expectInFile (7, renamed (empty, "B ELSEWHERE"));
            EXPECT_EQ (replacedIn (a), bSavesTheSlot ? std::vector<int> { 4 } : std::vector<int> {});
        }
    }
}

// A move swaps two voices: keeping one half of it over a slot another
// instance saved would lose the voice moved into that slot from both.
TEST_F (UserBankSharingTest, ARefusedMoveStandsOrGivesWayAsAWhole)
{
    // A distinct voice in 05, so the two halves of the swap can be told apart.
    const auto five = voice ("FIVE", 0x70, 3);

    for (const bool bSavesSlotFive : { true, false })
    {
        SCOPED_TRACE (bSavesSlotFive ? "B saves 05" : "B renames 07");
        bankFolder().deleteRecursively();

        {
            UserBank seed;
            ASSERT_TRUE (write (seed, 4, onDisk));
            ASSERT_TRUE (write (seed, 5, five));
        }

        UserBank a;
        {
            PFM_MAKE_IMMUTABLE (immutable, bankFolder());
            bool saved = true;
            // Moving 04 up swaps it with 05 and returns 5; saved reports that the file refused the
            // move.
            ASSERT_EQ (a.moveSlot (4, +1, &saved), 5);
            ASSERT_FALSE (saved);
        }

        UserBank b;
        if (bSavesSlotFive)
            ASSERT_TRUE (write (b, 5, newer));
        else
            ASSERT_TRUE (b.renameSlot (7, "B ELSEWHERE"));

        ASSERT_TRUE (a.renameSlot (9, "A ELSEWHERE"));

        // If B saved 05, both halves give way: 04 returns to its disk voice, 05 keeps B's, and
        // both slots are reported. Otherwise the swap is written whole.
        expectInFile (4, bSavesSlotFive ? onDisk : five);
        expectInFile (5, bSavesSlotFive ? newer : onDisk);
        EXPECT_EQ (replacedIn (a), (bSavesSlotFive ? std::vector<int> { 4, 5 } : std::vector<int> {}));
    }
}

} // namespace
