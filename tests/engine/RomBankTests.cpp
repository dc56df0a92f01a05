// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "RomBanks.h"

namespace
{
    pfm::VoiceRecord record (std::initializer_list<int> first24)
    {
        pfm::VoiceRecord r;
        int i = 0;
        for (const int b : first24)
            r[i++] = static_cast<std::uint8_t> (b);
        return r;
    }
}

TEST (RomBanks, TellingRecords)
{
    EXPECT_EQ (pfm::factoryVoices[0], record ({ 0x01, 0x01, 0x1C, 0x14, 0x47, 0x00, 0x27, 0x2F, 0x0B, 0x15, 0x00, 0x00,
                                                0x17, 0x0A, 0x78, 0x28, 0x9F, 0x0B, 0x2E, 0xF3, 0xF6, 0x00, 0x00, 0x80 }));
    EXPECT_EQ (pfm::factoryVoices[99], record ({ 0x01, 0x01, 0x7F, 0x0D, 0x00, 0xB9, 0x3F, 0x3F, 0x01, 0x01, 0x00, 0x00,
                                                 0x08, 0x08, 0x40, 0x38, 0x9F, 0x0B, 0x2E, 0x55, 0x55, 0x0B, 0x00, 0x00 }));
    EXPECT_EQ (pfm::technoVoices[0], record ({ 0x21, 0x01, 0x1E, 0x0C, 0x00, 0x00, 0x7F, 0x7F, 0x26, 0x14, 0xCA, 0x0C,
                                               0x5A, 0x29, 0x60, 0x00, 0x9F, 0x0B, 0x2E, 0x06, 0x06, 0x00, 0x00, 0x00 }));
    EXPECT_EQ (pfm::technoVoices[1], record ({ 0x01, 0x01, 0x1A, 0x0E, 0x00, 0x00, 0x3F, 0x3F, 0x24, 0x00, 0x12, 0x08,
                                               0x7A, 0x0B, 0x78, 0x00, 0x9F, 0x0B, 0x2E, 0x06, 0x06, 0x00, 0x00, 0x00 }));
}

TEST (RomBanks, NamesBySlot)
{
    struct Case { int slot; const char* factory; const char* techno; };

    for (const auto& c : { Case { 0, "Synth Brass", "LATELY STYLE" }, Case { 1, "Jazz Organ", "ACID FM" },
                           Case { 25, "Honky-Tonk Piano", "BUZZ BLIPP" }, Case { 29, "Small Church Organ", "NINE ONE STAB" },
                           Case { 47, "Panflute", "VRC7 BUZZ" }, Case { 72, "12String Guitar", "RING LEAD" },
                           Case { 93, "Woodwind Ensemble", "SPACE RING" }, Case { 99, "Sine Wave", "UFO" } })
    {
        EXPECT_STREQ (pfm::factoryVoiceNames[static_cast<std::size_t> (c.slot)], c.factory);
        EXPECT_STREQ (pfm::technoVoiceNames[static_cast<std::size_t> (c.slot)], c.techno);
    }

    for (std::size_t slot = 0; slot < 100; ++slot)
    {
        ASSERT_NE (pfm::factoryVoiceNames[slot], nullptr);
        ASSERT_NE (pfm::technoVoiceNames[slot], nullptr);
        EXPECT_LE (std::strlen (pfm::factoryVoiceNames[slot]), 18u) << slot;
        EXPECT_LE (std::strlen (pfm::technoVoiceNames[slot]), 14u) << slot;
    }
}

TEST (RomBanks, TechnoFlags)
{
    EXPECT_EQ (pfm::technoVoiceCount, 100);

    struct Case { int slot; int flags; };

    for (const auto& c : { Case { 0, 4 }, Case { 8, 6 }, Case { 13, 6 }, Case { 14, 6 }, Case { 18, 4 }, Case { 19, 0 },
                           Case { 33, 1 }, Case { 43, 1 }, Case { 52, 1 }, Case { 55, 1 }, Case { 56, 0 }, Case { 63, 2 },
                           Case { 68, 2 }, Case { 72, 0 }, Case { 73, 2 }, Case { 79, 1 }, Case { 82, 1 }, Case { 83, 2 },
                           Case { 96, 1 }, Case { 98, 0 }, Case { 99, 1 } })
        EXPECT_EQ (pfm::technoVoiceFlags[static_cast<std::size_t> (c.slot)], c.flags) << c.slot;

    int reverb = 0, portamento = 0, sub = 0;
    for (const auto f : pfm::technoVoiceFlags)
    {
        EXPECT_TRUE (f == 0 || f == 1 || f == 2 || f == 4 || f == 6);
        reverb += f & 1;
        portamento += (f >> 1) & 1;
        sub += f >= 4 ? 1 : 0;
    }

    EXPECT_EQ (reverb, 13);
    EXPECT_EQ (portamento, 10);
    EXPECT_EQ (sub, 19);
}

// What every ROM record keeps, whatever its sound.
TEST (RomBanks, EveryRecordKeepsTheRomProperties)
{
    const auto check = [] (const pfm::VoiceRecord& r, const char* bank, std::size_t slot)
    {
        for (int i = 24; i < 32; ++i)
            EXPECT_EQ (r[i], 0) << bank << " " << slot << " byte " << i;

        EXPECT_EQ (r[14] & 0xC7, 0x40) << bank << " " << slot;
        EXPECT_EQ (r[2] & 0x80, 0) << bank << " " << slot;
        EXPECT_EQ (r[3] & 0x80, 0) << bank << " " << slot;
        EXPECT_EQ (r[21] & 0x80, 0) << bank << " " << slot;
        EXPECT_EQ (r[23] & 0x3F, 0) << bank << " " << slot;
    };

    for (std::size_t slot = 0; slot < 100; ++slot)
    {
        check (pfm::factoryVoices[slot], "FACTORY", slot);
        check (pfm::technoVoices[slot], "TECHNO", slot);

        const auto& t = pfm::technoVoices[slot];
        EXPECT_EQ (t[16], 0x9F) << slot;
        EXPECT_EQ (t[17], 0x0B) << slot;
        EXPECT_EQ (t[18], 0x2E) << slot;
    }
}
