// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Interface of a ladder filter that filters float samples in place and takes
// its cutoff and resonance through virtual setters.
class LadderFilterBase
{
public:
    LadderFilterBase() = default;
    virtual ~LadderFilterBase() = default;

    virtual void process (float* samples, unsigned int count) noexcept = 0;
    virtual void setResonance (float newResonance) noexcept = 0;
    virtual void setCutoff (float newCutoffHz) noexcept = 0;

    float cutoff = 1000.0f;      // Hz
    float resonance = 0.0f;      // 0..1
    float sampleRate = 44100.0f; // Hz

protected:
    // Copies only as a whole filter, never sliced through the base.
    LadderFilterBase (const LadderFilterBase&) = default;
    LadderFilterBase& operator= (const LadderFilterBase&) = default;
};
