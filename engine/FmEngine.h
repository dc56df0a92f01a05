// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

// The log-domain two-operator FM engine inside the chip: twelve channels of a
// self-feedback modulator driving a carrier, five-state envelopes and one
// shared LFO, clocked once per native sample.
namespace fmcore
{

//==============================================================================
// Constant tables, derived at compile time. The maths below only has to be good
// to far better than the distance of any table value from a rounding boundary
// (about 3e-4), so short series are plenty, and every platform builds the same
// bits.
namespace table_maths
{
    constexpr double pi = 3.14159265358979323846;
    constexpr double ln2 = 0.69314718055994530942;

    // sin (x) for 0 <= x <= pi / 2.
    constexpr double sine (double x) noexcept
    {
        double term = x;
        double sum = x;
        for (int n = 1; n < 20; ++n)
        {
            term *= -x * x / (double (2 * n) * double (2 * n + 1));
            sum += term;
        }
        return sum;
    }

    // log2 (x) for 0 < x <= 1.
    constexpr double log2 (double x) noexcept
    {
        double exponent = 0.0;
        while (x < 0.70710678118654752)
        {
            x *= 2.0;
            exponent -= 1.0;
        }

        // ln x = 2 atanh ((x - 1) / (x + 1)), with |z| below 0.18 here.
        const double z = (x - 1.0) / (x + 1.0);
        double power = z;
        double sum = 0.0;
        for (int k = 1; k < 40; k += 2)
        {
            sum += power / double (k);
            power *= z * z;
        }
        return exponent + 2.0 * sum / ln2;
    }

    // 2^x for 0 <= x <= 1.
    constexpr double exp2 (double x) noexcept
    {
        const double y = x * ln2;
        double term = 1.0;
        double sum = 1.0;
        for (int n = 1; n < 25; ++n)
        {
            term *= y / double (n);
            sum += term;
        }
        return sum;
    }

