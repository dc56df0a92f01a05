// SPDX-License-Identifier: GPL-3.0-or-later
#include "FmEngine.h"

#include <algorithm>

namespace fmcore
{

namespace
{
    constexpr std::size_t stageIndex (envelope_stage_type stage) noexcept
    {
        return static_cast<std::size_t> (stage);
    }

    // Attenuation at which a released operator enters its reverb tail (18 dB).
    constexpr std::uint16_t reverbThreshold = 192;
    // A reverb tail this quiet no longer counts as sounding.
    constexpr std::uint16_t quietThreshold = 896;
    constexpr std::uint16_t maxAttenuation = 1023;
    // Rates from here on reach full level at the key-down itself.
    constexpr std::uint32_t instantAttackRate = 62;
    constexpr std::uint32_t reverbRate = 20;
}

//==============================================================================
chip_registers::chip_registers() noexcept
{
    auto& sine = wave_tables[0];
    for (std::uint32_t i = 0; i < waveform_length; ++i)
    {
        const std::uint32_t q = (i & 0x100) != 0 ? 255 - (i & 0xFF) : (i & 0xFF);
        const auto sign = static_cast<std::uint16_t> ((i & 0x200) != 0 ? sign_bit : 0);
        sine[i] = static_cast<std::uint16_t> (log_sin_table[q] | sign);

        const auto squared = std::min<std::uint32_t> (2u * log_sin_table[q], quietest);
        wave_tables[1][i] = static_cast<std::uint16_t> (squared | sign);
    }

    for (std::uint32_t i = 0; i < waveform_length; ++i)
    {
        const bool firstHalf = i < waveform_length / 2;
        wave_tables[2][i] = firstHalf ? wave_tables[0][i] : quietest;
        wave_tables[3][i] = firstHalf ? wave_tables[1][i] : quietest;
    }
}

void chip_registers::reset() noexcept
{
    register_file.fill (0);
    lfo_phase = 0;
    lfo_am_depth = 0;
}

void chip_registers::write (std::uint32_t address, std::uint8_t data) noexcept
{
    if (address >= 0x18 && address <= 0x3F)
    {
        const std::uint32_t group = (address - 0x18) >> 3;
        const std::uint32_t ch = 2 * (address & 7) + (data >> 7);
        if (ch < channels)
            register_file[0x100 + 16 * group + ch] = static_cast<std::uint8_t> (data & 0x7F);
        return;
    }

    if (address < register_count)
        register_file[address] = data;
}

std::int32_t chip_registers::clock_lfo() noexcept
{
    lfo_phase += lfo_increment;
    const auto t = static_cast<std::int32_t> (lfo_phase >> 22);

    lfo_am_depth = static_cast<std::uint8_t> ((t < 512 ? t : 1023 - t) >> 3);

    const std::int32_t u = t < 256 ? t : t < 768 ? 512 - t : t - 1024;
    return 7 * u / 256;
}

//==============================================================================
operator_unit::operator_unit (std::uint32_t channelNumber, std::uint32_t registerOffset) noexcept
    : channel (channelNumber), offset (registerOffset)
{
}

void operator_unit::reset() noexcept
{
    phase = 0;
    envelope_level = maxAttenuation;
    envelope_stage = envelope_stage_type::release;
    key_applied = false;
    key_request = false;
}

void operator_unit::refill_cache (const chip_registers& regs) noexcept
{
    const std::uint32_t o = offset;

    cache.waveform = regs.op_waveform (o);

    const std::uint32_t fnum = regs.ch_fnum (channel);
    const std::uint32_t block = regs.ch_block (channel);
    cache.block_fnum = block << 13 | fnum;

    std::uint32_t keyCode = 0;
    if (fnum >= 4267)
        keyCode = 4 * block + 3;
    else if (fnum >= 3588)
        keyCode = 4 * block + 2;
    else if (fnum >= 3017)
        keyCode = 4 * block + 1;
    else if (fnum >= 2536)
        keyCode = 4 * block;
    else if (block > 0)
        keyCode = 4 * block - 1;

    const auto& detuneRow = detune_table[keyCode];
    const std::uint32_t m = regs.op_detune (o);
    const auto d = static_cast<std::int32_t> (detuneRow[m % 3] + detuneRow[3] * (m / 3));
    cache.detune = regs.op_detune_down (o) ? -d : d;

    const std::uint32_t mul = regs.op_multiple (o);
    cache.multiple = mul == 0 ? 1 : 2 * mul;

    cache.phase_inc = regs.ch_pm_sensitivity (channel) != 0 ? operator_cache::phase_step_per_sample
                                                            : compute_phase_step (regs, 0);
    cache.vibrato_pm = operator_cache::no_pm;

    cache.level_offset = regs.op_total_level (o) * 8;

    const std::uint32_t sustainLevel = regs.op_sustain_level (o);
    cache.sustain_depth = sustainLevel == 15 ? 992 : sustainLevel * 32;

    const std::uint32_t keyScaling = keyCode >> (3 - regs.op_key_scaling (o));

    const auto scaledRate = [keyScaling] (std::uint32_t rate)
    {
        return static_cast<std::uint8_t> (rate == 0 ? 0 : std::min<std::uint32_t> (rate + keyScaling, 63));
    };

    auto& rates = cache.stage_rates;
    rates[stageIndex (envelope_stage_type::attack)] = scaledRate (regs.op_attack_rate (o));
    rates[stageIndex (envelope_stage_type::decay)] = scaledRate (regs.op_decay1_rate (o));
    rates[stageIndex (envelope_stage_type::sustain)] = scaledRate (regs.op_decay2_rate (o));

    const auto releaseRate = static_cast<std::uint8_t> (std::min<std::uint32_t> (4 * regs.op_release_rate (o) + 2 + keyScaling, 63));
    rates[stageIndex (envelope_stage_type::release)] = releaseRate;
    // The reverb tail keeps its fixed rate even where the release is slower.
    rates[stageIndex (envelope_stage_type::reverb)] = regs.op_reverb (o) ? static_cast<std::uint8_t> (reverbRate) : releaseRate;
}

bool operator_unit::prepare (const chip_registers& regs) noexcept
{
    refill_cache (regs);

    if (key_request != key_applied)
    {
        key_applied = key_request;

        if (key_applied)
        {
            if (envelope_stage != envelope_stage_type::attack)
            {
                envelope_stage = envelope_stage_type::attack;
                phase = 0;
                if (cache.stage_rates[stageIndex (envelope_stage_type::attack)] >= instantAttackRate)
                    envelope_level = 0;
            }
        }
        else if (envelope_stage == envelope_stage_type::attack
                 || envelope_stage == envelope_stage_type::decay
                 || envelope_stage == envelope_stage_type::sustain)
        {
            envelope_stage = envelope_stage_type::release;
        }
    }

    return ! (envelope_stage == envelope_stage_type::reverb && envelope_level >= quietThreshold);
}

void operator_unit::clock_envelope (std::uint32_t tick) noexcept
{
    if (envelope_stage == envelope_stage_type::attack && envelope_level == 0)
        envelope_stage = envelope_stage_type::decay;
    if (envelope_stage == envelope_stage_type::decay && envelope_level >= cache.sustain_depth)
        envelope_stage = envelope_stage_type::sustain;

    const std::uint32_t rate = cache.stage_rates[stageIndex (envelope_stage)];
    const std::uint32_t shift = rate >> 2;
    const std::uint32_t counter = tick << shift;
    if ((counter & 2047) != 0)
        return;

    const std::uint32_t index = (counter >> std::max<std::uint32_t> (shift, 11)) & 7;
    const std::uint32_t increment = envelope_increment_table[rate][index];

    if (envelope_stage == envelope_stage_type::attack)
    {
        if (rate < instantAttackRate)
        {
            const std::uint32_t level = envelope_level;
            const std::uint32_t decrement = ((level + 1) * increment + 15) >> 4;
            envelope_level = static_cast<std::uint16_t> (decrement < level ? level - decrement : 0);
        }
        return;
    }

    envelope_level = static_cast<std::uint16_t> (std::min<std::uint32_t> (envelope_level + increment, maxAttenuation));

    if (envelope_stage == envelope_stage_type::release && envelope_level >= reverbThreshold)
        envelope_stage = envelope_stage_type::reverb;
}

std::uint32_t operator_unit::compute_phase_step (const chip_registers& regs, std::int32_t pm) const noexcept
{
    std::uint32_t fnum = cache.block_fnum & 0x1FFF;
    const std::uint32_t block = cache.block_fnum >> 13;

    const std::uint32_t sensitivity = regs.ch_pm_sensitivity (channel);
    if (sensitivity != 0)
    {
        const std::uint32_t magnitude = static_cast<std::uint32_t> (pm < 0 ? -pm : pm) & 7;
        const std::uint32_t shifts = pm_shift_table[sensitivity][magnitude];
        const std::uint32_t f = fnum >> 6;
        std::uint32_t adjust = (f >> (shifts & 15)) + (f >> (shifts >> 4));
        if (sensitivity > 5)
            adjust <<= sensitivity - 5;
        adjust >>= 2;

        // Unsigned wrap-around keeps a deep vibrato within the 13-bit fnum.
        fnum = (pm < 0 ? fnum - 4 * adjust : fnum + 4 * adjust) & 0x1FFF;
    }

    const std::int32_t signedStep = cache.detune + static_cast<std::int32_t> ((fnum << block) >> 3);
    std::uint32_t step = signedStep < 0 ? 0 : static_cast<std::uint32_t> (signedStep);

    if (regs.op_half_octave_up (offset))
        step = (step * 181) >> 7;

    return (step * cache.multiple) >> 1;
}

std::int32_t operator_unit::output (const chip_registers& regs, std::uint32_t phase_index, std::uint32_t am) const noexcept
{
    if (envelope_level > quietThreshold)
        return 0;

    std::uint32_t env = envelope_level + cache.level_offset;
    if (regs.op_am_enable (offset))
        env += am;
    env = std::min<std::uint32_t> (env, maxAttenuation);

    const std::uint32_t w = regs.wave_tables[cache.waveform][phase_index & 1023];
    const std::uint32_t c = (w & 0x7FFF) + 4 * env;
    const auto v = static_cast<std::int32_t> (exp_table[c & 255] >> (c >> 8));
    return (w & chip_registers::sign_bit) != 0 ? -v : v;
}

//==============================================================================
channel_unit::channel_unit (std::uint32_t channelNumber, chip_registers& registerModel,
                            operator_unit& modulatorOperator, operator_unit& carrierOperator) noexcept
    : channel (channelNumber),
      modulator (&modulatorOperator),
      carrier (&carrierOperator),
      regs (registerModel)
{
}

void channel_unit::reset() noexcept
{
    feedback[0] = 0;
    feedback[1] = 0;
    feedback_latest = 0;
}

void channel_unit::set_key_state (std::uint32_t mask) noexcept
{
    modulator->key_request = (mask & 1) != 0;
    carrier->key_request = (mask & 2) != 0;
}

bool channel_unit::prepare() noexcept
{
    const bool modulatorActive = modulator->prepare (regs);
    const bool carrierActive = carrier->prepare (regs);
    return modulatorActive || carrierActive;
}

std::int32_t channel_unit::output() noexcept
{
    const std::uint32_t amSensitivity = regs.ch_am_sensitivity (channel);
    const std::uint32_t am = amSensitivity != 0 ? std::uint32_t { regs.lfo_am_depth } << (amSensitivity - 1) : 0;

    const std::uint32_t feedbackLevel = regs.ch_feedback (channel);
    const std::int32_t fb = feedbackLevel != 0 ? (feedback[0] + feedback[1]) >> (10 - feedbackLevel) : 0;

    // Negative offsets wrap in unsigned arithmetic; only the low ten bits index the wave.
    const std::int32_t o1 = modulator->output (regs, (modulator->phase >> 10) + static_cast<std::uint32_t> (fb), am);
    feedback_latest = static_cast<std::int16_t> (o1);

    if (! regs.ch_output_enable (channel))
        return 0;

    return carrier->output (regs, (carrier->phase >> 10) + static_cast<std::uint32_t> (o1 >> 1), am);
}

//==============================================================================
void chip_interface::request_mode_write (std::uint8_t data)
{
    if (engine != nullptr)
        engine->engine_mode_write (data);
}

void chip_interface::request_check_interrupts()
{
    if (engine != nullptr)
        engine->engine_check_interrupts();
}

//==============================================================================
namespace
{
    template <std::size_t... Index>
    std::array<operator_unit, sizeof... (Index)> makeOperators (std::index_sequence<Index...>)
    {
        // Operator k sits at register offset 8 (k mod 4) + k div 4: the channel
        // pairs share a register block column by column.
        return { { operator_unit (static_cast<std::uint32_t> (Index / 2),
                                  static_cast<std::uint32_t> (8 * (Index % 4) + Index / 4))... } };
    }

