// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Chip.h"
#include "VoiceManager.h"
#include "VoiceRig.h"

namespace
{
    // Returns the pitch in Hz the chip should play for an fnum and block: fnum shifted up by
    // block, then down three bits, times the chip sample rate over 2^20. For fnum 4027 at block 4
    // that is 64432 >> 3 = 8054 units, which NoteRangeAndPitch expects within half a hertz of 440.
    double fnumFrequency (int fnum, int block)
    {
        // The shifts are done in int, so bits dropped by >> 3 are lost before scaling; tests
        // compare this with the rig's frequency by EXPECT_EQ, so this exact rounding matters.
        return static_cast<double> ((fnum << block) >> 3) * pfm::Chip::sampleRate() / 1048576.0;
    }

    // INIT holds a plain sine: instant attack, sustain at full level.
    pfm::VoiceRecord sineVoice() { return pfm::makeInitVoice(); }

    // A carrier that falls to -93 dB within 400 samples and stays there while
    // held, so a re-attack shows as a jump back to full level.
    pfm::VoiceRecord fadingVoice()
    {
        auto v = pfm::makeInitVoice();
        v[9] = 0x3F;  // decay 1 rate 63
        // INIT already holds 0x07 in this byte, so only the sustain nibble changes.
        v[13] = 0xF7; // sustain level 15, release 7
        return v;
    }


    using Rig = VoiceRig;

    // Reference pitch of a note with no bend, tuning or glide. A fresh rig puts its first note in
    // slot 0, as NoteRangeAndPitch shows, so channel 0 is read.
    double noteFrequency (int note)
    {
        Rig rig (sineVoice());
        rig.voices.noteOn (note, 127);
        return rig.frequency (0);
    }

    // Largest absolute sample value; an empty vector gives 0. Used to compare output levels
    // between separate renders.
    int peak (const std::vector<std::int32_t>& samples)
    {
        int p = 0;
        for (const auto s : samples)
            p = std::max (p, std::abs (s));
        return p;
    }
}

// Entry 0 is the fnum of every C tested in NoteRangeAndPitch, entry 288 is A's 4027, and entry 32
// is about 2394 × 2^(1/12), so the table covers one octave at 32 steps per semitone.
TEST (VoiceManagerTables, PitchTableFollowsItsRule)
{
    struct Entry { std::size_t index; int fnum; };

    for (const auto& e : { Entry { 0, 2394 }, Entry { 1, 2399 }, Entry { 32, 2537 }, Entry { 128, 3017 }, Entry { 224, 3588 },
                           Entry { 256, 3801 }, Entry { 257, 3808 }, Entry { 288, 4027 }, Entry { 320, 4266 }, Entry { 383, 4780 } })
        EXPECT_EQ (pfm::VoiceManager::pitchTable[e.index], e.fnum) << e.index;

    // Strictly rising over indices 0 to 383, so no two table steps give the same pitch.
    for (std::size_t i = 1; i < 384; ++i)
        EXPECT_GT (pfm::VoiceManager::pitchTable[i], pfm::VoiceManager::pitchTable[i - 1]);
}

