// Per-sample stepping of the four tone channels and the mix of their outputs
// with the two FIFO sample values into one signed 16-bit mono sample.

#include <algorithm>
#include <bit>
#include <cstring>

#include "gba/apu/gba_apu.h"

namespace gba {
namespace {

constexpr int32_t kOutputLimit = kApuOutputLimit;

// Output samples per second for the current cycles_per_sample; the envelope,
// length and sweep clocks count output samples, so their limits scale with it.
struct ClockRates {
    uint32_t samples_per_second;
};

template <typename Enveloped>
[[gnu::always_inline]] inline void clock_envelope(Enveloped& ch, ClockRates rate) {
    if (ch.env_step == 0) return;
    if (ch.env_timer + 1 < (rate.samples_per_second / 64) * ch.env_step) {
        ++ch.env_timer;
        return;
    }
    ch.env_timer = 0;
    if (ch.env_increase) {
        if (ch.volume <= 14) ++ch.volume;
    } else if (ch.volume > 0) {
        --ch.volume;
    }
}

// Returns false when the length counter ran out and silenced the channel.
template <typename Timed>
bool clock_length(Timed& ch, ClockRates rate) {
    if (!ch.length_enable) return true;
    if (ch.length_timer + 1 < rate.samples_per_second / 256) {
        ++ch.length_timer;
        return true;
    }
    ch.length_timer = 0;
    if (ch.length != 0) {
        --ch.length;
        if (ch.length == 0) {
            ch.enabled = 0;
            return false;
        }
    }
    return true;
}

template <typename Square>
void step_duty(Square& ch, uint32_t cycles_per_sample) {
    const uint32_t period = (2048u - ch.frequency) * 16u;
    ch.phase += cycles_per_sample;
    while (ch.phase >= period) {
        ch.phase -= period;
        ch.duty_step = static_cast<uint8_t>((ch.duty_step + 1) & 7);
    }
}

template <typename Square>
int32_t square_output(const Square& ch) {
    if (!ch.enabled) return 0;
    return kApuDutyTable[ch.duty & 3][ch.duty_step & 7] ? ch.volume : -int32_t{ch.volume};
}

// Returns false when the sweep overflowed and silenced the channel.
bool clock_sweep(ApuChannel1& ch, ClockRates rate) {
    if (ch.sweep_time == 0) return true;
    if (ch.sweep_timer + 1 < ch.sweep_time * (rate.samples_per_second / 128)) {
        ++ch.sweep_timer;
        return true;
    }
    ch.sweep_timer = 0;
    const uint32_t delta = ch.frequency >> ch.sweep_shift;
    if (ch.sweep_decrease) {
        if (ch.frequency >= delta) ch.frequency = static_cast<uint16_t>(ch.frequency - delta);
        return true;
    }
    if (ch.frequency + delta > 2047) {
        ch.enabled = 0;
        return false;
    }
    ch.frequency = static_cast<uint16_t>(ch.frequency + delta);
    return true;
}

[[gnu::always_inline]] inline int32_t step_channel1(ApuChannel1& ch, uint32_t cycles_per_sample,
                                                    ClockRates rate) {
    step_duty(ch, cycles_per_sample);
    clock_envelope(ch, rate);
    clock_length(ch, rate);
    clock_sweep(ch, rate);  // runs even when the length counter just silenced the channel
    return square_output(ch);
}

[[gnu::always_inline]] inline int32_t step_channel2(ApuChannel2& ch, uint32_t cycles_per_sample,
                                                    ClockRates rate) {
    step_duty(ch, cycles_per_sample);
    clock_envelope(ch, rate);
    clock_length(ch, rate);
    return square_output(ch);
}

[[gnu::always_inline]] inline int32_t step_channel3(
    ApuChannel3& ch, const std::array<uint8_t, kApuWaveRamSize>& wave_ram,
    uint32_t cycles_per_sample, ClockRates rate) {
    const uint32_t period = (2048u - ch.frequency) * 8u;
    const uint32_t positions = ch.two_banks ? 64 : 32;
    ch.phase += cycles_per_sample;
    while (ch.phase >= period) {
        ch.phase -= period;
        ch.position = static_cast<uint8_t>((ch.position + 1) & (positions - 1));
    }
    if (!clock_length(ch, rate)) return 0;

    const uint32_t n = (ch.bank_select & 1) * 32u + (ch.position & 63);
    const uint8_t byte = wave_ram[(n >> 1) % kApuWaveRamSize];
    const int32_t nibble = (n & 1) ? (byte & 0x0F) : (byte >> 4);
    const int32_t v = 2 * nibble - 15;
    if (ch.force_75) return v * 3 / 4;
    switch (ch.volume_code & 3) {
        case 0:
            return 0;
        case 1:
            return v;
        case 2:
            return v / 2;
        default:
            return v / 4;
    }
}

[[gnu::always_inline]] inline int32_t step_channel4(ApuChannel4& ch, uint32_t cycles_per_sample,
                                                    ClockRates rate) {
    uint32_t period = (kApuNoiseDivisors[ch.divisor_code & 7] << (ch.shift & 15)) << 2;
    if (period == 0) period = 4;
    ch.phase += cycles_per_sample;
    while (ch.phase >= period) {
        ch.phase -= period;
        const uint16_t bit = (ch.lfsr ^ (ch.lfsr >> 1)) & 1;
        ch.lfsr = static_cast<uint16_t>((ch.lfsr >> 1) | (bit << 14));
        if (ch.width7) ch.lfsr = static_cast<uint16_t>((ch.lfsr & ~0x40u) | (bit << 6));
    }
    clock_envelope(ch, rate);
    clock_length(ch, rate);
    if (!ch.enabled) return 0;
    return (ch.lfsr & 1) ? -int32_t{ch.volume} : ch.volume;
}

// The output rate for cycles_per_sample: a power of two for every SOUNDBIAS
// resolution, so a shift, not a division per sample.
ClockRates rate_for(uint32_t cps) {
    // (not std::has_single_bit: without a popcount instruction in the target
    // that is a library call)
    return ClockRates{cps != 0 && (cps & (cps - 1)) == 0 ? kApuCpuHz >> std::countr_zero(cps)
                                                         : kApuCpuHz / cps};
}

// One sample's channel outputs mixed with the FIFO values of `slot` (the
// master switch is on); fills the components when asked.
int16_t combine(const ApuState& s, const int32_t out[4], uint32_t slot, bool include_fifos,
                ApuSampleCapture* components) {
    const ApuMixer& mix = s.mixer;
    int32_t sum = 0;
    for (int ch = 0; ch < 4; ++ch) {
        if (mix.psg_routing[ch].left || mix.psg_routing[ch].right) sum += out[ch];
    }
    int32_t mixed = 0;
    if (mix.psg_volume_code != 3) {
        // Codes 0, 1, 2 divide by 4, 2, 1 (constant divisors: no division
        // instruction per sample).
        const int32_t scaled = (sum * (mix.psg_volume_left + mix.psg_volume_right)) / 14;
        const int32_t divided = mix.psg_volume_code == 0   ? scaled / 4
                                : mix.psg_volume_code == 1 ? scaled / 2
                                                           : scaled;
        mixed = divided * 600;
    }

    if (include_fifos) {
        const int32_t a = s.fifo_a.samples[slot] * (mix.fifo_a_full ? 4 : 2);
        const int32_t b = s.fifo_b.samples[slot] * (mix.fifo_b_full ? 4 : 2);
        const int32_t left = (mix.fifo_a_left ? a : 0) + (mix.fifo_b_left ? b : 0);
        const int32_t right = (mix.fifo_a_right ? a : 0) + (mix.fifo_b_right ? b : 0);
        mixed += ((left + right) / 2) * 48;
    }
    mixed = std::clamp(mixed, -kOutputLimit, kOutputLimit);

    if (components) {
        components->ch1 = static_cast<int16_t>(out[0]);
        components->ch2 = static_cast<int16_t>(out[1]);
        components->ch3 = static_cast<int16_t>(out[2]);
        components->ch4 = static_cast<int16_t>(out[3]);
        components->direct_a = include_fifos ? s.fifo_a.samples[slot] : 0;
        components->direct_b = include_fifos ? s.fifo_b.samples[slot] : 0;
    }
    return static_cast<int16_t>(mixed);
}

// Steps one channel through `count` samples, its outputs into `out`; a
// channel that falls silent stays unstepped for the rest, as a sample at a
// time leaves it, and gives 0. The channels share no state, so each runs on
// its own, on a local copy with the step inlined: its byte fields then stay
// in registers instead of being read again after every byte store. A
// channel that does not run gives 0 throughout. Returns whether it ran.
template <typename Channel, typename Step>
bool run_channel(bool runs, Channel& channel, int32_t* out, uint32_t count, Step step) {
    if (!runs || !channel.enabled) {
        for (uint32_t k = 0; k < count; ++k) out[k] = 0;
        return false;
    }
    Channel c = channel;
    uint32_t k = 0;
    for (; k < count && c.enabled; ++k) out[k] = step(c);
    for (; k < count; ++k) out[k] = 0;
    channel = c;
    return true;
}

// What combine works out per sample from the mixer, gathered once for a run:
// the tone channels that reach the mix and each FIFO's weight in the mono
// mix (apu_fifo_part).
struct RunMix {
    uint32_t routed = 0;
    bool psg_heard = false;
    int32_t psg_volume = 0;
    uint8_t psg_volume_code = 0;
    int32_t weight_a = 0;
    int32_t weight_b = 0;
};

[[gnu::always_inline]] inline RunMix run_mix(const ApuMixer& mix, uint32_t active) {
    RunMix r;
    // (only the channels that ran count, so none need be looked at when none ran)
    for (int ch = 0; active != 0 && ch < 4; ++ch) {
        if (mix.psg_routing[ch].left || mix.psg_routing[ch].right) r.routed |= 1u << ch;
    }
    r.routed &= active;
    r.psg_heard = r.routed != 0 && mix.psg_volume_code != 3;
    r.psg_volume = mix.psg_volume_left + mix.psg_volume_right;
    r.psg_volume_code = mix.psg_volume_code;
    r.weight_a = apu_fifo_weight(mix.fifo_a_full, mix.fifo_a_left, mix.fifo_a_right);
    r.weight_b = apu_fifo_weight(mix.fifo_b_full, mix.fifo_b_left, mix.fifo_b_right);
    return r;
}

// The two FIFOs' part of a mixed sample, before the clamp.
inline int32_t fifo_part(const RunMix& r, int32_t a, int32_t b) {
    return apu_fifo_part(r.weight_a, r.weight_b, a, b);
}

// Where a run's samples go: the event's capture records, samples and rate
// codes from the run's first sample on.
struct RunOut {
    ApuSampleCapture* components;
    int16_t* samples;
    uint8_t* codes;
    uint32_t count;
    uint8_t code;
};

// The FIFO values of every slot, copied so that the stores of a run (bytes
// among them) do not make them be read again.
struct RunFifos {
    int8_t a[kApuMaxSamplesPerEvent];
    int8_t b[kApuMaxSamplesPerEvent];
    explicit RunFifos(const ApuState& s) {
        std::memcpy(a, s.fifo_a.samples, sizeof a);
        std::memcpy(b, s.fifo_b.samples, sizeof b);
    }
};

// A run with no tone channel running: the tone part is 0 and so are their
// outputs.
void mix_fifos_only(const ApuState& s, uint32_t from, RunOut out) {
    const RunMix r = run_mix(s.mixer, 0);
    const RunFifos fifos(s);
    for (uint32_t k = 0; k < out.count; ++k) {
        const uint32_t slot = (from + k) % kApuMaxSamplesPerEvent;
        const int8_t a = fifos.a[slot];
        const int8_t b = fifos.b[slot];
        ApuSampleCapture c{};
        c.mixed = static_cast<int16_t>(std::clamp(fifo_part(r, a, b), -kOutputLimit, kOutputLimit));
        c.direct_a = a;
        c.direct_b = b;
        out.components[k] = c;
        out.samples[k] = c.mixed;
        out.codes[k] = out.code;
    }
}

// A run with at least one tone channel running. Kept out of line: the
// FIFO-only runs then do without its frame.
[[gnu::noinline]] void mix_channels(ApuState& s, uint32_t from, RunOut out) {
    const uint32_t count = out.count;
    // Channel outputs by channel, then sample; `active` marks the channels
    // that ran.
    const uint32_t cps = s.cycles_per_sample;
    const ClockRates rate = rate_for(cps);
    int32_t lanes[4][kApuMaxSamplesPerEvent];
    uint32_t active = 0;
    if (run_channel(true, s.ch1, lanes[0], count,
                    [&](ApuChannel1& c) { return step_channel1(c, cps, rate); }))
        active |= 1;
    if (run_channel(true, s.ch2, lanes[1], count,
                    [&](ApuChannel2& c) { return step_channel2(c, cps, rate); }))
        active |= 2;
    if (run_channel(s.ch3.dac_on != 0, s.ch3, lanes[2], count,
                    [&](ApuChannel3& c) { return step_channel3(c, s.wave_ram, cps, rate); }))
        active |= 4;
    if (run_channel(true, s.ch4, lanes[3], count,
                    [&](ApuChannel4& c) { return step_channel4(c, cps, rate); }))
        active |= 8;

    const RunMix r = run_mix(s.mixer, active);
    // All bits set for a channel that reaches the mix, none for the others.
    const int32_t routed[4] = {-int32_t(r.routed & 1), -int32_t((r.routed >> 1) & 1),
                               -int32_t((r.routed >> 2) & 1), -int32_t((r.routed >> 3) & 1)};
    const RunFifos fifos(s);
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t slot = (from + k) % kApuMaxSamplesPerEvent;
        const int32_t o[4] = {lanes[0][k], lanes[1][k], lanes[2][k], lanes[3][k]};
        int32_t mixed = 0;
        if (r.psg_heard) {
            const int32_t sum =
                (o[0] & routed[0]) + (o[1] & routed[1]) + (o[2] & routed[2]) + (o[3] & routed[3]);
            const int32_t scaled = (sum * r.psg_volume) / 14;
            const int32_t divided = r.psg_volume_code == 0   ? scaled / 4
                                    : r.psg_volume_code == 1 ? scaled / 2
                                                             : scaled;
            mixed = divided * 600;
        }
        const int8_t a = fifos.a[slot];
        const int8_t b = fifos.b[slot];
        mixed += fifo_part(r, a, b);
        mixed = std::clamp(mixed, -kOutputLimit, kOutputLimit);

        ApuSampleCapture c;
        c.mixed = static_cast<int16_t>(mixed);
        c.ch1 = static_cast<int16_t>(o[0]);
        c.ch2 = static_cast<int16_t>(o[1]);
        c.ch3 = static_cast<int16_t>(o[2]);
        c.ch4 = static_cast<int16_t>(o[3]);
        c.direct_a = a;
        c.direct_b = b;
        out.components[k] = c;
        out.samples[k] = c.mixed;
        out.codes[k] = out.code;
    }
}

}  // namespace

