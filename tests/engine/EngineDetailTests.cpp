// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Chip.h"
#include "RomBanks.h"
#include "Synth.h"
#include "VoiceManager.h"
#include "VoiceRig.h"

// Details of the voice manager, the chip and the synth that only show with
// an audible modulator, a running LFO or a note held across a change; most
// are checked by exact comparison with a second run that gets there directly.
namespace
{
    using Rig = VoiceRig;

    // INIT with its modulator made audible, so that the modulator's level
    // changes the sound.
    pfm::VoiceRecord audibleModulator (int modulatorLevel, int carrierLevel)
    {
        auto v = pfm::makeInitVoice();
        v[2] = static_cast<std::uint8_t> (modulatorLevel);
        v[3] = static_cast<std::uint8_t> (carrierLevel);
        return v;
    }

}

//==============================================================================
// A note must sound like one at velocity 127 on a voice whose levels already
// hold the expected values, with no key scaling at all.
TEST (EngineDetail, VelocityAndKeyScalingReachTheRightOperator)
{
    struct Case { int note, velocity, modLevel, modRows, carLevel, carRows, expectedMod, expectedCar; };

    const Case cases[] = {
        { 60, 1, 20, 0x00, 0, 0x00, 20, 31 },        // velocity attenuates the carrier only
        { 60, 64, 20, 0x00, 10, 0x00, 20, 18 },
        { 24, 127, 40, 0x01, 0, 0x0F, 18, 35 },      // each operator its own rows: -22 and +35
        { 59, 127, 10, 0x0F, 0, 0x00, 11, 0 },       // low rows, last column
        { 100, 127, 20, 0xF0, 5, 0x10, 52, 0 },      // high rows: +32, and -10 clamped at 0
        { 24, 1, 20, 0x00, 0, 0x01, 20, 31 },        // key scaling clamped before velocity: 31 + 0, not 31 - 22
        { 24, 127, 10, 0x01, 0, 0x00, 0, 0 },        // 10 - 22 clamped at 0
        { 108, 127, 120, 0xF0, 0, 0x00, 127, 0 },    // 120 + 35 clamped at 127
        { 108, 1, 0, 0x00, 100, 0x00, 0, 127 },      // 31 + 100 capped at 127
    };

    for (const auto& c : cases)
    {
        auto scaled = audibleModulator (c.modLevel, c.carLevel);
        scaled[4] = static_cast<std::uint8_t> (c.modRows);
        scaled[5] = static_cast<std::uint8_t> (c.carRows);
        Rig rig (scaled);
        rig.voices.noteOn (c.note, c.velocity);

        Rig direct (audibleModulator (c.expectedMod, c.expectedCar));
        direct.voices.noteOn (c.note, 127);

        EXPECT_EQ (rig.run (2000), direct.run (2000)) << "note " << c.note << ", velocity " << c.velocity
                                                       << ", levels " << c.modLevel << " / " << c.carLevel;
    }
}

// The AM shows on the carrier (AM enabled) once the voice's AM sensitivity
// reaches the sounding note.
TEST (EngineDetail, LoadingAVoiceChangesTheModulationSensitivityOfASoundingNote)
{
    auto withoutAm = pfm::makeInitVoice();
    withoutAm[9] = 0x80;  // AM enabled on the carrier, sensitivity 0
    withoutAm[15] = 0x00;
    auto withAm = withoutAm;
    withAm[15] = 0x03;

    Rig switched (withoutAm);
    Rig playedWithAm (withAm);
    Rig keptWithoutAm (withoutAm);
    for (auto* rig : { &switched, &playedWithAm, &keptWithoutAm })
    {
        rig->voices.noteOn (69, 127);
        rig->run (100);
    }

    switched.voices.loadVoice (withAm);
    const auto expected = playedWithAm.run (3000);
    EXPECT_EQ (switched.run (3000), expected);
    EXPECT_NE (keptWithoutAm.run (3000), expected);
}