TEST (VoiceManagerTables, TranscribedEntries)
{
    using VM = pfm::VoiceManager;

    struct Velocity { std::size_t velocity; int offset; };
    // Total-level steps added per velocity: 31 at the softest, 0 from 118 up.
    // VelocityAndLevelKeyScalingAttenuateTheCarrier expects the same 31 and 8 steps at velocities
    // 1 and 64.
    for (const auto& e : { Velocity { 0, 31 }, Velocity { 2, 31 }, Velocity { 3, 30 }, Velocity { 15, 21 }, Velocity { 47, 11 },
                           Velocity { 64, 8 }, Velocity { 80, 5 }, Velocity { 111, 1 }, Velocity { 117, 1 }, Velocity { 118, 0 },
                           Velocity { 127, 0 } })
        EXPECT_EQ (VM::velocityAttenuation[e.velocity], e.offset) << e.velocity;

    // Scaling entries can be negative, which raises the level: row 1 column 0 is -22, the 22
    // louder steps the carrier-level-30 case at note 24 expects.
    EXPECT_EQ (VM::levelScaleLow[1][0], -22);
    EXPECT_EQ (VM::levelScaleLow[1][17], -2);
    EXPECT_EQ (VM::levelScaleLow[11][0], 13);
    EXPECT_EQ (VM::levelScaleLow[15][0], 35);
    EXPECT_EQ (VM::levelScaleLow[15][17], 1);
    EXPECT_EQ (VM::levelScaleHigh[1][21], -11);
    EXPECT_EQ (VM::levelScaleHigh[10][1], 2);
    EXPECT_EQ (VM::levelScaleHigh[14][21], 27);
    EXPECT_EQ (VM::levelScaleHigh[15][21], 35);

    // Every low-scaling row is zero from column 18 through 31.
    for (const auto& row : VM::levelScaleLow)
        for (std::size_t k = 18; k < 32; ++k)
            EXPECT_EQ (row[k], 0);
}

TEST (VoiceManager, NoteRangeAndPitch)
{
    Rig rig (sineVoice());

    // Notes 23 and 109 lie outside the playable range: afterwards slot 0 still has frequency 0 and
    // attenuation 1023, and the first in-range note below still lands in slot 0.
    rig.voices.noteOn (23, 127);
    rig.voices.noteOn (109, 127);
    rig.run (4);
    EXPECT_EQ (rig.frequency (0), 0.0);
    EXPECT_EQ (rig.attenuation (0), 1023);

    struct Case { int note; int fnum; int block; double hz; };

    int channel = 0;
    // Note 24 plays 2394 at block 1 and note 60 the same fnum at block 4; note 108 would need
    // block 8, so it plays the doubled 4788 at block 7, which gives the same frequency.
    for (const auto& c : { Case { 24, 2394, 1, 32.67 }, Case { 60, 2394, 4, 261.60 }, Case { 69, 4027, 4, 440.05 },
                           Case { 108, 4788, 7, 4186.0 } })
    {
        rig.voices.noteOn (c.note, 127);
        // First the exact fnum/block result, then closeness to the equal-tempered pitch in hertz.
        EXPECT_EQ (rig.frequency (channel), fnumFrequency (c.fnum, c.block)) << c.note;
        EXPECT_NEAR (rig.frequency (channel), c.hz, 0.5) << c.note;
        ++channel;
    }

    // Each key-on reaches the chip at the first tick, so the second sample already sounds; INIT's
    // instant attack and full sustain give attenuation 0.
    rig.run (2);
    EXPECT_EQ (rig.attenuation (0), 0); // note 24 took the first slot and sounds
    EXPECT_EQ (rig.attenuation (3), 0);
}

TEST (VoiceManager, ThirteenthNoteStealsTheOldestAndReattacks)
{
    Rig rig (fadingVoice());

    // Notes 60 to 71 fill slots 0 to 11 in order, so slot 0 holds the oldest note.
    for (int i = 0; i < 12; ++i)
        rig.voices.noteOn (60 + i, 127);

    // After 600 samples each fading carrier sits at its floor: 992 sixty-fourths is 15.5 factors
    // of two, about 93 dB.
    rig.run (600);
    for (int ch = 0; ch < 12; ++ch)
        ASSERT_EQ (rig.attenuation (ch), 992);

    // All twelve slots are held, so the new note steals slot 0, whose note is the oldest.
    rig.voices.noteOn (72, 127);
    EXPECT_EQ (rig.frequency (0), noteFrequency (72));

    // One sample with the key up, then the key goes down at the tick.
    rig.run (1);
    // Attenuation of 992 or more means no attack has shown yet during this sample.
    EXPECT_GE (rig.attenuation (0), 992);
    rig.run (1);
    EXPECT_EQ (rig.attenuation (0), 0);

    // Stealing touches only slot 0; the other eleven stay at their floor.
    for (int ch = 1; ch < 12; ++ch)
        EXPECT_GE (rig.attenuation (ch), 992);

    // The next oldest note is now in slot 1.
    rig.voices.noteOn (73, 127);
    EXPECT_EQ (rig.frequency (1), noteFrequency (73));
}

