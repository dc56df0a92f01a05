// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "BankFolderFixture.h"
#include "AppDataFolder.h"
#include "ImmutableFile.h"
#include "ScratchFolder.h"
#include "UserBank.h"

namespace
{

using juce::File;
using juce::String;

// A record whose 32 bytes count up from first. For example, makeRecord (0xa0) holds a0 to bf, as
// the hex string in the write test spells out.
pfm::VoiceRecord makeRecord (int first)
{
    pfm::VoiceRecord r;
    for (int i = 0; i < 32; ++i)
        r[i] = (std::uint8_t) (first + i);
    return r;
}

// Two lower-case hex digits per byte, 64 characters in all, the form the bank file stores.
String hexOf (const pfm::VoiceRecord& r)
{
    String s;
    for (auto b : r.bytes)
        s << String::toHexString ((int) b).paddedLeft ('0', 2);
    return s;
}

// Writes a slot straight into the bank's arrays under its lock. It touches neither the file nor
// any pending change, so closing the bank later writes nothing for it.
void setInMemory (UserBank& bank, int slot, const String& name, const pfm::VoiceRecord& record, int flags)
{
    const juce::SpinLock::ScopedLockType scope (bank.lock);
    bank.names[(size_t) slot] = name;
    bank.records[(size_t) slot] = record;
    bank.flags[(size_t) slot] = flags;
}

void fillInMemory (UserBank& bank, const String& name, const pfm::VoiceRecord& record, int flags)
{
    for (int slot = 0; slot < UserBank::numSlots; ++slot)
        setInMemory (bank, slot, name, record, flags);
}

// The bank tests, each on a folder of its own.
class UserBankTest : public BankFolderTest
{
protected:
    // Writes the text as is: no UTF-16, no byte-order mark, and line ends left unchanged.
    void writeBankFile (const String& text) const
    {
        ASSERT_TRUE (bankFolder().createDirectory());
        ASSERT_TRUE (bankFile().replaceWithText (text, false, false, nullptr));
    }

    // Raw bytes, for content that is not valid text.
    void writeBankBytes (const void* data, size_t size) const
    {
        ASSERT_TRUE (bankFolder().createDirectory());
        ASSERT_TRUE (bankFile().replaceWithData (data, size));
    }

    // A slot of the file as written, or void (and a failure) where the file
    // holds none: indexing a var that is no array would crash the test.
    juce::var savedSlot (int slot) const
    {
        // Parses the whole file and takes its slots member; a missing member gives a void var.
        const auto slots = juce::JSON::parse (bankFile().loadFileAsString())["slots"];
        // getArray returns null for anything that is not an array, and the range check stops reads
        // past its end.
        if (const auto* array = slots.getArray(); array != nullptr && juce::isPositiveAndBelow (slot, array->size()))
            return (*array)[slot];

        ADD_FAILURE() << "the bank file holds no slot " << slot;
        return {};
    }

