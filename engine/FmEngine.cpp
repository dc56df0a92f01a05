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

    //==========================================================================
    // The work of every sample lives in functions of this file so that it
    // inlines into the sample loop: position-independent code does not inline
    // public member functions, which could be replaced at load time. Those
    // (clock_lfo, clock_envelope, output) call these.
    inline std::int32_t clockLfo (chip_registers& regs) noexcept
    {
        regs.lfo_phase += regs.lfo_increment;
        const auto t = static_cast<std::int32_t> (regs.lfo_phase >> 22);

        regs.lfo_am_depth = static_cast<std::uint8_t> ((t < 512 ? t : 1023 - t) >> 3);

        const std::int32_t u = t < 256 ? t : t < 768 ? 512 - t : t - 1024;
        return 7 * u / 256;
    }

    // True where no envelope step can change the operator until its next
    // prepare: the sustain state at rates 0 and 1 (increments all 0) stays
    // where it is, and a reverb tail stays at 1023 once there.
    inline bool envelopeAtRest (const operator_unit& op) noexcept
    {
        const auto stage = op.envelope_stage;
        const auto level = op.envelope_level;
        return (stage == envelope_stage_type::sustain && op.cache.stage_rates[stageIndex (stage)] < 2 && level <= maxAttenuation)
            || (stage == envelope_stage_type::reverb && level == maxAttenuation);
    }

    inline void stepEnvelope (operator_unit& op, std::uint32_t tick) noexcept
    {
        auto stage = op.envelope_stage;
        std::uint32_t level = op.envelope_level;

        if (stage == envelope_stage_type::attack && level == 0)
            stage = envelope_stage_type::decay;
        if (stage == envelope_stage_type::decay && level >= op.cache.sustain_depth)
            stage = envelope_stage_type::sustain;
        op.envelope_stage = stage;

        const std::uint32_t rate = op.cache.stage_rates[stageIndex (stage)];
        const std::uint32_t shift = rate >> 2;
        const std::uint32_t counter = tick << shift;
        if ((counter & 2047) != 0)
            return;

        const std::uint32_t index = (counter >> std::max<std::uint32_t> (shift, 11)) & 7;
        const std::uint32_t increment = envelope_increment_table[rate][index];

        if (stage == envelope_stage_type::attack)
        {
            if (rate < instantAttackRate)
            {
                const std::uint32_t decrement = ((level + 1) * increment + 15) >> 4;
                op.envelope_level = static_cast<std::uint16_t> (decrement < level ? level - decrement : 0);
            }
            return;
        }

        level = std::min<std::uint32_t> (level + increment, maxAttenuation);
        op.envelope_level = static_cast<std::uint16_t> (level);

        if (stage == envelope_stage_type::release && level >= reverbThreshold)
            op.envelope_stage = envelope_stage_type::reverb;
    }

    // exp_table[c & 255] >> (c >> 8) for every c a waveform entry (at most
    // 2137) and four times an attenuation (at most 1023) can add up to. This
    // and the two tables from it below are filled when the program loads.
    constexpr std::size_t levelCount = chip_registers::quietest + 4 * maxAttenuation + 1;
    const std::array<std::uint16_t, levelCount> levelTable = []
    {
        std::array<std::uint16_t, levelCount> table {};
        for (std::size_t c = 0; c < table.size(); ++c)
            table[c] = static_cast<std::uint16_t> (exp_table[c & 255] >> (c >> 8));
        return table;
    }();

    inline std::int32_t levelOutput (const operator_unit& op, const std::uint16_t* wave,
                                     std::uint32_t phase_index, std::uint32_t applied_am) noexcept
    {
        // No test of the quiet threshold is needed: above it the attenuation
        // is at least 897, and 4 x 897 >> 8 = 14 shifts the 13-bit exp value to 0.
        std::uint32_t env = op.envelope_level + op.cache.level_offset + applied_am;
        env = env < maxAttenuation ? env : maxAttenuation;

        const std::uint32_t w = wave[phase_index & 1023];
        const auto v = static_cast<std::int32_t> (levelTable[(w & 0x7FFF) + 4 * env]);
        return (w & chip_registers::sign_bit) != 0 ? -v : v;
    }

    using WaveTables = decltype (chip_registers::wave_tables);

    // The four waveforms of the register model: attenuation, sign in bit 15.
    constexpr WaveTables waveTables = []
    {
        constexpr auto length = chip_registers::waveform_length;
        WaveTables waves {};
        for (std::size_t i = 0; i < length; ++i)
        {
            const std::size_t q = (i & 0x100) != 0 ? 255 - (i & 0xFF) : (i & 0xFF);
            const std::uint32_t sign = (i & 0x200) != 0 ? chip_registers::sign_bit : 0;
            const std::uint32_t squared = std::min<std::uint32_t> (2u * log_sin_table[q], chip_registers::quietest);

            waves[0][i] = static_cast<std::uint16_t> (log_sin_table[q] | sign);
            waves[1][i] = static_cast<std::uint16_t> (squared | sign);
        }

        for (std::size_t i = 0; i < length; ++i)
        {
            const bool firstHalf = i < length / 2;
            waves[2][i] = firstHalf ? waves[0][i] : chip_registers::quietest;
            waves[3][i] = firstHalf ? waves[1][i] : chip_registers::quietest;
        }
        return waves;
    }();

    // The waveforms again for the sample loop, with the sign folded into the
    // entry: attenuation, plus levelCount where the sample is negative. With
    // four times an attenuation added the sum indexes signedLevels, which
    // holds levelTable and then its negation: one look-up for level and sign.
    const WaveTables signedWaves = []
    {
        WaveTables waves {};
        for (std::size_t w = 0; w < waves.size(); ++w)
        {
            for (std::size_t i = 0; i < waves[w].size(); ++i)
            {
                const std::uint32_t entry = waveTables[w][i];
                const std::uint32_t negative = (entry & chip_registers::sign_bit) != 0 ? levelCount : 0;
                waves[w][i] = static_cast<std::uint16_t> ((entry & 0x7FFF) + negative);
            }
        }
        return waves;
    }();

    const std::array<std::int16_t, 2 * levelCount> signedLevels = []
    {
        std::array<std::int16_t, 2 * levelCount> levels {};
        for (std::size_t c = 0; c < levelCount; ++c)
        {
            levels[c] = static_cast<std::int16_t> (levelTable[c]);
            levels[levelCount + c] = static_cast<std::int16_t> (-levelTable[c]);
        }
        return levels;
    }();

    // levelOutput from the signed waveforms, for the sample loop.
    inline std::int32_t signedLevelOutput (const operator_unit& op, const std::uint16_t* wave,
                                           std::uint32_t phase_index, std::uint32_t applied_am) noexcept
    {
        std::uint32_t env = op.envelope_level + op.cache.level_offset + applied_am;
        env = env < maxAttenuation ? env : maxAttenuation;
        return signedLevels[wave[phase_index & 1023] + 4 * env];
    }

    inline std::int32_t mixCached (channel_unit& channel, const operator_unit& modulator, const operator_unit& carrier,
                                   std::uint32_t am) noexcept
    {
        // The arithmetic shift of the history, then 0 where there is no feedback.
        const std::int32_t history = channel.feedback[0] + channel.feedback[1];
        const auto fb = static_cast<std::int32_t> (static_cast<std::uint32_t> (history >> channel.feedback_shift) & channel.feedback_mask);

        // Negative offsets wrap in unsigned arithmetic; only the low ten bits index the wave.
        const std::int32_t o1 = signedLevelOutput (modulator, modulator.cache.wave, (modulator.phase >> 10) + static_cast<std::uint32_t> (fb),
                                                   am & modulator.cache.am_mask);
        channel.feedback_latest = static_cast<std::int16_t> (o1);

        if (! channel.output_enabled)
            return 0;

        return signedLevelOutput (carrier, carrier.cache.wave, (carrier.phase >> 10) + static_cast<std::uint32_t> (o1 >> 1),
                                  am & carrier.cache.am_mask);
    }
}