// Twenty-five note-ons within one chip sample: the last steals slot 0 a
// second time, before the chip has seen its key up. It must attack too.
TEST (VoiceManager, EverySlotStolenWithinOneSampleReattacks)
{
    Rig rig (fadingVoice());

    for (int i = 0; i < 12; ++i)
        rig.voices.noteOn (40 + i, 127);
    // Slots 0 to 11 now hold notes 40 to 51, all faded to their floor.
    rig.run (600);

    // Notes 60 to 71 steal slots 0 to 11 in age order; note 72 then steals slot 0 again, since its
    // note 60 is now the oldest.
    for (int i = 0; i < 13; ++i)
        rig.voices.noteOn (60 + i, 127);

    EXPECT_EQ (rig.frequency (0), noteFrequency (72));
    // Two samples are enough for every slot, the twice-stolen slot 0 included, to show the attack.
    rig.run (2);

    for (int ch = 0; ch < 12; ++ch)
        EXPECT_EQ (rig.attenuation (ch), 0) << ch;
}

TEST (VoiceManager, ReleasedSlotsGoLowestFirstWhateverTheirAge)
{
    Rig rig (sineVoice());

    for (int i = 0; i < 12; ++i)
        rig.voices.noteOn (60 + i, 127);

    // Make slot 3's note younger than slot 7's, then release both.
    rig.voices.noteOff (63);
    rig.voices.noteOn (80, 127);
    ASSERT_EQ (rig.frequency (3), noteFrequency (80));
    // Slot 7 is released before slot 3, yet the next note goes to slot 3 because released slots
    // are picked by index.
    rig.voices.noteOff (67);
    rig.voices.noteOff (80);

    rig.voices.noteOn (90, 127);
    EXPECT_EQ (rig.frequency (3), noteFrequency (90));
    rig.voices.noteOn (91, 127);
    EXPECT_EQ (rig.frequency (7), noteFrequency (91));
}

TEST (VoiceManager, OneNoteOffReleasesEveryCopyOfTheNote)
{
    Rig rig (fastReleaseVoice());
    // The two copies of note 60 take slots 0 and 1, note 64 takes slot 2.
    rig.voices.noteOn (60, 127);
    rig.voices.noteOn (60, 127);
    rig.voices.noteOn (64, 127);
    rig.run (10);

    rig.voices.noteOff (60);
    rig.voices.noteOff (61); // not held: nothing
    // fastReleaseVoice releases at the fastest rate, so within 600 samples both copies reach 1023
    // while slot 2 keeps sounding.
    rig.run (600);

    EXPECT_EQ (rig.attenuation (0), 1023);
    EXPECT_EQ (rig.attenuation (1), 1023);
    EXPECT_EQ (rig.attenuation (2), 0);
}

// A note-on that reuses a slot released since the chip's last sample must
// still attack: the chip has to see the key up for one sample.
TEST (VoiceManager, NoteOnAfterNoteOffInTheSameSampleReattacks)
{
    // Gap 0 puts note-off and note-on before any chip sample; gap 1 lets the chip render one
    // key-up sample in between.
    for (const int gap : { 0, 1 })
    {
        Rig rig (fadingVoice());
        rig.voices.noteOn (60, 127);
        rig.run (600);
        ASSERT_EQ (rig.attenuation (0), 992);

        rig.voices.noteOff (60);
        rig.run (gap);
        rig.voices.noteOn (60, 127);

        // With no gap the manager itself keeps the key up for the next sample before the
        // re-attack.
        if (gap == 0)
        {
            rig.run (1);
            EXPECT_GE (rig.attenuation (0), 992) << "the key is up for one sample";
        }

        // With gap 1 the key-up has already been rendered, so the next sample attacks at once.
        rig.run (1);
        EXPECT_EQ (rig.attenuation (0), 0) << "gap " << gap;
    }
}

