// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "Chip.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{

// Register address of the key byte. Its low three bits pick a channel pair: 5 is channels 10 and
// 11, and 6 and 7 reach no channel. Bits 3 to 6 key single operators, and bit 7 is ignored.
constexpr std::uint8_t keyOn = 0x08;
// Level reported for an operator held at the largest attenuation, 1023 units, at 64 units per
// halving: 2^(-1023/64), about 1.5e-5.
const float neverSoundedLevel = std::exp2 (-1023.0f / 64.0f);

// Odd channels sit 16 above even ones, the carrier (op 1) sits 8 above the modulator, and the pair
// adds ch / 2. For example, channel 5's carrier is at 16 + 8 + 2 = 26.
std::uint8_t operatorOffset (int ch, int op)
{
    return std::uint8_t (16 * (ch % 2) + 8 * op + ch / 2);
}

// A pair shares one register at base + ch / 2. Bit 7 selects the odd channel, and only the low
// seven bits carry data, so channel 11 writes to base + 5 with 0x80 set.
void writeChannel (pfm::Chip& chip, int base, int ch, int value)
{
    chip.write (std::uint8_t (base + ch / 2), std::uint8_t ((value & 0x7F) | (ch % 2 != 0 ? 0x80 : 0)));
}

// Spreads a 13-bit fnum and a 3-bit block over three folded registers. Fnum bits 6 to 10 go to
// 0x28 and bits 0 to 5 go to 0x30. Register 0x38 takes the block in bits 2 to 4 and fnum bits 11
// to 12 in bits 5 to 6.
void setPitch (pfm::Chip& chip, int ch, int fnum, int block)
{
    writeChannel (chip, 0x28, ch, (fnum >> 6) & 0x1F);
    writeChannel (chip, 0x30, ch, fnum & 0x3F);
    writeChannel (chip, 0x38, ch, block << 2 | ((fnum >> 11) & 3) << 5);
}

struct Sine
{
    // With block 4 this gives a step of 8054 per sample, about 440.05 Hz at the native rate.
    int fnum = 4027;
    int block = 4;
    int multiple = 1;
    bool halfOctaveUp = false;
    int modulatorLevel = 127; // silent: no modulation
};

// A carrier sine at full level with an instant attack.
void setUpSine (pfm::Chip& chip, int ch, const Sine& sine = {})
{
    setPitch (chip, ch, sine.fnum, sine.block);
    // Turns the channel's output on, with no feedback.
    writeChannel (chip, 0x20, ch, 0x40);
    for (int op = 0; op < 2; ++op)
    {
        chip.write (std::uint8_t (0x40 + operatorOffset (ch, op)), std::uint8_t (sine.multiple));
        // Attack 63 on both operators gives an instant attack.
        chip.write (std::uint8_t (0x80 + operatorOffset (ch, op)), 63);
    }
    chip.write (std::uint8_t (0x60 + operatorOffset (ch, 0)), std::uint8_t (sine.modulatorLevel));
    // Bit 6 of the carrier's 0xA0 register scales the pitch by 181/128.
    chip.write (std::uint8_t (0xA0 + operatorOffset (ch, 1)), sine.halfOctaveUp ? 0x40 : 0x00);
}

std::vector<std::int32_t> render (pfm::Chip& chip, int count)
{
    std::vector<std::int32_t> samples (static_cast<std::size_t> (count));
    chip.generate (samples.data(), count);
    return samples;
}

// Frequency from the first and last rising zero crossings, interpolated.
double measureFrequency (const std::vector<std::int32_t>& samples)
{
    double first = -1.0;
    double last = -1.0;
    int crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i)
    {
        const double previous = samples[i - 1];
        const double current = samples[i];
        if (previous < 0.0 && current >= 0.0)
        {
            // Linear interpolation between the two samples. For example, -1 then 3 at i = 5 gives
            // 4 + 1/4 = 4.25.
            const double at = double (i - 1) + previous / (previous - current);
            if (crossings++ == 0)
                first = at;
            last = at;
        }
    }
    // Counts whole cycles between the first and last crossings over the samples they span. Fewer
    // than two crossings gives 0.
    return crossings < 2 ? 0.0 : (crossings - 1) / (last - first) * pfm::Chip::sampleRate();
}

//==============================================================================
TEST (Chip, NativeRate)
{
    // The native rate is 5.5 MHz divided by 96, about 57291.67 Hz.
    EXPECT_DOUBLE_EQ (pfm::Chip::sampleRate(), 5500000.0 / 96.0);
}

