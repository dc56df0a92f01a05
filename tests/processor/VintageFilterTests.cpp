// SPDX-License-Identifier: GPL-3.0-or-later
// The filter stage as the processor runs it: oversampling, latency, smoothing,
// the coefficient refresh and the measured responses of its filter types.
#include <gtest/gtest.h>

#include "VintageFilter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{

constexpr double pi = 3.14159265358979323846;

struct Setting
{
    int type;
    bool highPass = false;
    float cutoff = 1000.0f;
    float resonance = 0.0f;
};

std::unique_ptr<VintageFilter> makeStage (double rate, const Setting& s, int blockSize = 512)
{
    auto stage = std::make_unique<VintageFilter>();
    stage->setParameters (s.type, s.highPass, s.cutoff, s.resonance);
    stage->prepare (rate, blockSize);
    return stage;
}

void run (VintageFilter& stage, std::vector<float>& signal, int blockSize = 512)
{
    for (size_t start = 0; start < signal.size(); start += (size_t) blockSize)
        stage.process (signal.data() + start, (int) std::min ((size_t) blockSize, signal.size() - start));
}

// Level in dB of the stage at one frequency: a sine runs until the filter and
// the DC blocker have settled, then output RMS over whole periods against input RMS.
double gainDb (double rate, const Setting& s, double frequency, float amplitude = 0.1f)
{
    auto stage = makeStage (rate, s);
    const auto settle = (size_t) (0.25 * rate);
    const auto window = (size_t) std::lround (std::ceil (0.05 * frequency) * rate / frequency);
    std::vector<float> signal (settle + window);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = amplitude * (float) std::sin (2.0 * pi * frequency * (double) i / rate);

    run (*stage, signal);

    double sum = 0.0;
    for (size_t i = settle; i < signal.size(); ++i)
        sum += (double) signal[i] * signal[i];
    const double rms = std::sqrt (sum / (double) window);
    return 20.0 * std::log10 (rms / (amplitude / std::sqrt (2.0)));
}

const char* typeName (int type)
{
    static const char* names[] = { "Off", "Moog", "TB-303", "SH-101", "Wasp", "MS-20" };
    return names[type];
}

} // namespace

TEST (VintageFilterStage, OversamplingFollowsTheBaseRate)
{
    struct Case { double rate; double oversampled; bool noLatency; };
    for (const auto& c : { Case { 22050, 88200, false }, Case { 44100, 176400, false }, Case { 48000, 192000, false },
                           Case { 50000, 100000, false }, Case { 88200, 176400, false }, Case { 96000, 192000, false },
                           Case { 100000, 100000, true }, Case { 192000, 192000, true } })
    {
        VintageFilter stage;
        EXPECT_EQ (stage.getLatencySamples(), 0);
        stage.prepare (c.rate, 256);
        EXPECT_DOUBLE_EQ (stage.oversampledRate, c.oversampled) << c.rate;
        EXPECT_EQ (stage.getLatencySamples() == 0, c.noLatency) << c.rate;
        EXPECT_EQ (stage.bypassDelay.size(), (size_t) stage.getLatencySamples() + 1);
    }
}

TEST (VintageFilterStage, ProcessBeforePrepareChangesNothing)
{
    VintageFilter stage;
    std::vector<float> signal { 0.5f, -0.25f, 1.0f };
    const auto copy = signal;
    stage.process (signal.data(), (int) signal.size());
    stage.process (signal.data(), 0);
    EXPECT_EQ (signal, copy);
}

TEST (VintageFilterStage, OffDelaysByExactlyTheLatency)
{
    for (double rate : { 44100.0, 96000.0, 192000.0 })
    {
        auto stage = makeStage (rate, { VintageFilter::Off });
        const int latency = stage->getLatencySamples();
        std::vector<float> signal (600, 0.0f);
        signal[10] = 1.0f;
        signal[11] = -0.5f;
        run (*stage, signal, 7);
        for (size_t i = 0; i < signal.size(); ++i)
        {
            const float expected = i == (size_t) (10 + latency) ? 1.0f : (i == (size_t) (11 + latency) ? -0.5f : 0.0f);
            ASSERT_EQ (signal[i], expected) << rate << " at " << i;
        }
    }
}

