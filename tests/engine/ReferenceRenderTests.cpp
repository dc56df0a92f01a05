// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "OutputStage.h"
#include "Resampler.h"
#include "RomBanks.h"
#include "Synth.h"

// The synth's render path is written for speed: batched resampler reads, a
// doubled ring, kernel steps stored beside the kernel. The reference below is
// the same path written as plainly as possible, one native and one host sample
// at a time, and the synth has to match it bit for bit.
namespace
{
    constexpr double pi = 3.14159265358979323846;
    // Unlike the other tests, this rate is a literal, and the reference uses it both for the
    // resampling ratio and for the kernel cutoff.
    constexpr double nativeRate = 57291.666666666664;

    // I0 by its power series, stopping at the first term below 1e-12 of the
    // sum that already includes it. termCount receives the last k used.
    double seriesI0 (double x, int* termCount = nullptr)
    {
        double sum = 1.0;
        double term = 1.0;
        int k = 1;

        // The loop stops after at most 49 terms even if the stopping test never passes.
        for (; k <= 49; ++k)
        {
            // Each term is the previous one times (x / 2k)², so term k is (x / 2)^(2k) / (k!)².
            const double q = x / (2.0 * k);
            term = term * (q * q);
            sum += term;

            if (term < sum * 1e-12)
                break;
        }

        if (termCount != nullptr)
            *termCount = k;

        return sum;
    }

    struct Coefficients
    {
        float b0, b1, a1;
    };

    // Bilinear sections pre-warped from K = 1 / (2 RC): a = tan (K / rate) and
    // n = 1 / (1 + a) in double, each coefficient rounded to float as stored.
    std::array<Coefficients, 4> outputStageCoefficients (double rate)
    {
        struct Rc { double k; bool lowPass; };
        // The low-pass corners are K / pi, about 7234 and 15392 Hz; the high-pass corners are
        // about 3.39 and 15.9 Hz.
        const Rc sections[] = { { 22727.272727272724, true }, { 10.638297872340425, false },
                                { 48355.89941972921, true }, { 50.0, false } };

        std::array<Coefficients, 4> result {};
        for (std::size_t i = 0; i < result.size(); ++i)
        {
            const double a = std::tan (sections[i].k / rate);
            // Worked for K = 50 at the native rate: a ≈ 8.727e-4, n ≈ 0.99913, a1 ≈ -0.99826, b0 =
            // n and b1 = -n.
            const double n = 1.0 / (1.0 + a);
            const auto a1 = static_cast<float> ((a - 1.0) * n);

            if (sections[i].lowPass)
                result[i] = { static_cast<float> (a * n), static_cast<float> (a * n), a1 };
            else
                result[i] = { static_cast<float> (n), -static_cast<float> (n), a1 };
        }

        return result;
    }

    // Kaiser-windowed sinc (beta 9) over 48 input samples, 256 points per
    // sample, cut off at 92% of the lower Nyquist frequency.
    std::vector<float> resamplerKernel (double hostRate)
    {
        // The cutoff c is a fraction of the native Nyquist frequency; for host 44100 it is 0.92 *
        // 0.76975 ≈ 0.708. Multiplying by c keeps the passband gain near one.
        const double c = 0.92 * std::min (hostRate / nativeRate, 1.0);
        const double i9 = seriesI0 (9.0);

        // 48 * 256 = 12288 points are computed. The two trailing zeros let read take kernel[j + 1]
        // when the distance reaches 48 (j = 12288).
        std::vector<float> kernel (12290, 0.0f);
        for (std::size_t i = 0; i < 12288; ++i)
        {
            const double x = static_cast<double> (i) / 256.0;
            const double s = x * c == 0.0 ? 1.0 : std::sin (pi * c * x) / (pi * c * x);
            // Kaiser window: 1 at the centre, falling to 1 / I0(9) at x = 48.
            const double w = seriesI0 (9.0 * std::sqrt (1.0 - (x / 48.0) * (x / 48.0))) / i9;
            kernel[i] = static_cast<float> (w * s * c);
        }

        return kernel;
    }