    // Round half away from zero, for non-negative values.
    constexpr std::uint16_t roundToUnsigned (double x) noexcept
    {
        return static_cast<std::uint16_t> (x + 0.5);
    }
}

// Attenuation of a quarter sine wave in 1/256 of a factor of two.
inline constexpr std::array<std::uint16_t, 256> log_sin_table = []
{
    std::array<std::uint16_t, 256> table {};
    for (std::size_t i = 0; i < table.size(); ++i)
    {
        const double angle = double (2 * i + 1) * table_maths::pi / 1024.0;
        table[i] = table_maths::roundToUnsigned (-table_maths::log2 (table_maths::sine (angle)) * 256.0);
    }
    return table;
}();

// The fraction of 2^-x for x in 1/256 steps, scaled so entry 0 is the full 8168.
inline constexpr std::array<std::uint16_t, 256> exp_table = []
{
    std::array<std::uint16_t, 256> table {};
    for (std::size_t i = 0; i < table.size(); ++i)
    {
        const double fraction = table_maths::exp2 (double (255 - i) / 256.0) - 1.0;
        table[i] = static_cast<std::uint16_t> (4 * (1024 + table_maths::roundToUnsigned (fraction * 1024.0)));
    }
    return table;
}();

// Envelope increments per rate, for the eight positions of the step counter.
inline constexpr std::array<std::array<std::uint8_t, 8>, 64> envelope_increment_table = []
{
    using Row = std::array<std::uint8_t, 8>;
    constexpr Row none { 0, 0, 0, 0, 0, 0, 0, 0 };
    constexpr Row slow[4] { { 0, 1, 0, 1, 0, 1, 0, 1 },
                            { 0, 1, 0, 1, 1, 1, 0, 1 },
                            { 0, 1, 1, 1, 0, 1, 1, 1 },
                            { 0, 1, 1, 1, 1, 1, 1, 1 } };
    // 1 where a fast row takes twice the base increment.
    constexpr Row fastDoubles[4] { { 0, 0, 0, 0, 0, 0, 0, 0 },
                                   { 0, 0, 0, 1, 0, 0, 0, 1 },
                                   { 0, 1, 0, 1, 0, 1, 0, 1 },
                                   { 0, 1, 1, 1, 0, 1, 1, 1 } };

    std::array<Row, 64> table {};
    for (std::size_t rate = 0; rate < table.size(); ++rate)
    {
        if (rate < 2)
        {
            table[rate] = none;
        }
        else if (rate < 6)
        {
            table[rate] = slow[0];
        }
        else if (rate < 8)
        {
            table[rate] = slow[2];
        }
        else if (rate < 48)
        {
            table[rate] = slow[rate % 4];
        }
        else if (rate < 60)
        {
            const auto base = static_cast<std::uint8_t> (1u << ((rate - 48) / 4));
            for (std::size_t i = 0; i < 8; ++i)
                table[rate][i] = static_cast<std::uint8_t> (base << fastDoubles[rate % 4][i]);
        }
        else
        {
            table[rate] = Row { 8, 8, 8, 8, 8, 8, 8, 8 };
        }
    }
    return table;
}();

// Detune in phase-step units by key code; column 0 is no detune.
inline constexpr std::array<std::array<std::uint8_t, 4>, 32> detune_table { {
    { 0, 0, 1, 2 }, { 0, 0, 1, 2 }, { 0, 0, 1, 2 }, { 0, 0, 1, 2 },     //  0 -  3
    { 0, 1, 2, 2 }, { 0, 1, 2, 3 }, { 0, 1, 2, 3 }, { 0, 1, 2, 3 },     //  4 -  7
    { 0, 1, 2, 4 }, { 0, 1, 3, 4 }, { 0, 1, 3, 4 }, { 0, 1, 3, 5 },     //  8 - 11
    { 0, 2, 4, 5 }, { 0, 2, 4, 6 }, { 0, 2, 4, 6 }, { 0, 2, 5, 7 },     // 12 - 15
    { 0, 2, 5, 8 }, { 0, 3, 6, 8 }, { 0, 3, 6, 9 }, { 0, 3, 7, 10 },    // 16 - 19
    { 0, 4, 8, 11 }, { 0, 4, 8, 12 }, { 0, 4, 9, 13 }, { 0, 5, 10, 14 }, // 20 - 23
    { 0, 5, 11, 16 }, { 0, 6, 12, 17 }, { 0, 6, 13, 19 }, { 0, 7, 14, 20 }, // 24 - 27
    { 0, 8, 16, 22 }, { 0, 8, 16, 22 }, { 0, 8, 16, 22 }, { 0, 8, 16, 22 }, // 28 - 31
} };

// Vibrato: two right shifts of fnum >> 6 per PM sensitivity and LFO magnitude,
// the low nibble first.
inline constexpr std::array<std::array<std::uint8_t, 8>, 8> pm_shift_table { {
    { 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77 },
    { 0x77, 0x77, 0x77, 0x77, 0x72, 0x72, 0x72, 0x72 },
    { 0x77, 0x77, 0x77, 0x72, 0x72, 0x72, 0x17, 0x17 },
    { 0x77, 0x77, 0x72, 0x72, 0x17, 0x17, 0x12, 0x12 },
    { 0x77, 0x77, 0x72, 0x17, 0x17, 0x17, 0x12, 0x07 },
    { 0x77, 0x77, 0x17, 0x12, 0x07, 0x07, 0x02, 0x01 },
    { 0x77, 0x77, 0x17, 0x12, 0x07, 0x07, 0x02, 0x01 },
    { 0x77, 0x77, 0x17, 0x12, 0x07, 0x07, 0x02, 0x01 },
} };

//==============================================================================
// The register file with the fixed properties of the chip, its waveforms and
// the shared LFO.
struct chip_registers
{
    static constexpr std::uint32_t channels = 12;
    static constexpr std::uint32_t operators = 24;
    static constexpr std::uint32_t operators_per_channel = 2;
    static constexpr std::uint32_t waveforms = 4;
    static constexpr std::uint32_t waveform_length = 1024;
    static constexpr std::uint32_t register_count = 512;
    static constexpr std::uint32_t envelope_clock_divider = 3;
    static constexpr bool has_reverb_state = true;
    static constexpr std::uint32_t all_channels = (1u << channels) - 1;

