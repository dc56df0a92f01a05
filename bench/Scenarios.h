// SPDX-License-Identifier: GPL-3.0-or-later
// Fixed playing situations shared by the benchmarks and the render-hash check,
// so that what is timed is also what is proven unchanged by an optimisation.
#pragma once

#include <array>
#include <cstdint>

#include "Chip.h"
#include "RomBanks.h"
#include "Synth.h"

namespace bench
{

// Twelve notes spread over four octaves: one per chip channel.
inline constexpr std::array<std::uint8_t, 12> heldNotes { 36, 40, 43, 47, 50, 55, 59, 62, 67, 71, 74, 79 };

// FACTORY voice 0 holds its level while a key is down, so every channel keeps
// sounding (and the sub oscillator and the filters keep working) however long
// a benchmark runs.
inline const pfm::VoiceRecord& heldVoice() { return pfm::factoryVoices[0]; }

// All twelve channels of a bare chip sounding a held tone: operator 1 feeds
// back on every other channel, vibrato (PM) and tremolo (AM) on every third.
inline void keyTwelveChannels (pfm::Chip& chip)
{
    for (int ch = 0; ch < 12; ++ch)
    {
        const auto pair = static_cast<std::uint8_t> (ch / 2);
        const auto side = static_cast<std::uint8_t> ((ch % 2) << 7); // bit 7 picks the odd channel

        const int fnum = 2400 + 97 * ch;
        const int block = 2 + ch / 4;
        const int feedback = ch % 2 == 0 ? 5 : 0;
        const int pm = ch % 3 == 0 ? 5 : 0;
        const int am = ch % 3 == 0 ? 1 : 0;

        const auto folded = [&] (int base, int value)
        {
            chip.write (static_cast<std::uint8_t> (base + pair), static_cast<std::uint8_t> (side | (value & 0x7F)));
        };

        folded (0x18, pm << 4 | am);
        folded (0x20, 0x40 | feedback << 3);
        folded (0x28, fnum >> 6);
        folded (0x30, fnum & 0x3F);
        folded (0x38, block << 2 | (fnum >> 11) << 5);

        for (int op = 0; op < 2; ++op)
        {
            const int offset = 16 * (ch % 2) + 8 * op + ch / 2;
            const auto reg = [&] (int base, int value)
            {
                chip.write (static_cast<std::uint8_t> (base + offset), static_cast<std::uint8_t> (value));
            };

            reg (0x40, op == 0 ? 1 + ch % 4 : 1);       // multiple
            reg (0x60, op == 0 ? 28 + ch : 16);         // total level
            reg (0x80, 63);                             // attack rate
            reg (0xA0, op == 1 && am != 0 ? 0x80 : 0);  // decay 1, AM enable on the carrier
            reg (0xC0, (op + ch) % 4 << 6);             // no decay 2, waveform 0..3
            reg (0xE0, 0x0F);                           // sustain level 0, release 15
        }
    }

    for (std::uint8_t pair = 0; pair < 6; ++pair)
        chip.write (0x08, static_cast<std::uint8_t> (pair | 0x78)); // all four operators of the pair
}

// A synth at the host rate with the twelve notes held.
inline void holdTwelveNotes (pfm::Synth& synth, double rate, int subOctaves)
{
    synth.setOutputRate (rate);
    synth.reset();
    synth.voices.loadVoice (heldVoice());
    synth.subOctaves = subOctaves;
    for (auto note : heldNotes)
        synth.handleMidi (0x90, note, 100);
}

} // namespace bench