// Switching vibrato on while a note's vibrato delay still runs gives it its
// PM and AM sensitivity at once, as if there had been no delay.
TEST (EngineDetail, VibratoSwitchedOnDuringTheDelayAppliesAtOnce)
{
    auto delayed = pfm::makeInitVoice();
    delayed[9] = 0x80;   // AM enabled on the carrier
    delayed[15] = 0x23;  // PM sensitivity 2, AM sensitivity 3
    delayed[21] = 20;    // about a second of delay
    auto undelayed = delayed;
    undelayed[21] = 0;

    Rig rig (delayed);
    Rig direct (undelayed);
    for (auto* r : { &rig, &direct })
    {
        r->voices.noteOn (69, 127);
        r->run (100);
        r->voices.setVibrato (true);
    }

    EXPECT_EQ (rig.run (3000), direct.run (3000));
}

// Loading a voice while the pedal is down: a note already released keeps the
// sustained release rate, and a note held across the load takes it at its
// note-off.
TEST (EngineDetail, VoiceLoadedUnderThePedalKeepsTheSustainedRelease)
{
    Rig rig (fastReleaseVoice());
    rig.voices.setSustainPedal (true);
    rig.voices.noteOn (60, 127); // slot 0, released before the load
    rig.voices.noteOn (64, 127); // slot 1, held across it
    rig.run (10);
    rig.voices.noteOff (60);
    rig.run (30);

    const int released = rig.attenuation (0);
    ASSERT_LT (released, 192);

    rig.voices.loadVoice (fastReleaseVoice());
    rig.run (600);
    EXPECT_LE (rig.attenuation (0) - released, 1);
    EXPECT_EQ (rig.attenuation (1), 0);

    rig.voices.noteOff (64);
    rig.run (600);
    EXPECT_LE (rig.attenuation (1), 2);

    // Without the pedal the same release is over well within that time.
    rig.voices.setSustainPedal (false);
    rig.run (600);
    EXPECT_EQ (rig.attenuation (0), 1023);
    EXPECT_EQ (rig.attenuation (1), 1023);
}

// A load gives held slots their normal release rate even under the pedal. It
// is heard only where a held slot's key is up: for the one sample of a stolen
// slot before its re-key, whose release step (on an envelope tick) the
// following, not instant, attack starts from.
TEST (EngineDetail, VoiceLoadedUnderThePedalGivesHeldSlotsTheNormalRelease)
{
    auto voice = fastReleaseVoice();
    voice[7] = 50; // carrier attack: fast, not instant

    for (int offset = 0; offset < 3; ++offset) // one of these steals on an envelope tick
    {
        std::vector<std::int32_t> outputs[2];
        for (const bool pedal : { true, false })
        {
            Rig rig (voice);
            rig.voices.setSustainPedal (pedal);
            for (int note = 48; note < 60; ++note)
                rig.voices.noteOn (note, 127);
            rig.run (1000 + offset);

            rig.voices.noteOn (100, 127); // steals slot 0, re-keyed after one sample
            rig.voices.loadVoice (voice);
            outputs[pedal ? 0 : 1] = rig.run (100);
        }

        EXPECT_EQ (outputs[0], outputs[1]) << "offset " << offset;
    }
}

// Every bit the engine does not read may hold anything: flipping all of them
// leaves every sample as it was, through vibrato, its delay, decays under the
// pedal, a release and a reload.
TEST (EngineDetail, UnusedVoiceBitsChangeNoSample)
{
    struct Unused { int byte; int mask; };
    const Unused unused[] = {
        { 14, 0xC7 }, { 15, 0x8C }, { 16, 0xFF }, { 17, 0xFF }, { 18, 0xFF }, { 19, 0xF0 }, { 20, 0xF0 },
        { 21, 0x80 }, { 22, 0xFF }, { 23, 0xFF }, { 24, 0xFF }, { 25, 0xFF }, { 26, 0xFF }, { 27, 0xFF },
        { 28, 0xFF }, { 29, 0xFF }, { 30, 0xFF }, { 31, 0xFF },
    };

    for (const auto& voice : { pfm::factoryVoices[0], pfm::technoVoices[1], pfm::factoryVoices[99] })
    {
        auto flipped = voice;
        for (const auto& u : unused)
            flipped[u.byte] = static_cast<std::uint8_t> (flipped[u.byte] ^ u.mask);

        std::vector<std::int32_t> outputs[2];
        int i = 0;
        for (const auto& record : { voice, flipped })
        {
            Rig rig (record);
            rig.voices.setVibrato (true);
            rig.voices.setSustainPedal (true);
            rig.voices.noteOn (48, 100);
            rig.voices.noteOn (67, 30);
            auto& out = outputs[i++];
            out = rig.run (1500);
            rig.voices.noteOff (48);
            rig.voices.loadVoice (record);
            const auto tail = rig.run (3000);
            out.insert (out.end(), tail.begin(), tail.end());
        }

        EXPECT_EQ (outputs[0], outputs[1]);
    }
}