TEST (Chip, KeyBitsReachTheOperatorsOfThePair)
{
    struct Case { std::uint8_t data; bool carrier10, carrier11; };
    const Case cases[] = {
        { 0x7D, true, true },
        { 0xFD, true, true },   // bit 7 is ignored
        { 0x15, true, false },  // bit 4: carrier of channel 10
        { 0x45, false, true },  // bit 6: carrier of channel 11
        { 0x2D, false, false }, // bits 3 and 5: the modulators only
        { 0x7E, false, false }, // pair 6
        { 0x7F, false, false }, // pair 7
        { 0x06, false, false },
        { 0x07, false, false },
    };

    for (const auto& c : cases)
    {
        pfm::Chip chip;
        for (int ch = 0; ch < 12; ++ch)
            setUpSine (chip, ch);
        chip.write (keyOn, c.data);
        // Key bits take effect only when a sample is generated, so one sample is needed before the
        // levels can be read.
        render (chip, 1);

        EXPECT_FLOAT_EQ (chip.channelState (10).level, c.carrier10 ? 1.0f : neverSoundedLevel) << int (c.data);
        EXPECT_FLOAT_EQ (chip.channelState (11).level, c.carrier11 ? 1.0f : neverSoundedLevel) << int (c.data);
        for (int ch = 0; ch < 10; ++ch)
            EXPECT_FLOAT_EQ (chip.channelState (ch).level, neverSoundedLevel) << int (c.data);
    }
}

TEST (Chip, KeyBitThreeKeysTheModulator)
{
    const auto play = [] (int modulatorLevel, std::uint8_t keys)
    {
        auto chip = std::make_unique<pfm::Chip>();
        Sine sine;
        sine.modulatorLevel = modulatorLevel;
        setUpSine (*chip, 10, sine);
        chip->write (keyOn, keys);
        return render (*chip, 2000);
    };

    const auto pureSine = play (127, 0x7D);
    EXPECT_NE (play (0, 0x7D), pureSine);
    // 0x75 keeps the carrier bit 4 but clears bit 3, so the full-level modulator never sounds and
    // the output matches the pure sine.
    EXPECT_EQ (play (0, 0x75), pureSine); // bit 3 clear: the modulator stays silent
}

TEST (Chip, FoldedWritesSelectTheChannelOfThePair)
{
    pfm::Chip chip;
    setPitch (chip, 11, 4027, 4);
    render (chip, 1);
    // Block 3 uses fnum as the step, and each block above it doubles the step: 4027 x 2 = 8054.
    // The odd-channel bit keeps channel 10 at 0.
    EXPECT_DOUBLE_EQ (chip.channelState (11).frequency, 8054 * pfm::Chip::sampleRate() / 1048576.0);
    EXPECT_EQ (chip.channelState (10).frequency, 0.0);

    // Pairs 6 and 7 do not exist: their writes land nowhere.
    pfm::Chip other;
    // The base + 6 and base + 7 addresses of the three pitch registers, written with and without
    // the odd-channel bit.
    for (int address : { 0x2E, 0x36, 0x3E, 0x2F, 0x37, 0x3F })
        for (int data : { 0x1F, 0x9F, 0xFF })
            other.write (std::uint8_t (address), std::uint8_t (data));
    for (int ch = 0; ch < 12; ++ch)
        EXPECT_EQ (other.channelState (ch).frequency, 0.0) << ch;
}

TEST (Chip, ChannelState)
{
    pfm::Chip chip;
    for (int ch = 0; ch < 12; ++ch)
    {
        EXPECT_EQ (chip.channelState (ch).frequency, 0.0);
        EXPECT_FLOAT_EQ (chip.channelState (ch).level, neverSoundedLevel);
        EXPECT_NEAR (chip.channelState (ch).level, 1.5e-5, 0.1e-5);
    }

    // Base pitch only: multiple, detune and the half-octave bit are left out.
    Sine sine;
    sine.fnum = 8191;
    sine.block = 7;
    sine.multiple = 0x7F;
    sine.halfOctaveUp = true;
    setUpSine (chip, 4, sine);
    // 0x1A selects pair 2 and sets bits 3 and 4, which are the modulator and carrier of even
    // channel 4.
    chip.write (keyOn, 0x1A);
    render (chip, 1);
    // 8191 at block 7 is 8191 x 16 = 131056, and the multiple of 127 and the half-octave bit do
    // not change it.
    EXPECT_DOUBLE_EQ (chip.channelState (4).frequency, 131056 * 57291.666666666664 / 1048576.0);
    EXPECT_FLOAT_EQ (chip.channelState (4).level, 1.0f);

    // fnum 0 is silence in pitch, whatever the block.
    setPitch (chip, 4, 0, 7);
    render (chip, 1);
    EXPECT_EQ (chip.channelState (4).frequency, 0.0);

    // Total level does not count; the release does.
    chip.write (std::uint8_t (0x60 + operatorOffset (4, 1)), 0x40);
    chip.write (std::uint8_t (0xE0 + operatorOffset (4, 1)), 0x05);
    render (chip, 1);
    EXPECT_FLOAT_EQ (chip.channelState (4).level, 1.0f);
    // Clears every key bit of pair 2, which starts the release.
    chip.write (keyOn, 0x02);
    render (chip, 3000);
    EXPECT_LT (chip.channelState (4).level, 1.0f);
    EXPECT_GT (chip.channelState (4).level, neverSoundedLevel);

    for (int outside : { -1, 12, 1000 })
    {
        EXPECT_EQ (chip.channelState (outside).frequency, 0.0);
        // Channels out of range report a level of 0, not the never-sounded level.
        EXPECT_EQ (chip.channelState (outside).level, 0.0f);
    }
}

