// SPDX-License-Identifier: GPL-3.0-or-later
#include "UserBank.h"

#include "AppDataFolder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>

namespace
{

constexpr int voiceBytes = (int) sizeof (pfm::VoiceRecord::bytes);
constexpr int maxSub = 2;

// Deep enough for any hand-edited bank (the file nests three deep), shallow
// enough that the parser's recursion cannot exhaust the stack.
constexpr int maxJsonNesting = 256;

using SpinLockScope = juce::SpinLock::ScopedLockType;

int hexDigitValue (juce::juce_wchar c) noexcept
{
    if (c >= '0' && c <= '9') return (int) (c - '0');
    if (c >= 'a' && c <= 'f') return (int) (c - 'a') + 10;
    if (c >= 'A' && c <= 'F') return (int) (c - 'A') + 10;
    return -1;
}

// Hex digits are taken in pairs and anything else is skipped; the record is
// taken only when exactly 32 bytes result (a lone trailing digit is dropped).
bool decodeVoice (const juce::String& text, pfm::VoiceRecord& record) noexcept
{
    int numBytes = 0;
    int high = -1;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const int digit = hexDigitValue (p.getAndAdvance());
        if (digit < 0)
            continue;

        if (high < 0)
        {
            high = digit;
            continue;
        }

        if (numBytes == voiceBytes)
            return false;

        record[numBytes++] = (std::uint8_t) ((high << 4) | digit);
        high = -1;
    }

    return numBytes == voiceBytes;
}

// The framework's JSON parser recurses once per nesting level, and it gathers
// a number's integer part in an int64 without an overflow check (after a '-'
// and any whitespace it takes whatever character follows as the first digit).
// Text it could not read safely is treated like any other unreadable file;
// the number check takes every digit as a 9, so it also refuses the few
// 19-digit numbers that would just fit (a bank file holds none).
// Follows the parser's view of strings (double or single quotes, backslash
// escapes), so depths and numbers found are the ones the parser would meet.
bool parserCanReadSafely (const juce::String& text, int maxDepth) noexcept
{
    constexpr auto limit = std::numeric_limits<std::int64_t>::max() / 10 - 1;

    int depth = 0;
    juce::juce_wchar quote = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (quote != 0)
        {
            if (c == '\\' && ! p.isEmpty())
                ++p;
            else if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
        {
            quote = c;
        }
        else if (c == '{' || c == '[')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if ((c == '}' || c == ']') && depth > 0)
        {
            --depth;
        }
        else if (c == '-' || juce::CharacterFunctions::isDigit (c))
        {
            if (c == '-')
            {
                p = p.findEndOfWhitespace();
                if (p.isEmpty())
                    break;
            }

            const auto first = c == '-' ? p.getAndAdvance() : c;
            auto magnitude = std::abs ((std::int64_t) first - '0');

            for (; juce::CharacterFunctions::isDigit (*p); ++p)
            {
                if (magnitude > limit)
                    return false;

                magnitude = magnitude * 10 + 9;
            }

            // A fraction or exponent is read again as a double, which is safe.
            while (juce::CharacterFunctions::isDigit (*p) || *p == '.' || *p == 'e' || *p == 'E'
                   || *p == '+' || *p == '-')
                ++p;
        }
    }

    return true;
}

juce::String encodeVoice (const pfm::VoiceRecord& record)
{
    return juce::String::toHexString (record.bytes.data(), voiceBytes, 0);
}

// The framework's variant conversion, then 0..2. A double outside int's range
// would make that conversion undefined, so doubles are limited first; every
// in-range value converts exactly as the framework does.
int readSub (const juce::var& value)
{
    if (value.isDouble())
    {
        const auto d = static_cast<double> (value);
        return std::isnan (d) ? 0 : (int) juce::jlimit (0.0, (double) maxSub, d);
    }

    return juce::jlimit (0, maxSub, static_cast<int> (value));
}