TEST (VoiceManager, PitchBendPositionsAndRange)
{
    struct Case { int range; int bend; int sameAsNote; };

    // Bend spans 0 to 16383 around 8192; -100 acts like 0 and 40000 like 16383. At range 1, bends
    // from 8064 to 8447 leave note 60 unmoved while the ends reach exactly one semitone; range 20
    // acts like 12 and -3 like 0.
    for (const auto& c : { Case { 12, 0, 48 }, Case { 12, 16383, 72 }, Case { 12, 8192, 60 }, Case { 12, -100, 48 },
                           Case { 12, 40000, 72 }, Case { 1, 8064, 60 }, Case { 1, 8191, 60 }, Case { 1, 8320, 60 },
                           Case { 1, 8447, 60 }, Case { 1, 0, 59 }, Case { 1, 16383, 61 }, Case { 2, 16383, 62 },
                           Case { 2, 0, 58 }, Case { 0, 16383, 60 }, Case { 20, 16383, 72 }, Case { -3, 0, 60 } })
    {
        Rig rig (sineVoice());
        rig.voices.setBendRange (c.range);
        rig.voices.noteOn (60, 127);
        rig.voices.setPitchBend (c.bend);
        EXPECT_EQ (rig.frequency (0), noteFrequency (c.sameAsNote)) << "range " << c.range << ", bend " << c.bend;
    }

    // Changing the range moves a bent note at once.
    Rig rig (sineVoice());
    rig.voices.noteOn (60, 127);
    rig.voices.setPitchBend (16383);
    // The new range applies at once to the sounding note with the stored bend: full up bend at
    // range 2 gives note 62.
    rig.voices.setBendRange (2);
    EXPECT_EQ (rig.frequency (0), noteFrequency (62));
}

TEST (VoiceManager, TuningIsClampedToHalfASemitone)
{
    // Pitch of one note on a fresh rig after tuning, then bend, are set.
    const auto tunedFrequency = [] (int note, int tuning, int bend)
    {
        Rig rig (sineVoice());
        rig.voices.noteOn (note, 127);
        rig.voices.setTuning (tuning);
        rig.voices.setPitchBend (bend);
        return rig.frequency (0);
    };

    const auto& table = pfm::VoiceManager::pitchTable;
    // Tuning counts table steps, 32 to a semitone: +16 at centre bend moves C4 from entry 0 to
    // entry 16 at the same block.
    EXPECT_EQ (tunedFrequency (60, 16, 8192), fnumFrequency (table[16], 4));
    // +20 gives the same pitch as +16, the half-semitone limit.
    EXPECT_EQ (tunedFrequency (60, 20, 8192), tunedFrequency (60, 16, 8192));
    // -20 acts as -16, which crosses below entry 0: entry 368 is 384 - 16, one block lower.
    EXPECT_EQ (tunedFrequency (60, -20, 8192), fnumFrequency (table[352 + 16], 3));

    // Below C1: octave 0 plays half the table value at block 0.
    EXPECT_EQ (tunedFrequency (24, -16, 0), fnumFrequency (table[368] / 2, 0));
}