    // Files in the bank folder other than the bank itself (hidden temporaries included).
    juce::Array<File> otherFiles() const
    {
        juce::Array<File> files;
        // Searches the top level only, files only, without following symlinks.
        for (const auto& f : bankFolder().findChildFiles (File::findFiles, false, "*", File::FollowSymlinks::no))
            if (f != bankFile())
                files.add (f);
        return files;
    }

};

//==============================================================================
TEST (UserBankNames, SanitiseFollowsTheNameRule)
{
    // Names are trimmed, then characters outside the allowed set are dropped, and the rest is
    // upper-cased and cut to 16 characters; an empty result gives INIT. Trimming comes first, so a
    // space next to a dropped character survives, and nothing is trimmed after the cut.
    const struct { const char* in; const char* out; } cases[] = {
        { "",                           "INIT" },
        { "    ",                       "INIT" },
        { "\xc3\xa4\xc3\xb6*?",         "INIT" },               // nothing allowed
        { "abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOP" },
        { "bass \xc3\xa4 x",            "BASS  X" },            // the dropped letter leaves both spaces
        { "  warm pad\t\n",             "WARM PAD" },
        { "\xc3\xa4 lead",              " LEAD" },              // trimmed before the drop
        { "a-b_c.d#e/f+g&h(i)!",        "A-B_C.D#E/F+G&H(" },
        { "fifteen chars x yz",         "FIFTEEN CHARS X " },   // cut after a space
        { "INIT",                       "INIT" },
    };

    // Inputs are decoded from UTF-8, so multi-byte characters arrive as single characters.
    for (const auto& c : cases)
        EXPECT_EQ (UserBank::sanitiseName (String::fromUTF8 (c.in)), String (c.out)) << c.in;
}

//==============================================================================
TEST_F (UserBankTest, WithoutAFileTheBankIsEmptyAndNothingIsWritten)
{
    // Construction loads once, so the revision is 1 even with no file.
    UserBank bank;

    EXPECT_EQ (UserBank::getFile(), bankFile());
    EXPECT_EQ (bank.revision.load(), 1);
    // With every slot empty, the first free one is 0.
    EXPECT_EQ (bank.findFirstEmptySlot(), 0);

    for (int slot = 0; slot < UserBank::numSlots; ++slot)
    {
        EXPECT_TRUE (bank.isSlotEmpty (slot));
        EXPECT_EQ (bank.getSlotName (slot), "INIT");
        EXPECT_EQ (bank.getSlotRecord (slot), pfm::makeInitVoice());
        EXPECT_EQ (bank.getSlotFlags (slot), 0);
    }

    // Neither construction nor reading creates the bank's folders.
    EXPECT_FALSE (root.getChildFile ("Quenmark").exists());
}

// Out-of-range indexes clamp to the nearest slot: -5 and -1 read slot 0, while 100 and 1000 read
// slot 99.
TEST_F (UserBankTest, ReadersClampTheSlotAndInitNameCountsAsEmpty)
{
    UserBank bank;
    setInMemory (bank, 0, "FIRST", makeRecord (1), 1);
    setInMemory (bank, 99, "LAST", makeRecord (2), 2);
    setInMemory (bank, 50, "INIT", makeRecord (3), 3);

    EXPECT_EQ (bank.getSlotName (-5), "FIRST");
    EXPECT_EQ (bank.getSlotRecord (-1), makeRecord (1));
    EXPECT_EQ (bank.getSlotFlags (100), 2);
    EXPECT_EQ (bank.getSlotName (1000), "LAST");
    EXPECT_FALSE (bank.isSlotEmpty (-3));
    // A slot counts as empty by its INIT name alone, even with a non-init record and flags.
    EXPECT_TRUE (bank.isSlotEmpty (50));
    // Slot 0 holds FIRST, so the first empty slot is 1.
    EXPECT_EQ (bank.findFirstEmptySlot(), 1);

    fillInMemory (bank, "USED", makeRecord (0), 0);
    // Returns -1 once every slot has a name other than INIT.
    EXPECT_EQ (bank.findFirstEmptySlot(), -1);
}

//==============================================================================
TEST_F (UserBankTest, WriteSlotStoresSanitisedNameHexAndFlags)
{
    UserBank bank;
    const auto record = makeRecord (0xa0);

    // Flags 6 set portamento (bit 1, value 2) and sub 1 (1 << 2, value 4). The checks below show
    // them stored as a bool and an int.
    ASSERT_TRUE (bank.writeSlot (5, "  my bass  ", record, 6));
    EXPECT_EQ (bank.revision.load(), 3); // construction, then the change's load and save

    const auto slot = savedSlot (5);
    // The stored name is sanitised: trimmed and upper-cased.
    EXPECT_EQ (slot["name"].toString(), "MY BASS");
    EXPECT_EQ (slot["voice"].toString(), "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf");
    // Each flag is stored as its own typed field: reverb and portamento as booleans, sub as an
    // integer.
    EXPECT_TRUE (slot["reverb"].isBool());
    EXPECT_FALSE ((bool) slot["reverb"]);
    EXPECT_TRUE ((bool) slot["portamento"]);
    EXPECT_TRUE (slot["sub"].isInt());
    EXPECT_EQ ((int) slot["sub"], 1);

    // A second instance reads the file, so the round trip of name, record and flags goes through
    // the file rather than through memory.
    UserBank other;
    EXPECT_EQ (other.getSlotName (5), "MY BASS");
    EXPECT_EQ (other.getSlotRecord (5), record);
    EXPECT_EQ (other.getSlotFlags (5), 6);
    EXPECT_TRUE (other.isSlotEmpty (4));

    EXPECT_TRUE (otherFiles().isEmpty()); // no temporary file left behind
}

TEST_F (UserBankTest, FileTextIsExact)
{
    UserBank bank;
    // Flags 1 | 2 | (2 << 2) = 11: reverb, portamento and sub 2.
    ASSERT_TRUE (bank.writeSlot (0, "Lead (1)", makeRecord (0), 1 | 2 | (2 << 2)));

    // One slot's text as the bank writes it: four-space indent, keys in a fixed order, CRLF line
    // ends.
    const auto slotBlock = [] (const String& name, const String& hex, bool reverb, bool portamento, int sub)
    {
        return "    {\r\n"
               "      \"name\": \"" + name + "\",\r\n"
               "      \"voice\": \"" + hex + "\",\r\n"
               "      \"reverb\": " + (reverb ? "true" : "false") + ",\r\n"
               "      \"portamento\": " + (portamento ? "true" : "false") + ",\r\n"
               "      \"sub\": " + String (sub) + "\r\n"
               "    }";
    };

    // The header holds format and version ahead of slots, and slot 0 carries the sanitised name.
    String expected = "{\r\n"
                      "  \"format\": \"Pelkora FM user bank\",\r\n"
                      "  \"version\": 1,\r\n"
                      "  \"slots\": [\r\n"
                      "    {\r\n"
                      "      \"name\": \"LEAD (1)\",\r\n"
                      "      \"voice\": \"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\",\r\n"
                      "      \"reverb\": true,\r\n"
                      "      \"portamento\": true,\r\n"
                      "      \"sub\": 2\r\n"
                      "    }";
    // All 100 slots are written, the empty ones as INIT with the init record and no flags.
    for (int slot = 1; slot < UserBank::numSlots; ++slot)
        expected << ",\r\n" << slotBlock ("INIT", hexOf (pfm::makeInitVoice()), false, false, 0);
    expected << "\r\n  ]\r\n}";

    juce::MemoryBlock bytes;
    // The file is read as raw bytes, so any byte-order mark or line-end conversion would show in
    // the comparison.
    ASSERT_TRUE (bankFile().loadFileAsData (bytes));
    EXPECT_EQ (bytes.toString(), expected); // also: no byte-order mark, no final line end
}

//==============================================================================
TEST_F (UserBankTest, LoadTakesUsableSlotsAndKeepsTheRest)
{
    // The hex source for every usable voice.
    const auto fresh = hexOf (makeRecord (0x40));
    // Upper-case digits with separators and a stray letter between them. Only the hex digits
    // count, giving the same 32 bytes as the other slots.
    const auto upperWithSeparators = "40-41-42-43 44:45:46:47 48494A4B4C4D4E4F x 505152535455565758595A5B5C5D5E5F";
    // Unknown top-level members, a string version and extreme numbers must not stop the slots from
    // being read.
    const String text = String::fromUTF8 (R"({
  "version": "anything",
  "longest": -922337203685477579,
  "fraction": 0.12345678901234567890123456789e-3,
  "slots": [
    { "name": "new one", "voice": ")") + fresh + R"(", "reverb": true, "portamento": false, "sub": 1 },
    { "name": "short", "voice": ")" + fresh.substring (2) + R"(" },
    { "name": "long", "voice": ")" + fresh + R"(ab" },
    ")" + fresh + R"(",
    { "voice": ")" + upperWithSeparators + R"(", "reverb": 1, "sub": 7 },
    { "name": "neg", "voice": ")" + fresh + R"(", "portamento": true, "sub": -1 },
    { "name": "B)" + String::fromUTF8 ("\xc3\xa4ss \xe2\x98\x83") + R"(", "voice": ")" + fresh + R"(", "sub": 1.7 },
    { "name": "num", "voice": 12 },
    { "name": 42, "voice": ")" + fresh + R"(", "sub": 1e300, "reverb": "true" },
    { "name": "odd", "voice": ")" + fresh + R"(f" }
  ]
})";
    writeBankFile (text);

    UserBank bank;
    const auto old = makeRecord (0x90);
    // Known contents in every slot show which slots the load replaced and which it kept.
    fillInMemory (bank, "OLD", old, 1);
    const int revision = bank.revision.load();
    bank.load();
    // A load raises the revision by exactly one, even when only some slots are taken.
    EXPECT_EQ (bank.revision.load(), revision + 1);

    const auto taken = makeRecord (0x40);
    // Rejected elements keep the in-memory slot. A missing name gives INIT and a numeric name its
    // digits. Sub is clamped to 0-2 (7 and 1e300 give 2, -1 gives 0), and 1.7 is cut to 1. Reverb
    // accepts 1 and the string "true". Exactly 64 hex digits are needed once separators are
    // skipped, but a lone 65th digit is dropped.
    const struct { int slot; const char* name; pfm::VoiceRecord record; int flags; } expected[] = {
        { 0, "NEW ONE", taken, 1 | (1 << 2) },
        { 1, "OLD",     old,   1 },                  // 62 digits
        { 2, "OLD",     old,   1 },                  // 66 digits
        { 3, "OLD",     old,   1 },                  // not an object
        { 4, "INIT",    taken, 1 | (2 << 2) },       // no name; other characters skipped
        { 5, "NEG",     taken, 2 },
        { 6, "BSS ",    taken, 1 << 2 },
        { 7, "OLD",     old,   1 },                  // a number is no voice
        { 8, "42",      taken, 1 | (2 << 2) },
        { 9, "ODD",     taken, 0 },                  // a lone last digit is dropped
        { 10, "OLD",    old,   1 },                  // beyond the array
        { 99, "OLD",    old,   1 },
    };

    for (const auto& e : expected)
    {
        SCOPED_TRACE (e.slot);
        EXPECT_EQ (bank.getSlotName (e.slot), e.name);
        EXPECT_EQ (bank.getSlotRecord (e.slot), e.record);
        EXPECT_EQ (bank.getSlotFlags (e.slot), e.flags);
    }
}