// The name of a not yet existing file beside `file` to keep an unreadable
// copy under: "<name> (unreadable).json", then "<name> (unreadable 2).json"...
juce::File freeUnreadableName (const juce::File& file)
{
    const auto folder = file.getParentDirectory();
    const auto stem = file.getFileNameWithoutExtension() + " (unreadable";
    const auto extension = file.getFileExtension();

    for (int n = 1; n < 10000; ++n)
    {
        const auto candidate = folder.getChildFile (stem + (n == 1 ? juce::String() : " " + juce::String (n))
                                                    + ")" + extension);
        if (! candidate.exists())
            return candidate;
    }

    return {};
}

bool writeThroughTemporaryFile (const juce::File& file, const juce::String& text)
{
    const juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);

    {
        juce::FileOutputStream out (temporary.getFile(), 16384);
        if (! out.openedOk())
            return false;

        // A partly written file must never replace the one in place.
        if (! out.writeText (text, false, false, "\r\n"))
            return false;

        out.flush();
        if (out.getStatus().failed())
            return false;
    }

    return temporary.overwriteTargetFileWithTemporary();
}

} // namespace

//==============================================================================
UserBank::UserBank()
{
    names.fill (initVoiceName);
    records.fill (pfm::makeInitVoice());
    load();
}

UserBank::~UserBank()
{
    // Nobody is left to tell, so a failure stays silent, and so does a kept
    // change that the load finds replaced by another instance's save.
    if (! anyUnsaved())
        return;

    load();

    if (anyUnsaved())
        save();
}

juce::File UserBank::getFile()
{
    const auto folder = AppDataFolder::get();
    if (folder == juce::File())
        return {};

    return folder.getChildFile ("Quenmark").getChildFile ("Pelkora FM").getChildFile ("User Bank.json");
}

juce::String UserBank::sanitiseName (const juce::String& name)
{
    const auto kept = name.trim().toUpperCase().retainCharacters (allowedNameCharacters);
    return kept.isEmpty() ? juce::String (initVoiceName) : kept.substring (0, maxNameLength);
}

//==============================================================================
void UserBank::load()
{
    const auto file = getFile();

    juce::var root;
    if (file.existsAsFile())
    {
        const auto text = file.loadFileAsString();
        if (parserCanReadSafely (text, maxJsonNesting))
            root = juce::JSON::parse (text);
    }

    const auto* slots = root.getDynamicObject() != nullptr ? root["slots"].getArray() : nullptr;

    if (slots == nullptr)
    {
        // Kept so that the next save moves it aside instead of over-writing it.
        if (file.existsAsFile())
            noteUnreadable (file);
        else
            unreadable = {};
    }
    else
    {
        unreadable = {};

        // Every slot is decoded before the lock is taken, so the audio thread
        // only ever waits for the array assignments.
        const int count = juce::jmin (slots->size(), numSlots);
        std::array<Slot, numSlots> inFile;
        std::array<bool, numSlots> taken {}; // the file's slot replaces the one in memory

        const juce::Identifier nameKey ("name"), voiceKey ("voice"), reverbKey ("reverb"),
                               portamentoKey ("portamento"), subKey ("sub");

        for (int i = 0; i < count; ++i)
        {
            const auto& element = slots->getReference (i);
            const auto index = (size_t) i;

            auto& slot = inFile[index];
            if (! decodeVoice (element[voiceKey].toString(), slot.record))
                continue;

            taken[index] = true;
            slot.name = sanitiseName (element[nameKey].toString());
            slot.flags = pfm::voiceFlags::make (static_cast<bool> (element[reverbKey]),
                                                static_cast<bool> (element[portamentoKey]),
                                                readSub (element[subKey]));
        }

        settleUnsavedSlots (inFile, taken);

        const SpinLockScope scope (lock);

        for (size_t i = 0; i < (size_t) numSlots; ++i)
        {
            if (! taken[i])
                continue;

            // A swap, so the old names are freed after the lock is released.
            names[i].swapWith (inFile[i].name);
            records[i] = inFile[i].record;
            flags[i] = inFile[i].flags;
        }
    }

    ++revision;
}

