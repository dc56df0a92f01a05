// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "Chip.h"
#include "VoiceManager.h"

// A chip driven by a voice manager the way the synth drives it: one chip
// sample, then one tick.
struct VoiceRig
{
    explicit VoiceRig (const pfm::VoiceRecord& voice) { voices.loadVoice (voice); }

    std::vector<std::int32_t> run (int samples)
    {
        std::vector<std::int32_t> out (static_cast<std::size_t> (samples));
        for (auto& s : out)
        {
            chip.generate (&s, 1);
            voices.tick();
        }
        return out;
    }

    double frequency (int channel) const { return chip.channelState (channel).frequency; }

    // The carrier's envelope attenuation, in 1/64 of a factor of two.
    int attenuation (int channel) const
    {
        return static_cast<int> (std::lround (-64.0 * std::log2 (chip.channelState (channel).level)));
    }

    pfm::Chip chip;
    pfm::VoiceManager voices { chip };
};

// A carrier that releases at the fastest rate, or at rate 1 when sustained.
inline pfm::VoiceRecord fastReleaseVoice()
{
    auto v = pfm::makeInitVoice();
    v[13] = 0x0F;
    v[20] = 0x01;
    return v;
}
