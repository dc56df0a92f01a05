// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "RomBanks.h"
#include "Synth.h"

namespace
{
    // Copies the listed values into the leading bytes in order; later bytes keep their
    // default-constructed value, and the comparisons below include them.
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
    // Whole-record equality, so bytes 24 onward must match the helper's record as well.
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

    // Besides the spot checks, every slot of both banks must have a name, at most 18 characters
    // for the factory bank and 14 for the techno bank.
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

    // Bit 0 counts as reverb and bit 1 as portamento, and any value of 4 or more counts as a sub:
    // flags 6 adds 0 reverb, 1 portamento and 1 sub, while 4 adds a sub alone.
    int reverb = 0, portamento = 0, sub = 0;
    for (const auto f : pfm::technoVoiceFlags)
    {
        // Only these five values may occur, so a sub never comes with reverb.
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

        // In byte 14, bits 3 to 5 are free; bit 6 must be set and bits 0 to 2 and 7 clear.
        EXPECT_EQ (r[14] & 0xC7, 0x40) << bank << " " << slot;
        EXPECT_EQ (r[2] & 0x80, 0) << bank << " " << slot;
        EXPECT_EQ (r[3] & 0x80, 0) << bank << " " << slot;
        EXPECT_EQ (r[21] & 0x80, 0) << bank << " " << slot;
        // Only the top two bits of byte 23 may be set; playNote reads bit 7 as the vibrato switch
        // and bit 6 as the sustain switch.
        EXPECT_EQ (r[23] & 0x3F, 0) << bank << " " << slot;

        // Only FACTORY 99 goes beyond 99 (its silent modulator).
        if (! (std::strcmp (bank, "FACTORY") == 0 && slot == 99))
        {
            EXPECT_LE (r[2], 99) << bank << " " << slot;
            EXPECT_LE (r[3], 99) << bank << " " << slot;
        }
    };

    for (std::size_t slot = 0; slot < 100; ++slot)
    {
        check (pfm::factoryVoices[slot], "FACTORY", slot);
        check (pfm::technoVoices[slot], "TECHNO", slot);

        const auto& t = pfm::technoVoices[slot];
        // Every techno record carries the same three bytes at 16 to 18.
        EXPECT_EQ (t[16], 0x9F) << slot;
        EXPECT_EQ (t[17], 0x0B) << slot;
        EXPECT_EQ (t[18], 0x2E) << slot;
    }
}

TEST (RomBanks, BankWideProperties)
{
    int usualUnusedBytes = 0;
    std::set<int> waveforms[2];

    for (std::size_t slot = 0; slot < 100; ++slot)
    {
        const auto& f = pfm::factoryVoices[slot];
        // Counts factory records whose bytes 16 to 18 match the triple every techno record
        // carries.
        usualUnusedBytes += f[16] == 0x9F && f[17] == 0x0B && f[18] == 0x2E ? 1 : 0;

        for (const auto* r : { &f, &pfm::technoVoices[slot] })
            for (int op = 0; op < 2; ++op)
                waveforms[op].insert ((*r)[10 + op] >> 6);
    }

    EXPECT_EQ (usualUnusedBytes, 64);
    EXPECT_EQ (waveforms[0], (std::set<int> { 0, 1, 2, 3 }));
    EXPECT_EQ (waveforms[1], (std::set<int> { 0, 1, 2, 3 }));
}

namespace
{
    // One note of a ROM voice at 48 kHz, set up as the processor selects a
    // voice: the record, its own vibrato and sustain switches, then its flags.
    std::vector<float> playNote (const pfm::VoiceRecord& voice, int flags, int note, int velocity,
                                 double holdSeconds)
    {
        pfm::Synth synth;
        synth.setOutputRate (48000.0);
        synth.reset();
        synth.voices.loadVoice (voice);
        synth.voices.setVibrato ((voice[23] & 0x80) != 0);
        synth.voices.setSustain ((voice[23] & 0x40) != 0);
        synth.voices.setReverb ((flags & pfm::voiceFlags::reverb) != 0);
        synth.voices.setPortamento ((flags & pfm::voiceFlags::portamento) != 0);
        synth.subOctaves = pfm::voiceFlags::subOctaves (flags);

        // The note is held for the whole buffer: no note-off is sent, so decay under a held key is
        // what gets measured.
        std::vector<float> out (static_cast<std::size_t> (holdSeconds * 48000.0));
        synth.handleMidi (0x90, static_cast<std::uint8_t> (note), static_cast<std::uint8_t> (velocity));
        synth.render (out.data(), static_cast<int> (out.size()));
        return out;
    }

    // Holds a reference into the bank arrays themselves, which outlive every use here.
    struct BankVoice
    {
        const pfm::VoiceRecord& record;
        int flags;
    };

    // Bank 0 is the factory bank, which carries no flags; any other bank number reads the techno
    // bank and its flags.
    BankVoice romVoice (int bank, int slot)
    {
        const auto s = static_cast<std::size_t> (slot);
        if (bank == 0)
            return { pfm::factoryVoices[s], 0 };
        return { pfm::technoVoices[s], pfm::technoVoiceFlags[s] };
    }

    // Root mean square of x[start] to x[start + count - 1]; count must be positive and the range
    // must lie inside x.
    double rms (const std::vector<float>& x, std::size_t start, std::size_t count)
    {
        double sum = 0.0;
        for (std::size_t i = start; i < start + count; ++i)
            sum += static_cast<double> (x[i]) * x[i];
        return std::sqrt (sum / static_cast<double> (count));
    }
}