bool UserBank::save()
{
    std::array<juce::String, numSlots> nameCopy;
    std::array<pfm::VoiceRecord, numSlots> recordCopy;
    std::array<std::int32_t, numSlots> flagCopy;

    {
        const SpinLockScope scope (lock);
        nameCopy = names;
        recordCopy = records;
        flagCopy = flags;
    }

    juce::Array<juce::var> slots;
    slots.ensureStorageAllocated (numSlots);

    for (size_t i = 0; i < (size_t) numSlots; ++i)
    {
        auto slot = std::make_unique<juce::DynamicObject>();
        slot->setProperty ("name", nameCopy[i]);
        slot->setProperty ("voice", encodeVoice (recordCopy[i]));
        slot->setProperty ("reverb", (flagCopy[i] & pfm::voiceFlags::reverb) != 0);
        slot->setProperty ("portamento", (flagCopy[i] & pfm::voiceFlags::portamento) != 0);
        slot->setProperty ("sub", pfm::voiceFlags::subOctaves (flagCopy[i]));
        slots.add (juce::var (slot.release()));
    }

    auto root = std::make_unique<juce::DynamicObject>();
    root->setProperty ("format", "Pelkora FM user bank");
    root->setProperty ("version", 1);
    root->setProperty ("slots", slots);
    const auto text = juce::JSON::toString (juce::var (root.release()));

    bool written = false;
    const auto file = getFile();

    // Without an application-data folder there is nowhere safe to write.
    if (file != juce::File())
    {
        const auto folder = file.getParentDirectory();
        folder.createDirectory();

        written = folder.isDirectory()
               && setUnreadableFileAside (file)
               && writeThroughTemporaryFile (file, text);
    }

    // Every slot is in the file now.
    if (written)
        unsaved.fill (false);

    ++revision;
    return written;
}

void UserBank::settleUnsavedSlots (const std::array<Slot, numSlots>& inFile, std::array<bool, numSlots>& taken)
{
    std::array<bool, numSlots> waiting {};
    juce::SortedSet<int> givingWay;

    // Only this thread writes the slots, so it reads them without the lock.
    for (size_t i = 0; i < (size_t) numSlots; ++i)
    {
        if (! taken[i] || ! unsaved[i])
            continue;

        const auto kept = slotInMemory (i);

        if (inFile[i] == kept)
        {
            // Another instance saved just what is kept here: nothing is lost.
        }
        else if (inFile[i] == beforeUnsaved[i])
        {
            // Nobody else wrote the slot: the change waits for the next save.
            waiting[i] = true;
            taken[i] = false;
            continue;
        }
        else
        {
            // Another instance saved the slot since: its save stands, and the
            // change kept here is dropped.
            replaced[i] = true;
            givingWay.add (unsavedChange[i]);
        }

        unsaved[i] = false;
    }

    // A refused move is one change over two slots: when one of them gives
    // way, the other goes back to the file too, or the voice moved into the
    // replaced slot would be lost from both.
    for (size_t i = 0; i < (size_t) numSlots; ++i)
    {
        if (waiting[i] && givingWay.contains (unsavedChange[i]))
        {
            taken[i] = true;
            replaced[i] = true;
            unsaved[i] = false;
        }
    }
}

juce::Array<int> UserBank::takeReplacedChanges()
{
    juce::Array<int> slots;
    for (int slot = 0; slot < numSlots; ++slot)
        if (std::exchange (replaced[(size_t) slot], false))
            slots.add (slot);

    return slots;
}

UserBank::Slot UserBank::slotInMemory (size_t slot) const
{
    return { names[slot], records[slot], flags[slot] };
}

void UserBank::markUnsaved (size_t slot)
{
    // A slot marked already keeps the content it had before its first change
    // that was not written: that is what the file still holds.
    if (! unsaved[slot])
    {
        beforeUnsaved[slot] = slotInMemory (slot);
        unsavedChange[slot] = ++lastUnsavedChange;
    }

    unsaved[slot] = true;
}

void UserBank::joinUnsavedChanges (size_t a, size_t b)
{
    const int joined = unsavedChange[b];
    for (size_t i = 0; i < (size_t) numSlots; ++i)
        if (unsaved[i] && unsavedChange[i] == joined)
            unsavedChange[i] = unsavedChange[a];
}

bool UserBank::anyUnsaved() const
{
    return std::find (unsaved.begin(), unsaved.end(), true) != unsaved.end();
}