    class ReferenceSynth
    {
    public:
        // ratio is native samples per host sample, for example about 1.194 for a 48000 Hz host and
        // exactly 1 at the native rate.
        explicit ReferenceSynth (double hostRate)
            : ratio (nativeRate / hostRate),
              coefficients (outputStageCoefficients (nativeRate)),
              kernel (resamplerKernel (hostRate))
        {
        }

        void render (float* output, int count)
        {
            for (int i = 0; i < count; ++i)
            {
                // read needs samples up to position + 48, so each output first fills the ring past
                // that index. The chip and voices advance only as far as the output needs.
                while (written < position + 49)
                    push (nextNativeSample());

                output[i] = read();
            }
        }

        pfm::Chip chip;
        pfm::VoiceManager voices { chip };
        bool analog = true;
        int subOctaves = 0;
        float subLevel = 0.5f;

        const double ratio;
        const std::array<Coefficients, 4> coefficients;
        const std::vector<float> kernel;

    private:
        // Four first-order sections in cascade, each y = b0 x + b1 x1 - a1 y1 in float. The
        // negated result matches the inversion the stage tests expect.
        float outputStage (float x)
        {
            if (! analog)
                return x;

            for (std::size_t i = 0; i < 4; ++i)
            {
                const auto& k = coefficients[i];
                const float y = k.b0 * x + k.b1 * x1[i] - k.a1 * y1[i];
                x1[i] = x;
                y1[i] = y;
                x = y;
            }

            return -x;
        }

        float nextNativeSample()
        {
            std::int32_t s = 0;
            chip.generate (&s, 1);
            // Voices are ticked once per native sample, right after the chip, so voice timing
            // counts native samples.
            voices.tick();

            // Dividing by 32768 maps the 16-bit range to about ±1 before filtering.
            float x = outputStage (static_cast<float> (s) / 32768.0f);

            // The sub adds, for each channel at level 1e-4 or more, a sine at the channel
            // frequency divided by 2^subOctaves. For example, 440 Hz with one octave down gives
            // 220 Hz. A silent channel's phase stays frozen. The sub is added after the analog
            // stage, so it is never filtered.
            if (subOctaves > 0)
            {
                const double divisor = nativeRate * std::pow (2.0, subOctaves);
                float sum = 0.0f;

                for (int ch = 0; ch < 12; ++ch)
                {
                    const auto state = chip.channelState (ch);
                    if (state.level < 1e-4f)
                        continue;

                    auto& phase = subPhase[static_cast<std::size_t> (ch)];
                    phase = state.frequency / divisor + phase;
                    // Wrapping keeps the phase in [0, 1), so the double keeps its precision over
                    // long runs.
                    phase -= std::floor (phase);
                    sum += static_cast<float> (std::sin (2.0 * pi * phase)) * state.level;
                }

                x += sum * subLevel * 0.06175f;
            }

            return x;
        }

        void push (float x)
        {
            // Indexing modulo 256 works only while every tap read lies within the last 256 samples
            // written. The 96-tap window plus the fill margin stays well inside that.
            ring[static_cast<std::size_t> (written % 256)] = x;
            ++written;
        }

        float read()
        {
            float sum = 0.0f;
            // There are 96 taps around position, and taps before sample 0 are skipped, so the
            // first outputs treat earlier input as silence.
            for (int k = -47; k <= 48; ++k)
            {
                const std::int64_t i = position + k;
                if (i < 0)
                    continue;

                // The tap's distance from the output time position + fraction is looked up at 256
                // points per sample with linear interpolation. For fraction 0.3 and k = 1: d =
                // 179.2, j = 179, t ≈ 0.2.
                const double d = std::abs (fraction - k) * 256.0;
                const auto j = static_cast<std::size_t> (d);
                const auto t = static_cast<float> (d - static_cast<double> (j));
                const float h = kernel[j] + (kernel[j + 1] - kernel[j]) * t;
                sum += h * ring[static_cast<std::size_t> (i % 256)];
            }

            // The whole part carries into position and fraction stays in [0, 1); at host 1000 each
            // output skips about 57 native samples.
            fraction += ratio;
            const double whole = std::floor (fraction);
            position += static_cast<std::int64_t> (whole);
            fraction -= whole;
            return sum;
        }