TEST_F (UserBankTest, OnlyTheFirstHundredElementsAreRead)
{
    // A short array fills only its first slots; a long one is cut at the bank's 100 slots.
    for (int count : { 3, 150 })
    {
        SCOPED_TRACE (count);
        juce::Array<juce::var> slots;
        for (int i = 0; i < count; ++i)
        {
            // Each DynamicObject is owned by the var that wraps it, through reference counting.
            auto* slot = new juce::DynamicObject();
            slot->setProperty ("name", "S" + String (i));
            slot->setProperty ("voice", hexOf (makeRecord (i)));
            slots.add (juce::var (slot));
        }
        auto* object = new juce::DynamicObject();
        object->setProperty ("slots", slots);
        writeBankFile (juce::JSON::toString (juce::var (object)));

        // Construction loads the file, so no explicit load is needed.
        UserBank bank;
        for (int slot = 0; slot < UserBank::numSlots; ++slot)
        {
            const bool inFile = slot < count;
            // Slots past a short array read as INIT because the bank starts empty before loading.
            EXPECT_EQ (bank.getSlotName (slot), inFile ? "S" + String (slot) : String ("INIT")) << slot;
            EXPECT_EQ (bank.getSlotRecord (slot), inFile ? makeRecord (slot) : pfm::makeInitVoice()) << slot;
        }
    }
}

