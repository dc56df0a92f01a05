// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "Synth.h"

namespace
{
    double fnumFrequency (int fnum, int block)
    {
        // The F-number is shifted up by the block, then down by 3, and scaled by the native rate
        // over 2^20: fnum 4027 at block 4 gives 8054, so a4 is 8054 × rate / 1048576.
        return static_cast<double> ((fnum << block) >> 3) * pfm::Chip::sampleRate() / 1048576.0;
    }

    const double a4 = fnumFrequency (4027, 4);

    // The rate is set and the synth reset before the voice is loaded; callers that pass no voice
    // get the INIT voice.
    std::unique_ptr<pfm::Synth> makeSynth (double rate, const pfm::VoiceRecord& voice = pfm::makeInitVoice())
    {
        auto synth = std::make_unique<pfm::Synth>();
        synth->setOutputRate (rate);
        synth->reset();
        synth->voices.loadVoice (voice);
        return synth;
    }

    std::vector<float> render (pfm::Synth& synth, int count)
    {
        std::vector<float> out (static_cast<std::size_t> (count));
        synth.render (out.data(), count);
        return out;
    }

    // Upward zero crossings, interpolated, from the first to the last in x[from..].
    double estimateFrequency (const std::vector<float>& x, double rate, std::size_t from)
    {
        double first = -1.0, last = -1.0;
        int crossings = 0;

        for (std::size_t i = from + 1; i < x.size(); ++i)
        {
            if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            {
                // Linear interpolation between the two samples around the crossing: with x[i - 1]
                // = -0.25 and x[i] = 0.75, the crossing sits a quarter of the way from i - 1 to i.
                const double t = static_cast<double> (i - 1) + x[i - 1] / (x[i - 1] - x[i]);
                if (first < 0.0)
                    first = t;
                last = t;
                ++crossings;
            }
        }

        // Counts whole periods between the first and last crossings: three crossings at 10, 60 and
        // 110 give 2 × rate / 100; fewer than two crossings give 0.
        return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
    }

    double amplitude (const std::vector<float>& x, std::size_t from)
    {
        double sum = 0.0;
        for (std::size_t i = from; i < x.size(); ++i)
            sum += static_cast<double> (x[i]) * x[i];
        // The square root of twice the mean square, which is the peak of a pure sine.
        return std::sqrt (2.0 * sum / static_cast<double> (x.size() - from));
    }

    pfm::VoiceRecord fastReleaseVoice()
    {
        auto v = pfm::makeInitVoice();
        v[13] = 0x0F; // release 15
        v[20] = 0x01; // sustain release 1
        return v;
    }
}

TEST (Synth, LatencyIsTheResamplerDelayInHostSamples)
{
    struct Case { double rate; int latency; };

    // The latency scales with the host rate: going from 48 to 96 kHz doubles it.
    for (const auto& c : { Case { 44100.0, 37 }, Case { 48000.0, 40 }, Case { 96000.0, 80 } })
    {
        pfm::Synth synth;
        synth.setOutputRate (c.rate);
        EXPECT_EQ (synth.latencySamples(), c.latency) << c.rate;
    }

    pfm::Synth synth;
    EXPECT_EQ (synth.latencySamples(), 40); // 48 kHz until set
}

TEST (Synth, RatesThatAreNotPositiveAndFiniteKeepThePreviousRate)
{
    pfm::Synth synth;
    synth.setOutputRate (96000.0);
    // The note sounds before the bad rates arrive, so the renders below produce real output at the
    // kept rate.
    synth.voices.noteOn (69, 127);

    for (const double bad : { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity() })
    {
        synth.setOutputRate (bad);
        EXPECT_EQ (synth.outputRate, 96000.0);
        EXPECT_EQ (synth.latencySamples(), 80);
        // The resampler keeps the ratio of the last good rate, not only the synth's own field.
        EXPECT_DOUBLE_EQ (synth.resampler.ratio, pfm::Chip::sampleRate() / 96000.0);

        for (const float y : render (synth, 256))
            ASSERT_TRUE (std::isfinite (y));
    }
}

TEST (Synth, A4PlaysAt440HzAtEveryHostRate)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        auto synth = makeSynth (rate);
        synth->handleMidi (0x90, 69, 127);
        const auto out = render (*synth, static_cast<int> (1.2 * rate));

        // The first 0.2 s is skipped and the pitch is measured over the remaining second, to
        // within 5 mHz.
        EXPECT_NEAR (estimateFrequency (out, rate, static_cast<std::size_t> (0.2 * rate)), a4, 0.005) << rate;
        EXPECT_NEAR (a4, 440.05, 0.01);
    }
}

