// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes as the USER bank file. Whatever it holds, the bank keeps valid
// names and flags, and what it saves loads back the same.
#include "FuzzSupport.h"
#include "UserBank.h"

namespace
{

void checkSlots (UserBank& bank)
{
    const juce::String allowed (allowedNameCharacters);
    for (int slot = 0; slot < UserBank::numSlots; ++slot)
    {
        const auto name = bank.getSlotName (slot);
        PFM_FUZZ_CHECK (name.isNotEmpty() && name.length() <= UserBank::maxNameLength);
        PFM_FUZZ_CHECK (name.containsOnly (allowed));

        const int flags = bank.getSlotFlags (slot);
        PFM_FUZZ_CHECK (flags >= 0 && (flags & ~(pfm::voiceFlags::reverb | pfm::voiceFlags::portamento | pfm::voiceFlags::subMask)) == 0);
        PFM_FUZZ_CHECK (pfm::voiceFlags::subOctaves (flags) <= 2);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& env = fuzz::environment();
    const auto folder = env.bankFolder();
    folder.deleteRecursively();
    folder.createDirectory();
    UserBank::getFile().replaceWithData (data, size);

    UserBank bank;
    checkSlots (bank);

    bank.save();
    UserBank reloaded;
    for (int slot = 0; slot < UserBank::numSlots; ++slot)
    {
        PFM_FUZZ_CHECK (reloaded.getSlotRecord (slot) == bank.getSlotRecord (slot));
        PFM_FUZZ_CHECK (reloaded.getSlotFlags (slot) == bank.getSlotFlags (slot));
        // A saved name is sanitised again on loading, which may trim it.
        PFM_FUZZ_CHECK (reloaded.getSlotName (slot) == UserBank::sanitiseName (bank.getSlotName (slot)));
    }

    return 0;
}