    template <std::size_t Operators, std::size_t... Index>
    std::array<channel_unit, sizeof... (Index)> makeChannels (chip_registers& regs,
                                                             std::array<operator_unit, Operators>& operators,
                                                             std::index_sequence<Index...>)
    {
        return { { channel_unit (static_cast<std::uint32_t> (Index), regs,
                                 operators[2 * Index], operators[2 * Index + 1])... } };
    }
}

template <class RegisterType>
fm_engine_base<RegisterType>::fm_engine_base (chip_interface& hostInterface)
    : host (&hostInterface),
      operators (makeOperators (std::make_index_sequence<RegisterType::operators>())),
      channels (makeChannels (registers, operators, std::make_index_sequence<RegisterType::channels>()))
{
    host->engine = this;
    reset();
}

template <class RegisterType>
void fm_engine_base<RegisterType>::reset() noexcept
{
    host->request_mode_write (0);

    registers.reset();
    envelope_clock = 0;

    for (auto& channel : channels)
        channel.reset();
    for (auto& op : operators)
        op.reset();
}

template <class RegisterType>
void fm_engine_base<RegisterType>::write (std::uint32_t address, std::uint8_t data) noexcept
{
    dirty_mask = all_channels;
    registers.write (address, data);
}

template <class RegisterType>
void fm_engine_base<RegisterType>::prepare_channels() noexcept
{
    mixed_mask = 0;
    for (std::uint32_t ch = 0; ch < channel_count; ++ch)
        if (channels[ch].prepare())
            mixed_mask |= 1u << ch;

    dirty_mask = 0;
    samples_since_sweep = 0;
}

template <class RegisterType>
std::int32_t fm_engine_base<RegisterType>::clock_sample() noexcept
{
    // The counter only moves on samples without pending writes, so an idle
    // engine sweeps every sweep_interval + 1 samples.
    if (dirty_mask != 0 || samples_since_sweep++ >= sweep_interval)
        prepare_channels();

    // The envelope steps on every third sample: the low two bits run 0, 1, 2.
    ++envelope_clock;
    if ((envelope_clock & 3) == 3)
        ++envelope_clock;

    const std::int32_t pm = registers.clock_lfo();

    for (auto& channel : channels)
        channel.clock (envelope_clock, pm);

    std::int32_t sum = 0;
    for (std::uint32_t ch = 0; ch < channel_count; ++ch)
        if ((mixed_mask & (1u << ch)) != 0)
            sum += channels[ch].output();

    return std::clamp (sum, -32768, 32767);
}

template <class RegisterType>
void fm_engine_base<RegisterType>::generate (std::int32_t* output, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        output[i] = clock_sample();
}

template <class RegisterType>
void fm_engine_base<RegisterType>::engine_timer_expired (std::uint32_t)
{
}

template <class RegisterType>
void fm_engine_base<RegisterType>::engine_check_interrupts()
{
}

template <class RegisterType>
void fm_engine_base<RegisterType>::engine_mode_write (std::uint8_t data)
{
    mode = data;
}

template class fm_engine_base<chip_registers>;

} // namespace fmcore