TEST (Synth, FullBendMovesThePitchByTheRange)
{
    const auto& table = pfm::VoiceManager::pitchTable;
    struct Case { int range; std::uint8_t lsb; std::uint8_t msb; double hz; };

    for (const auto& c : { Case { 12, 0x7F, 0x7F, 2.0 * a4 }, Case { 12, 0, 0, 0.5 * a4 },
                           Case { 2, 0x7F, 0x7F, fnumFrequency (table[352], 4) }, Case { 2, 0, 0, fnumFrequency (table[224], 4) },
                           Case { 2, 0x00, 0x40, a4 } })
    {
        const double rate = 48000.0;
        auto synth = makeSynth (rate);
        synth->voices.setBendRange (c.range);
        synth->handleMidi (0x90, 69, 127);
        // Pitch bend on MIDI channel 4; the 14-bit value is msb × 128 + lsb, so 0x7F 0x7F is the
        // top, 0 0 the bottom and 0x00 0x40 (8192) the centre, which must leave A4 as it is.
        synth->handleMidi (0xE3, c.lsb, c.msb);
        const auto out = render (*synth, static_cast<int> (1.2 * rate));

        EXPECT_NEAR (estimateFrequency (out, rate, static_cast<std::size_t> (0.2 * rate)), c.hz, 0.01)
            << "range " << c.range << ", bend " << int (c.msb) * 128 + c.lsb;
    }
}

// The sub is what a run with it adds to a run without it: a sine octaves below
// the channel's base pitch at 0.06175 x subLevel x carrier level.
TEST (Synth, SubOscillatorAddsASineBelowEachSoundingChannel)
{
    struct Case { int octaves; float level; };

    for (const auto& c : { Case { 1, 0.5f }, Case { 2, 0.25f } })
    {
        const double rate = 48000.0;
        auto plain = makeSynth (rate);
        auto withSub = makeSynth (rate);
        withSub->subOctaves = c.octaves;
        withSub->subLevel = c.level;

        for (auto* s : { plain.get(), withSub.get() })
            s->handleMidi (0x90, 69, 127);

        const auto a = render (*plain, 48000);
        const auto b = render (*withSub, 48000);
        std::vector<float> sub (a.size());
        for (std::size_t i = 0; i < a.size(); ++i)
            sub[i] = b[i] - a[i];

        // One octave halves the frequency and two octaves quarter it.
        const double hz = a4 / (1 << c.octaves);
        EXPECT_NEAR (estimateFrequency (sub, rate, 2000), hz, 0.01) << c.octaves;
        // Measured as a peak after the first 2000 samples, within 0.0005 of 0.06175 × subLevel.
        EXPECT_NEAR (amplitude (sub, 2000), 0.06175 * c.level, 0.0005) << c.octaves;
    }
}

TEST (Synth, SubPhasesHoldWhileTheSubIsOffOrTheChannelIsSilent)
{
    auto synth = makeSynth (48000.0, fastReleaseVoice());
    synth->handleMidi (0x90, 69, 127);
    render (*synth, 100);
    // With subOctaves at 0, the phase of a sounding channel does not move.
    EXPECT_EQ (synth->subPhase[0], 0.0);

    synth->subOctaves = 1;
    render (*synth, 100);
    const double phase = synth->subPhase[0];
    EXPECT_GT (phase, 0.0);
    // Channel 1 never received a note, so its phase must not move even with the sub switched on.
    EXPECT_EQ (synth->subPhase[1], 0.0); // never sounded

    synth->subOctaves = 0;
    render (*synth, 100);
    EXPECT_EQ (synth->subPhase[0], phase);

    // Released to silence: the sub stops with the channel and keeps its phase.
    synth->subOctaves = 1;
    synth->handleMidi (0x80, 69, 0);
    // 2000 samples with the fast-release voice take the channel to silence before the phase is
    // sampled.
    render (*synth, 2000);
    const double silentPhase = synth->subPhase[0];
    synth->outputStage.enabled = false; // no tail of its own from here on
    const auto out = render (*synth, 1000);
    for (std::size_t i = 100; i < out.size(); ++i) // past what the resampler's 96 taps still hold
        ASSERT_EQ (out[i], 0.0f) << i;
    EXPECT_EQ (synth->subPhase[0], silentPhase);
}