//==============================================================================
// A quarter waveform cycle per sample puts every other sample on a crest,
// which shows the AM value exactly; the LFO's AM triangle comes back to its
// deepest point every 2^32 / 419814 samples (5.6 Hz).
TEST (EngineDetail, LfoPeriodOnTheChipOutput)
{
    pfm::Chip chip;
    const auto write = [&chip] (int address, int data) { chip.write (static_cast<std::uint8_t> (address), static_cast<std::uint8_t> (data)); };

    const int fnum = 4096;     // channel 0, block 7
    write (0x28, (fnum >> 6) & 0x1F);
    write (0x30, fnum & 0x3F);
    write (0x38, 7 << 2 | ((fnum >> 11) & 3) << 5);
    write (0x20, 0x40);        // output on, no feedback
    write (0x18, 0x01);        // AM sensitivity 1
    write (0x40 + 8, 0x04);    // carrier multiple 4: 2^18 per sample
    write (0x80 + 0, 63);
    write (0x80 + 8, 63);
    write (0x60 + 0, 127);     // silent modulator
    write (0xA0 + 8, 0x80);    // AM on the carrier
    write (0x08, 0x18);

    std::vector<std::int32_t> out (62000);
    chip.generate (out.data(), static_cast<int> (out.size()));

    // Full AM depth (63) leaves the crest at 4128 of 8168: the first such crest
    // of each LFO cycle marks it.
    std::vector<std::size_t> deepest;
    for (std::size_t n = 2; n < out.size(); ++n)
        if (std::abs (out[n]) == 4128 && std::abs (out[n - 2]) != 4128)
            deepest.push_back (n);

    ASSERT_GE (deepest.size(), 5u);
    for (std::size_t k = 1; k < deepest.size(); ++k)
        EXPECT_NEAR (static_cast<double> (deepest[k] - deepest[k - 1]), 10230.8, 2.0);

    const double period = static_cast<double> (deepest.back() - deepest.front()) / static_cast<double> (deepest.size() - 1);
    EXPECT_NEAR (period, 4294967296.0 / 419814.0, 0.5);
}

// With the analog stage on, the sub oscillator adds exactly what it adds with
// the stage off: it joins after the stage, neither filtered nor inverted.
TEST (EngineDetail, SubOscillatorBypassesTheOutputStage)
{
    std::vector<float> added[2];

    for (const bool analog : { true, false })
    {
        std::vector<float> out[2];
        for (const int sub : { 0, 1 })
        {
            pfm::Synth synth;
            synth.setOutputRate (48000.0);
            synth.reset();
            synth.voices.loadVoice (pfm::makeInitVoice());
            synth.outputStage.enabled = analog;
            synth.subOctaves = sub;
            synth.voices.noteOn (45, 127);

            out[sub].resize (4800);
            synth.render (out[sub].data(), 4800);
        }

        auto& difference = added[analog ? 1 : 0];
        for (std::size_t i = 0; i < out[0].size(); ++i)
            difference.push_back (out[1][i] - out[0][i]);
    }

    float largest = 0.0f;
    for (std::size_t i = 0; i < added[0].size(); ++i)
    {
        ASSERT_NEAR (added[1][i], added[0][i], 1e-6f) << i;
        largest = std::max (largest, std::abs (added[0][i]));
    }
    EXPECT_GT (largest, 0.02f);
}
