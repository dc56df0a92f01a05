// SPDX-License-Identifier: GPL-3.0-or-later
#include "VoiceManager.h"

#include <algorithm>

#include "Chip.h"
#include "RomBanks.h"

namespace pfm
{

namespace
{
    // noteOn ignores notes outside 24 to 108, and writeLevels measures its key-scaling column from
    // 24, so note 24 is column 0 and note 108 is column 42.
    constexpr int lowestNote = 24;
    constexpr int highestNote = 108;
    // writeFrequency clamps pitch plus tuning plus bend into 0 to 4095; 4095 / 32 is 127, so the
    // octave it derives can reach 10.
    constexpr int maxPitch = 4095;
    // tick counts native samples up to this length before a vibrato-delay step, so the largest
    // delay byte, 0x7F, doubled to 254 steps, lasts 254 * 745 = 189230 native samples.
    constexpr int vibratoTickLength = 745; // native samples per vibrato-delay tick
    constexpr int glideTickLength = 449;   // native samples per glide step
    // At 12 per 449 samples, a one-octave glide of 384 steps takes 32 steps, or 14368 native
    // samples.
    constexpr int glideStepSize = 12;      // 3/8 semitone

    // Per-pair registers are addressed as base plus pairOf(channel), per-operator ones as base
    // plus operatorOffset(channel, op).
    constexpr int keyOnRegister = 0x08;
    constexpr int modulationRegister = 0x18;
    constexpr int feedbackRegister = 0x20;
    constexpr int fnumHighRegister = 0x28;
    constexpr int fnumLowRegister = 0x30;
    constexpr int blockRegister = 0x38;
    constexpr int multipleRegister = 0x40;
    constexpr int levelRegister = 0x60;
    constexpr int attackRegister = 0x80;
    constexpr int decay1Register = 0xA0;
    constexpr int decay2Register = 0xC0;
    constexpr int releaseRegister = 0xE0;

    // Channels 2k and 2k+1 share per-pair register k, so the twelve channels use pairs 0 to 5.
    constexpr int pairOf (int channel) noexcept { return channel / 2; }

    // Bit 7 of a folded per-channel register picks the odd channel of the pair.
    constexpr int selectOf (int channel) noexcept { return (channel & 1) != 0 ? 0x80 : 0; }

    // Odd channels add 16, the carrier adds 8, the pair adds 0 to 5, so each (channel, op) gets
    // its own offset in 0 to 29; channel 5, op 1 gives 16 + 8 + 2 = 26.
    constexpr int operatorOffset (int channel, int op) noexcept
    {
        return 16 * (channel % 2) + 8 * op + channel / 2;
    }

    // 2^y for 0 <= y < 1 by the exponential series, so the table can be
    // built by the compiler.
    constexpr double exp2Fraction (double y) noexcept
    {
        // 2^y = e^(y ln 2); for y below 1, z stays below 0.694, and 39 terms of the series are far
        // past double precision.
        const double z = y * 0.69314718055994530942;
        double term = 1.0;
        double sum = 1.0;

        for (int n = 1; n < 40; ++n)
        {
            term *= z / n;
            sum += term;
        }

        return sum;
    }