// At 96 kHz many host samples render no chip sample, so a note-off and the
// next note-on one host sample later often reach the chip together; the
// repeated note must attack all the same.
TEST (Synth, RepeatedNoteOneHostSampleApartReattacks)
{
    auto fading = pfm::makeInitVoice();
    fading[9] = 0x3F;  // decay 1 rate 63
    fading[13] = 0xF7; // to -93 dB, held there

    bool sawEmptyHostSample = false;

    for (int shift = 0; shift < 6; ++shift)
    {
        auto synth = makeSynth (96000.0, fading);
        synth->handleMidi (0x90, 60, 127);
        // Shifting the render by 0 to 5 samples moves the note-off to different places among the
        // chip samples, so at least one shift can hit a host sample with no chip sample in it.
        render (*synth, 1200 + shift);
        // The fading voice has fallen below 1e-4 before the re-key, so a level above 0.5
        // afterwards can only come from a fresh attack.
        ASSERT_LT (synth->chip.channelState (0).level, 1e-4f);

        synth->handleMidi (0x80, 60, 0);
        const auto before = synth->resampler.written;
        render (*synth, 1);
        // If written did not grow, this host sample rendered no chip sample, and the note-off and
        // the next note-on reach the chip together.
        sawEmptyHostSample |= synth->resampler.written == before;
        synth->handleMidi (0x90, 60, 100);
        render (*synth, 8);

        EXPECT_GT (synth->chip.channelState (0).level, 0.5f) << shift; // attacked, now decaying again
    }

    // Confirms the case under test actually occurred in at least one of the six runs.
    EXPECT_TRUE (sawEmptyHostSample);
}

TEST (Synth, SwitchingTheOutputStageOffFlipsThePolarity)
{
    const double rate = 48000.0;
    auto on = makeSynth (rate);
    auto off = makeSynth (rate);
    off->outputStage.enabled = false;

    for (auto* s : { on.get(), off.get() })
        s->handleMidi (0x90, 69, 127);

    const auto a = render (*on, 24000);
    const auto b = render (*off, 24000);
    double ab = 0.0, aa = 0.0, bb = 0.0;
    // The first 4800 samples (0.1 s) are skipped; the normalised cross-correlation must be near -1
    // and the RMS ratio within 2%.
    for (std::size_t i = 4800; i < a.size(); ++i)
    {
        ab += static_cast<double> (a[i]) * b[i];
        aa += static_cast<double> (a[i]) * a[i];
        bb += static_cast<double> (b[i]) * b[i];
    }

    EXPECT_LT (ab / std::sqrt (aa * bb), -0.99);
    EXPECT_NEAR (std::sqrt (bb / aa), 1.0, 0.02);
}

TEST (Synth, ResetReleasesNotesAndEmptiesTheResampler)
{
    auto synth = makeSynth (48000.0, fastReleaseVoice());
    synth->handleMidi (0x90, 60, 127);
    render (*synth, 100);

    synth->reset();
    EXPECT_EQ (synth->resampler.written, 0);
    render (*synth, 1);
    // The first render after a reset primes the resampler with its 49 inputs.
    EXPECT_EQ (synth->resampler.written, 49);

    render (*synth, 600);
    // A channel still sounding would be above this level after 600 samples of fast release, so the
    // reset must have released the note.
    EXPECT_LT (synth->chip.channelState (0).level, 1e-4f);
}

TEST (Synth, MidiNotesOnAnyChannel)
{
    struct Case { std::uint8_t offStatus; std::uint8_t offVelocity; };

    // A note-off on channel 1 with velocity 64, one on channel 16, and a note-on with velocity 0
    // on channel 6 must all release the note.
    for (const auto& c : { Case { 0x80, 64 }, Case { 0x8F, 0 }, Case { 0x95, 0 } })
    {
        auto synth = makeSynth (48000.0, fastReleaseVoice());
        // Note-on on channel 16 at velocity 1; the channel level still reads exactly 1.0 and the
        // pitch matches a4.
        synth->handleMidi (0x9F, 69, 1);
        render (*synth, 10);
        EXPECT_EQ (synth->chip.channelState (0).frequency, a4);
        EXPECT_EQ (synth->chip.channelState (0).level, 1.0f);

        synth->handleMidi (c.offStatus, 69, c.offVelocity);
        render (*synth, 600);
        EXPECT_LT (synth->chip.channelState (0).level, 1e-4f) << int (c.offStatus);
    }
}