TEST_F (UserBankTest, UnusableFilesLeaveTheBankAsItWas)
{
    // Large texts check that size alone does not break the load: 1.8 million characters of
    // garbage, a million opening brackets, and a voice string of a million digits.
    const String hugeGarbage = String::repeatedString ("not json ", 200000);
    const String deepNesting = String::repeatedString ("[", 1000000);
    const String hugeVoice = R"({ "slots": [ { "name": "x", "voice": ")" + String::repeatedString ("ab", 500000) + "\" } ] }";
    // Numbers too long for the parser to gather without overflowing
    const auto slotThen = [] (const String& number)
    {
        // A valid slot followed by a version number too long to parse. The whole file is still
        // refused, the slot included.
        return R"({ "slots": [ { "name": "x", "voice": ")" + hexOf (makeRecord (0)) + R"(" } ], "version": )" + number + " }";
    };

    // Each text must be refused as a whole: empty, not JSON, truncated, an array at top level,
    // slots that are not an array, no slots at all, and the oversize cases.
    const String texts[] = {
        "",
        "not json",
        "{ \"slots\": [",
        "[ { \"name\": \"x\", \"voice\": \"" + hexOf (makeRecord (0)) + "\" } ]",
        "{ \"slots\": 5 }",
        "{ \"slots\": { \"0\": {} } }",
        "{ \"format\": \"Pelkora FM user bank\" }",
        hugeGarbage,
        deepNesting,
        hugeVoice,
        slotThen ("12345678901234567890"),
        slotThen ("-  " + String::charToString (0x10ffff) + "1234567890123"),
    };

    for (const auto& text : texts)
    {
        SCOPED_TRACE (text.substring (0, 40));
        writeBankFile (text);

        UserBank bank;
        // Marker contents that any partial load would overwrite.
        fillInMemory (bank, "OLD", makeRecord (7), 3);
        bank.load();

        // Construction plus one load gives 2, even though the load took nothing.
        EXPECT_EQ (bank.revision.load(), 2);
        for (int slot : { 0, 1, 99 })
        {
            EXPECT_EQ (bank.getSlotName (slot), "OLD");
            EXPECT_EQ (bank.getSlotRecord (slot), makeRecord (7));
            EXPECT_EQ (bank.getSlotFlags (slot), 3);
        }
    }

    const unsigned char binary[] = { 0xff, 0xfe, 0x00, 0x7b, 0xc3, 0x28, 0x00, 0x5b, 0x80, 0x81 };
    // Arbitrary bytes that are not valid JSON; the bank built on them stays empty.
    writeBankBytes (binary, sizeof (binary));
    UserBank bank;
    EXPECT_EQ (bank.findFirstEmptySlot(), 0);
}

