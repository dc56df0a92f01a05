// SPDX-License-Identifier: GPL-3.0-or-later
#include "VintageFilter.h"

#include "KnobTaper.h"
#include "LoudnessCompensation.h"
#include "SameBits.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

// A refresh sets the countdown to this value, and eight more samples count it down to 0 before the
// next refresh fires.
constexpr int refreshInterval = 8; // reload value: refreshes fall on every 9th sample

bool isFinite (float y) noexcept
{
    // The bits are copied out so the test reads the IEEE 754 exponent field directly: all ones
    // means infinity or NaN, and any other exponent is finite.
    std::uint32_t bits;
    std::memcpy (&bits, &y, sizeof (bits));
    return (bits & 0x7F800000u) != 0x7F800000u;
}

// The stage's answer to a model that blew up: silence for those samples.
void silenceNonFinite (float* samples, std::size_t count) noexcept
{
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = isFinite (samples[i]) ? samples[i] : 0.0f;
}

} // namespace

void VintageFilter::prepare (double sampleRate, int maximumBlockSize)
{
    // Picks the number of 2x stages from the host rate. For example, 44100 Hz gets 2 stages (4x,
    // 176400 Hz), 96000 Hz gets 1 stage and 192000 Hz gets none.
    const size_t stages = sampleRate < 50000.0 ? 2 : (sampleRate < 100000.0 ? 1 : 0);

    // One channel, with the stage count as the factor. The last flag asks JUCE for an integer
    // latency, so rounding it in getLatencySamples loses nothing.
    oversampler = std::make_unique<juce::dsp::Oversampling<float>> (
        1, stages, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, true);
    // process later splits longer host blocks into chunks of this size, because the oversampler is
    // initialised for no more than this.
    preparedBlockSize = std::max (1, maximumBlockSize);
    oversampler->initProcessing ((size_t) preparedBlockSize);

    oversampledRate = sampleRate * (double) (1 << stages);

    // Every model runs inside the oversampled loop, so each is built or tuned for the oversampled
    // rate, not the host rate.
    moog = std::make_unique<HyperionMoogT<HyperionTanhSat>> ((float) oversampledRate);
    tb303 = std::make_unique<Tb303Filter>();
    sh101 = std::make_unique<Sh101Filter>();
    wasp = std::make_unique<WaspFilter>();
    ms20 = std::make_unique<Ms20Filter>();

    // applyMode dereferences all five models, so it must come after they are created.
    applyMode();

    tb303->setSampleRate (oversampledRate);
    wasp->setSampleRate (oversampledRate);
    ms20->setSampleRate (oversampledRate);

    reset();

    // The delay line holds latency + 1 slots. The Off path writes one slot and reads the next, so
    // it reads the value written latency samples ago and stays aligned with the filtered path.
    bypassDelay.assign ((size_t) getLatencySamples() + 1, 0.0f);
    bypassIndex = 0;

    // The smoothers start at their targets, so the first block after prepare does not glide.
    smoothedLogCutoff = std::log (cutoffHz);
    smoothedResonance = resonance;
    // This is a one-pole smoothing step with a 20 ms time constant, taken per oversampled sample.
    // At 176400 Hz it is about 1 - exp(-1/3528) ≈ 0.000283.
    smoothingCoeff = 1.0f - std::exp (-1.0f / (0.02f * (float) oversampledRate));

    // The DC blocker runs after downsampling, so it uses the host rate. 16π is 2π·8, which puts
    // its corner near 8 Hz; at 44100 Hz the coefficient is about 0.99886.
    dcCoeff = 1.0f - (float) (16.0 * juce::MathConstants<double>::pi / sampleRate);
    dcPrevIn = 0.0f;
    dcPrevOut = 0.0f;

    // The caches are cleared so that each first use after prepare recomputes its value.
    expCache.valid = false;
    knobCache.valid = false;
    gainCache.valid = false;
    sh101Cache.valid = false;
}

void VintageFilter::reset() noexcept
{
    // The models are created together in prepare, so a null moog means none exist yet and there is
    // nothing to reset.
    if (moog == nullptr)
        return;

    moog->reset();
    tb303->reset();
    sh101->reset();
    wasp->reset();
    ms20->reset();
}