void UserBank::noteUnreadable (const juce::File& file)
{
    // The file still waiting to be moved aside is the same finding; anything
    // else at the path (also a new bad file after a move) is a new one.
    if (unreadable.file == file && ! unreadable.movedAside)
        return;

    unreadable = { file, freeUnreadableName (file), false, ++lastFinding };
}

bool UserBank::setUnreadableFileAside (const juce::File& file)
{
    if (unreadable.file != file || unreadable.movedAside || ! file.existsAsFile())
        return true;

    // The name told to the user, unless something took it since: moving onto
    // an existing file would delete that file.
    auto aside = unreadable.keptAs;
    if (aside == juce::File() || aside.exists())
        aside = freeUnreadableName (file);

    if (aside == juce::File() || ! file.moveFileTo (aside))
        return false;

    unreadable.keptAs = aside;
    unreadable.movedAside = true;
    return true;
}

//==============================================================================
template <typename Change>
bool UserBank::changeSlot (int slot, ChangeKind kind, Change&& change)
{
    jassert (juce::isPositiveAndBelow (slot, numSlots));
    if (! juce::isPositiveAndBelow (slot, numSlots))
        return false;

    load();

    const auto index = (size_t) slot;
    markUnsaved (index);

    {
        const SpinLockScope scope (lock);
        change (index);
    }

    // The user has just replaced whatever another instance saved there, and
    // with it any change of theirs that the other save had replaced.
    if (kind == ChangeKind::wholeSlot)
        replaced[index] = false;

    return save();
}

bool UserBank::writeSlot (int slot, const juce::String& name, const pfm::VoiceRecord& record, int slotFlags)
{
    auto newName = sanitiseName (name);
    return changeSlot (slot, ChangeKind::wholeSlot, [&] (size_t i)
    {
        names[i].swapWith (newName);
        records[i] = record;
        flags[i] = slotFlags;
    });
}

bool UserBank::renameSlot (int slot, const juce::String& name)
{
    auto newName = sanitiseName (name);
    return changeSlot (slot, ChangeKind::partOfSlot, [&] (size_t i) { names[i].swapWith (newName); });
}

bool UserBank::clearSlot (int slot)
{
    juce::String newName (initVoiceName);
    const auto initVoice = pfm::makeInitVoice();
    return changeSlot (slot, ChangeKind::wholeSlot, [&] (size_t i)
    {
        names[i].swapWith (newName);
        records[i] = initVoice;
        flags[i] = 0;
    });
}

int UserBank::moveSlot (int slot, int delta, bool* saved)
{
    if (saved != nullptr)
        *saved = true;

    const int target = slot + delta;
    if (! juce::isPositiveAndBelow (target, numSlots))
        return slot;

    jassert (juce::isPositiveAndBelow (slot, numSlots));
    if (! juce::isPositiveAndBelow (slot, numSlots))
    {
        if (saved != nullptr)
            *saved = false;
        return slot;
    }

    load();

    const auto a = (size_t) slot, b = (size_t) target;
    markUnsaved (a);
    markUnsaved (b);
    joinUnsavedChanges (a, b);

    {
        const SpinLockScope scope (lock);
        names[a].swapWith (names[b]);
        std::swap (records[a], records[b]);
        std::swap (flags[a], flags[b]);
    }

    const bool written = save();
    if (saved != nullptr)
        *saved = written;

    return target;
}

//==============================================================================
int UserBank::findFirstEmptySlot()
{
    for (int slot = 0; slot < numSlots; ++slot)
        if (isSlotEmpty (slot))
            return slot;

    return -1;
}

bool UserBank::isSlotEmpty (int slot)
{
    return getSlotName (slot) == initVoiceName;
}

juce::String UserBank::getSlotName (int slot)
{
    const SpinLockScope scope (lock);
    return names[(size_t) juce::jlimit (0, numSlots - 1, slot)];
}

pfm::VoiceRecord UserBank::getSlotRecord (int slot)
{
    const SpinLockScope scope (lock);
    return records[(size_t) juce::jlimit (0, numSlots - 1, slot)];
}

int UserBank::getSlotFlags (int slot)
{
    const SpinLockScope scope (lock);
    return flags[(size_t) juce::jlimit (0, numSlots - 1, slot)];
}