TEST (VoiceManager, PitchesAboveA8AllPlayTheTopPitch)
{
    struct Case { int range; int tuning; int fnum; };

    // Note 108 bent up 8 semitones plays twice entry 256 (3801 × 2 = 7602) at block 7. 8054 is
    // twice A's 4027, and any bend or tuning past it, such as range 9 with +16 tuning, or range
    // 12, stays at 8054.
    for (const auto& c : { Case { 8, 0, 7602 }, Case { 8, 16, 2 * pfm::VoiceManager::pitchTable[272] }, Case { 9, 0, 8054 },
                           Case { 9, 16, 8054 }, Case { 12, 16, 8054 } })
    {
        Rig rig (sineVoice());
        rig.voices.setBendRange (c.range);
        rig.voices.setTuning (c.tuning);
        rig.voices.noteOn (108, 127);
        rig.voices.setPitchBend (16383);
        EXPECT_EQ (rig.frequency (0), fnumFrequency (c.fnum, 7)) << "range " << c.range << ", tuning " << c.tuning;
    }
}

// The glide counter runs from construction: a fresh manager steps at 449, 898, ...
TEST (VoiceManager, PortamentoGlidesFromThePreviousNote)
{
    Rig rig (sineVoice());
    rig.voices.setPortamento (true);

    rig.voices.noteOn (60, 127);
    EXPECT_EQ (rig.frequency (0), noteFrequency (60));

    // Slot 0 still holds note 60, so 72 goes to slot 1 and starts from 60's pitch.
    rig.voices.noteOn (72, 127);
    EXPECT_EQ (rig.frequency (1), noteFrequency (60));

    rig.run (448);
    EXPECT_EQ (rig.frequency (1), noteFrequency (60));
    // At sample 449 the first glide step moves up 12 table steps, to entry 12 at block 4.
    rig.run (1);
    EXPECT_EQ (rig.frequency (1), fnumFrequency (pfm::VoiceManager::pitchTable[12], 4));

    // After 31 steps the pitch sits at entry 372 = 31 × 12; the next step would pass entry 384, so
    // it lands on note 72 and stays there.
    rig.run (449 * 30);
    EXPECT_EQ (rig.frequency (1), fnumFrequency (pfm::VoiceManager::pitchTable[372], 4));
    rig.run (449);
    EXPECT_EQ (rig.frequency (1), noteFrequency (72));
    rig.run (449 * 3);
    EXPECT_EQ (rig.frequency (1), noteFrequency (72));

    // Downward, and also while the note releases.
    rig.voices.noteOn (60, 127);
    rig.voices.noteOff (60);
    EXPECT_EQ (rig.frequency (2), noteFrequency (72));
    // One step down is 12 entries below 72, entry 372 at block 4, so the glide goes on during
    // release.
    rig.run (449);
    EXPECT_EQ (rig.frequency (2), fnumFrequency (pfm::VoiceManager::pitchTable[372], 4));

    // Switched off: the next note starts at its own pitch. (The note-off of
    // 60 released slot 0 too, which the new note takes.)
    rig.voices.setPortamento (false);
    rig.voices.noteOn (84, 127);
    EXPECT_EQ (rig.frequency (0), noteFrequency (84));
}

// The delayed modulation sensitivity is observed through AM on the carrier:
// until the delay ends the output equals a voice without AM, from then on a
// voice without delay. The shared counter decides where in its window it ends.
TEST (VoiceManager, VibratoDelayEndsWithinItsWindow)
{
    const auto render = [] (int sensitivity, int delay, int preRoll)
    {
        auto v = sineVoice();
        v[9] = 0x80; // AM on the carrier
        // Sensitivity 0 gives the output with no AM, the baseline the delayed render is compared
        // against.
        v[15] = static_cast<std::uint8_t> (sensitivity);
        v[21] = static_cast<std::uint8_t> (delay);
        Rig rig (v);
        rig.run (preRoll);
        rig.voices.noteOn (69, 127);
        return rig.run (1800);
    };

    // preRoll shifts the note-on against the shared counter, yet the delay always ends at sample
    // 1490 counted from construction, that is 1490 - preRoll into the render.
    for (const int preRoll : { 0, 400, 744 })
    {
        const auto withoutAm = render (0x00, 1, preRoll);
        const auto undelayed = render (0x03, 0, preRoll);
        const auto delayed = render (0x03, 1, preRoll);

        const auto firstDifference = [] (const auto& a, const auto& b)
        {
            // Index of the first differing sample, or the full length if none; every render holds
            // 1800 samples.
            return std::mismatch (a.begin(), a.end(), b.begin()).first - a.begin();
        };

        const auto onset = firstDifference (delayed, withoutAm);
        EXPECT_EQ (onset, 1490 - preRoll);
        // From the onset on, the delayed voice matches the undelayed one sample for sample.
        EXPECT_TRUE (std::equal (delayed.begin() + onset, delayed.end(), undelayed.begin() + onset));
        // Without delay the AM shows within 300 samples, so the later onset comes from the delay.
        EXPECT_LT (firstDifference (undelayed, withoutAm), 300);
    }
}

