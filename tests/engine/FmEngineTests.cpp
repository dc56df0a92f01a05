// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "FmEngine.h"

#include <cmath>

namespace
{

using fmcore::envelope_stage_type;
using Engine = fmcore::fm_engine_base<fmcore::chip_registers>;

class SilentHost final : public fmcore::chip_interface
{
public:
    void set_timer (std::uint32_t, std::int32_t) override {}
    void set_busy_end (std::uint32_t) override {}
    bool is_busy() override { return false; }
    void update_irq (bool) override {}
    std::uint8_t external_read (std::uint32_t) override { return 0; }
    void external_write (std::uint32_t, std::uint8_t) override {}
};

constexpr std::uint32_t operatorOffset (int ch, int op)
{
    return std::uint32_t (16 * (ch % 2) + 8 * op + ch / 2);
}

// An engine driven the way the chip drives it: 8-bit register writes and key
// requests that mark every channel for the next sweep.
class EngineTest : public ::testing::Test
{
protected:
    SilentHost host;
    Engine engine { host };

    void writeChannel (std::uint32_t base, int ch, int value)
    {
        engine.write (base + std::uint32_t (ch / 2), std::uint8_t ((value & 0x7F) | (ch % 2 != 0 ? 0x80 : 0)));
    }

    void writeOperator (std::uint32_t base, int ch, int op, int value)
    {
        engine.write (base + operatorOffset (ch, op), std::uint8_t (value));
    }

    void setPitch (int ch, int fnum, int block)
    {
        writeChannel (0x28, ch, (fnum >> 6) & 0x1F);
        writeChannel (0x30, ch, fnum & 0x3F);
        writeChannel (0x38, ch, block << 2 | ((fnum >> 11) & 3) << 5);
    }

    // A plain carrier sine at full level with an instant attack; the modulator is silent.
    void setUpSine (int ch, int fnum, int block)
    {
        setPitch (ch, fnum, block);
        writeChannel (0x20, ch, 0x40);
        for (int op = 0; op < 2; ++op)
        {
            writeOperator (0x40, ch, op, 0x01);
            writeOperator (0x80, ch, op, 63);
        }
        writeOperator (0x60, ch, 0, 127);
    }

    void key (int ch, std::uint32_t mask)
    {
        engine.dirty_mask = Engine::all_channels;
        engine.channels[std::size_t (ch)].set_key_state (mask);
    }

    // Runs until an envelope tick has just happened: the next two samples have none.
    void runPastTick()
    {
        do
            engine.clock_sample();
        while ((engine.envelope_clock & 3) != 0);
    }

    void run (int samples)
    {
        for (int i = 0; i < samples; ++i)
            engine.clock_sample();
    }

    fmcore::operator_unit& modulator (int ch) { return *engine.channels[std::size_t (ch)].modulator; }
    fmcore::operator_unit& carrier (int ch) { return *engine.channels[std::size_t (ch)].carrier; }