//==============================================================================
TEST_F (UserBankTest, AnUnreadableFileIsMovedAsideBeforeItIsOverwritten)
{
    // A text cut off inside the first slot, so the file cannot be parsed.
    const String firstText = "{ \"slots\": [ { \"name\": \"MINE\", \"voice\": \"00";
    writeBankFile (firstText);

    UserBank bank;
    // The write first moves the unreadable file aside, then saves the bank's memory as a new file.
    EXPECT_TRUE (bank.writeSlot (3, "new", makeRecord (1), 0));

    const auto aside = bankFolder().getChildFile ("User Bank (unreadable).json");
    EXPECT_EQ (aside.loadFileAsString(), firstText);
    // A fresh reader sees the new slot, so the new file replaced the broken one.
    EXPECT_EQ (UserBank().getSlotName (3), "NEW");

    // A second broken file gets a name of its own; the first one stays.
    const String secondText = "garbage";
    writeBankFile (secondText);
    // The second set-aside file takes the next numbered name instead of replacing the first.
    EXPECT_TRUE (bank.renameSlot (3, "again"));

    EXPECT_EQ (aside.loadFileAsString(), firstText);
    EXPECT_EQ (bankFolder().getChildFile ("User Bank (unreadable 2).json").loadFileAsString(), secondText);
    EXPECT_EQ (UserBank().getSlotName (3), "AGAIN");
    // Exactly the two set-aside files exist, and no temporaries.
    EXPECT_EQ (otherFiles().size(), 2);

    // A bare save after a failed load keeps the file too.
    writeBankFile ("[]");
    bank.load();
    // Even a save with no change moves the unreadable file aside before writing, here under the
    // third name.
    EXPECT_TRUE (bank.save());
    EXPECT_EQ (bankFolder().getChildFile ("User Bank (unreadable 3).json").loadFileAsString(), "[]");
}

TEST_F (UserBankTest, TheBankTellsOfAnUnreadableFileUntilItReadsAGoodOneOrNone)
{
    // Builds the path of a set-aside file from its suffix.
    const auto aside = [this] (const char* suffix)
    {
        return bankFolder().getChildFile (String ("User Bank (") + suffix + ").json");
    };

    writeBankFile ("garbage");
    UserBank bank;
    // Describes the last unreadable file found: where it is, the name it will be kept as, whether
    // it has been moved, and a non-zero number identifying the finding.
    const auto first = bank.getUnreadableFile();
    EXPECT_EQ (first.file, bankFile());
    EXPECT_EQ (first.keptAs, aside ("unreadable"));
    EXPECT_FALSE (first.movedAside);
    EXPECT_NE (first.finding, 0);

    bank.load();
    // Reloading the same bad file keeps the finding number.
    EXPECT_EQ (bank.getUnreadableFile().finding, first.finding) << "the same file is the same finding";

    // A name taken since the load is never written over.
    ASSERT_TRUE (aside ("unreadable").replaceWithText ("someone else's"));
    ASSERT_TRUE (bank.save());
    const auto moved = bank.getUnreadableFile();
    EXPECT_TRUE (moved.movedAside);
    // The move skips the taken name and uses the next free one, leaving the other file untouched.
    EXPECT_EQ (moved.keptAs, aside ("unreadable 2"));
    // Moving a file aside does not start a new finding.
    EXPECT_EQ (moved.finding, first.finding);
    EXPECT_EQ (moved.keptAs.loadFileAsString(), "garbage");
    EXPECT_EQ (aside ("unreadable").loadFileAsString(), "someone else's");

    // A bad file found after the move is a new finding.
    writeBankFile ("more garbage");
    bank.load();
    const auto second = bank.getUnreadableFile();
    // Another bad file after the move is a new finding, with a new non-zero number and the next
    // free name.
    EXPECT_NE (second.finding, first.finding);
    EXPECT_NE (second.finding, 0);
    EXPECT_EQ (second.keptAs, aside ("unreadable 3"));
    EXPECT_FALSE (second.movedAside);

    ASSERT_TRUE (bank.save());
    // Reading a good file clears the finding: no file and number 0.
    bank.load(); // the file just written
    EXPECT_EQ (bank.getUnreadableFile().file, File());
    EXPECT_EQ (bank.getUnreadableFile().finding, 0);

    writeBankFile ("garbage again");
    bank.load();
    EXPECT_NE (bank.getUnreadableFile().finding, 0);
    // A missing file clears it as well.
    ASSERT_TRUE (bankFile().deleteFile());
    bank.load();
    EXPECT_EQ (bank.getUnreadableFile().file, File());
    EXPECT_EQ (bank.getUnreadableFile().finding, 0);
}

