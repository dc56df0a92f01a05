// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>

#include "VoiceRecord.h"

// The name of an empty USER slot. A slot is empty exactly when its name is this.
inline constexpr char initVoiceName[] = "INIT";

// Every character a slot name may hold (the space is one of them).
inline constexpr char allowedNameCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 -_.#/+&()!";

// The 100 slots of the USER bank and their file, "User Bank.json", shared by
// every instance on the machine. Every change reads the file again, changes
// one slot and writes all slots back, so instances that edit one after the
// other keep each other's slots.
//
// A change that could not be written stays in memory: loads keep the slots
// it touched until a save lands, so the next save writes them too. That
// holds only while the file's slot still holds what it held before the
// change: once another instance has saved that slot, its save (told to its
// user as done) wins, and the change kept here is dropped.
//
// All operations run on the message thread. The audio thread only takes the
// lock to copy one record and its flags, so the lock is held for array copies
// only: never across file access, parsing or building the file's text.
class UserBank
{
public:
    static constexpr int numSlots = 100;
    static constexpr int maxNameLength = 16;

    UserBank();

    // Tries once more to write changes that never reached the file, unless
    // another instance has saved their slots since.
    ~UserBank();

    juce::SpinLock lock;
    std::array<juce::String, numSlots> names;     // each the result of sanitiseName
    std::array<pfm::VoiceRecord, numSlots> records;
    std::array<std::int32_t, numSlots> flags {};  // voiceFlags layout
    std::atomic<std::int32_t> revision { 0 };     // +1 at the end of every load and save

    // "Quenmark/Pelkora FM/User Bank.json" in the application-data folder, or
    // File() when the platform names no such folder.
    static juce::File getFile();

    // Reads the file into the slots. A missing or unusable file leaves the
    // bank as it was; a slot whose voice is unusable keeps its old content,
    // and so does a slot whose last change has not reached the file yet,
    // unless another instance has saved that slot since (see
    // takeReplacedChanges).
    void load();

    // Writes all slots to the file through a temporary file that replaces it.
    // Returns false when the file could not be written; the bank in memory
    // keeps its content either way.
    bool save();

    // A bank file that exists but could not be read. The bank keeps it from
    // the load that found it until a load reads a good file or finds none;
    // the next save moves it aside to keptAs instead of writing over it.
    struct UnreadableFile
    {
        juce::File file;         // File() when the last load found nothing unreadable
        juce::File keptAs;       // "User Bank (unreadable).json", "... (unreadable 2).json"...
        bool movedAside = false; // a save has moved it to keptAs
        int finding = 0;         // a new number for each unreadable file found; 0 for none
    };

    UnreadableFile getUnreadableFile() const { return unreadable; }

    // Slots whose change, kept after its save failed, gave way to a save
    // another instance made to the same slot since; a load finds them. Each
    // is given once, in slot order. A later writeSlot or clearSlot of the
    // same slot takes its finding back: the new content replaces both.
    juce::Array<int> takeReplacedChanges();

    static juce::String sanitiseName (const juce::String& name);

    // Load, change one slot, save. `slot` must be 0..99: any other slot
    // changes nothing and returns false. Each returns true when the change is
    // kept in the file.
    bool writeSlot (int slot, const juce::String& name, const pfm::VoiceRecord& record, int slotFlags);
    bool renameSlot (int slot, const juce::String& name);
    bool clearSlot (int slot);

    // Swaps slot and slot + delta and returns the new slot; when slot + delta
    // lies outside 0..99 nothing happens (not even a load) and slot comes back.
    // If `saved` is given it is set to false when the move was asked for but
    // not kept in the file (the save failed, or slot lies outside 0..99).
    int moveSlot (int slot, int delta, bool* saved = nullptr);

    // Slot readers; the slot is clamped to 0..99. The file is not read.
    int findFirstEmptySlot();
    bool isSlotEmpty (int slot);
    juce::String getSlotName (int slot);
    pfm::VoiceRecord getSlotRecord (int slot);
    int getSlotFlags (int slot);

private:
    UnreadableFile unreadable;
    int lastFinding = 0;

    struct Slot
    {
        juce::String name;
        pfm::VoiceRecord record;
        std::int32_t flags = 0;

        bool operator== (const Slot& other) const
        {
            return name == other.name && record == other.record && flags == other.flags;
        }
    };

    // Slots changed since the last save that reached the file; for each,
    // what it held before its first such change (the file's slot when the
    // load before it could read one, else what the bank held for it then),
    // and a number shared by the slots that must stand or fall together (the
    // two of a move). Message thread only, like the findings.
    std::array<bool, numSlots> unsaved {};
    std::array<Slot, numSlots> beforeUnsaved;
    std::array<int, numSlots> unsavedChange {};
    int lastUnsavedChange = 0;
    std::array<bool, numSlots> replaced {};

    Slot slotInMemory (size_t slot) const;
    void markUnsaved (size_t slot);
    void joinUnsavedChanges (size_t a, size_t b);
    bool anyUnsaved() const;

    // For a load that read the usable slots `taken` of the file: decides for
    // each unsaved one whether the change kept here still stands (the file's
    // slot is then not taken) or gives way to what the file holds.
    void settleUnsavedSlots (const std::array<Slot, numSlots>& inFile, std::array<bool, numSlots>& taken);

    void noteUnreadable (const juce::File& file);
    bool setUnreadableFileAside (const juce::File& file);

    enum class ChangeKind { partOfSlot, wholeSlot };

    // Load, apply change to one slot under the lock, save. A change of the
    // whole slot withdraws the slot's finding from takeReplacedChanges.
    template <typename Change>
    bool changeSlot (int slot, ChangeKind kind, Change&& change);

    JUCE_DECLARE_NON_COPYABLE (UserBank)
};
