// SPDX-License-Identifier: GPL-3.0-or-later
// The chip under any register writes: runs of samples between byte writes to
// any address, with its channel read-out. Every sample must stay in 16 bits.
#include "Chip.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#define PFM_FUZZ_CHECK(condition) \
    do { if (! (condition)) { std::fprintf (stderr, "check failed: %s\n", #condition); std::abort(); } } while (false)

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    pfm::Chip chip;
    std::array<std::int32_t, 256> out {};

    // Each step: a byte of run length, then an address and a data byte.
    for (std::size_t i = 0; i < size; i += 3)
    {
        const int count = data[i];
        chip.generate (out.data(), count);
        for (int n = 0; n < count; ++n)
            PFM_FUZZ_CHECK (out[(std::size_t) n] >= -32768 && out[(std::size_t) n] <= 32767);

        if (i + 2 < size)
            chip.write (data[i + 1], data[i + 2]);

        const auto state = chip.channelState (data[i] % 12);
        PFM_FUZZ_CHECK (std::isfinite (state.frequency) && state.frequency >= 0.0);
        PFM_FUZZ_CHECK (state.level > 0.0f && state.level <= 1.0f);
    }

    return 0;
}