TEST_F (UserBankTest, AFileWithOnlyBadSlotsIsSimplyRewritten)
{
    // The file parses, but its only slot has a two-digit voice, so the slot is skipped rather than
    // the file refused.
    writeBankFile (R"({ "slots": [ { "name": "bad", "voice": "00" } ] })");

    UserBank bank;
    ASSERT_TRUE (bank.writeSlot (1, "ok", makeRecord (1), 0));

    // A parseable file is not moved aside, only overwritten.
    EXPECT_TRUE (otherFiles().isEmpty());
    // The bad slot was never taken, so slot 0 is written from memory as INIT.
    EXPECT_EQ (savedSlot (0)["name"].toString(), "INIT");
}

//==============================================================================
TEST_F (UserBankTest, ChangesKeepTheRecordAndFlagsTheyDoNotTouch)
{
    UserBank bank;
    ASSERT_TRUE (bank.writeSlot (7, "keys", makeRecord (9), 5));

    // Renaming sanitises the name and leaves the record and flags as they were.
    EXPECT_TRUE (bank.renameSlot (7, " electric  "));
    EXPECT_EQ (bank.getSlotName (7), "ELECTRIC");
    EXPECT_EQ (bank.getSlotRecord (7), makeRecord (9));
    EXPECT_EQ (bank.getSlotFlags (7), 5);

    // Clearing resets name, record and flags, as a fresh reader of the file sees.
    EXPECT_TRUE (bank.clearSlot (7));
    UserBank reread;
    EXPECT_TRUE (reread.isSlotEmpty (7));
    EXPECT_EQ (reread.getSlotRecord (7), pfm::makeInitVoice());
    EXPECT_EQ (reread.getSlotFlags (7), 0);

    // A slot the file does not hold is refused.
    EXPECT_FALSE (bank.writeSlot (100, "x", makeRecord (0), 0));
    EXPECT_FALSE (bank.renameSlot (-1, "x"));
    EXPECT_FALSE (bank.clearSlot (100));
}

TEST_F (UserBankTest, MoveSlotSwapsInsideTheBankOnly)
{
    UserBank bank;
    ASSERT_TRUE (bank.writeSlot (4, "four", makeRecord (4), 1));
    ASSERT_TRUE (bank.writeSlot (5, "five", makeRecord (5), 8));
    const auto fileTime = bankFile().getLastModificationTime();
    int revision = bank.revision.load();

    // Moves that would leave the bank do nothing: 0 down, 99 up and 50 by 60 each return their own
    // slot and report saved, without a load or a save.
    for (const auto& [slot, delta] : { std::pair { 0, -1 }, std::pair { 99, +1 }, std::pair { 50, 60 } })
    {
        bool saved = false;
        EXPECT_EQ (bank.moveSlot (slot, delta, &saved), slot);
        EXPECT_TRUE (saved);
        EXPECT_EQ (bank.revision.load(), revision);
    }
    // The unchanged modification time shows that none of those moves wrote the file.
    EXPECT_EQ (bankFile().getLastModificationTime(), fileTime);

    bool saved = false;
    EXPECT_EQ (bank.moveSlot (4, +1, &saved), 5);
    EXPECT_TRUE (saved);
    // A real move loads and saves once each, raising the revision by two.
    EXPECT_EQ (bank.revision.load(), revision + 2);

    UserBank reread;
    EXPECT_EQ (reread.getSlotName (4), "FIVE");
    EXPECT_EQ (reread.getSlotRecord (4), makeRecord (5));
    EXPECT_EQ (reread.getSlotFlags (4), 8);
    EXPECT_EQ (reread.getSlotName (5), "FOUR");
    EXPECT_EQ (reread.getSlotRecord (5), makeRecord (4));
    EXPECT_EQ (reread.getSlotFlags (5), 1);

    revision = bank.revision.load();
    // An invalid starting slot is returned unchanged but reported as not saved, unlike the edge
    // moves above.
    EXPECT_EQ (bank.moveSlot (100, -1, &saved), 100);
    EXPECT_FALSE (saved);
    EXPECT_EQ (bank.revision.load(), revision);
}

TEST_F (UserBankTest, EveryLoadAndSaveRaisesTheRevisionByOne)
{
    // Construction counts as the first load.
    UserBank bank;
    EXPECT_EQ (bank.revision.load(), 1);
    bank.load();
    EXPECT_EQ (bank.revision.load(), 2);
    EXPECT_TRUE (bank.save());
    EXPECT_EQ (bank.revision.load(), 3);
    bank.load(); // now from the file
    EXPECT_EQ (bank.revision.load(), 4);
}