// The processor adds 13 dB and soft-clips above 0.7: one note at full
// velocity must stay below that on every ROM voice.
TEST (RomBanks, NoVoiceReachesTheSoftClipWithOneNote)
{
    // 0.7 / 10^(13/20) = 0.7 / 4.467, about 0.157 at the synth's own output.
    const float softClipAtSynthOutput = 0.7f / std::pow (10.0f, 13.0f / 20.0f);

    for (int bank = 0; bank < 2; ++bank)
    {
        for (int slot = 0; slot < 100; ++slot)
        {
            const auto v = romVoice (bank, slot);
            const auto x = playNote (v.record, v.flags, 60, 127, 0.6);
            float peak = 0.0f;
            for (const float s : x)
                peak = std::max (peak, std::abs (s));

            EXPECT_LT (peak, softClipAtSynthOutput) << "bank " << bank << " slot " << slot;
            // The lower bound makes sure every voice sounds at all.
            EXPECT_GT (peak, 0.01f) << "bank " << bank << " slot " << slot;
        }
    }
}

// Struck and plucked voices die away under a held key; organs, winds, pads
// and leads hold their level. Catches a record that sits in the wrong slot.
TEST (RomBanks, StruckVoicesDecayAndHeldVoicesSustain)
{
    struct Case { int bank; int slot; bool decays; };

    for (const auto& c : { Case { 0, 3, true },     // Piano 1
                           Case { 0, 4, true },     // Harpsichord 1
                           Case { 0, 6, true },     // Celesta
                           Case { 0, 8, true },     // Marimba 1
                           Case { 0, 32, true },    // Glockenspiel
                           Case { 0, 36, true },    // Acoustic Guitar
                           Case { 1, 38, true },    // FM PLUCK
                           Case { 1, 57, true },    // NOISE SNARE
                           Case { 0, 2, false },    // Pipe Organ 1
                           Case { 0, 20, false },   // Flute
                           Case { 0, 41, false },   // Strings
                           Case { 1, 3, false },    // REESE FM
                           Case { 1, 59, false },   // SAW LEAD
                           Case { 1, 75, false } }) // DARK DRONE
    {
        const auto v = romVoice (c.bank, c.slot);
        const auto x = playNote (v.record, v.flags, 60, 100, 1.5);
        const std::size_t window = 2400; // 50 ms

        double loudest = 0.0;
        // Windows of 50 ms hop by a quarter window (600 samples), so the loudest level is found
        // wherever the attack peaks.
        for (std::size_t start = 0; start + window <= x.size(); start += window / 4)
            loudest = std::max (loudest, rms (x, start, window));

        // Compares the last 50 ms of the 1.5 s note with the loudest window.
        const double endDb = 20.0 * std::log10 (rms (x, x.size() - window, window) / loudest);

        if (c.decays)
            EXPECT_LT (endDb, -9.0) << "bank " << c.bank << " slot " << c.slot;
        else
            EXPECT_GT (endDb, -3.0) << "bank " << c.bank << " slot " << c.slot;
    }
}

// A plucked, struck or rung voice must audibly fade under a held C4 and keep
// fading: a long-ringing one may ring long, but never settles into an organ's
// steady tone after its attack. Levels are taken over 250 ms, several cycles
// of the tremolo some of these voices carry.
TEST (RomBanks, PluckedStruckAndBellVoicesFadeWhileHeld)
{
    // Pianos, harpsichords, the clavi, mallets, bells, drums, guitars and other plucked strings, plucked basses.
    const int factory[] = { 3,  4,  5,  6,  7,  8,  9,  12, 13, 14, 24, 25, 26, 30, 32, 33, 34,
                            36, 37, 38, 39, 40, 48, 52, 53, 54, 55, 59, 60, 61, 62, 63, 64, 65,
                            66, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81 };
    // Metal hits, plucks, bells, the cowbell, the cymbal and the spring.
    const int techno[] = { 33, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 48, 49, 50, 51, 52, 53, 54, 55, 56, 58, 87, 92 };

    const auto check = [] (int bank, int slot)
    {
        const auto v = romVoice (bank, slot);
        const auto x = playNote (v.record, v.flags, 60, 100, 7.0);
        const std::size_t window = 12000; // 250 ms
        // 7 s at 48 kHz gives 336000 samples, that is 28 frames of 250 ms.
        const auto frames = x.size() / window;

        std::vector<double> level (frames);
        for (std::size_t i = 0; i < frames; ++i)
            level[i] = rms (x, i * window, window);

        const auto loudest = static_cast<std::size_t> (std::max_element (level.begin(), level.end()) - level.begin());
        // Levels are floored at 1e-12 so a frame of pure silence gives a large negative dB value
        // rather than the log of zero.
        const auto db = [&] (std::size_t frame) { return 20.0 * std::log10 (std::max (level[frame], 1e-12) / level[loudest]); };

        // Frame 5 covers 1.25 to 1.5 s.
        const std::size_t endingAt1500ms = 1500 / 250 - 1;
        EXPECT_LT (db (endingAt1500ms), -5.0) << "bank " << bank << " slot " << slot << ": too little fade by 1.5 s";
        EXPECT_LT (db (frames - 1), -20.0) << "bank " << bank << " slot " << slot << ": still ringing after 7 s";
    };

    for (const int slot : factory)
        check (0, slot);
    for (const int slot : techno)
        check (1, slot);
}
