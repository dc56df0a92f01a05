// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>

namespace pfm
{

// One voice of the chip: 32 bytes of bit fields, addressed by byte index.
// Operator 1 (modulator) owns the even byte and operator 2 (carrier) the odd
// byte of each pair in 0..13 and 19..20. Every byte value is legal; bits that
// nothing reads are carried through unchanged.
struct VoiceRecord
{
    std::array<std::uint8_t, 32> bytes {};

    std::uint8_t& operator[] (int index) noexcept { return bytes[(std::size_t) index]; }
    std::uint8_t operator[] (int index) const noexcept { return bytes[(std::size_t) index]; }

    friend bool operator== (const VoiceRecord& a, const VoiceRecord& b) noexcept { return a.bytes == b.bytes; }
    friend bool operator!= (const VoiceRecord& a, const VoiceRecord& b) noexcept { return a.bytes != b.bytes; }
};

// Byte offsets of the record's fields.
namespace voiceByte
{
    constexpr int multiple       = 0;  // + operator: bits 0-3 multiple, 4-6 detune, 7 detune sign
    constexpr int totalLevel     = 2;  // + operator: bits 0-6 level, 7 reverb
    constexpr int levelScaling   = 4;  // + operator: bits 0-3 low row, 4-7 high row
    constexpr int attack         = 6;  // + operator: bits 0-5 rate, 6-7 key rate scaling
    constexpr int decay1         = 8;  // + operator: bits 0-5 rate, 6 x181/128, 7 AM enable
    constexpr int decay2         = 10; // + operator: bits 0-5 rate, 6-7 waveform
    constexpr int release        = 12; // + operator: bits 0-3 release, 4-7 sustain level
    constexpr int feedback       = 14; // bits 3-5
    constexpr int modSensitivity = 15; // bits 0-1 AM, 4-6 PM
    constexpr int sustainRelease = 19; // + operator: bits 0-3
    constexpr int vibratoDelay   = 21; // bits 0-6
    constexpr int switches       = 23; // bit 7 vibrato, bit 6 sustain
}

// The effect settings stored beside a voice (not inside the record).
namespace voiceFlags
{
    constexpr int reverb     = 1 << 0;
    constexpr int portamento = 1 << 1;
    constexpr int subShift   = 2;          // bits 2-3: sub-oscillator octaves
    constexpr int subMask    = 3 << subShift;

    constexpr int subOctaves (int flags) noexcept { return (flags & subMask) >> subShift; }
    constexpr int make (bool reverbOn, bool portamentoOn, int sub) noexcept
    {
        return (reverbOn ? reverb : 0) | (portamentoOn ? portamento : 0) | ((sub & 3) << subShift);
    }
}

// The INIT voice: a plain sine on the carrier.
VoiceRecord makeInitVoice() noexcept;

} // namespace pfm