    std::uint8_t rate (int ch, envelope_stage_type stage)
    {
        return carrier (ch).cache.stage_rates[std::size_t (stage)];
    }
};

//==============================================================================
TEST (FmTables, LogSinAndExpFollowTheirFormulas)
{
    EXPECT_EQ (fmcore::log_sin_table[0], 2137);
    EXPECT_EQ (fmcore::log_sin_table[255], 0);
    EXPECT_EQ (fmcore::exp_table[0], 8168);
    EXPECT_EQ (fmcore::exp_table[255], 4096);

    const double pi = std::acos (-1.0);
    for (int i = 0; i < 256; ++i)
    {
        const auto logSin = std::lround (-std::log2 (std::sin ((2 * i + 1) * pi / 1024.0)) * 256.0);
        const auto exp = 4 * (1024 + std::lround ((std::exp2 ((255 - i) / 256.0) - 1.0) * 1024.0));
        EXPECT_EQ (fmcore::log_sin_table[std::size_t (i)], logSin) << "entry " << i;
        EXPECT_EQ (fmcore::exp_table[std::size_t (i)], exp) << "entry " << i;
    }
}

TEST (FmTables, EnvelopeIncrementRows)
{
    using Row = std::array<std::uint8_t, 8>;
    const std::pair<int, Row> cases[] = {
        { 0, { 0, 0, 0, 0, 0, 0, 0, 0 } },  { 1, { 0, 0, 0, 0, 0, 0, 0, 0 } },
        { 2, { 0, 1, 0, 1, 0, 1, 0, 1 } },  { 5, { 0, 1, 0, 1, 0, 1, 0, 1 } },
        { 6, { 0, 1, 1, 1, 0, 1, 1, 1 } },  { 7, { 0, 1, 1, 1, 0, 1, 1, 1 } },
        { 8, { 0, 1, 0, 1, 0, 1, 0, 1 } },  { 9, { 0, 1, 0, 1, 1, 1, 0, 1 } },
        { 46, { 0, 1, 1, 1, 0, 1, 1, 1 } }, { 47, { 0, 1, 1, 1, 1, 1, 1, 1 } },
        { 48, { 1, 1, 1, 1, 1, 1, 1, 1 } }, { 49, { 1, 1, 1, 2, 1, 1, 1, 2 } },
        { 54, { 2, 4, 2, 4, 2, 4, 2, 4 } }, { 59, { 4, 8, 8, 8, 4, 8, 8, 8 } },
        { 60, { 8, 8, 8, 8, 8, 8, 8, 8 } }, { 63, { 8, 8, 8, 8, 8, 8, 8, 8 } },
    };

    for (const auto& [rate, row] : cases)
    {
        EXPECT_EQ (fmcore::envelope_increment_table[std::size_t (rate)], row) << "rate " << rate;
    }
}

TEST (FmTables, DetuneAndVibratoShiftTables)
{
    const auto& detune = fmcore::detune_table;
    for (std::size_t kc = 0; kc < 32; ++kc)
    {
        EXPECT_EQ (detune[kc][0], 0);
        for (std::size_t column = 1; column < 4; ++column)
        {
            EXPECT_LE (detune[kc][column - 1], detune[kc][column]) << "key code " << kc;
            if (kc > 0)
            {
                EXPECT_LE (detune[kc - 1][column], detune[kc][column]) << "key code " << kc;
            }
        }
    }

    using Columns = std::array<std::uint8_t, 4>;
    EXPECT_EQ (detune[3], (Columns { 0, 0, 1, 2 }));
    EXPECT_EQ (detune[4], (Columns { 0, 1, 2, 2 }));
    EXPECT_EQ (detune[11], (Columns { 0, 1, 3, 5 }));
    EXPECT_EQ (detune[19], (Columns { 0, 3, 7, 10 }));
    EXPECT_EQ (detune[24], (Columns { 0, 5, 11, 16 }));
    EXPECT_EQ (detune[27], (Columns { 0, 7, 14, 20 }));
    EXPECT_EQ (detune[31], (Columns { 0, 8, 16, 22 }));

    const auto& pm = fmcore::pm_shift_table;
    EXPECT_EQ (pm[0], (std::array<std::uint8_t, 8> { 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77 }));
    EXPECT_EQ (pm[1][3], 0x77);
    EXPECT_EQ (pm[1][4], 0x72);
    EXPECT_EQ (pm[2][6], 0x17);
    EXPECT_EQ (pm[3][7], 0x12);
    EXPECT_EQ (pm[4][7], 0x07);
    EXPECT_EQ (pm[5], (std::array<std::uint8_t, 8> { 0x77, 0x77, 0x17, 0x12, 0x07, 0x07, 0x02, 0x01 }));
    EXPECT_EQ (pm[6], pm[5]);
    EXPECT_EQ (pm[7], pm[5]);
}

TEST (FmTables, Waveforms)
{
    const fmcore::chip_registers regs;
    const auto& w = regs.wave_tables;
    constexpr std::uint16_t negative = 0x8000;

    // Sine: quarter-wave mirrored in its second quarter, negative second half.
    EXPECT_EQ (w[0][0], 2137);
    EXPECT_EQ (w[0][255], 0);
    EXPECT_EQ (w[0][256], 0);
    EXPECT_EQ (w[0][511], 2137);
    EXPECT_EQ (w[0][512], 2137 | negative);
    EXPECT_EQ (w[0][768], 0 | negative);
    EXPECT_EQ (w[0][300], fmcore::log_sin_table[255 - 44]);

    // Squared sine: twice the attenuation, no quieter than the smallest amplitude.
    EXPECT_EQ (w[1][0], 2137);
    EXPECT_EQ (w[1][200], 2 * fmcore::log_sin_table[200]);
    EXPECT_EQ (w[1][700], (2 * fmcore::log_sin_table[700 % 256]) | negative);
    EXPECT_EQ (w[1][520], 2137 | negative);

    // The half waves keep a small positive value in their second half.
    for (std::size_t i : { 0u, 100u, 300u, 511u })
    {
        EXPECT_EQ (w[2][i], w[0][i]);
        EXPECT_EQ (w[3][i], w[1][i]);
    }
    for (std::size_t i : { 512u, 700u, 1023u })
    {
        EXPECT_EQ (w[2][i], 2137);
        EXPECT_EQ (w[3][i], 2137);
    }
}

//==============================================================================
TEST_F (EngineTest, FoldedWritesLandOnTheirChannel)
{
    struct Case { std::uint32_t address; std::uint8_t data; std::uint32_t index; std::uint8_t stored; };
    const Case cases[] = {
        { 0x1D, 0xC3, 0x10B, 0x43 }, // pair 5, odd channel: AM sensitivity 3, PM sensitivity 4
        { 0x18, 0x7F, 0x100, 0x7F },
        { 0x21, 0x80, 0x113, 0x00 },
        { 0x2A, 0x15, 0x124, 0x15 },
        { 0x33, 0xBF, 0x137, 0x3F },
        { 0x3D, 0xFF, 0x14B, 0x7F },
        { 0x00, 0xAB, 0x000, 0xAB }, // unused addresses are plain stores
        { 0x17, 0x01, 0x017, 0x01 },
        { 0xFF, 0x55, 0x0FF, 0x55 },
    };

    for (const auto& c : cases)
    {
        engine.dirty_mask = 0;
        engine.write (c.address, c.data);
        EXPECT_EQ (engine.registers.register_file[c.index], c.stored) << std::hex << c.address;
        EXPECT_EQ (engine.dirty_mask, Engine::all_channels);
    }
}

TEST_F (EngineTest, FoldedWritesToPairsSixAndSevenStoreNothing)
{
    const auto before = engine.registers.register_file;
    for (std::uint32_t base = 0x18; base <= 0x38; base += 8)
        for (std::uint32_t pair : { 6u, 7u })
            for (int data : { 0x00, 0x7F, 0x80, 0xFF })
                engine.write (base + pair, std::uint8_t (data));

    EXPECT_EQ (engine.registers.register_file, before);
}

TEST_F (EngineTest, OperatorsSitAtTheirRegisterOffsets)
{
    for (int ch = 0; ch < 12; ++ch)
    {
        EXPECT_EQ (modulator (ch).offset, operatorOffset (ch, 0));
        EXPECT_EQ (carrier (ch).offset, operatorOffset (ch, 1));
        EXPECT_EQ (modulator (ch).channel, std::uint32_t (ch));
        EXPECT_EQ (&modulator (ch), &engine.operators[std::size_t (2 * ch)]);
        EXPECT_EQ (&carrier (ch), &engine.operators[std::size_t (2 * ch + 1)]);
    }
}

//==============================================================================
TEST_F (EngineTest, KeyCodeFollowsFnumAndBlock)
{
    // Attack rate 1 with full key scaling shows the key code as the effective rate - 1.
    writeOperator (0x80, 0, 1, 0xC0 | 1);

    const std::array<int, 3> cases[] = {
        { 0, 0, 0 },    { 2535, 0, 0 },  { 2536, 0, 0 }, { 3017, 0, 1 },   { 100, 3, 11 },
        { 2535, 3, 11 }, { 2536, 3, 12 }, { 3017, 3, 13 }, { 3588, 3, 14 }, { 4266, 3, 14 },
        { 4267, 3, 15 }, { 8191, 7, 31 }, { 2000, 7, 27 },
    };
    for (const auto& [fnum, block, keyCode] : cases)
    {
        setPitch (0, fnum, block);
        run (1);
        EXPECT_EQ (rate (0, envelope_stage_type::attack), keyCode + 1) << fnum << " block " << block;
    }
}

TEST_F (EngineTest, CacheRatesLevelsAndDetune)
{
    setPitch (0, 8191, 7); // key code 31
    writeOperator (0x40, 0, 1, 0xF5);        // detune down 7, multiple 5
    writeOperator (0x60, 0, 1, 0x80 | 100);  // reverb bit, total level 100
    writeOperator (0x80, 0, 1, 0x40 | 20);   // key scaling 1: ks = 31 >> 2 = 7
    writeOperator (0xA0, 0, 1, 0);           // decay 1 rate 0 stays 0
    writeOperator (0xC0, 0, 1, 0xC0 | 60);   // waveform 3, decay 2 capped at 63
    writeOperator (0xE0, 0, 1, 0xE3);        // sustain level 14, release 3
    run (1);

    const auto& cache = carrier (0).cache;
    EXPECT_EQ (cache.waveform, 3u);
    EXPECT_EQ (cache.block_fnum, (7u << 13) | 8191u);
    EXPECT_EQ (cache.detune, -(8 + 2 * 22));
    EXPECT_EQ (cache.multiple, 10u);
    EXPECT_EQ (cache.level_offset, 800u);
    EXPECT_EQ (cache.sustain_depth, 448u);
    EXPECT_EQ (rate (0, envelope_stage_type::attack), 27);
    EXPECT_EQ (rate (0, envelope_stage_type::decay), 0);
    EXPECT_EQ (rate (0, envelope_stage_type::sustain), 63);
    EXPECT_EQ (rate (0, envelope_stage_type::release), 4 * 3 + 2 + 7);
    EXPECT_EQ (rate (0, envelope_stage_type::reverb), 20);

    // Without the reverb bit the tail follows the release rate; the fixed 20 holds even
    // where the release would be faster.
    writeOperator (0x60, 0, 1, 100);
    writeOperator (0xE0, 0, 1, 0xFF);
    run (1);
    EXPECT_EQ (cache.sustain_depth, 992u);
    EXPECT_EQ (rate (0, envelope_stage_type::release), 63);
    EXPECT_EQ (rate (0, envelope_stage_type::reverb), 63);
    writeOperator (0x60, 0, 1, 0x80);
    run (1);
    EXPECT_EQ (rate (0, envelope_stage_type::reverb), 20);

    writeOperator (0x40, 0, 1, 0x00);
    run (1);
    EXPECT_EQ (cache.multiple, 1u);
    EXPECT_EQ (cache.detune, 0);
}

TEST_F (EngineTest, DetuneMagnitudesCombineTheRowColumns)
{
    setPitch (0, 8191, 7); // row 31: 8, 16, 22
    const int expected[8] = { 0, 8, 16, 22, 30, 38, 44, 52 };
    for (int m = 0; m < 8; ++m)
    {
        writeOperator (0x40, 0, 1, m << 4);
        run (1);
        EXPECT_EQ (carrier (0).cache.detune, expected[m]) << "magnitude " << m;
        writeOperator (0x40, 0, 1, 0x80 | m << 4);
        run (1);
        EXPECT_EQ (carrier (0).cache.detune, -expected[m]) << "magnitude " << m;
    }
}

//==============================================================================
TEST_F (EngineTest, PhaseStep)
{
    struct Case { int fnum, block, mul, detune; bool halfOctave; std::uint32_t step; };
    const Case cases[] = {
        { 0, 0, 1, 0x00, false, 0 },
        { 4027, 4, 1, 0x00, false, 8054 },
        { 4027, 4, 0, 0x00, false, 4027 },
        { 4027, 4, 3, 0x00, false, 24162 },
        { 4027, 4, 1, 0x00, true, 11388 },         // 8054 x 181 >> 7
        { 4027, 4, 3, 0x00, true, 34164 },         // x181/128 before the multiple (after it: 34166)
        { 4027, 4, 1, 0x30, false, 8054 + 9 },     // key code 18: magnitude 3 is T3 = 9
        { 4027, 4, 1, 0xB0, false, 8054 - 9 },
        { 8, 0, 1, 0xF0, false, 0 },               // 1 - 4 clamps to 0, never negative
        { 8, 0, 3, 0xF0, false, 0 },
    };

    for (const auto& c : cases)
    {
        setPitch (0, c.fnum, c.block);
        writeOperator (0x40, 0, 1, c.detune | c.mul);
        writeOperator (0xA0, 0, 1, c.halfOctave ? 0x40 : 0);
        run (1);
        EXPECT_EQ (carrier (0).cache.phase_inc, c.step) << c.fnum << " mul " << c.mul << " detune " << c.detune;
    }
}

TEST_F (EngineTest, VibratoStepWrapsTheFnum)
{
    setPitch (0, 8191, 7);
    writeChannel (0x18, 0, 0x70); // PM sensitivity 7
    writeOperator (0x40, 0, 1, 0x01);
    run (1);

    auto& op = carrier (0);
    EXPECT_EQ (op.cache.phase_inc, fmcore::operator_cache::phase_step_per_sample);

    // f = 127, shifts 1 and 0: adj = (63 + 127) << 2 >> 2 = 190, fnum moves by 760 modulo 8192.
    EXPECT_EQ (op.compute_phase_step (engine.registers, 7), (759u << 7) >> 3);
    EXPECT_EQ (op.compute_phase_step (engine.registers, -7), (7431u << 7) >> 3);
    EXPECT_EQ (op.compute_phase_step (engine.registers, 0), 8191u << 4);

    // PM sensitivity 1, magnitude 4 and 5: f = 64, shifts 2 and 7 give adj = 16 >> 2 = 4.
    writeChannel (0x18, 0, 0x10);
    setPitch (0, 4096, 3);
    run (1);
    EXPECT_EQ (op.compute_phase_step (engine.registers, 4), 4096u + 16);
    EXPECT_EQ (op.compute_phase_step (engine.registers, -5), 4096u - 16);
    EXPECT_EQ (op.compute_phase_step (engine.registers, 3), 4096u);
}

TEST_F (EngineTest, VibratoFollowsTheLfoEverySample)
{
    engine.registers.lfo_increment = 3u << 20; // a 3/4 LFO table step per sample
    fmcore::chip_registers lfo;
    lfo.lfo_increment = engine.registers.lfo_increment;

    setPitch (0, 4096, 3);
    writeChannel (0x18, 0, 0x70);
    auto& op = carrier (0);

    for (int i = 0; i < 3000; ++i)
    {
        // A new pitch while the PM value stays the same must still be heard.
        if (i == 1500)
            setPitch (0, 6000, 2);

        const auto before = op.phase;
        engine.clock_sample();
        const std::int32_t pm = lfo.clock_lfo();
        ASSERT_EQ (op.phase - before, op.compute_phase_step (engine.registers, pm)) << "sample " << i;
    }
}

TEST (FmLfo, TrianglesForAmplitudeAndPitch)
{
    fmcore::chip_registers regs;
    regs.lfo_increment = 1u << 22; // one LFO table step per sample

    struct Expected { int am, pm; };
    std::array<Expected, 1024> seen {};
    for (int i = 1; i <= 1024; ++i)
    {
        const int pm = regs.clock_lfo();
        seen[std::size_t (i % 1024)] = { regs.lfo_am_depth, pm };
    }

    const std::array<int, 3> cases[] = { // t, am, pm
        { 0, 0, 0 },      { 8, 1, 0 },     { 37, 4, 1 },    { 255, 31, 6 },  { 256, 32, 7 },
        { 511, 63, 0 },   { 512, 63, 0 },  { 600, 52, -2 }, { 768, 31, -7 }, { 900, 15, -3 },
        { 1023, 0, 0 },
    };
    for (const auto& [t, am, pm] : cases)
    {
        EXPECT_EQ (seen[std::size_t (t)].am, am) << "t " << t;
        EXPECT_EQ (seen[std::size_t (t)].pm, pm) << "t " << t;
    }
}

//==============================================================================
TEST_F (EngineTest, OperatorOutput)
{
    auto& op = carrier (0);
    const auto& regs = engine.registers;
    op.envelope_level = 0;

    struct Case { std::uint32_t waveform, level, offset, am; bool amEnable; std::uint32_t index; std::int32_t out; };
    const Case cases[] = {
        { 0, 0, 0, 0, false, 256, 8168 },
        { 0, 0, 0, 0, false, 768, -8168 },
        { 0, 0, 0, 0, false, 0, 25 },          // 6420 >> 8: the smallest amplitude
        { 0, 0, 0, 0, false, 1024 + 256, 8168 },
        { 0, 64, 0, 0, false, 256, 4084 },     // 64 units: half amplitude
        { 0, 0, 64, 0, false, 256, 4084 },
        { 0, 0, 0, 64, true, 256, 4084 },
        { 0, 0, 0, 64, false, 256, 8168 },     // AM only where enabled
        { 0, 800, 1016, 63, true, 256, 0 },    // capped at 1023
        { 2, 0, 0, 0, false, 600, 25 },        // half waves: +25, not silence
        { 3, 0, 0, 0, false, 1000, 25 },
        { 1, 0, 0, 0, false, 768, -8168 },
    };

    for (const auto& c : cases)
    {
        op.envelope_level = std::uint16_t (c.level);
        op.cache.level_offset = c.offset;
        op.cache.waveform = c.waveform;
        engine.registers.register_file[0xA0 + op.offset] = c.amEnable ? 0x80 : 0;
        EXPECT_EQ (op.output (regs, c.index, c.am), c.out) << "index " << c.index << " level " << c.level;
    }

    op.cache.level_offset = 0;
    op.cache.waveform = 0;
    op.envelope_level = 897;
    EXPECT_EQ (op.output (regs, 256, 0), 0);
}

// The LFO held at the top of its AM triangle (depth 63, no vibrato) and the
// carrier held on its crest: AM sensitivity 1, 2 and 3 attenuate by 63, 126
// and 252 units, exp_table[4 am mod 256] >> (4 am >> 8).
TEST_F (EngineTest, AmSensitivityScalesTheLfoDepth)
{
    setUpSine (0, 0, 0); // fnum 0: the phase stays where it is put
    writeOperator (0xA0, 0, 1, 0x80);
    engine.registers.lfo_increment = 0;
    engine.registers.lfo_phase = 512u << 22;
    key (0, 3);
    run (1);

    struct Case { int sensitivity; std::int32_t crest; };
    for (const auto& c : { Case { 0, 8168 }, Case { 1, 4128 }, Case { 2, 2088 }, Case { 3, 533 } })
    {
        writeChannel (0x18, 0, c.sensitivity);
        carrier (0).phase = 256u << 10;
        EXPECT_EQ (engine.clock_sample(), c.crest) << "AM sensitivity " << c.sensitivity;
        EXPECT_EQ (engine.registers.lfo_am_depth, 63);
    }
}

TEST_F (EngineTest, FeedbackAndModulationIndexTheWaves)
{
    auto& channel = engine.channels[0];
    writeChannel (0x20, 0, 7 << 3 | 0x40); // feedback 7, output on
    run (1);
    modulator (0).envelope_level = 0;
    carrier (0).envelope_level = 0;
    modulator (0).phase = 0;
    carrier (0).phase = 0;

    // (1024 + 1024) >> 3 moves the modulator a quarter cycle: its peak.
    channel.feedback[0] = channel.feedback[1] = 1024;
    std::int32_t out = channel.output();
    EXPECT_EQ (channel.feedback_latest, 8168);
    EXPECT_EQ (out, carrier (0).output (engine.registers, 4084, 0));

    // Negative history shifts arithmetically and wraps to the negative peak; the carrier
    // then reads at -4084, which is index 12.
    channel.feedback[0] = channel.feedback[1] = -1024;
    out = channel.output();
    EXPECT_EQ (channel.feedback_latest, -8168);
    EXPECT_EQ (out, carrier (0).output (engine.registers, 12, 0));

    // Output disabled: nothing reaches the mix, yet the modulator still feeds back.
    writeChannel (0x20, 0, 7 << 3);
    channel.feedback[0] = channel.feedback[1] = 1024;
    channel.feedback_latest = 0;
    EXPECT_EQ (channel.output(), 0);
    EXPECT_EQ (channel.feedback_latest, 8168);
}

//==============================================================================
TEST_F (EngineTest, SweepEvery4097SamplesWithoutWrites)
{
    run (1);
    EXPECT_EQ (engine.samples_since_sweep, 0u);
    EXPECT_EQ (engine.dirty_mask, 0u);

    run (4096);
    EXPECT_EQ (engine.samples_since_sweep, 4096u);
    run (1);
    EXPECT_EQ (engine.samples_since_sweep, 0u);

    // A write sweeps at the next sample and starts the count again.
    run (100);
    engine.write (0x00, 1);
    run (1);
    EXPECT_EQ (engine.samples_since_sweep, 0u);
    run (4096);
    EXPECT_EQ (engine.samples_since_sweep, 4096u);
}

TEST_F (EngineTest, NeverKeyedChannelsDropOutAtTheSweepAfterReachingReverb)
{
    EXPECT_EQ (engine.mixed_mask, Engine::all_channels);

    // Rate 2 steps every 2048 envelope ticks; the first step takes release to reverb.
    int samples = 0;
    while (carrier (0).envelope_stage != envelope_stage_type::reverb && samples < 20000)
    {
        run (1);
        ++samples;
    }
    ASSERT_EQ (carrier (0).envelope_stage, envelope_stage_type::reverb);
    EXPECT_EQ (engine.envelope_clock >> 2, 2048u);
    EXPECT_EQ (carrier (0).envelope_level, 1023);
    EXPECT_EQ (engine.mixed_mask, Engine::all_channels);

    const auto untilSweep = 4097 - int (engine.samples_since_sweep);
    run (untilSweep - 1);
    EXPECT_EQ (engine.mixed_mask, Engine::all_channels);
    run (1);
    EXPECT_EQ (engine.mixed_mask, 0u);
}

TEST_F (EngineTest, ChannelsOutsideTheMixAreNotHeardUntilTheNextSweep)
{
    setUpSine (0, 1024, 0);
    key (0, 3);
    run (10);
    ASSERT_NE (engine.clock_sample(), 0);

    engine.mixed_mask = 0;
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ (engine.clock_sample(), 0);

    key (0, 3);
    EXPECT_NE (engine.clock_sample(), 0);
}

//==============================================================================
TEST_F (EngineTest, AttackRates)
{
    struct Case { int attackRegister; int fnum, block; bool instant; };
    const Case cases[] = {
        { 63, 1000, 0, true },
        { 62, 1000, 0, true },
        { 61, 1000, 0, false },
        { 0xC0 | 58, 8191, 7, true },  // key code 31 with full key scaling: 63
        { 58, 8191, 7, false },        // 31 >> 3 lifts it to 61 only
        { 59, 8191, 7, true },         // and this one to 62
    };

    for (const auto& c : cases)
    {
        setPitch (0, c.fnum, c.block);
        writeOperator (0x80, 0, 1, c.attackRegister);
        runPastTick();
        key (0, 3);
        run (1);
        EXPECT_EQ (carrier (0).envelope_stage, envelope_stage_type::attack);
        EXPECT_EQ (carrier (0).envelope_level, c.instant ? 0 : 1023) << c.attackRegister;
        key (0, 0);
        run (1);
        carrier (0).envelope_level = 1023;
    }
}

TEST_F (EngineTest, AttackCurveAndRateZero)
{
    // Rate 48 steps at every envelope tick (every third sample) with increment 1:
    // the level falls by ceil ((level + 1) / 16).
    writeOperator (0x80, 0, 1, 48);
    key (0, 3);
    run (2);
    EXPECT_EQ (carrier (0).envelope_level, 1023);
    run (1);
    EXPECT_EQ (carrier (0).envelope_level, 959);
    run (3);
    EXPECT_EQ (carrier (0).envelope_level, 899);
    run (3);
    EXPECT_EQ (carrier (0).envelope_level, 842);
    run (3000);
    EXPECT_EQ (carrier (0).envelope_level, 0);
    run (3);
    EXPECT_EQ (carrier (0).envelope_stage, envelope_stage_type::sustain);

    // The modulator's attack rate is 0: it never rises, however long the key is held.
    run (60000);
    EXPECT_EQ (modulator (0).envelope_stage, envelope_stage_type::attack);
    EXPECT_EQ (modulator (0).envelope_level, 1023);
}

TEST_F (EngineTest, ReleaseTurnsIntoReverbAt192)
{
    // Instant attack, sustain level 0, release 15 (rate 62: +8 per tick).
    for (bool reverbBit : { true, false })
    {
        SCOPED_TRACE (reverbBit ? "reverb bit" : "no reverb bit");
        writeOperator (0x80, 0, 1, 63);
        writeOperator (0xE0, 0, 1, 0x0F);
        writeOperator (0x60, 0, 1, reverbBit ? 0x80 : 0x00);
        key (0, 2);
        run (6);
        ASSERT_EQ (carrier (0).envelope_stage, envelope_stage_type::sustain);
        ASSERT_EQ (carrier (0).envelope_level, 0);

        key (0, 0);
        run (1);
        EXPECT_EQ (carrier (0).envelope_stage, envelope_stage_type::release);
        while (carrier (0).envelope_stage == envelope_stage_type::release)
            run (1);
        EXPECT_EQ (carrier (0).envelope_level, 192);

        // Rate 20 steps once every 64 ticks, its increments alternating 0 and 1:
        // 512 ticks (1536 samples) add exactly 4.
        run (1536);
        EXPECT_EQ (carrier (0).envelope_level, reverbBit ? 196 : 1023);
        EXPECT_EQ (carrier (0).envelope_stage, envelope_stage_type::reverb);
    }
}

TEST_F (EngineTest, DecayRunsToSustainAndKeepsRising)
{
    writeOperator (0x80, 0, 1, 63);
    writeOperator (0xA0, 0, 1, 60);   // decay 1: +8 per tick
    writeOperator (0xC0, 0, 1, 40);   // decay 2: slow, but not still
    writeOperator (0xE0, 0, 1, 0x20); // sustain level 2: 64 units
    key (0, 3);
    run (3 * 7 + 1);
    EXPECT_EQ (carrier (0).envelope_stage, envelope_stage_type::decay);
    EXPECT_EQ (carrier (0).envelope_level, 56);
    // The stage check comes before the step: one more tick still decays.
    run (3);
    EXPECT_EQ (carrier (0).envelope_stage, envelope_stage_type::decay);
    EXPECT_EQ (carrier (0).envelope_level, 64);
    run (3);
    EXPECT_EQ (carrier (0).envelope_stage, envelope_stage_type::sustain);
    const auto atSustain = carrier (0).envelope_level;
    run (30000);
    EXPECT_GT (carrier (0).envelope_level, atSustain);
    EXPECT_EQ (carrier (0).envelope_stage, envelope_stage_type::sustain);
}

// Rates 48 to 59 step at every tick, and the tick's own low three bits pick
// the increment: rates 49, 53 and 57 double it on ticks 3 and 7 of each eight.
TEST_F (EngineTest, FastDecayRatesFollowTheTickPattern)
{
    struct Case { int rate; int base; };
    for (const auto& c : { Case { 49, 1 }, Case { 53, 2 }, Case { 57, 4 } })
    {
        engine.reset();
        setUpSine (0, 0, 0); // key code 0: no rate scaling
        writeOperator (0xA0, 0, 1, c.rate);
        writeOperator (0xE0, 0, 1, 0xF0); // sustain level 15: the decay runs on
        key (0, 2);
        run (1);

        for (int i = 0; i < 16; ++i)
        {
            const int before = carrier (0).envelope_level;
            runPastTick();
            const auto tick = engine.envelope_clock >> 2;
            ASSERT_EQ (carrier (0).envelope_stage, envelope_stage_type::decay);
            EXPECT_EQ (carrier (0).envelope_level - before, tick % 4 == 3 ? 2 * c.base : c.base)
                << "rate " << c.rate << ", tick " << tick;
        }
    }
}

// With sustain level 0 the first tick after an instant attack passes through
// decay into sustain and steps at the sustain (decay 2) rate.
TEST_F (EngineTest, SustainLevelZeroGoesStraightToSustain)
{
    setUpSine (0, 0, 0);
    writeOperator (0xA0, 0, 1, 63); // decay 1: 8 units a tick, were it used
    writeOperator (0xC0, 0, 1, 0);  // decay 2: still
    writeOperator (0xE0, 0, 1, 0x00);
    key (0, 2);
    runPastTick();

    EXPECT_EQ (carrier (0).envelope_stage, envelope_stage_type::sustain);
    EXPECT_EQ (carrier (0).envelope_level, 0);
}

// A channel drops out of the mix at a sweep once both operators are in their
// reverb tail at attenuation 896 or more.
TEST_F (EngineTest, ReverbTailsStopBeingMixedAt896)
{
    struct Case { std::uint16_t modulator, carrier; bool mixed; };
    for (const auto& c : { Case { 895, 1023, true }, Case { 1023, 895, true }, Case { 896, 896, false },
                           Case { 897, 1023, false } })
    {
        for (auto* op : { &modulator (0), &carrier (0) })
            op->envelope_stage = envelope_stage_type::reverb;
        modulator (0).envelope_level = c.modulator;
        carrier (0).envelope_level = c.carrier;

        engine.write (0x00, 0); // a write sweeps at the next sample
        run (1);
        EXPECT_EQ ((engine.mixed_mask & 1) != 0, c.mixed) << c.modulator << " / " << c.carrier;
    }
}

TEST_F (EngineTest, KeyLevelsApplyOnlyOnChange)
{
    setUpSine (0, 1024, 0);
    writeOperator (0xA0, 0, 1, 40);
    writeOperator (0xE0, 0, 1, 0xF0); // deepest sustain level: the decay goes on
    key (0, 3);
    run (3000);
    const auto level = carrier (0).envelope_level;
    const auto phase = carrier (0).phase;
    ASSERT_GT (level, 0);

    // The same key level again: no restart, no phase reset.
    key (0, 3);
    run (1);
    EXPECT_EQ (carrier (0).envelope_stage, envelope_stage_type::decay);
    EXPECT_EQ (carrier (0).phase, phase + carrier (0).cache.phase_inc);
    EXPECT_GE (carrier (0).envelope_level, level);

    // Up and down again restarts from the attack with the phase at 0.
    runPastTick();
    key (0, 0);
    run (1);
    key (0, 3);
    run (1);
    EXPECT_EQ (carrier (0).envelope_stage, envelope_stage_type::attack);
    EXPECT_EQ (carrier (0).envelope_level, 0);
    EXPECT_EQ (carrier (0).phase, carrier (0).cache.phase_inc);
}

TEST_F (EngineTest, ResetSilencesEverything)
{
    setUpSine (3, 2000, 4);
    key (3, 3);
    run (500);
    engine.mode = 5;
    engine.reset();

    EXPECT_EQ (engine.registers.register_file, (std::array<std::uint8_t, 512> {}));
    EXPECT_EQ (engine.registers.lfo_phase, 0u);
    EXPECT_EQ (engine.envelope_clock, 0u);
    EXPECT_EQ (engine.mode, 0);
    for (const auto& op : engine.operators)
    {
        EXPECT_EQ (op.phase, 0u);
        EXPECT_EQ (op.envelope_level, 1023);
        EXPECT_EQ (op.envelope_stage, envelope_stage_type::release);
        EXPECT_FALSE (op.key_request);
        EXPECT_FALSE (op.key_applied);
    }
    EXPECT_EQ (engine.channels[3].feedback_latest, 0);
}

} // namespace