    // Waveform entries: attenuation in 1/256 of a factor of two, sign in bit 15.
    static constexpr std::uint16_t sign_bit = 0x8000;
    // The smallest non-zero amplitude: a quiet half wave is this, not silence.
    static constexpr std::uint16_t quietest = 2137;

    chip_registers() noexcept;

    // Clears the register file and the LFO (its step stays).
    void reset() noexcept;

    // Stores one byte. 0x18 to 0x3F fold onto the per-channel registers at
    // 0x100 and up: bit 7 of the data picks the channel of the pair.
    void write (std::uint32_t address, std::uint8_t data) noexcept;

    // Advances the LFO one sample, updates lfo_am_depth and returns the PM
    // value -7..7.
    std::int32_t clock_lfo() noexcept;

    std::uint32_t lfo_phase = 0;
    std::uint32_t lfo_increment = 0;
    std::uint8_t lfo_am_depth = 0;
    std::array<std::uint8_t, register_count> register_file {};
    std::array<std::array<std::uint16_t, waveform_length>, waveforms> wave_tables {};

    //==========================================================================
    std::uint32_t byte (std::uint32_t index) const noexcept { return register_file[index]; }

    // Per channel ch (0..11).
    std::uint32_t ch_am_sensitivity (std::uint32_t ch) const noexcept  { return byte (0x100 + ch) & 3; }
    std::uint32_t ch_pm_sensitivity (std::uint32_t ch) const noexcept  { return (byte (0x100 + ch) >> 4) & 7; }
    std::uint32_t ch_feedback (std::uint32_t ch) const noexcept        { return (byte (0x110 + ch) >> 3) & 7; }
    bool ch_output_enable (std::uint32_t ch) const noexcept            { return (byte (0x110 + ch) & 0x40) != 0; }
    std::uint32_t ch_block (std::uint32_t ch) const noexcept           { return (byte (0x140 + ch) >> 2) & 7; }

    std::uint32_t ch_fnum (std::uint32_t ch) const noexcept
    {
        return (byte (0x130 + ch) & 0x3F)
             | ((byte (0x120 + ch) & 0x1F) << 6)
             | (((byte (0x140 + ch) >> 5) & 3) << 11);
    }

    // Per operator register offset o (0..31).
    std::uint32_t op_multiple (std::uint32_t o) const noexcept       { return byte (0x40 + o) & 0x0F; }
    std::uint32_t op_detune (std::uint32_t o) const noexcept         { return (byte (0x40 + o) >> 4) & 7; }
    bool op_detune_down (std::uint32_t o) const noexcept             { return (byte (0x40 + o) & 0x80) != 0; }
    std::uint32_t op_total_level (std::uint32_t o) const noexcept    { return byte (0x60 + o) & 0x7F; }
    bool op_reverb (std::uint32_t o) const noexcept                  { return (byte (0x60 + o) & 0x80) != 0; }
    std::uint32_t op_attack_rate (std::uint32_t o) const noexcept    { return byte (0x80 + o) & 0x3F; }
    std::uint32_t op_key_scaling (std::uint32_t o) const noexcept    { return byte (0x80 + o) >> 6; }
    std::uint32_t op_decay1_rate (std::uint32_t o) const noexcept    { return byte (0xA0 + o) & 0x3F; }
    bool op_half_octave_up (std::uint32_t o) const noexcept          { return (byte (0xA0 + o) & 0x40) != 0; }
    bool op_am_enable (std::uint32_t o) const noexcept               { return (byte (0xA0 + o) & 0x80) != 0; }
    std::uint32_t op_decay2_rate (std::uint32_t o) const noexcept    { return byte (0xC0 + o) & 0x3F; }
    std::uint32_t op_waveform (std::uint32_t o) const noexcept       { return byte (0xC0 + o) >> 6; }
    std::uint32_t op_release_rate (std::uint32_t o) const noexcept   { return byte (0xE0 + o) & 0x0F; }
    std::uint32_t op_sustain_level (std::uint32_t o) const noexcept  { return byte (0xE0 + o) >> 4; }
};

//==============================================================================
enum class envelope_stage_type : std::uint8_t
{
    attack,
    decay,
    sustain,
    release,
    reverb
};

// What an operator needs per sample, rebuilt from the registers at every
// prepare sweep.
struct operator_cache
{
    // phase_inc holds this while the channel has vibrato: the step is then
    // worked out anew every sample.
    static constexpr std::uint32_t phase_step_per_sample = 1;

