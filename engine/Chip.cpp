// SPDX-License-Identifier: GPL-3.0-or-later
#include "Chip.h"

#include "FmEngine.h"

#include <array>
#include <cmath>

namespace pfm
{

namespace
{
    // The engine's host: no timers, no interrupt line, nothing outside the chip.
    class NullInterface final : public fmcore::chip_interface
    {
    public:
        void set_timer (std::uint32_t, std::int32_t) override {}
        void set_busy_end (std::uint32_t) override {}
        bool is_busy() override { return false; }
        void update_irq (bool) override {}
        std::uint8_t external_read (std::uint32_t) override { return 0; }
        void external_write (std::uint32_t, std::uint8_t) override {}
    };

    using Engine = fmcore::fm_engine_base<fmcore::chip_registers>;

    constexpr std::uint8_t keyOnAddress = 0x08;

    // A 5.6 Hz LFO in 2^-32 cycles per native sample, rounded half away from zero.
    constexpr double lfoStepExact = 5.6 * 4294967296.0 / Chip::sampleRate();
    constexpr auto lfoStep = static_cast<std::uint32_t> (lfoStepExact + 0.5);
    static_assert (lfoStep == 419814);

    // 2^(-a / 64) for every envelope attenuation a, worked out once with the
    // same single-precision call that would otherwise run for each read-out.
    const std::array<float, 1024> carrierLevels = []
    {
        std::array<float, 1024> levels {};
        for (std::size_t a = 0; a < levels.size(); ++a)
            levels[a] = std::exp2 (-static_cast<float> (a) / 64.0f);
        return levels;
    }();
}

struct Chip::EngineBlock
{
    NullInterface host;
    Engine core { host };
};

Chip::Chip()
    : engine (std::make_unique<EngineBlock>())
{
    auto& core = engine->core;
    core.registers.lfo_increment = lfoStep;
    core.dirty_mask = Engine::all_channels;
}

Chip::~Chip() = default;

void Chip::write (std::uint8_t address, std::uint8_t data) noexcept
{
    auto& core = engine->core;

    if (address != keyOnAddress)
    {
        core.write (address, data);
        return;
    }

    // Key bits are levels, not edges: the sweep applies them only where they differ.
    const std::uint32_t pair = data & 7u;
    if (pair > 5)
        return;

    core.dirty_mask = Engine::all_channels;
    core.channels[2 * pair].set_key_state (std::uint32_t (data >> 3) & 3u);
    core.channels[2 * pair + 1].set_key_state (std::uint32_t (data >> 5) & 3u);
}

void Chip::generate (std::int32_t* output, int count) noexcept
{
    engine->core.generate (output, count);
}

ChannelState Chip::channelState (int channel) const noexcept
{
    if (channel < 0 || channel >= static_cast<int> (Engine::channel_count))
        return {};

    const auto& core = engine->core;
    const auto ch = static_cast<std::uint32_t> (channel);

    const std::uint32_t fnum = core.registers.ch_fnum (ch);
    const std::uint32_t block = core.registers.ch_block (ch);
    const std::uint32_t step = (fnum << block) >> 3;

    // The envelope never leaves 0..1023 (the engine clamps it there).
    const auto attenuation = core.channels[ch].carrier->envelope_level;

    ChannelState state;
    state.frequency = double (step) * sampleRate() * (1.0 / 1048576.0);
    state.level = carrierLevels[attenuation];
    return state;
}

} // namespace pfm