TEST (VintageFilterStage, FilteredPathIsAlignedWithOff)
{
    // A wide-open low-pass lines a broadband signal up with Off to within the
    // model's own group delay, so switching between them keeps the latency true.
    const double rate = 48000.0;
    for (int type = 1; type <= 5; ++type)
    {
        auto off = makeStage (rate, { VintageFilter::Off });
        auto filtered = makeStage (rate, { type, false, 20000.0f, 0.0f });
        std::vector<float> a (8192, 0.0f), b;
        for (size_t i = 0; i < a.size(); ++i)
            for (int k = 1; k <= 20; ++k)
                a[i] += 0.005f * (float) std::sin (2.0 * pi * 200.0 * k * (double) i / rate + k * k);
        b = a;
        run (*off, a);
        run (*filtered, b);

        int bestLag = 0;
        double best = -1.0;
        for (int lag = -8; lag <= 8; ++lag)
        {
            double c = 0.0;
            for (size_t i = 4096; i < 8000; ++i)
                c += (double) a[i] * b[(size_t) ((int) i + lag)];
            if (c > best)
            {
                best = c;
                bestLag = lag;
            }
        }
        EXPECT_LE (std::abs (bestLag), 3) << typeName (type);
    }
}

TEST (VintageFilterStage, OutputDoesNotDependOnBlockSize)
{
    // The smoother, the refresh count and the models run on across blocks.
    for (int type = 0; type <= 5; ++type)
    {
        std::vector<float> source (3000);
        for (size_t i = 0; i < source.size(); ++i)
            source[i] = 0.3f * (float) std::sin (0.05 * (double) i) + (i % 97 == 0 ? 0.5f : 0.0f);

        std::vector<float> reference = source, varied = source;
        auto a = makeStage (44100.0, { type, type == 3, 300.0f, 0.7f }, 512);
        auto b = makeStage (44100.0, { type, type == 3, 300.0f, 0.7f }, 512);
        a->cutoffHz = b->cutoffHz = 5000.0f; // a glide is under way
        run (*a, reference, 512);

        const int sizes[] = { 1, 7, 64, 3, 200, 9 };
        size_t start = 0;
        for (int n = 0; start < varied.size(); ++n)
        {
            const auto count = std::min ((size_t) sizes[n % 6], varied.size() - start);
            b->process (varied.data() + start, (int) count);
            start += count;
        }
        EXPECT_EQ (reference, varied) << typeName (type);
    }
}

TEST (VintageFilterStage, CoefficientsRefreshEveryNinthOversampledSample)
{
    // At 2x each base sample is two oversampled ones; the TB-303 takes a new
    // cutoff only at a refresh, so its cutoff changes on samples 0, 9, 18...
    auto stage = makeStage (96000.0, { VintageFilter::Tb303, false, 300.0f, 0.0f });
    stage->cutoffHz = 10000.0f;
    std::vector<int> changedAt;
    double last = stage->tb303->cutoff;
    float sample = 0.0f;
    for (int base = 0; base < 20; ++base)
    {
        stage->process (&sample, 1);
        if (stage->tb303->cutoff != last)
            changedAt.push_back (base);
        last = stage->tb303->cutoff;
    }
    // oversampled 0 -> base 0, 9 -> base 4, 18 -> 9, 27 -> 13, 36 -> 18
    EXPECT_EQ (changedAt, (std::vector<int> { 0, 4, 9, 13, 18 }));
}

TEST (VintageFilterStage, CutoffGlidesInTheLogDomainWith20msTimeConstant)
{
    auto stage = makeStage (48000.0, { VintageFilter::Moog, false, 20.0f, 0.0f });
    stage->cutoffHz = 20000.0f;
    // 0.02 s at the base rate is 0.02 s of oversampled samples; one call
    // longer than the prepared block is taken in pieces.
    std::vector<float> silence (960, 0.0f);
    stage->process (silence.data(), (int) silence.size());
    const double start = std::log (20.0), target = std::log (20000.0);
    const double expected = target - (target - start) * std::exp (-1.0);
    EXPECT_NEAR (stage->smoothedLogCutoff, expected, 0.01);
}