        std::array<float, 4> x1 {};
        std::array<float, 4> y1 {};
        std::array<double, 12> subPhase {};
        std::array<float, 256> ring {};
        std::int64_t written = 0;
        std::int64_t position = 0;
        double fraction = 0.0;
    };

    // Comparing bit patterns tells -0 from +0 and treats identical NaNs as equal, which float ==
    // would not.
    std::uint32_t bitsOf (float x)
    {
        std::uint32_t bits = 0;
        std::memcpy (&bits, &x, sizeof (bits));
        return bits;
    }

    // Index of the first sample whose bits differ, or -1.
    int firstDifference (const std::vector<float>& a, const std::vector<float>& b)
    {
        for (std::size_t i = 0; i < a.size(); ++i)
            if (bitsOf (a[i]) != bitsOf (b[i]))
                return static_cast<int> (i);

        return -1;
    }

    // Something a player or the processor does between two blocks, done to
    // both voice managers alike.
    class Performer
    {
    public:
        void act (std::mt19937& random, pfm::VoiceManager& a, pfm::VoiceManager& b)
        {
            // The modulo makes the draw only roughly uniform. Out of 10 actions, 4 are note-ons, 2
            // note-offs, and 1 each vibrato, bend, voice change and pedal.
            const auto pick = [&random] (int count) { return static_cast<int> (random() % static_cast<unsigned> (count)); };

            switch (pick (10))
            {
                case 0: case 1: case 2: case 3:
                {
                    // Notes fall in 36..95 and velocities in 1..127.
                    const int note = 36 + pick (60);
                    const int velocity = 1 + pick (127);
                    a.noteOn (note, velocity);
                    b.noteOn (note, velocity);
                    // held may contain the same note twice; each note-off removes one entry.
                    held.push_back (note);
                    break;
                }
                case 4: case 5:
                    if (! held.empty())
                    {
                        const auto which = held.begin() + pick (static_cast<int> (held.size()));
                        a.noteOff (*which);
                        b.noteOff (*which);
                        held.erase (which);
                    }
                    break;
                case 6:
                {
                    const bool on = pick (2) != 0;
                    a.setVibrato (on);
                    b.setVibrato (on);
                    break;
                }
                case 7:
                {
                    // The bend spans the 14-bit range 0..16383.
                    const int bend = pick (16384);
                    a.setPitchBend (bend);
                    b.setPitchBend (bend);
                    break;
                }
                case 8:
                {
                    const auto& voice = pick (2) != 0 ? pfm::technoVoices[static_cast<std::size_t> (pick (100))]
                                                      : pfm::factoryVoices[static_cast<std::size_t> (pick (100))];
                    a.loadVoice (voice);
                    b.loadVoice (voice);
                    break;
                }
                default:
                {
                    const bool on = pick (2) != 0;
                    a.setSustainPedal (on);
                    b.setSustainPedal (on);
                    break;
                }
            }
        }

    private:
        // Notes switched on and not yet released, so note-offs target notes that are sounding.
        std::vector<int> held;
    };
}

TEST (ReferenceRender, BesselI0SumsItsSeriesUpToTheStoppingTerm)
{
    int terms = 0;
    // I0(9) ≈ 1093.588 needs 19 terms before a term drops below 1e-12 of the sum.
    EXPECT_NEAR (seriesI0 (9.0, &terms), 1093.588, 1e-3);
    EXPECT_EQ (terms, 19);

    // pfm::besselI0 has to agree bit for bit, including at 0 and beyond the kernel's argument
    // range.
    for (const double x : { 0.0, 0.5, 1.0, 2.7, 4.5, 8.99, 9.0, 20.0 })
        EXPECT_EQ (pfm::besselI0 (x), seriesI0 (x)) << x;
}

