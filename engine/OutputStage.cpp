// SPDX-License-Identifier: GPL-3.0-or-later
#include "OutputStage.h"

#include <cmath>

namespace pfm
{

namespace
{
    // One RC filter of the output chain: its type and its K, which is 1/(2RC). Entry i sets the
    // coefficients of stages[i], so this order is the order the signal passes through them.
    struct Section
    {
        bool lowPass;
        double k; // 1 / (2 RC)
    };

    constexpr std::array<Section, 4> sections { {
        { true, 22727.272727272724 },  // 22 us
        { false, 10.638297872340425 }, // 47 ms
        { true, 48355.89941972921 },   // 10.34 us
        { false, 50.0 },               // 10 ms
    } };
}

void OutputStage::prepare (double sampleRate) noexcept
{
    for (std::size_t i = 0; i < stages.size(); ++i)
    {
        // Pre-warped so that each section's corner lands exactly on K / pi.
        const double a = std::tan (sections[i].k / sampleRate);
        // The divisor here is a0 = 1 + a, so the stored coefficients are already normalised. For
        // example, K = 50 at 48000 Hz gives a ≈ 0.0010417 and n ≈ 0.99896.
        const double n = 1.0 / (1.0 + a);
        auto& s = stages[i];

        // With b0 = b1, the low-pass has gain 1 at DC and 0 at Nyquist. With b1 = -b0, the
        // high-pass has gain 0 at DC and 1 at Nyquist.
        if (sections[i].lowPass)
        {
            s.b0 = static_cast<float> (a * n);
            s.b1 = s.b0;
        }
        else
        {
            s.b0 = static_cast<float> (n);
            s.b1 = -s.b0;
        }

        // Both kinds share this pole, so only the numerator depends on the type.
        s.a1 = static_cast<float> ((a - 1.0) * n);
    }

    // History left over from the old coefficients would otherwise feed into the first outputs at
    // the new rate.
    clear();
}

void OutputStage::clear() noexcept
{
    for (auto& s : stages)
    {
        s.x1 = 0.0f;
        s.y1 = 0.0f;
    }
}

} // namespace pfm