    std::uint32_t waveform = 0;
    std::uint32_t phase_inc = 0;
    std::uint32_t level_offset = 0;  // total level x 8
    std::uint32_t block_fnum = 0;    // block << 13 | fnum
    std::int32_t detune = 0;         // phase-step units
    std::uint32_t multiple = 0;      // in halves
    std::uint32_t sustain_depth = 0; // attenuation units
    std::array<std::uint8_t, 5> stage_rates {}; // by envelope_stage_type

    // All ones when the operator takes the LFO's AM, else 0.
    std::uint32_t am_mask = 0;
    // The waveform's table as the sample loop reads it, the sign folded into
    // each entry.
    const std::uint16_t* wave = nullptr;

    // The step the phase moves by this sample: phase_inc, or with vibrato the
    // step for the PM value the engine last saw (it refreshes these only when
    // that value changes, which the slow LFO does a few hundred times a second).
    std::uint32_t step = 0;
};

class operator_unit
{
public:
    operator_unit (std::uint32_t channelNumber, std::uint32_t registerOffset) noexcept;

    void reset() noexcept;

    // Refills the cache and applies a changed key; true while the operator
    // may still be heard.
    bool prepare (const chip_registers& regs) noexcept;
    void refill_cache (const chip_registers& regs) noexcept;

    void clock_envelope (std::uint32_t tick) noexcept;

    // Phase step for the given LFO PM value, from the cached pitch.
    std::uint32_t compute_phase_step (const chip_registers& regs, std::int32_t pm) const noexcept;

    // Output at a waveform index (only its low 10 bits count), -8168..8168.
    std::int32_t output (const chip_registers& regs, std::uint32_t phase_index, std::uint32_t am) const noexcept;

    std::uint32_t channel;
    std::uint32_t offset;
    std::uint32_t phase = 0;            // 2^20 per cycle
    std::uint16_t envelope_level = 1023; // 0 loudest, 1023 silent
    envelope_stage_type envelope_stage = envelope_stage_type::release;
    bool key_applied = false;
    bool key_request = false;
    operator_cache cache;
};

class channel_unit
{
public:
    channel_unit (std::uint32_t channelNumber, chip_registers& registerModel,
                  operator_unit& modulatorOperator, operator_unit& carrierOperator) noexcept;

    channel_unit (const channel_unit&) = delete;
    channel_unit& operator= (const channel_unit&) = delete;

    void reset() noexcept;

    // Bit 0 keys the modulator, bit 1 the carrier.
    void set_key_state (std::uint32_t mask) noexcept;

    // Prepares both operators; true while the channel may still be heard.
    bool prepare() noexcept;

    // This sample's contribution to the mix; also runs the modulator's
    // feedback. Reads its settings from the registers; the engine's sample
    // clock does the same from the settings cached at the last prepare, which
    // hold until the next one: every register write brings a prepare before
    // the next sample.
    std::int32_t output() noexcept;