//==============================================================================
TEST (Chip, RenderedPitch)
{
    struct Case { int fnum, block, multiple; bool halfOctaveUp; double hz; };
    // Frequency of one phase step per sample, since a full cycle is 2^20.
    const double unit = pfm::Chip::sampleRate() / 1048576.0;
    const Case cases[] = {
        { 4027, 4, 1, false, 8054 * unit }, // 440.05 Hz
        { 4027, 4, 0, false, 4027 * unit }, // x0.5: one octave down
        { 4027, 4, 3, false, 24162 * unit },
        { 4027, 4, 1, true, 11388 * unit }, // x181/128
        { 4027, 3, 1, false, 4027 * unit },
    };

    for (const auto& c : cases)
    {
        pfm::Chip chip;
        Sine sine;
        sine.fnum = c.fnum;
        sine.block = c.block;
        sine.multiple = c.multiple;
        sine.halfOctaveUp = c.halfOctaveUp;
        setUpSine (chip, 0, sine);
        // 0x18 keys channel 0's modulator and carrier. About two seconds of samples keeps the
        // interpolated measurement within 0.01 Hz.
        chip.write (keyOn, 0x18);
        EXPECT_NEAR (measureFrequency (render (chip, 2 * 57292)), c.hz, 0.01) << c.fnum << " mul " << c.multiple;
    }

    EXPECT_NEAR (8054 * unit, 440.05, 0.005);
}

TEST (Chip, OneFullLevelChannelSpansAQuarterOfTheRange)
{
    pfm::Chip chip;
    Sine sine;
    sine.fnum = 1024; // an eighth of a wave step per sample: every peak is sampled
    sine.block = 0;
    setUpSine (chip, 7, sine);
    // 0x63 selects pair 3 and sets bits 5 and 6, which are the modulator and carrier of odd
    // channel 7.
    chip.write (keyOn, 0x63);

    const auto samples = render (chip, 20000);
    // 8168 is the largest single-operator amplitude, and four channels at full level stay just
    // under 32767.
    EXPECT_EQ (*std::max_element (samples.begin(), samples.end()), 8168);
    EXPECT_EQ (*std::min_element (samples.begin(), samples.end()), -8168);
}

TEST (Chip, TwelveFullChannelsClampAtTheRangeLimits)
{
    pfm::Chip chip;
    for (int ch = 0; ch < 12; ++ch)
        setUpSine (chip, ch);
    for (int pair = 0; pair < 6; ++pair)
        chip.write (keyOn, std::uint8_t (0x78 | pair));

    const auto samples = render (chip, 2000);
    // The sum of twelve such channels exceeds 16 bits and is clamped to the int16 range.
    EXPECT_EQ (*std::max_element (samples.begin(), samples.end()), 32767);
    EXPECT_EQ (*std::min_element (samples.begin(), samples.end()), -32768);
}

TEST (Chip, RepeatedWritesAreHarmless)
{
    pfm::Chip once;
    pfm::Chip twice;
    for (auto* chip : { &once, &twice })
    {
        setUpSine (*chip, 2);
        // Carrier decay 1 at rate 30.
        chip->write (std::uint8_t (0xA0 + operatorOffset (2, 1)), 30);
        // Sustain level 15 with release 3.
        chip->write (std::uint8_t (0xE0 + operatorOffset (2, 1)), 0xF3);
        // Keys channel 2 through pair 1 with bits 3 and 4.
        chip->write (keyOn, 0x19);
    }

    // Both chips received identical writes, so their output must match before the repeats are
    // tested.
    ASSERT_EQ (render (once, 1000), render (twice, 1000));

    // Key bits are levels: a second key-on does not restart the envelope, and the
    // same register value again changes nothing.
    twice.write (keyOn, 0x19);
    setPitch (twice, 2, 4027, 4);
    EXPECT_EQ (render (once, 5000), render (twice, 5000));
}

TEST (Chip, ZeroRegistersStaySilentWhenKeyed)
{
    // Attack rate 0 on both operators: the level never rises.
    pfm::Chip chip;
    setPitch (chip, 0, 4027, 4);
    // Only pitch and output are set. Attack stays 0, so the attenuation stays at 1023.
    writeChannel (chip, 0x20, 0, 0x40);
    chip.write (keyOn, 0x18);

    const auto samples = render (chip, 30000);
    EXPECT_TRUE (std::all_of (samples.begin(), samples.end(), [] (std::int32_t s) { return s == 0; }));
    EXPECT_FLOAT_EQ (chip.channelState (0).level, neverSoundedLevel);
}

TEST (Chip, EveryAddressAndDataByteIsLegal)
{
    pfm::Chip chip;
    std::int32_t sample = 0;
    for (int address = 0; address < 256; ++address)
    {
        // Writes all 256 data values to each address, then generates one sample to check that it
        // stays in the 16-bit range.
        for (int data = 0; data < 256; ++data)
            chip.write (std::uint8_t (address), std::uint8_t (data));
        chip.generate (&sample, 1);
        ASSERT_GE (sample, -32768);
        ASSERT_LE (sample, 32767);
    }
}

} // namespace