int16_t GbaApu::mix_psg(uint32_t index, bool include_fifos, ApuSampleCapture* components) {
    ApuState& s = state_;
    if (!s.mixer.master_enable) return 0;

    const uint32_t cps = s.cycles_per_sample;
    const ClockRates rate = rate_for(cps);
    int32_t out[4] = {};
    if (s.ch1.enabled) out[0] = step_channel1(s.ch1, cps, rate);
    if (s.ch2.enabled) out[1] = step_channel2(s.ch2, cps, rate);
    if (s.ch3.enabled && s.ch3.dac_on) out[2] = step_channel3(s.ch3, s.wave_ram, cps, rate);
    if (s.ch4.enabled) out[3] = step_channel4(s.ch4, cps, rate);
    return combine(s, out, index % kApuMaxSamplesPerEvent, include_fifos, components);
}

void GbaApu::mix_run(uint32_t from, uint32_t to) {
    ApuState& s = state_;
    const RunOut out{&event_components_[from], &s.event_samples[from], &s.event_codes[from],
                     to - from, static_cast<uint8_t>((s.mixer.soundbias >> 14) + 1)};
    if (!s.mixer.master_enable) {
        for (uint32_t k = 0; k < out.count; ++k) {
            out.components[k] = ApuSampleCapture{};
            out.samples[k] = 0;
            out.codes[k] = out.code;
        }
        return;
    }
    // The channels that run_channel runs.
    if (tone_channels_run()) {
        mix_channels(s, from, out);
    } else {
        mix_fifos_only(s, from, out);
    }
}

}  // namespace gba