TEST (ReferenceRender, OutputStageCoefficientsFollowTheRcRule)
{
    pfm::OutputStage stage;
    stage.prepare (nativeRate);
    const auto expected = outputStageCoefficients (nativeRate);

    for (std::size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (stage.stages[i].b0, expected[i].b0) << "section " << i + 1;
        EXPECT_EQ (stage.stages[i].b1, expected[i].b1) << "section " << i + 1;
        EXPECT_EQ (stage.stages[i].a1, expected[i].a1) << "section " << i + 1;
    }
}

// Notes, bends, vibrato, pedal and voice changes between blocks of 1 to 300
// samples, in six stretches: the sub off, one and two octaves down, each with
// the analog stage on and then off.
TEST (ReferenceRender, SynthMatchesThePlainRenderBitForBit)
{
    // The rates run from heavy downsampling (ratio ≈ 57 at 1000 Hz) through upsampling to ratio 1.
    for (const double rate : { 1000.0, 8000.0, 44100.0, 48000.0, 96000.0, 192000.0, nativeRate })
    {
        SCOPED_TRACE (testing::Message() << "host rate " << rate);

        pfm::Synth synth;
        synth.setOutputRate (rate);
        synth.reset();
        ReferenceSynth reference (rate);
        // The tables are checked before any rendering, so a later mismatch points at the render
        // path rather than the kernel.
        ASSERT_EQ (synth.resampler.table, reference.kernel);

        // Seed 7 makes the actions and block sizes the same on every run.
        std::mt19937 random (7);
        Performer performer;
        // Each stretch covers about 80 ms of host output, for example 3528 samples at 44100 Hz;
        // the last block may run past it.
        const int stretchLength = static_cast<int> (rate * 0.08);

        for (int stretch = 0; stretch < 6; ++stretch)
        {
            // Stretches 0 to 5 give sub octaves 0, 1, 2, 0, 1, 2, with the analog stage on for the
            // first three and the sub level alternating between 0.5 and 0.8.
            synth.subOctaves = reference.subOctaves = stretch % 3;
            synth.outputStage.enabled = reference.analog = stretch < 3;
            synth.subLevel = reference.subLevel = stretch % 2 == 0 ? 0.5f : 0.8f;

            for (int done = 0; done < stretchLength;)
            {
                performer.act (random, synth.voices, reference.voices);

                const int block = 1 + static_cast<int> (random() % 300);
                std::vector<float> expected (static_cast<std::size_t> (block));
                std::vector<float> actual (expected.size());
                reference.render (expected.data(), block);
                synth.render (actual.data(), block);

                const int at = firstDifference (actual, expected);
                // done + at gives the offset within the stretch; std::max keeps the index valid if
                // at were -1.
                ASSERT_EQ (at, -1) << "stretch " << stretch << ", " << done + at << " samples in: "
                                   << actual[static_cast<std::size_t> (std::max (at, 0))] << " instead of "
                                   << expected[static_cast<std::size_t> (std::max (at, 0))];
                done += block;
            }
        }
    }
}

// Rendering 0.1 s in one call has to equal rendering it one sample per call, so all resampler and
// sub state must carry across calls.
TEST (ReferenceRender, OneCallRendersWhatSingleSamplesDo)
{
    for (const double rate : { 1000.0, 8000.0, 48000.0, 192000.0 })
    {
        pfm::Synth whole;
        pfm::Synth single;
        for (auto* synth : { &whole, &single })
        {
            synth->setOutputRate (rate);
            synth->reset();
            // Two notes with the sub one octave down exercise both the chip and the sub path.
            synth->subOctaves = 1;
            synth->voices.noteOn (57, 100);
            synth->voices.noteOn (64, 90);
        }

        const auto count = static_cast<std::size_t> (rate * 0.1);
        std::vector<float> a (count);
        std::vector<float> b (count);
        whole.render (a.data(), static_cast<int> (count));
        for (auto& sample : b)
            single.render (&sample, 1);

        EXPECT_EQ (firstDifference (a, b), -1) << "host rate " << rate;
    }
}