//==============================================================================
chip_registers::chip_registers() noexcept
    : wave_tables (waveTables)
{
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
    return clockLfo (*this);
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
    cache.wave = signedWaves[cache.waveform].data();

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
    // With vibrato the engine fills in the step once it knows this sample's PM value.
    cache.step = cache.phase_inc;
    cache.am_mask = regs.op_am_enable (o) ? ~0u : 0u;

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
    stepEnvelope (*this, tick);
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
    return levelOutput (*this, regs.wave_tables[cache.waveform].data(), phase_index, regs.op_am_enable (offset) ? am : 0);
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
    am_sensitivity = regs.ch_am_sensitivity (channel);
    const std::uint32_t feedbackLevel = regs.ch_feedback (channel);
    feedback_shift = 10 - feedbackLevel;
    feedback_mask = feedbackLevel != 0 ? ~0u : 0u;
    output_enabled = regs.ch_output_enable (channel);
    vibrato = regs.ch_pm_sensitivity (channel) != 0;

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
    // The operator and channel caches follow the registers only through a prepare.
    dirty_mask = all_channels;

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
    step_pm = no_pm;

    envelope_mask = 0;
    for (std::uint32_t k = 0; k < operator_count; ++k)
        if (! envelopeAtRest (operators[k]))
            envelope_mask |= 1u << k;
}

