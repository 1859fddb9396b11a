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

}  // namespace

int16_t GbaApu::mix_psg(uint32_t index, bool include_fifos, ApuSampleCapture* components) {
    ApuState& s = state_;
    const ApuMixer& mix = s.mixer;
    if (!mix.master_enable) return 0;

    const uint32_t cps = s.cycles_per_sample;
    // The rate is a power of two for every SOUNDBIAS resolution: a shift,
    // not a division per sample.
    const ClockRates rate{std::has_single_bit(cps) ? kApuCpuHz >> std::countr_zero(cps)
                                                   : kApuCpuHz / cps};
    int32_t out[4] = {};
    if (s.ch1.enabled) out[0] = step_channel1(s.ch1, cps, rate);
    if (s.ch2.enabled) out[1] = step_channel2(s.ch2, cps, rate);
    if (s.ch3.enabled && s.ch3.dac_on) out[2] = step_channel3(s.ch3, s.wave_ram, cps, rate);
    if (s.ch4.enabled) out[3] = step_channel4(s.ch4, cps, rate);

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

    int32_t a = 0;
    int32_t b = 0;
    if (include_fifos) {
        const uint32_t slot = index % kApuMaxSamplesPerEvent;
        a = s.fifo_a.samples[slot] * (mix.fifo_a_full ? 4 : 2);
        b = s.fifo_b.samples[slot] * (mix.fifo_b_full ? 4 : 2);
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
        const uint32_t slot = index % kApuMaxSamplesPerEvent;
        components->direct_a = include_fifos ? s.fifo_a.samples[slot] : 0;
        components->direct_b = include_fifos ? s.fifo_b.samples[slot] : 0;
    }
    return static_cast<int16_t>(mixed);
}

}  // namespace gba