TEST (VoiceManager, SustainSwitchesTheReleaseRateOfReleasingNotes)
{
    using Setter = void (pfm::VoiceManager::*) (bool);

    // Both setters go through the same steps via a member-function pointer, so they must act
    // alike.
    for (const Setter set : { &pfm::VoiceManager::setSustain, &pfm::VoiceManager::setSustainPedal })
    {
        Rig rig (fastReleaseVoice());
        rig.voices.noteOn (60, 127);
        rig.run (10);
        rig.voices.noteOff (60);
        // 30 samples into the fast release, attenuation lies strictly between 0 and 192.
        rig.run (30);

        const int released = rig.attenuation (0);
        ASSERT_GT (released, 0);
        ASSERT_LT (released, 192);

        (rig.voices.*set) (true);
        rig.run (600);
        EXPECT_LE (rig.attenuation (0) - released, 1);

        (rig.voices.*set) (false);
        rig.run (600);
        EXPECT_EQ (rig.attenuation (0), 1023);
    }
}

TEST (VoiceManager, SustainLengthensTheReleaseButHoldsNothing)
{
    Rig rig (fastReleaseVoice());
    rig.voices.setSustainPedal (true);
    rig.voices.noteOn (60, 127);
    rig.run (10);
    // The note-off frees slot 0 even with the pedal down.
    rig.voices.noteOff (60);

    // A new note takes the released slot: the pedal does not keep it.
    rig.voices.noteOn (62, 127);
    EXPECT_EQ (rig.frequency (0), noteFrequency (62));
}

TEST (VoiceManager, ReverbKeepsTheTailAtItsOwnRate)
{
    struct Case { bool voiceBit; bool switchAtNoteOn; bool switchInRelease; bool longTail; };

    // The voice's bit, or the switch set at note-on or during release, each give the long tail;
    // with none of them the note falls to 1023.
    for (const auto& c : { Case { false, false, false, false }, Case { true, false, false, true },
                           Case { false, true, false, true }, Case { false, false, true, true } })
    {
        auto v = fastReleaseVoice();
        // Bit 7 of byte 3 is the voice's own flag; the low bits of that byte carry the carrier
        // level.
        if (c.voiceBit)
            v[3] |= 0x80;

        Rig rig (v);
        rig.voices.setReverb (c.switchAtNoteOn);
        rig.voices.noteOn (60, 127);
        rig.run (10);
        rig.voices.noteOff (60);
        rig.run (10);
        // Switching on mid-release slows a tail that is already falling.
        if (c.switchInRelease)
            rig.voices.setReverb (true);
        rig.run (2000);

        const int a = rig.attenuation (0);
        if (c.longTail)
        {
            // After 2000 samples the long tail is still between 192 and 299.
            EXPECT_GE (a, 192);
            EXPECT_LT (a, 300);
        }
        else
        {
            EXPECT_EQ (a, 1023);
        }
    }
}