    std::uint32_t channel;
    std::int16_t feedback[2] {};
    std::int16_t feedback_latest = 0;
    operator_unit* modulator;
    operator_unit* carrier;
    chip_registers& regs;

    // Channel settings cached at prepare. The feedback is (feedback[0] +
    // feedback[1]) >> feedback_shift masked by feedback_mask: all ones for
    // feedback 1 to 7 (shift 10 - feedback), 0 for no feedback.
    std::uint32_t am_sensitivity = 0;
    std::uint32_t feedback_shift = 0;
    std::uint32_t feedback_mask = 0;
    bool output_enabled = false;
    bool vibrato = false;
};

//==============================================================================
// Services of the host around the engine. Only the two requests reach back
// into the engine; the hooks are for timers and interrupts, which this chip
// never uses.
class engine_callbacks;

class chip_interface
{
public:
    virtual ~chip_interface() = default;

    virtual void request_mode_write (std::uint8_t data);
    virtual void request_check_interrupts();

    virtual void set_timer (std::uint32_t timerIndex, std::int32_t durationInClocks) = 0;
    virtual void set_busy_end (std::uint32_t clocks) = 0;
    virtual bool is_busy() = 0;
    virtual void update_irq (bool asserted) = 0;
    virtual std::uint8_t external_read (std::uint32_t address) = 0;
    virtual void external_write (std::uint32_t address, std::uint8_t data) = 0;

    engine_callbacks* engine = nullptr; // set by the engine this host serves
};

class engine_callbacks
{
public:
    virtual ~engine_callbacks() = default;

    virtual void engine_timer_expired (std::uint32_t timerIndex) = 0;
    virtual void engine_check_interrupts() = 0;
    virtual void engine_mode_write (std::uint8_t data) = 0;
};

//==============================================================================
template <class RegisterType>
class fm_engine_base : public engine_callbacks
{
public:
    static constexpr std::uint32_t channel_count = RegisterType::channels;
    static constexpr std::uint32_t operator_count = RegisterType::operators;
    static constexpr std::uint32_t all_channels = RegisterType::all_channels;

    // Without register writes the channels are prepared again after this many
    // further samples, so stale caches and silent channels do not linger.
    static constexpr std::uint32_t sweep_interval = 4096;

    // The host interface must outlive the engine.
    explicit fm_engine_base (chip_interface& hostInterface);

    fm_engine_base (const fm_engine_base&) = delete;
    fm_engine_base& operator= (const fm_engine_base&) = delete;

    void reset() noexcept;

    // Stores a register byte (0..511); every channel is prepared again at the
    // next sample.
    void write (std::uint32_t address, std::uint8_t data) noexcept;

    // One native sample, clamped to -32768..32767.
    std::int32_t clock_sample() noexcept;
    void generate (std::int32_t* output, int count) noexcept;

    void engine_timer_expired (std::uint32_t timerIndex) override;
    void engine_check_interrupts() override;
    void engine_mode_write (std::uint8_t data) override;

    chip_interface* host;
    std::uint32_t envelope_clock = 0;
    // The PM value the vibrato steps were worked out for; none after a prepare.
    static constexpr std::int32_t no_pm = -128;
    std::int32_t step_pm = no_pm;
    std::uint32_t mixed_mask = all_channels;
    std::uint32_t dirty_mask = all_channels;
    std::uint32_t samples_since_sweep = 0;
    // Operators whose envelope can still move; the others sit in a state that
    // no envelope step changes until the next prepare.
    std::uint32_t envelope_mask = (1u << RegisterType::operators) - 1;
    std::uint8_t mode = 0;
    RegisterType registers;
    // Operators come first: the channels are built pointing at them.
    std::array<operator_unit, RegisterType::operators> operators;
    std::array<channel_unit, RegisterType::channels> channels;

    // Parts of the sample clock.
    void prepare_channels() noexcept;
    void update_vibrato_steps (std::int32_t pm) noexcept;
};

extern template class fm_engine_base<chip_registers>;

} // namespace fmcore