TEST_F (UserBankTest, TwoInstancesKeepEachOthersSlots)
{
    UserBank first;
    UserBank second; // both loaded before either changed anything

    // Each change reloads the file before saving, so neither instance writes back its stale copy
    // of the other's slots.
    ASSERT_TRUE (first.writeSlot (1, "from first", makeRecord (1), 1));
    ASSERT_TRUE (second.writeSlot (2, "from second", makeRecord (2), 2));
    ASSERT_TRUE (first.renameSlot (3, "third"));

    UserBank reader;
    EXPECT_EQ (reader.getSlotName (1), "FROM FIRST");
    EXPECT_EQ (reader.getSlotRecord (1), makeRecord (1));
    EXPECT_EQ (reader.getSlotName (2), "FROM SECOND");
    EXPECT_EQ (reader.getSlotFlags (2), 2);
    EXPECT_EQ (reader.getSlotName (3), "THIRD");
}

//==============================================================================
TEST_F (UserBankTest, AFailedSaveIsReportedAndTheBankKeepsTheChange)
{
    // A plain file where the bank's folder should be: the folder cannot be made.
    ASSERT_TRUE (root.getChildFile ("Quenmark").replaceWithText ("in the way"));

    UserBank bank;
    const int revision = bank.revision.load();
    EXPECT_FALSE (bank.writeSlot (2, "lost", makeRecord (2), 1));
    // The load and the failed save still count: the revision rises by two.
    EXPECT_EQ (bank.revision.load(), revision + 2);
    // The refused change stays in memory.
    EXPECT_EQ (bank.getSlotName (2), "LOST");

    bool saved = true;
    // The move still swaps in memory and returns the new slot, while reporting that nothing was
    // saved.
    EXPECT_EQ (bank.moveSlot (2, +1, &saved), 3);
    EXPECT_FALSE (saved);
    EXPECT_EQ (bank.getSlotName (3), "LOST");
    // A bare save fails the same way.
    EXPECT_FALSE (bank.save());
}

TEST_F (UserBankTest, AFailedReplaceLeavesNoTemporaryFile)
{
    // A folder with something in it, under the bank file's name, cannot be replaced by a file.
    ASSERT_TRUE (bankFile().getChildFile ("inside").create());

    UserBank bank;
    EXPECT_FALSE (bank.writeSlot (0, "x", makeRecord (0), 0));
    // The folder survives the failed replace, and no temporary file is left beside it.
    EXPECT_TRUE (bankFile().isDirectory());
    EXPECT_TRUE (otherFiles().isEmpty());
}

//==============================================================================
// A change the file could not take stays in memory until a save lands.
TEST_F (UserBankTest, AChangeThatCouldNotBeWrittenOutlivesLoadsAndIsWrittenNextTime)
{
    // Runs once with the bank file immutable and once with its whole folder immutable.
    for (const bool wholeFolder : { false, true })
    {
        SCOPED_TRACE (wholeFolder ? "immutable folder" : "immutable file");
        // Each pass starts with no folder.
        bankFolder().deleteRecursively();

        UserBank bank;
        ASSERT_TRUE (bank.writeSlot (5, "five", makeRecord (5), 0));
        ASSERT_TRUE (bank.writeSlot (6, "six", makeRecord (6), 0));

        {
            PFM_MAKE_IMMUTABLE (immutable, wholeFolder ? bankFolder() : bankFile());

            EXPECT_FALSE (bank.writeSlot (2, "pending", makeRecord (2), 3));
            // Loads made while the change is pending keep it over the file's contents.
            bank.load();
            bool saved = true;
            // The move swaps 05 and 06 in memory and joins the pending changes.
            EXPECT_EQ (bank.moveSlot (5, +1, &saved), 6);
            EXPECT_FALSE (saved);
            bank.load();

            EXPECT_EQ (bank.getSlotName (2), "PENDING");
            EXPECT_EQ (bank.getSlotRecord (2), makeRecord (2));
            EXPECT_EQ (bank.getSlotFlags (2), 3);
            EXPECT_EQ (bank.getSlotName (5), "SIX");
            EXPECT_EQ (bank.getSlotName (6), "FIVE");
            EXPECT_TRUE (UserBank().isSlotEmpty (2)) << "nothing reached the file";
        }

        // Another instance changes a slot of its own before this one writes again.
        UserBank other;
        // Another instance writes slot 09 before this one can write again.
        ASSERT_TRUE (other.renameSlot (9, "theirs"));

        // This next change writes everything pending along with it.
        EXPECT_TRUE (bank.renameSlot (0, "next"));

        UserBank reader;
        // The file holds the new change, the pending slot 02, the swap of 05 and 06, and the other
        // instance's 09, which this bank now shows as well.
        EXPECT_EQ (reader.getSlotName (0), "NEXT");
        EXPECT_EQ (reader.getSlotName (2), "PENDING");
        EXPECT_EQ (reader.getSlotRecord (2), makeRecord (2));
        EXPECT_EQ (reader.getSlotFlags (2), 3);
        EXPECT_EQ (reader.getSlotName (5), "SIX");
        EXPECT_EQ (reader.getSlotRecord (6), makeRecord (5));
        EXPECT_EQ (reader.getSlotName (9), "THEIRS");
        EXPECT_EQ (bank.getSlotName (9), "THEIRS");

        // Written at last, the slots follow the file again.
        ASSERT_TRUE (other.renameSlot (2, "changed there"));
        bank.load();
        EXPECT_EQ (bank.getSlotName (2), "CHANGED THERE");
    }
}