int VintageFilter::getLatencySamples() const noexcept
{
    return oversampler == nullptr ? 0 : juce::roundToInt (oversampler->getLatencyInSamples());
}

void VintageFilter::setParameters (int type, bool highPass, float cutoff, float resonanceAmount) noexcept
{
    // These values are only requested here. process applies the type and high-pass choice at the
    // start of its next call.
    requestedType = std::clamp (type, 0, 5);
    requestedHighPass = highPass;
    cutoffHz = clampCutoff (cutoff);
    resonance = clampResonance (resonanceAmount);
}

void VintageFilter::applyMode() noexcept
{
    moog->setMode (activeHighPass ? 5 : 1);
    // The Tb303, Wasp and Ms20 models all read 1.0 as high-pass and 0.0 as low-pass.
    const double mode = activeHighPass ? 1.0 : 0.0;
    tb303->mode = mode;
    wasp->mode = mode;
    ms20->mode = mode;
}

void VintageFilter::refreshCoefficients (float fc, float r) noexcept
{
    moog->setCutoff (fc);
    moog->setResonance (r);

    // The Tb303 clamps to 200..20000 Hz itself and recomputes only when the cutoff changes. The
    // Wasp and MS-20 below get 10..20000 Hz.
    tb303->setCutoff ((double) fc);
    tb303->setResonance ((double) r);

    const double circuitCutoff = std::clamp ((double) fc, 10.0, 20000.0);

    // The knob tapers depend only on r, so they are recomputed only when r differs from the cached
    // value by bits.
    if (! knobCache.valid || ! sameBits (knobCache.resonance, r))
    {
        knobCache.wasp = knobTaper (waspKnobKnots, (double) r);
        knobCache.ms20 = knobTaper (ms20KnobKnots, (double) r);
        knobCache.resonance = r;
        knobCache.valid = true;
    }

    wasp->cutoff = circuitCutoff;
    wasp->knob = knobCache.wasp;
    // updateResonance runs after both cutoff and knob are stored, so it sees the new values of
    // both.
    wasp->updateResonance();

    ms20->cutoff = circuitCutoff;
    ms20->knob = knobCache.ms20;
    ms20->updateResonance();
}

float VintageFilter::cutoffFromLog (float logCutoff) noexcept
{
    // Once the log-domain smoother settles, its increment rounds to zero and logCutoff stops
    // changing, so std::exp is skipped from then on.
    if (! expCache.valid || ! sameBits (expCache.logCutoff, logCutoff))
    {
        expCache.cutoff = std::exp (logCutoff);
        expCache.logCutoff = logCutoff;
        expCache.valid = true;
    }

    return expCache.cutoff;
}

float VintageFilter::compensationGain (float r) noexcept
{
    auto& c = gainCache;
    // The gain depends on resonance, type, high-pass and the compensation switch. A change in any
    // one of them recomputes it.
    if (! c.valid || ! sameBits (c.resonance, r) || c.type != activeType || c.highPass != activeHighPass
        || c.enabled != compensationEnabled)
    {
        c.gain = loudnessCompensationGain (activeType, activeHighPass, r, compensationEnabled);
        c.resonance = r;
        c.type = activeType;
        c.highPass = activeHighPass;
        c.enabled = compensationEnabled;
        c.valid = true;
    }

    return c.gain;
}

float VintageFilter::sh101Gain (float fc) noexcept
{
    // The prewarped gain also depends on the oversampled rate, so the rate is part of the key.
    if (! sh101Cache.valid || ! sameBits (sh101Cache.cutoff, fc) || sh101Cache.rate != oversampledRate)
    {
        sh101Cache.g = Sh101Filter::prewarpedGain (fc, oversampledRate);
        sh101Cache.cutoff = fc;
        sh101Cache.rate = oversampledRate;
        sh101Cache.valid = true;
    }

    return sh101Cache.g;
}