TEST (Synth, ControllersSwitchAtValue64)
{
    // Pedal: a note released under it keeps sounding at the sustain release rate.
    for (const int value : { 63, 64, 127 })
    {
        auto synth = makeSynth (48000.0, fastReleaseVoice());
        synth->handleMidi (0x90, 69, 127);
        // Sustain pedal on MIDI channel 3: 63 counts as up, and 64 and 127 count as down.
        synth->handleMidi (0xB2, 64, static_cast<std::uint8_t> (value));
        render (*synth, 10);
        synth->handleMidi (0x80, 69, 0);
        render (*synth, 600);
        EXPECT_EQ (synth->chip.channelState (0).level > 0.5f, value >= 64) << value;
    }

    // Modulation wheel: vibrato (INIT has PM sensitivity 2) changes the output.
    const auto withWheel = [] (int value)
    {
        auto synth = makeSynth (48000.0);
        if (value >= 0)
            synth->handleMidi (0xB0, 1, static_cast<std::uint8_t> (value));
        synth->handleMidi (0x90, 69, 127);
        return render (*synth, 12000);
    };

    const auto plain = withWheel (-1);
    // The wheel acts as a switch at 64, not as a depth: 63 gives output identical to no wheel
    // message at all.
    EXPECT_EQ (withWheel (63), plain);
    EXPECT_NE (withWheel (64), plain);

    // All notes off, by either controller.
    for (const std::uint8_t controller : { std::uint8_t { 120 }, std::uint8_t { 123 } })
    {
        auto synth = makeSynth (48000.0, fastReleaseVoice());
        synth->handleMidi (0x90, 60, 127);
        synth->handleMidi (0x90, 67, 127);
        render (*synth, 10);
        synth->handleMidi (0xB0, controller, 0);
        render (*synth, 600);
        EXPECT_LT (synth->chip.channelState (0).level, 1e-4f) << int (controller);
        EXPECT_LT (synth->chip.channelState (1).level, 1e-4f) << int (controller);
    }
}

// Messages the synth does not act on leave the output exactly as it was.
TEST (Synth, IgnoredMessagesChangeNothing)
{
    const auto play = [] (bool send, std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
    {
        auto synth = makeSynth (48000.0);
        synth->handleMidi (0x90, 69, 127);
        render (*synth, 100);
        if (send)
            synth->handleMidi (status, data1, data2);
        return render (*synth, 2000);
    };

    const auto plain = play (false, 0, 0, 0);
    struct Case { std::uint8_t status; std::uint8_t data1; std::uint8_t data2; };

    // Aftertouch, program change, channel pressure, system bytes, a data byte used as a status,
    // controller 7, a controller number above 127, note numbers outside 24 to 108, and a note-off
    // for a note that is not playing.
    for (const auto& c : { Case { 0xA0, 69, 0 }, Case { 0xC0, 5, 0 }, Case { 0xD0, 100, 0 }, Case { 0xF0, 0x7E, 0x7F },
                           Case { 0xF8, 0, 0 }, Case { 0xFF, 0xFF, 0xFF }, Case { 0x45, 69, 0 }, Case { 0xB0, 7, 0 },
                           Case { 0xB0, 129, 127 }, Case { 0x90, 200, 127 }, Case { 0x90, 23, 127 }, Case { 0x90, 109, 127 },
                           Case { 0x80, 60, 0 } })
    {
        EXPECT_EQ (play (true, c.status, c.data1, c.data2), plain)
            << std::hex << int (c.status) << " " << int (c.data1) << " " << int (c.data2);
    }
}

TEST (Synth, AnyMidiBytesAreSafe)
{
    auto synth = makeSynth (96000.0);
    const std::uint8_t data[] { 0, 1, 23, 24, 63, 64, 108, 109, 120, 123, 127, 128, 200, 255 };
    float block[4];

    // Every status byte is sent with each of 196 data pairs, including values above 127, and a
    // render of 4 samples after each status must stay finite.
    for (int status = 0; status < 256; ++status)
    {
        for (const auto d1 : data)
            for (const auto d2 : data)
                synth->handleMidi (static_cast<std::uint8_t> (status), d1, d2);

        synth->render (block, 4);
        for (const float y : block)
            ASSERT_TRUE (std::isfinite (y)) << status;
    }

    // Counts of zero and below must return without fault.
    synth->render (block, 0);
    synth->render (block, -3);
}
