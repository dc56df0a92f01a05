// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>

#include "VoiceRecord.h"

namespace pfm
{

class Chip;

// Plays MIDI notes on the chip's twelve channels with one voice record at a
// time: slot allocation and stealing, glide, delayed vibrato, pitch bend,
// tuning, sustain, reverb, level key scaling and velocity.
//
// Pitches are in 1/32 semitone (MIDI note n is 32 n); levels in chip
// total-level steps of 0.75 dB.
class VoiceManager
{
public:
    static constexpr int numSlots = 12;

    // One chip channel.
    struct Voice
    {
        std::int32_t note = -1;         // -1 until the slot first plays
        std::int32_t velocity = 127;
        std::int32_t pitch = 0;
        std::int32_t targetPitch = 0;
        bool held = false;              // key down, no note-off yet
        bool keyed = false;             // key bits set in the chip
        bool retrigger = false;         // key goes down at the next tick
        bool keyUpUnseen = false;       // key lifted since the chip's last sample
        std::uint32_t age = 0;
        std::int32_t vibratoDelay = 0;  // remaining vibrato-delay ticks
    };

    // fnum of one octave in 1/32 semitones from C.
    static const std::array<std::uint16_t, 384> pitchTable;
    // Extra carrier attenuation by note-on velocity.
    static const std::array<std::uint8_t, 128> velocityAttenuation;
    // Level key scaling for notes 24-59 (row = low nibble) and 60-108 (row = high nibble).
    static const std::array<std::array<std::int8_t, 32>, 16> levelScaleLow;
    static const std::array<std::array<std::int8_t, 32>, 16> levelScaleHigh;

    explicit VoiceManager (Chip& chipToDrive);

    void noteOn (int note, int velocity) noexcept;
    void noteOff (int note) noexcept;
    void allNotesOff() noexcept;

    // Once per native sample, after the chip has rendered it.
    void tick() noexcept;

    // How many of the coming ticks are sure to write nothing to the chip (no
    // re-key pending, no vibrato-delay or glide step due): the chip may run
    // through them unattended. skipQuietTicks (n), for n up to that many, does
    // what n calls of tick would.
    int quietTicks() const noexcept;
    void skipQuietTicks (int count) noexcept;

    void loadVoice (const VoiceRecord& record) noexcept;

    void setVibrato (bool on) noexcept;
    void setSustain (bool on) noexcept;
    void setSustainPedal (bool on) noexcept;
    void setReverb (bool on) noexcept;
    void setPortamento (bool on) noexcept;

    void setPitchBend (int value) noexcept;   // 14 bits, centre 8192
    void setBendRange (int semitones) noexcept;
    void setTuning (int steps) noexcept;      // 1/32 semitones

    bool getVibrato() const noexcept { return vibrato; }
    bool getSustain() const noexcept { return sustain; }
    bool getReverb() const noexcept { return reverb; }
    bool getPortamento() const noexcept { return portamento; }
    int getBendRange() const noexcept { return bendRange; }
    int getTuning() const noexcept { return tuning; }

private:
    void reset() noexcept;
    int allocateVoice() const noexcept;
    void keyOn (int channel) noexcept;
    void writeLevels (int channel) noexcept;
    void writeFrequency (int channel) noexcept;
    void writeReleaseRates (int channel, bool sustained) noexcept;
    void writeModulation (int channel) noexcept;
    void glideStep() noexcept;
    void updateBendOffset() noexcept;
    void writeAllFrequencies() noexcept;
    void write (int address, int data) noexcept;

    Chip* chip;
    VoiceRecord voice;
    std::array<Voice, numSlots> slots {};
    std::uint32_t noteCounter = 0;
    bool vibrato = false;
    bool sustain = false;
    bool sustainPedal = false;
    bool reverb = false;
    bool portamento = false;
    std::int32_t lastPitch = -1;
    std::int32_t bendOffset = 0;
    std::int32_t bendValue = 0;
    std::int32_t bendRange = 12;
    std::int32_t tuning = 0;
    std::int32_t vibratoTicks = 0;
    std::int32_t glideTicks = 0;
    bool keysPending = false; // some slot has retrigger or keyUpUnseen set
};

} // namespace pfm