float VintageFilter::processSample (float x, float fc, float r) noexcept
{
    switch (activeType)
    {
        case Moog:
            moog->process (&x, 1);
            return x;

        case Tb303:
            return tb303->processSample (x);

        case Sh101:
        {
            // The high-pass output is read after tick, so it reflects the sample just processed.
            const float y = sh101->tick (x, sh101Gain (fc), Sh101Filter::feedbackGain (r));
            return activeHighPass ? sh101->highPassOutput() : y;
        }

        case Wasp:
            return wasp->processSample (x);

        case Ms20:
            return ms20->processSample (x);

        default:
            return x;
    }
}

void VintageFilter::process (float* samples, int numSamples) noexcept
{
    // Before prepare, or with an empty block, the samples are left untouched.
    if (oversampler == nullptr || numSamples <= 0)
        return;

    // Only a type change clears model state; toggling high-pass alone keeps it.
    if (requestedType != activeType)
        reset();

    if (requestedType != activeType || requestedHighPass != activeHighPass)
    {
        activeType = requestedType;
        activeHighPass = requestedHighPass;
        applyMode();
        // A zero countdown makes the first sample of the next run refresh coefficients for the new
        // model.
        coeffCountdown = 0;
    }

    if (activeType == Off)
    {
        const auto length = bypassDelay.size();
        for (int i = 0; i < numSamples; ++i)
        {
            bypassDelay[bypassIndex] = samples[i];
            bypassIndex = (bypassIndex + 1) % length;
            samples[i] = bypassDelay[bypassIndex];
        }
        return;
    }

    // For example, 1000 samples with a prepared size of 512 are run as 512 and then 488.
    for (int start = 0; start < numSamples; start += preparedBlockSize)
        processFiltered (samples + start, std::min (preparedBlockSize, numSamples - start));
}

template <typename ModelStep>
void VintageFilter::runPerSample (float* x, std::size_t count, float target, ModelStep&& modelStep) noexcept
{
    // Locals, so the calls into the models cannot make the compiler reload them.
    const float coeff = smoothingCoeff;
    const float resonanceTarget = resonance;
    float logCutoff = smoothedLogCutoff;
    float r = smoothedResonance;
    std::int32_t countdown = coeffCountdown;
    // This gain is used until the first refresh in the block replaces it.
    float gain = compensationGain (r);

    for (std::size_t i = 0; i < count; ++i)
    {
        // Smoothing the logarithm makes the cutoff glide by a constant ratio per sample, so
        // octaves take equal time.
        logCutoff += (target - logCutoff) * coeff;
        r += (resonanceTarget - r) * coeff;
        const float fc = cutoffFromLog (logCutoff);

        // The test sees the count before the decrement: 0 refreshes and reloads to 8, and 8 down
        // to 1 only count down.
        if (countdown-- <= 0)
        {
            countdown = refreshInterval;
            refreshCoefficients (fc, r);
            gain = compensationGain (r);
        }

        const float y = modelStep (x[i], fc, r, gain);
        x[i] = isFinite (y) ? y : 0.0f;
    }

    smoothedLogCutoff = logCutoff;
    smoothedResonance = r;
    coeffCountdown = countdown;
}

template <typename ModelRun>
void VintageFilter::runBetweenRefreshes (float* x, std::size_t count, float target, ModelRun&& modelRun) noexcept
{
    const float coeff = smoothingCoeff;
    const float resonanceTarget = resonance;
    float logCutoff = smoothedLogCutoff;
    float r = smoothedResonance;
    std::int32_t countdown = coeffCountdown;
    float gain = compensationGain (r);

    // The same sequence as runPerSample: the smoothers step on every sample,
    // a sample whose countdown has run out refreshes first and restarts the
    // count at 8, and each other sample counts down by one. The cutoff is
    // only needed at a refresh.
    for (std::size_t i = 0; i < count;)
    {
        std::size_t run = 1;

        // A refresh sample is run on its own (run = 1), after its coefficients are updated.
        if (countdown <= 0)
        {
            logCutoff += (target - logCutoff) * coeff;
            r += (resonanceTarget - r) * coeff;
            countdown = refreshInterval;
            refreshCoefficients (cutoffFromLog (logCutoff), r);
            gain = compensationGain (r);
        }
        else
        {
            // Takes as many samples as the countdown allows, limited by what is left. For example,
            // a countdown of 8 with 5 samples left runs 5 and carries 3 into the next block.
            run = std::min (static_cast<std::size_t> (countdown), count - i);

            for (std::size_t n = 0; n < run; ++n)
            {
                logCutoff += (target - logCutoff) * coeff;
                r += (resonanceTarget - r) * coeff;
            }

            countdown -= static_cast<std::int32_t> (run);
        }

        // Each run sees a single set of coefficients and one gain.
        modelRun (x + i, run, gain);
        i += run;
    }

    smoothedLogCutoff = logCutoff;
    smoothedResonance = r;
    coeffCountdown = countdown;
}