    // Entry i is 2394.4116 * 2^(i/384) rounded by adding 0.5 before truncation: entry 0 is 2394,
    // entry 192 is 3386, and the last entry stays just under twice the first.
    constexpr std::array<std::uint16_t, 384> makePitchTable() noexcept
    {
        std::array<std::uint16_t, 384> table {};

        for (std::size_t i = 0; i < table.size(); ++i)
            table[i] = static_cast<std::uint16_t> (2394.4116 * exp2Fraction (static_cast<double> (i) / 384.0) + 0.5);

        return table;
    }
}

const std::array<std::uint16_t, 384> VoiceManager::pitchTable = makePitchTable();

// Indexed by velocity clamped to 0 to 127 and added to the carrier's level only: velocity 127 adds
// 0, velocity 64 adds 8 steps, which is 6 dB at 0.75 dB a step.
const std::array<std::uint8_t, 128> VoiceManager::velocityAttenuation { {
    31, 31, 31, 30, 29, 28, 27, 26, 26, 25, 24, 24, 23, 22, 22, 21, // 0-15
    21, 20, 20, 19, 19, 19, 18, 18, 17, 17, 17, 16, 16, 16, 15, 15, // 16-31
    15, 15, 14, 14, 14, 13, 13, 13, 13, 12, 12, 12, 12, 12, 11, 11, // 32-47
    11, 11, 11, 10, 10, 10, 10, 10,  9,  9,  9,  9,  9,  9,  8,  8, // 48-63
     8,  8,  8,  8,  7,  7,  7,  7,  7,  7,  6,  6,  6,  6,  6,  6, // 64-79
     5,  5,  5,  5,  5,  5,  5,  4,  4,  4,  4,  4,  4,  4,  3,  3, // 80-95
     3,  3,  3,  3,  3,  3,  2,  2,  2,  2,  2,  2,  2,  2,  2,  1, // 96-111
     1,  1,  1,  1,  1,  1,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0, // 112-127
} };

// Each row fills only 18 of its 32 entries and the rest are zero; writeLevels reads columns 0 to
// 17 here, covering notes 24 to 59.
const std::array<std::array<std::int8_t, 32>, 16> VoiceManager::levelScaleLow { {
    { {   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0 } }, // 0
    { { -22, -22, -21, -21, -20, -20, -19, -18, -16, -15, -14, -12, -11,  -9,  -7,  -6,  -4,  -2 } }, // 1
    { { -18, -18, -17, -17, -16, -16, -15, -14, -13, -12, -11, -10,  -9,  -7,  -6,  -4,  -3,  -2 } }, // 2
    { { -14, -14, -13, -13, -12, -12, -11, -11, -10,  -9,  -8,  -7,  -6,  -5,  -4,  -3,  -2,  -1 } }, // 3
    { { -11, -11, -11, -10, -10,  -9,  -9,  -8,  -8,  -7,  -6,  -6,  -5,  -4,  -3,  -3,  -2,  -1 } }, // 4
    { {  -8,  -8,  -8,  -7,  -7,  -7,  -6,  -6,  -5,  -5,  -5,  -4,  -4,  -3,  -2,  -2,  -1,  -1 } }, // 5
    { {  -5,  -5,  -5,  -4,  -4,  -4,  -4,  -4,  -3,  -3,  -3,  -2,  -2,  -2,  -1,  -1,  -1,   0 } }, // 6
    { {  -3,  -3,  -3,  -3,  -3,  -3,  -2,  -2,  -2,  -2,  -2,  -2,  -1,  -1,  -1,  -1,   0,   0 } }, // 7
    { {   3,   3,   3,   3,   2,   2,   2,   2,   2,   2,   1,   1,   1,   1,   1,   0,   0,   0 } }, // 8
    { {   6,   6,   5,   5,   5,   4,   4,   4,   3,   3,   3,   2,   2,   2,   1,   1,   1,   0 } }, // 9
    { {   9,   9,   8,   8,   7,   7,   6,   6,   5,   5,   4,   3,   3,   2,   2,   2,   1,   0 } }, // 10
    { {  13,  12,  12,  11,  10,   9,   9,   8,   7,   6,   6,   5,   4,   4,   3,   2,   1,   1 } }, // 11
    { {  19,  18,  17,  16,  15,  14,  13,  11,  10,   9,   8,   7,   6,   5,   4,   3,   2,   1 } }, // 12
    { {  26,  25,  24,  22,  21,  19,  18,  16,  15,  13,  12,  10,   9,   7,   5,   4,   2,   1 } }, // 13
    { {  31,  29,  28,  26,  24,  22,  21,  19,  17,  15,  14,  12,  10,   8,   7,   5,   3,   1 } }, // 14
    { {  35,  33,  31,  29,  27,  25,  23,  21,  19,  17,  15,  13,  11,   9,   7,   5,   3,   1 } }, // 15
} };

// Rows fill 22 entries; writeLevels clamps column - 18 to 21, so notes 102 to 108 all use a row's
// last entry.
const std::array<std::array<std::int8_t, 32>, 16> VoiceManager::levelScaleHigh { {
    { {   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0 } }, // 0
    { {   0,   0,  -1,  -2,  -2,  -2,  -3,  -3,  -4,  -5,  -5,  -6,  -6,  -7,  -7,  -8,  -8,  -9,  -9, -10, -10, -11 } }, // 1
    { {   0,   0,  -1,  -1,  -1,  -2,  -2,  -2,  -3,  -3,  -3,  -4,  -4,  -4,  -5,  -5,  -5,  -6,  -6,  -6,  -6,  -6 } }, // 2
    { {   0,   0,   0,   0,  -1,  -1,  -1,  -1,  -1,  -2,  -2,  -2,  -2,  -2,  -2,  -3,  -3,  -3,  -3,  -3,  -3,  -3 } }, // 3
    { {   0,   0,   0,   0,   1,   1,   1,   1,   1,   2,   2,   2,   2,   2,   2,   3,   3,   3,   3,   3,   3,   3 } }, // 4
    { {   0,   0,   1,   1,   1,   2,   2,   2,   3,   3,   3,   4,   4,   4,   5,   5,   5,   6,   6,   6,   7,   7 } }, // 5
    { {   0,   0,   1,   2,   2,   2,   3,   3,   4,   5,   5,   6,   6,   7,   7,   8,   8,   9,   9,  10,  10,  11 } }, // 6
    { {   0,   1,   2,   2,   3,   4,   5,   5,   6,   7,   8,   8,   9,  10,  11,  11,  12,  13,  14,  14,  15,  16 } }, // 7
    { {   0,   1,   2,   3,   4,   5,   6,   7,   8,   9,  10,  11,  12,  13,  14,  15,  16,  17,  18,  19,  20,  21 } }, // 8
    { {   0,   1,   3,   4,   5,   7,   8,   9,  11,  12,  13,  15,  16,  17,  19,  20,  21,  23,  24,  25,  27,  28 } }, // 9
    { {   0,   2,   3,   5,   7,   8,  10,  12,  13,  15,  17,  18,  20,  22,  23,  25,  27,  28,  30,  32,  34,  35 } }, // 10
    { {   0,   0,   0,   0,   1,   1,   1,   1,   1,   2,   2,   2,   3,   3,   4,   4,   5,   6,   7,   8,   9,  10 } }, // 11
    { {   0,   0,   0,   1,   1,   1,   2,   2,   2,   3,   3,   4,   5,   6,   6,   7,   9,  10,  11,  12,  13,  14 } }, // 12
    { {   0,   0,   1,   1,   1,   2,   2,   3,   3,   4,   5,   6,   7,   8,   9,  10,  12,  13,  15,  16,  17,  18 } }, // 13
    { {   0,   0,   1,   1,   2,   2,   3,   4,   4,   5,   6,   8,   9,  10,  12,  14,  16,  18,  21,  23,  25,  27 } }, // 14
    { {   0,   0,   1,   2,   2,   3,   4,   5,   6,   7,   8,  10,  11,  13,  15,  18,  20,  23,  27,  29,  32,  35 } }, // 15
} };

// The manager keeps a pointer to the chip, so the chip must outlive it; factory slot 0 is the
// voice until loadVoice is called, and reset writes it to the chip.
VoiceManager::VoiceManager (Chip& chipToDrive)
    : chip (&chipToDrive),
      voice (factoryVoices[0])
{
    reset();
}

// Address and data are cut to their low 8 bits.
void VoiceManager::write (int address, int data) noexcept
{
    chip->write (static_cast<std::uint8_t> (address), static_cast<std::uint8_t> (data));
}

// Clears every slot and the note history, so the next note-on does not glide from an earlier
// pitch.
void VoiceManager::reset() noexcept
{
    slots.fill (Voice {});
    keysPending = false;
    noteCounter = 0;
    lastPitch = -1;

    // Writing only the pair number with no key bits lifts the keys of both channels of each of the
    // six pairs.
    for (int pair = 0; pair < numSlots / 2; ++pair)
        write (keyOnRegister, pair);

    loadVoice (voice);
}

// Takes the lowest-numbered slot that is not held, even one still in its release; only when all
// twelve are held does it steal.
int VoiceManager::allocateVoice() const noexcept
{
    for (int ch = 0; ch < numSlots; ++ch)
        if (! slots[static_cast<std::size_t> (ch)].held)
            return ch;

    // All held: steal the oldest note.
    int oldest = 0;

    // Ages come from a counter raised on each note-on, so the smallest age is the earliest note
    // still held; the strict test keeps the lowest channel on a tie.
    for (int ch = 1; ch < numSlots; ++ch)
        if (slots[static_cast<std::size_t> (ch)].age < slots[static_cast<std::size_t> (oldest)].age)
            oldest = ch;

    return oldest;
}

// The key register covers both channels of a pair, so each write must restate the other channel's
// keyed state or it would be released too.
void VoiceManager::keyOn (int channel) noexcept
{
    const int pair = pairOf (channel);
    const auto& even = slots[static_cast<std::size_t> (2 * pair)];
    const auto& odd = slots[static_cast<std::size_t> (2 * pair + 1)];
    write (keyOnRegister, pair | (even.keyed ? 0x18 : 0) | (odd.keyed ? 0x60 : 0));
}

void VoiceManager::noteOn (int note, int velocity) noexcept
{
    if (note < lowestNote || note > highestNote)
        return;

    if (velocity <= 0)
    {
        noteOff (note);
        return;
    }

    const int ch = allocateVoice();
    auto& v = slots[static_cast<std::size_t> (ch)];

    // A stolen slot, or one whose key was lifted since the chip's last sample
    // (a note-off, or an earlier steal), must show the chip one sample with
    // its key up, or the chip would never see the key go down again and the
    // old envelope would simply carry on.
    const bool wasKeyed = v.keyed;
    // A slot needs a deferred key-down if it is keyed now or if its key-up has not yet been
    // rendered by the chip.
    const bool rekey = wasKeyed || v.keyUpUnseen;

    // A stolen slot is lifted at once; its key goes down again at the next tick.
    if (wasKeyed)
    {
        v.keyed = false;
        v.keyUpUnseen = true;
        keysPending = true;
        keyOn (ch);
    }

    v.note = note;
    // MIDI note 69, for instance, gives a target of 2208.
    v.targetPitch = 32 * note;
    v.velocity = velocity;
    // With portamento the slot starts at the previous note-on's target and glideStep moves it;
    // after reset lastPitch is -1, so the first note starts at its own pitch.
    v.pitch = (portamento && lastPitch >= 0) ? lastPitch : v.targetPitch;
    lastPitch = v.targetPitch;
    v.held = true;
    ++noteCounter;
    v.age = noteCounter;
    // The record's 7-bit delay is doubled into ticks; 0 means the modulation written just below
    // already has its sensitivity.
    v.vibratoDelay = 2 * (voice[voiceByte::vibratoDelay] & 0x7F);

    // Levels, frequency and modulation go to the chip before any key-down, so the note starts with
    // its own settings.
    writeLevels (ch);
    writeFrequency (ch);
    writeModulation (ch);

    // The key-down waits for tick, after the chip has rendered at least one sample with the key
    // up.
    if (rekey)
    {
        v.retrigger = true;
        keysPending = true;
    }
    else
    {
        v.keyed = true;
        keyOn (ch);
    }
}

// Every held slot on this note is released, since a repeated note-on takes a second slot.
void VoiceManager::noteOff (int note) noexcept
{
    const bool sustained = sustain || sustainPedal;

    for (int ch = 0; ch < numSlots; ++ch)
    {
        auto& v = slots[static_cast<std::size_t> (ch)];

        if (! v.held || v.note != note)
            continue;

        // Clearing retrigger stops a key-down still pending from a steal from sounding a released
        // note.
        v.held = false;
        v.retrigger = false;
        // Release rates are written before the key goes up, so the release runs at the rates for
        // the current sustain state.
        writeReleaseRates (ch, sustained);
        v.keyed = false;
        v.keyUpUnseen = true;
        keysPending = true;
        keyOn (ch);
    }
}

// noteOff releases every slot on a note, so a note held twice is released by its first visit.
void VoiceManager::allNotesOff() noexcept
{
    for (const auto& v : slots)
        if (v.held)
            noteOff (v.note);
}

void VoiceManager::tick() noexcept
{
    // tick runs after the chip has rendered a sample, so every lifted key has now been seen and
    // pending key-downs can go out.
    if (keysPending)
    {
        keysPending = false;

        for (int ch = 0; ch < numSlots; ++ch)
        {
            auto& v = slots[static_cast<std::size_t> (ch)];
            v.keyUpUnseen = false;

            if (v.retrigger)
            {
                v.retrigger = false;
                v.keyed = true;
                keyOn (ch);
            }
        }
    }

    // The counters run free, so a delay's first tick comes anywhere within
    // one tick length after the note-on.
    if (++vibratoTicks == vibratoTickLength)
    {
        vibratoTicks = 0;

        for (int ch = 0; ch < numSlots; ++ch)
        {
            auto& v = slots[static_cast<std::size_t> (ch)];

            // Slots with no delay left are skipped; the step that brings a delay to 0 writes the
            // modulation with its sensitivity.
            if (v.vibratoDelay > 0 && --v.vibratoDelay == 0)
                writeModulation (ch);
        }
    }

    if (++glideTicks == glideTickLength)
    {
        glideTicks = 0;
        glideStep();
    }
}

// A pending key-down makes the very next tick write, so no tick is quiet; key-ups alone only clear
// flags in tick.
int VoiceManager::quietTicks() const noexcept
{
    bool retriggerPending = false;
    if (keysPending)
        for (const auto& v : slots)
            retriggerPending = retriggerPending || v.retrigger;

    if (retriggerPending)
        return 0;

    // Ticks before either counter comes round.
    return std::min (vibratoTickLength - 1 - vibratoTicks, glideTickLength - 1 - glideTicks);
}

// count must not exceed quietTicks(): tick compares the counters with ==, so a counter carried
// past its length would not come round again.
void VoiceManager::skipQuietTicks (int count) noexcept
{
    if (count <= 0)
        return;

    // The first skipped tick has the same effect tick has when no key-down is pending: it clears
    // the unseen key-ups.
    if (keysPending)
    {
        keysPending = false;
        for (auto& v : slots)
            v.keyUpUnseen = false;
    }

    vibratoTicks += count;
    glideTicks += count;
}

// Moves each played slot 12 steps toward its target without overshooting, whether held or
// released; from 2208 toward 2240 it goes 2220, 2232, 2240.
void VoiceManager::glideStep() noexcept
{
    for (int ch = 0; ch < numSlots; ++ch)
    {
        auto& v = slots[static_cast<std::size_t> (ch)];

        if (v.note < 0 || v.pitch == v.targetPitch)
            continue;

        if (v.pitch < v.targetPitch)
            v.pitch = std::min (v.pitch + glideStepSize, v.targetPitch);
        else
            v.pitch = std::max (v.pitch - glideStepSize, v.targetPitch);

        writeFrequency (ch);
    }
}

void VoiceManager::writeModulation (int channel) noexcept
{
    // While the vibrato delay runs, both PM and AM sensitivity stay 0.
    const bool delayed = slots[static_cast<std::size_t> (channel)].vibratoDelay != 0;
    // With vibrato on the mask keeps AM bits 0-1 and PM bits 4-6; with it off only AM is kept, so
    // the vibrato switch gates PM alone.
    const int sensitivity = delayed ? 0 : voice[voiceByte::modSensitivity] & (vibrato ? 0x73 : 0x03);
    write (modulationRegister + pairOf (channel), selectOf (channel) | sensitivity);
}

void VoiceManager::writeReleaseRates (int channel, bool sustained) noexcept
{
    for (int op = 0; op < 2; ++op)
    {
        const int release = voice[voiceByte::release + op];
        // Sustained keeps the record's sustain level in the high nibble and takes the release rate
        // from the sustainRelease byte instead.
        const int data = sustained ? (release & 0xF0) | (voice[voiceByte::sustainRelease + op] & 0x0F)
                                   : release;
        write (releaseRegister + operatorOffset (channel, op), data);
    }
}

void VoiceManager::writeLevels (int channel) noexcept
{
    const auto& v = slots[static_cast<std::size_t> (channel)];

    if (v.note < 0)
        return;

    // Two notes share a column: note 60 gives column 18, the high table's column 0.
    const int column = (v.note - lowestNote) / 2;

    const auto keyScaling = [this, column] (int op)
    {
        const int rows = voice[voiceByte::levelScaling + op];

        if (column < 18)
            return static_cast<int> (levelScaleLow[static_cast<std::size_t> (rows & 15)][static_cast<std::size_t> (column)]);

        return static_cast<int> (levelScaleHigh[static_cast<std::size_t> (rows >> 4)][static_cast<std::size_t> (std::min (column - 18, 21))]);
    };

    // Each operator's 7-bit level plus its key scaling is clamped to 0 to 127; the carrier then
    // adds velocity and is capped at 127, so carrier 20 at velocity 64 with no scaling writes 28.
    const int modulator = std::clamp ((voice[voiceByte::totalLevel] & 0x7F) + keyScaling (0), 0, 127);
    const int velocityOffset = velocityAttenuation[static_cast<std::size_t> (std::clamp (v.velocity, 0, 127))];
    const int carrier = std::min (velocityOffset + std::clamp ((voice[voiceByte::totalLevel + 1] & 0x7F) + keyScaling (1), 0, 127), 127);

    // With the global reverb on, bit 7 is set on both operators; otherwise each keeps its record's
    // bit 7.
    const int reverb0 = reverb ? 0x80 : (voice[voiceByte::totalLevel] & 0x80);
    const int reverb1 = reverb ? 0x80 : (voice[voiceByte::totalLevel + 1] & 0x80);

    write (levelRegister + operatorOffset (channel, 0), modulator | reverb0);
    write (levelRegister + operatorOffset (channel, 1), carrier | reverb1);
}

void VoiceManager::writeFrequency (int channel) noexcept
{
    const auto& v = slots[static_cast<std::size_t> (channel)];

    if (v.note < 0)
        return;

    // The clamped pitch splits into octave and semitone: p = 2208 gives 69 semitones, octave 5,
    // semitone 9, table index 288, fnum 4027 and block 4.
    const int p = std::clamp (v.pitch + tuning + bendOffset, 0, maxPitch);
    const int octave = (p / 32) / 12;
    const int semitone = (p / 32) % 12;
    const int f = pitchTable[static_cast<std::size_t> (32 * semitone + p % 32)];

    // Kept for octave 10, or octave 9 above semitone 8; in every case fnum stays below 8192, so 13
    // bits hold it.
    int fnum = 8054; // A8, the highest pitch
    int block = 7;

    // Octave 0 halves the table value at block 0; octaves 1 to 8 use it at block octave - 1;
    // octave 9 doubles it at block 7.
    if (octave == 0)
    {
        fnum = f / 2;
        block = 0;
    }
    else if (octave <= 8)
    {
        fnum = f;
        block = octave - 1;
    }
    else if (octave == 9 && semitone <= 8)
    {
        fnum = 2 * f;
        block = 7;
    }

    const int pair = pairOf (channel);
    const int sel = selectOf (channel);
    // fnum bits 6-10 go to one register and bits 0-5 to another; bits 11-12 share the block
    // register with the block.
    write (fnumHighRegister + pair, sel | ((fnum >> 6) & 0x1F));
    write (fnumLowRegister + pair, sel | (fnum & 0x3F));
    write (blockRegister + pair, sel | (block << 2) | (((fnum >> 11) & 3) << 5));
}

// Writes every operator, feedback, release, level and modulation register of all twelve channels;
// frequencies and keys are left as they are.
void VoiceManager::loadVoice (const VoiceRecord& record) noexcept
{
    voice = record;
    const bool sustained = sustain || sustainPedal;

    for (int ch = 0; ch < numSlots; ++ch)
    {
        for (int op = 0; op < 2; ++op)
        {
            const int offset = operatorOffset (ch, op);
            write (multipleRegister + offset, voice[voiceByte::multiple + op]);
            write (attackRegister + offset, voice[voiceByte::attack + op]);
            write (decay1Register + offset, voice[voiceByte::decay1 + op]);
            write (decay2Register + offset, voice[voiceByte::decay2 + op]);
        }

        // The carrier's output is always enabled.
        write (feedbackRegister + pairOf (ch), selectOf (ch) | 0x40 | (voice[voiceByte::feedback] & 0x38));
        // Held slots get their plain release here; noteOff writes the sustained one when they are
        // released.
        writeReleaseRates (ch, sustained && ! slots[static_cast<std::size_t> (ch)].held);
        writeLevels (ch);
        writeModulation (ch);
    }
}

void VoiceManager::setVibrato (bool on) noexcept
{
    vibrato = on;
    const int sensitivity = voice[voiceByte::modSensitivity] & (vibrato ? 0x73 : 0x03);

    // Also for channels still in their vibrato delay; the delay's own write follows later.
    for (int ch = 0; ch < numSlots; ++ch)
        write (modulationRegister + pairOf (ch), selectOf (ch) | sensitivity);
}

// Either sustain flag gives sustained release rates, written at once to every channel, held or
// not.
void VoiceManager::setSustain (bool on) noexcept
{
    sustain = on;

    for (int ch = 0; ch < numSlots; ++ch)
        writeReleaseRates (ch, sustain || sustainPedal);
}

void VoiceManager::setSustainPedal (bool on) noexcept
{
    sustainPedal = on;

    for (int ch = 0; ch < numSlots; ++ch)
        writeReleaseRates (ch, sustain || sustainPedal);
}

// Levels are rewritten only for slots that have played, since writeLevels skips note -1.
void VoiceManager::setReverb (bool on) noexcept
{
    reverb = on;

    for (int ch = 0; ch < numSlots; ++ch)
        writeLevels (ch);
}

// Only the start pitch of later note-ons changes; glides already running carry on.
void VoiceManager::setPortamento (bool on) noexcept
{
    portamento = on;
}

void VoiceManager::setPitchBend (int value) noexcept
{
    // Keeps the top 7 bits: 8192 gives 64, so no bend; 0 gives -64 and 16383 gives 127, mapped to
    // +64.
    const int b = std::clamp (value, 0, 16383) >> 7;

    // Full scale reaches +64 so that a full bend is exactly the range.
    bendValue = b == 127 ? 64 : b - 64;
    updateBendOffset();
}

void VoiceManager::setBendRange (int semitones) noexcept
{
    bendRange = std::clamp (semitones, 0, 12);
    updateBendOffset();
}

void VoiceManager::updateBendOffset() noexcept
{
    // A full bend at range 12 gives 64 * 12 / 2 = 384, twelve semitones; division truncates toward
    // zero, so bend -1 at range 1 gives 0.
    const int offset = bendValue * bendRange / 2;

    // Bend messages landing on the same offset write nothing to the chip.
    if (offset != bendOffset)
    {
        bendOffset = offset;
        writeAllFrequencies();
    }
}

void VoiceManager::setTuning (int steps) noexcept
{
    // Up to 16 steps of 1/32 semitone, half a semitone either way.
    tuning = std::clamp (steps, -16, 16);
    writeAllFrequencies();
}

void VoiceManager::writeAllFrequencies() noexcept
{
    for (int ch = 0; ch < numSlots; ++ch)
        writeFrequency (ch);
}

} // namespace pfm