TEST (VintageFilterStage, FourPoleSlopesInLowAndHighPass)
{
    const double rate = 48000.0;
    for (int type : { (int) VintageFilter::Moog, (int) VintageFilter::Sh101 })
    {
        const Setting lp { type, false, 1000.0f, 0.0f };
        const double octave = gainDb (rate, lp, 2000.0) - gainDb (rate, lp, 4000.0);
        EXPECT_NEAR (octave, 24.0, 3.0) << typeName (type) << " LPF";
        EXPECT_NEAR (gainDb (rate, lp, 100.0), 0.0, 1.0) << typeName (type) << " LPF passband";

        const Setting hp { type, true, 1000.0f, 0.0f };
        const double octaveDown = gainDb (rate, hp, 250.0) - gainDb (rate, hp, 125.0);
        EXPECT_NEAR (octaveDown, 24.0, 3.0) << typeName (type) << " HPF";
        EXPECT_NEAR (gainDb (rate, hp, 10000.0), 0.0, 1.0) << typeName (type) << " HPF passband";
    }
}

TEST (VintageFilterStage, EveryTypeFiltersInBothModes)
{
    const double rate = 44100.0;
    for (int type = 1; type <= 5; ++type)
    {
        const double lpLow = gainDb (rate, { type, false, 500.0f, 0.0f }, 100.0);
        const double lpHigh = gainDb (rate, { type, false, 500.0f, 0.0f }, 8000.0);
        EXPECT_GT (lpLow - lpHigh, 30.0) << typeName (type) << " LPF";

        const double hpLow = gainDb (rate, { type, true, 4000.0f, 0.0f }, 250.0);
        const double hpHigh = gainDb (rate, { type, true, 4000.0f, 0.0f }, 16000.0);
        EXPECT_GT (hpHigh - hpLow, 18.0) << typeName (type) << " HPF"; // the MS-20's falls at 6 dB per octave
    }
}

TEST (VintageFilterStage, ResonanceRaisesAPeakNearCutoff)
{
    const double rate = 48000.0;
    for (int type = 1; type <= 5; ++type)
    {
        const double flat = gainDb (rate, { type, false, 1000.0f, 0.0f }, 1000.0, 0.02f);
        const double peaked = gainDb (rate, { type, false, 1000.0f, 0.85f }, 1000.0, 0.02f);
        EXPECT_GT (peaked, flat + 3.0) << typeName (type);
    }
}

TEST (VintageFilterStage, NothingNonFiniteLeavesTheStage)
{
    for (double rate : { 22050.0, 44100.0, 96000.0, 192000.0 })
        for (int type = 1; type <= 5; ++type)
            for (bool highPass : { false, true })
                for (float cutoff : { 20.0f, 20000.0f })
                {
                    auto stage = makeStage (rate, { type, highPass, cutoff, 1.0f }, 64);
                    std::vector<float> signal (2048);
                    for (size_t i = 0; i < signal.size(); ++i)
                        signal[i] = i < 512 ? (i % 2 ? 1e30f : -1e30f) : (i < 1024 ? 1e-40f : std::nanf (""));
                    run (*stage, signal, 64);
                    for (auto s : signal)
                        ASSERT_TRUE (std::isfinite (s)) << typeName (type) << " at " << rate;
                }
}

TEST (VintageFilterStage, ANonFiniteSampleLeavesNoLastingTrace)
{
    // One bad sample inside a tone: once the tone has ended and the models
    // have rung out, every type must be silent again.
    const double rate = 48000.0;
    for (float bad : { std::nanf (""), std::numeric_limits<float>::infinity() })
        for (int type = 1; type <= 5; ++type)
            for (bool highPass : { false, true })
            {
                auto stage = makeStage (rate, { type, highPass, 1000.0f, 0.5f }, 64);
                std::vector<float> signal ((size_t) rate);
                for (size_t i = 0; i < 4800; ++i)
                    signal[i] = 0.3f * (float) std::sin (2.0 * pi * 440.0 * (double) i / rate);
                signal[2000] = bad;
                run (*stage, signal, 64);

                float tail = 0.0f;
                for (size_t i = signal.size() - 4800; i < signal.size(); ++i)
                    tail = std::max (tail, std::abs (signal[i]));
                EXPECT_LT (tail, 1.0e-3f) << typeName (type) << (highPass ? " HPF " : " LPF ") << bad;
            }
}

