// Per-sample stepping of the four tone channels and the mix of their outputs
// with the two FIFO sample values into one signed 16-bit mono sample.

#include <algorithm>
#include <bit>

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
void clock_envelope(Enveloped& ch, ClockRates rate) {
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

int32_t step_channel1(ApuChannel1& ch, uint32_t cycles_per_sample, ClockRates rate) {
    step_duty(ch, cycles_per_sample);
    clock_envelope(ch, rate);
    clock_length(ch, rate);
    clock_sweep(ch, rate);  // runs even when the length counter just silenced the channel
    return square_output(ch);
}

int32_t step_channel2(ApuChannel2& ch, uint32_t cycles_per_sample, ClockRates rate) {
    step_duty(ch, cycles_per_sample);
    clock_envelope(ch, rate);
    clock_length(ch, rate);
    return square_output(ch);
}

int32_t step_channel3(ApuChannel3& ch, const std::array<uint8_t, kApuWaveRamSize>& wave_ram,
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

int32_t step_channel4(ApuChannel4& ch, uint32_t cycles_per_sample, ClockRates rate) {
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
// its own. Returns whether the channel ran at all.
template <typename Step>
bool run_channel(bool runs, const uint8_t& enabled, int32_t* out, uint32_t count, Step step) {
    if (!runs || !enabled) return false;
    uint32_t k = 0;
    for (; k < count && enabled; ++k) out[k] = step();
    for (; k < count; ++k) out[k] = 0;
    return true;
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
    const ApuMixer& mix = s.mixer;
    const uint32_t count = to - from;
    const uint8_t code = static_cast<uint8_t>((mix.soundbias >> 14) + 1);
    ApuSampleCapture* components = &event_components_[from];
    if (!mix.master_enable) {
        for (uint32_t k = 0; k < count; ++k) {
            components[k] = ApuSampleCapture{};
            s.event_samples[from + k] = 0;
            s.event_codes[from + k] = code;
        }
        return;
    }

    // Channel outputs by channel, then sample; `active` marks the channels
    // that ran (the others give 0 throughout).
    const uint32_t cps = s.cycles_per_sample;
    const ClockRates rate = rate_for(cps);
    int32_t lanes[4][kApuMaxSamplesPerEvent];
    uint32_t active = 0;
    if (run_channel(true, s.ch1.enabled, lanes[0], count,
                    [&] { return step_channel1(s.ch1, cps, rate); }))
        active |= 1;
    if (run_channel(true, s.ch2.enabled, lanes[1], count,
                    [&] { return step_channel2(s.ch2, cps, rate); }))
        active |= 2;
    if (run_channel(s.ch3.dac_on != 0, s.ch3.enabled, lanes[2], count,
                    [&] { return step_channel3(s.ch3, s.wave_ram, cps, rate); }))
        active |= 4;
    if (run_channel(true, s.ch4.enabled, lanes[3], count,
                    [&] { return step_channel4(s.ch4, cps, rate); }))
        active |= 8;

    // What combine works out per sample, gathered once for the run: the
    // tone channels that reach the mix, and each FIFO's weight in the sum
    // of both sides (its full/half gain once per side it is routed to).
    uint32_t routed = 0;
    for (int ch = 0; ch < 4; ++ch) {
        if (mix.psg_routing[ch].left || mix.psg_routing[ch].right) routed |= 1u << ch;
    }
    routed &= active;
    const int32_t gain_a = mix.fifo_a_full ? 4 : 2;
    const int32_t gain_b = mix.fifo_b_full ? 4 : 2;
    const int32_t weight_a = gain_a * ((mix.fifo_a_left ? 1 : 0) + (mix.fifo_a_right ? 1 : 0));
    const int32_t weight_b = gain_b * ((mix.fifo_b_left ? 1 : 0) + (mix.fifo_b_right ? 1 : 0));
    const bool psg_heard = routed != 0 && mix.psg_volume_code != 3;
    const int32_t psg_volume = mix.psg_volume_left + mix.psg_volume_right;

    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t slot = (from + k) % kApuMaxSamplesPerEvent;
        const int32_t out[4] = {(active & 1) ? lanes[0][k] : 0, (active & 2) ? lanes[1][k] : 0,
                                (active & 4) ? lanes[2][k] : 0, (active & 8) ? lanes[3][k] : 0};
        int32_t mixed = 0;
        if (psg_heard) {
            int32_t sum = 0;
            for (int ch = 0; ch < 4; ++ch) {
                if (routed & (1u << ch)) sum += out[ch];
            }
            const int32_t scaled = (sum * psg_volume) / 14;
            const int32_t divided = mix.psg_volume_code == 0   ? scaled / 4
                                    : mix.psg_volume_code == 1 ? scaled / 2
                                                               : scaled;
            mixed = divided * 600;
        }
        const int8_t a = s.fifo_a.samples[slot];
        const int8_t b = s.fifo_b.samples[slot];
        mixed += ((a * weight_a + b * weight_b) / 2) * 48;
        mixed = std::clamp(mixed, -kOutputLimit, kOutputLimit);

        ApuSampleCapture& c = components[k];
        c.mixed = static_cast<int16_t>(mixed);
        c.ch1 = static_cast<int16_t>(out[0]);
        c.ch2 = static_cast<int16_t>(out[1]);
        c.ch3 = static_cast<int16_t>(out[2]);
        c.ch4 = static_cast<int16_t>(out[3]);
        c.direct_a = a;
        c.direct_b = b;
        s.event_samples[from + k] = c.mixed;
        s.event_codes[from + k] = code;
    }
}

}  // namespace gba