template <class RegisterType>
void fm_engine_base<RegisterType>::update_vibrato_steps (std::int32_t pm) noexcept
{
    step_pm = pm;

    for (auto& channel : channels)
    {
        if (! channel.vibrato)
            continue;

        channel.modulator->cache.step = channel.modulator->compute_phase_step (registers, pm);
        channel.carrier->cache.step = channel.carrier->compute_phase_step (registers, pm);
    }
}

namespace
{
    // The channel loop written out, one copy per channel.
    template <class Function, std::uint32_t... Channel>
    inline void forEachChannel (Function&& function, std::integer_sequence<std::uint32_t, Channel...>) noexcept
    {
        (function (Channel), ...);
    }

    // One native sample. A function of this file, so that generate runs it
    // inline rather than through a call for every sample.
    template <class Engine>
    inline std::int32_t clockSample (Engine& engine) noexcept
    {
        // The counter only moves on samples without pending writes, so an idle
        // engine sweeps every sweep_interval + 1 samples.
        if (engine.dirty_mask != 0 || engine.samples_since_sweep++ >= Engine::sweep_interval)
            engine.prepare_channels();

        // The envelope steps on every third sample: the low two bits run 0, 1, 2.
        auto& envelopeClock = engine.envelope_clock;
        ++envelopeClock;
        if ((envelopeClock & 3) == 3)
            ++envelopeClock;

        const std::int32_t pm = clockLfo (engine.registers);
        if (pm != engine.step_pm)
            engine.update_vibrato_steps (pm);

        // Channels are independent of each other, and an operator's envelope
        // and phase of each other: the envelopes step first, then each channel
        // moves its phases and makes its output.
        if ((envelopeClock & 3) == 0)
        {
            const std::uint32_t tick = envelopeClock >> 2;
            for (std::uint32_t k = 0; k < Engine::operator_count; ++k)
            {
                if ((engine.envelope_mask & (1u << k)) == 0)
                    continue;

                auto& op = engine.operators[k];
                stepEnvelope (op, tick);
                if (envelopeAtRest (op))
                    engine.envelope_mask &= ~(1u << k);
            }
        }

        // The AM value for each AM sensitivity 0 to 3.
        const std::uint32_t depth = engine.registers.lfo_am_depth;
        const std::uint32_t am[4] = { 0, depth, depth << 1, depth << 2 };

        std::int32_t sum = 0;
        const std::uint32_t mixed = engine.mixed_mask;
        const auto clockChannel = [&] (std::uint32_t ch)
        {
            auto& channel = engine.channels[ch];
            auto& modulator = engine.operators[2 * ch];
            auto& carrier = engine.operators[2 * ch + 1];

            channel.feedback[0] = channel.feedback[1];
            channel.feedback[1] = channel.feedback_latest;
            modulator.phase += modulator.cache.step;
            carrier.phase += carrier.cache.step;

            if ((mixed & (1u << ch)) != 0)
                sum += mixCached (channel, modulator, carrier, am[channel.am_sensitivity]);
        };
        forEachChannel (clockChannel, std::make_integer_sequence<std::uint32_t, Engine::channel_count>());

        return std::clamp (sum, -32768, 32767);
    }
}

template <class RegisterType>
std::int32_t fm_engine_base<RegisterType>::clock_sample() noexcept
{
    return clockSample (*this);
}

template <class RegisterType>
void fm_engine_base<RegisterType>::generate (std::int32_t* output, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        output[i] = clockSample (*this);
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