TEST (VintageFilterStage, ASwitchedStageSoundsLikeOneThatRanTheNewSettingThroughout)
{
    // Silence leaves every model, the oversampler and the DC blocker at zero,
    // and the smoothed values start at their targets. After a switch of type
    // or mode the stage must then sound exactly like a stage that ran the new
    // setting from the start: nothing of the old setting may carry over, such
    // as its compensation gain.
    struct Case { int fromType; bool fromHighPass; int toType; bool toHighPass; };
    const Case cases[] {
        { VintageFilter::Tb303, false, VintageFilter::Moog, false },
        { VintageFilter::Moog, false, VintageFilter::Moog, true },
        { VintageFilter::Sh101, true, VintageFilter::Tb303, true },
        { VintageFilter::Moog, true, VintageFilter::Sh101, false },
        { VintageFilter::Sh101, false, VintageFilter::Sh101, true },
    };

    for (const auto& c : cases)
    {
        auto switched = makeStage (48000.0, { c.fromType, c.fromHighPass, 1500.0f, 0.6f });
        auto reference = makeStage (48000.0, { c.toType, c.toHighPass, 1500.0f, 0.6f });

        std::vector<float> silence (4099, 0.0f);
        run (*switched, silence);
        run (*reference, silence);

        switched->requestedType = c.toType;
        switched->requestedHighPass = c.toHighPass;

        std::vector<float> a (3000);
        for (size_t i = 0; i < a.size(); ++i)
            a[i] = 0.4f * (float) std::sin (0.03 * (double) i) + 0.2f * (float) std::sin (0.4 * (double) i);
        auto b = a;
        run (*switched, a);
        run (*reference, b);

        EXPECT_EQ (a, b) << typeName (c.fromType) << (c.fromHighPass ? " HPF" : " LPF") << " to "
                         << typeName (c.toType) << (c.toHighPass ? " HPF" : " LPF");
    }
}

TEST (VintageFilterStage, APrepareAtAnotherRateStartsAfresh)
{
    // A run of 9 x 511 base samples at 4x leaves the refresh count where a new
    // stage starts it, so after the second prepare nothing but the rate may
    // tell the two stages apart.
    for (int type = 1; type <= 5; ++type)
    {
        const Setting setting { type, type == VintageFilter::Sh101, 2500.0f, 0.4f };
        auto reprepared = makeStage (44100.0, setting);
        std::vector<float> first (9 * 511);
        for (size_t i = 0; i < first.size(); ++i)
            first[i] = 0.5f * (float) std::sin (0.02 * (double) i);
        run (*reprepared, first);
        ASSERT_EQ (reprepared->coeffCountdown, 0);

        reprepared->prepare (96000.0, 512);
        auto fresh = makeStage (96000.0, setting);

        std::vector<float> a (2000);
        for (size_t i = 0; i < a.size(); ++i)
            a[i] = 0.3f * (float) std::sin (0.07 * (double) i) + 0.1f * (float) std::sin (0.9 * (double) i);
        auto b = a;
        run (*reprepared, a);
        run (*fresh, b);

        EXPECT_EQ (a, b) << typeName (type);
    }
}

TEST (VintageFilterStage, TypeChangeResetsModelsAndModeChangeKeepsThem)
{
    auto stage = makeStage (48000.0, { VintageFilter::Moog });
    std::vector<float> signal (256, 0.5f);
    run (*stage, signal);
    ASSERT_NE (stage->moog->integratorState[0], 0.0);

    stage->requestedHighPass = true;
    signal.assign (1, 0.0f);
    run (*stage, signal);
    EXPECT_NE (stage->moog->integratorState[0], 0.0);
    EXPECT_DOUBLE_EQ (stage->moog->outputMix[0], 1.0); // four-pole high-pass

    stage->requestedType = VintageFilter::Sh101;
    const float lastMoogState = (float) stage->moog->integratorState[0];
    ASSERT_NE (lastMoogState, 0.0f);
    signal.assign (1, 0.0f);
    run (*stage, signal);
    EXPECT_EQ (stage->moog->integratorState[0], 0.0);

    // After a prepare with HPF selected, every model runs its high-pass output.
    stage->prepare (48000.0, 512);
    EXPECT_DOUBLE_EQ (stage->moog->outputMix[0], 1.0);
    EXPECT_DOUBLE_EQ (stage->tb303->mode, 1.0);
    EXPECT_DOUBLE_EQ (stage->wasp->mode, 1.0);
    EXPECT_DOUBLE_EQ (stage->ms20->mode, 1.0);
}