TEST_F (UserBankTest, ClosingWritesAChangeThatCouldNotBeWrittenBefore)
{
    {
        UserBank bank;
        ASSERT_TRUE (bank.writeSlot (1, "first", makeRecord (1), 0));
        PFM_MAKE_IMMUTABLE (immutable, bankFile());
        // Refused while the file is immutable, so the change waits.
        EXPECT_FALSE (bank.writeSlot (2, "late", makeRecord (2), 0));
        // After release the file is writable again when the bank closes at the end of the scope.
        immutable.release();

        // A temporary instance renames slot 07 before the bank closes; the close must keep that
        // rename.
        ASSERT_TRUE (UserBank().renameSlot (7, "theirs"));
    }

    {
        UserBank reader;
        // The close wrote the pending slot 02 without losing 01 or the other instance's 07.
        EXPECT_EQ (reader.getSlotName (1), "FIRST");
        EXPECT_EQ (reader.getSlotName (2), "LATE");
        EXPECT_EQ (reader.getSlotRecord (2), makeRecord (2));
        EXPECT_EQ (reader.getSlotName (7), "THEIRS");
    }

    // Still unwritable at the end: the change is lost without a fuss.
    {
        // Declared before the bank, the guard is destroyed after it, so the file is still
        // immutable when the bank's destructor tries to write.
        PFM_MAKE_IMMUTABLE (immutable, bankFile());
        UserBank bank;
        EXPECT_FALSE (bank.renameSlot (1, "gone"));
    }
    // Slot 01 keeps its saved name.
    EXPECT_EQ (UserBank().getSlotName (1), "FIRST");

    // With nothing pending, closing writes nothing.
    ASSERT_TRUE (bankFile().deleteFile());
    {
        UserBank bank;
        // Memory changes without any pending change, so closing has nothing to write.
        setInMemory (bank, 3, "IN MEMORY", makeRecord (3), 0);
    }
    EXPECT_FALSE (bankFile().exists());
}

TEST_F (UserBankTest, WithoutAnApplicationDataFolderNothingIsWritten)
{
    // An empty override stands for a platform without an application data folder, and the bank
    // file becomes an empty File.
    AppDataFolder::setTestOverride (File());
    EXPECT_EQ (UserBank::getFile(), File());

    const auto workingFolder = File::getCurrentWorkingDirectory();
    // The working folder is moved to root, so any write under a relative path would show up where
    // the checks below look.
    ASSERT_TRUE (root.setAsCurrentWorkingDirectory());

    UserBank bank;
    EXPECT_FALSE (bank.writeSlot (0, "x", makeRecord (0), 0));
    // The change is kept in memory even though nothing was written.
    EXPECT_EQ (bank.getSlotName (0), "X");
    // Root holds no visible files or folders afterwards.
    EXPECT_EQ (root.getNumberOfChildFiles (File::findFilesAndDirectories | File::ignoreHiddenFiles), 0);
    // Nor was the bank's folder made at the filesystem root.
    EXPECT_FALSE (File ("/Quenmark").exists());

    // Restores the working folder for the tests that follow.
    workingFolder.setAsCurrentWorkingDirectory();
}

TEST (UserBankFile, LivesInThePlatformsApplicationDataFolder)
{
    // The file sits three levels below the platform's application data folder.
    const auto expected = AppDataFolder::get().getChildFile ("Quenmark/Pelkora FM/User Bank.json");
    EXPECT_EQ (UserBank::getFile(), expected);
}

} // namespace
