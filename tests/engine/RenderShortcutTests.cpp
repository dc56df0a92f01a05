// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "Chip.h"
#include "Resampler.h"
#include "Synth.h"

// Two shortcuts of the render path that ordinary playing reaches only by
// chance: the resampler works out one kernel distance per run of taps instead
// of one per tap, and the synth lets the chip render several samples in one
// call while the ticks between them write nothing.
namespace
{
    std::uint32_t bitsOf (float x)
    {
        std::uint32_t bits = 0;
        std::memcpy (&bits, &x, sizeof (bits));
        return bits;
    }

    // One tap's kernel value as its formula states it.
    float kernelValue (const pfm::Resampler& r, double fraction, int k)
    {
        const double d = std::abs (fraction - k) * 256.0;
        const auto j = static_cast<std::size_t> (d);
        const auto t = static_cast<float> (d - static_cast<double> (j));
        return r.table[j] + (r.table[j + 1] - r.table[j]) * t;
    }

    // Fractions where rounding fraction + |k| or k - fraction decides the
    // kernel point or the float weight. The weight is rounded to float from a
    // double with many more bits, so a slip in the distance only shows where
    // the weight sits next to a halfway point between two floats: fractions
    // are picked whose weight lands there, give or take 40 ulps (a distance
    // near 48 is rounded to within 2^5 ulps of a fraction near 1). Also: next
    // to 0, 1 and the multiples of 1/256, and random ones.
    std::vector<double> edgeFractions()
    {
        std::vector<double> fractions { 0.0, std::ldexp (1.0, -1074), std::ldexp (1.0, -60), std::ldexp (1.0, -53),
                                        std::nextafter (1.0, 0.0), 0.5, 1.0 / 3.0, 0.1 };

        std::mt19937_64 random (11);
        const auto below = [&random] (std::uint64_t n) { return static_cast<int> (random() % n); };

        for (int point = 0; point < 64; ++point)
        {
            // A halfway point between floats in [2^-(e+1), 2^-e), as the weight
            // of the taps before the read (frac (256 f)) or after it (1 - frac (256 f)).
            const int e = below (7);
            const double halfway = std::ldexp (static_cast<double> ((1 << 24) + 2 * below (1 << 23) + 1), -25 - e);
            const double step = 1 + below (255);
            const double centre = (point % 2 == 0 ? step + halfway : step - halfway) / 256.0;
            const double ulp = std::nextafter (centre, 1.0) - centre;

            for (int ulps = -40; ulps <= 40; ++ulps)
                fractions.push_back (centre + ulps * ulp);
        }

        for (int step = 1; step < 256; ++step)
        {
            fractions.push_back (std::nextafter (step / 256.0, 0.0));
            fractions.push_back (std::nextafter (step / 256.0, 1.0));
        }

        for (int i = 0; i < 2000; ++i)
        {
            const double f = std::ldexp (static_cast<double> (random() >> 11), -53); // every mantissa bit random
            fractions.push_back (std::ldexp (f, -below (12)));
        }

        return fractions;
    }
}

// A single input of 1 among zeros makes a read return the kernel value of the
// one tap that meets it, so each tap is checked on its own: in a sum of all
// taps a slip of one float step in a small kernel value would round away.
TEST (RenderShortcuts, ResamplerKernelMatchesTheFormulaAtEveryTap)
{
    constexpr int impulseAt = 200;

    pfm::Resampler r;
    r.prepare (pfm::Chip::sampleRate(), 48000.0);
    for (int i = 0; i < 300; ++i)
        r.push (i == impulseAt ? 1.0f : 0.0f);

    std::vector<float> batch (pfm::Resampler::batchSize);
    for (const double fraction : edgeFractions())
    {
        for (int k = -47; k <= 48; ++k)
        {
            const float expected = kernelValue (r, fraction, k);

            r.position = impulseAt - k;
            r.fraction = fraction;
            ASSERT_EQ (r.read(), expected) << "fraction " << fraction << ", tap " << k;

            r.position = impulseAt - k;
            r.fraction = fraction;
            ASSERT_GE (r.inputsNeededForBatch(), 0);
            r.readBatch (batch.data());
            ASSERT_EQ (batch[0], expected) << "fraction " << fraction << ", tap " << k;
        }
    }
}

// Glide steps (every 449 samples), vibrato-delay steps (every 745) and
// re-keys of stolen slots all write registers from a tick; each write must
// land between the same two chip samples as with one sample at a time.
TEST (RenderShortcuts, ChipRunsBetweenQuietTicksMatchSampleBySample)
{
    auto voice = pfm::makeInitVoice();
    voice[21] = 3;    // vibrato delay
    voice[15] = 0x72; // PM sensitivity 7, AM sensitivity 2

    pfm::Synth synth;
    pfm::Synth reference;
    for (auto* s : { &synth, &reference })
    {
        s->setOutputRate (48000.0);
        s->reset();
        s->voices.loadVoice (voice);
        s->voices.setVibrato (true);
        s->voices.setPortamento (true);
    }

    // The reference pushes one native sample per chip call and tick.
    const auto renderReference = [&reference] (float* out, int count)
    {
        for (int i = 0; i < count; ++i)
        {
            for (int n = reference.resampler.inputsNeeded(); n > 0; --n)
            {
                std::int32_t sample = 0;
                reference.chip.generate (&sample, 1);
                reference.voices.tick();
                reference.resampler.push (reference.outputStage.process (static_cast<float> (sample) / 32768.0f));
            }
            out[i] = reference.resampler.read();
        }
    };

    std::mt19937 random (3);
    std::vector<float> actual (400);
    std::vector<float> expected (400);

    for (int block = 0; block < 120; ++block)
    {
        // Wide leaps keep the glides going; more than twelve notes steal slots.
        const auto note = static_cast<std::uint8_t> (24 + random() % 85);
        synth.handleMidi (0x90, note, 100);
        reference.handleMidi (0x90, note, 100);
        if (block % 5 == 4)
        {
            synth.handleMidi (0x80, note, 0);
            reference.handleMidi (0x80, note, 0);
        }

        const int count = 1 + static_cast<int> (random() % 400);
        synth.render (actual.data(), count);
        renderReference (expected.data(), count);

        for (int i = 0; i < count; ++i)
            ASSERT_EQ (bitsOf (actual[static_cast<std::size_t> (i)]), bitsOf (expected[static_cast<std::size_t> (i)]))
                << "block " << block << ", sample " << i;
    }
}