// Levels are compared through the peak of the raw chip output: each total
// level step is 0.75 dB, a factor 2^(-1/8).
TEST (VoiceManager, VelocityAndLevelKeyScalingAttenuateTheCarrier)
{
    const auto peakOf = [] (int carrierLevel, int scalingRows, int note, int velocity)
    {
        auto v = sineVoice();
        // Byte 3 holds the carrier's total level, byte 5 the scaling rows: the low nibble picks a
        // levelScaleLow row, the high nibble a levelScaleHigh row.
        v[3] = static_cast<std::uint8_t> (carrierLevel);
        v[5] = static_cast<std::uint8_t> (scalingRows);
        Rig rig (v);
        rig.voices.noteOn (note, velocity);
        return peak (rig.run (4000));
    };

    struct Case { int level; int rows; int note; int velocity; int extraSteps; };

    // Velocity 1 adds 31 steps and 64 adds 8, as velocityAttenuation holds; 300 acts like 127.
    // Rows 0x0F give 35 steps at notes 24 and 25 and 1 at 59, as in levelScaleLow[15][0] and
    // [15][17]; rows 0xF0 give nothing at 60 and 35 from 102 up.
    for (const auto& c : { Case { 0, 0x00, 60, 1, 31 }, Case { 0, 0x00, 60, 64, 8 }, Case { 0, 0x00, 60, 300, 0 },
                           Case { 0, 0x0F, 24, 127, 35 }, Case { 0, 0x0F, 25, 127, 35 }, Case { 0, 0x0F, 59, 127, 1 },
                           Case { 0, 0xF0, 60, 127, 0 }, Case { 0, 0xF0, 100, 127, 32 }, Case { 0, 0xF0, 102, 127, 35 },
                           Case { 0, 0xF0, 108, 127, 35 }, Case { 0, 0x01, 24, 127, 0 }, Case { 30, 0x01, 24, 127, -22 },
                           Case { 0, 0x0A, 24, 64, 9 + 8 } })
    {
        // Each step scales by 2^(-1/8), so 8 steps halve the peak. Row 1's -22 changes nothing at
        // level 0 but makes level 30 louder by 22 steps; row 10 at note 24 and velocity 64 add, 9
        // + 8.
        const double expected = std::exp2 (-c.extraSteps / 8.0);
        // Divided by the same note at velocity 127 without scaling, so only the tested attenuation
        // remains.
        const double ratio = static_cast<double> (peakOf (c.level, c.rows, c.note, c.velocity))
                           / peakOf (c.level, 0x00, c.note, 127);
        EXPECT_NEAR (ratio / expected, 1.0, 0.02) << "level " << c.level << ", rows " << c.rows << ", note " << c.note
                                                  << ", velocity " << c.velocity;
    }

    // Velocity 0 or below is a note-off.
    Rig rig (sineVoice());
    // Velocity 0 and -4 both act as note-offs, so slot 0 never sounds.
    rig.voices.noteOn (60, 0);
    rig.voices.noteOn (62, -4);
    rig.run (10);
    EXPECT_EQ (rig.attenuation (0), 1023);
}

TEST (VoiceManager, AllNotesOffReleasesEveryHeldNote)
{
    Rig rig (fastReleaseVoice());
    for (const int note : { 40, 52, 64 })
        rig.voices.noteOn (note, 100);
    rig.run (10);

    // Releases slots 0 to 2 together; with the fast release all reach 1023 within 600 samples.
    rig.voices.allNotesOff();
    rig.run (600);

    for (int ch = 0; ch < 3; ++ch)
        EXPECT_EQ (rig.attenuation (ch), 1023);
}

TEST (VoiceManager, LoadingAVoiceRetimbresSoundingNotes)
{
    Rig rig (sineVoice());
    rig.voices.noteOn (60, 127);
    rig.run (10);

    auto quieter = sineVoice();
    quieter[3] = 16; // 12 dB down
    // Loading changes the sounding note too: its peak then matches, within 2, a note started on
    // the quieter voice.
    rig.voices.loadVoice (quieter);
    const int before = peak (rig.run (2000));

    Rig reference (quieter);
    reference.voices.noteOn (60, 127);
    EXPECT_NEAR (before, peak (reference.run (2000)), 2);
}
