// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include "VoiceRecord.h"

TEST (VoiceRecord, InitVoiceIsThePlainCarrierSine)
{
    const pfm::VoiceRecord expected { { 0x01, 0x01, 0x7F, 0x00, 0x00, 0x00, 0x3F, 0x3F, 0x00, 0x00, 0x00,
                                        0x00, 0x07, 0x07, 0x40, 0x20, 0x9F, 0x0B, 0x2E, 0x04, 0x04 } };
    EXPECT_EQ (pfm::makeInitVoice(), expected);
}

TEST (VoiceRecord, FlagBits)
{
    using namespace pfm::voiceFlags;
    // make packs the two flags into bits 0 and 1 and the sub-octave count into bits 2 and 3: 2
    // gives 0x8, and subOctaves reads 2 back from 0x9.
    EXPECT_EQ (make (true, false, 0), 0x1);
    EXPECT_EQ (make (false, true, 0), 0x2);
    EXPECT_EQ (make (false, false, 2), 0x8);
    EXPECT_EQ (make (true, true, 3), 0xF);
    EXPECT_EQ (subOctaves (0x9), 2);
    EXPECT_EQ (subOctaves (0x13), 0); // bits 4 and up are not part of the flags
}