// The Wasp and the MS-20: per sample through the model, then the compensation gain.
template <typename CircuitModel>
void VintageFilter::runCircuitModel (CircuitModel& model, float* x, std::size_t count, float target) noexcept
{
    runBetweenRefreshes (x, count, target, [&model] (float* s, std::size_t n, float gain)
                         {
                             for (std::size_t i = 0; i < n; ++i)
                             {
                                 const float y = model.processSample (s[i]) * gain;
                                 s[i] = isFinite (y) ? y : 0.0f;
                             }
                         });
}

void VintageFilter::processFiltered (float* samples, int numSamples) noexcept
{
    float* channels[] = { samples };
    juce::dsp::AudioBlock<float> block (channels, 1, (size_t) numSamples);
    // The upsampled block is numSamples × 2^stages long and is processed in place.
    auto up = oversampler->processSamplesUp (block);
    float* x = up.getChannelPointer (0);
    const auto upCount = up.getNumSamples();

    // The target is fixed for the whole block. The smoothers carry the glide across block
    // boundaries.
    const float target = std::log (cutoffHz);

    // One loop per model, so the type is not looked at again for every sample.
    // The Moog's compensation gain acts before its saturating ladder, the
    // others' after their model.
    switch (activeType)
    {
        case Moog:
            runBetweenRefreshes (x, upCount, target, [this] (float* s, std::size_t n, float gain)
                                 {
                                     for (std::size_t i = 0; i < n; ++i)
                                         s[i] *= gain;

                                     moog->process (s, static_cast<unsigned int> (n));
                                     silenceNonFinite (s, n);
                                 });
            break;

        case Tb303:
            runBetweenRefreshes (x, upCount, target, [this] (float* s, std::size_t n, float gain)
                                 {
                                     tb303->process (s, n);

                                     for (std::size_t i = 0; i < n; ++i)
                                         s[i] *= gain;

                                     silenceNonFinite (s, n);
                                 });
            break;

        case Sh101:
        {
            // The refresh does not touch the SH-101, so its record is worked on
            // as a local for the block, where the compiler can keep it in registers.
            auto model = *sh101;

            if (activeHighPass)
                runPerSample (x, upCount, target, [this, &model] (float in, float fc, float r, float gain)
                              {
                                  model.tick (in, sh101Gain (fc), Sh101Filter::feedbackGain (r));
                                  return model.highPassOutput() * gain;
                              });
            else
                runPerSample (x, upCount, target, [this, &model] (float in, float fc, float r, float gain)
                              { return model.tick (in, sh101Gain (fc), Sh101Filter::feedbackGain (r)) * gain; });

            *sh101 = model;
            break;
        }

        case Wasp:
            runCircuitModel (*wasp, x, upCount, target);
            break;

        case Ms20:
            runCircuitModel (*ms20, x, upCount, target);
            break;

        default:
            runBetweenRefreshes (x, upCount, target, [] (float* s, std::size_t n, float gain)
                                 {
                                     for (std::size_t i = 0; i < n; ++i)
                                         s[i] *= gain;

                                     silenceNonFinite (s, n);
                                 });
            break;
    }

    // This writes the filtered, downsampled result back into samples.
    oversampler->processSamplesDown (block);

    for (int i = 0; i < numSamples; ++i)
    {
        const float in = samples[i];
        // A one-pole DC blocker, y = R·y[n-1] + x - x[n-1]. Its state members persist across
        // blocks and chunks.
        const float y = dcCoeff * dcPrevOut + (in - dcPrevIn);
        dcPrevIn = in;
        dcPrevOut = y;
        samples[i] = y;
    }
}
