// The audio record's one field list, in stored order, with its checks.
#include "runtime/multiplayer/audio_state_record.h"

#include "runtime/multiplayer/state_record_io.h"

namespace gbaostrel {

namespace {

// One list serves both directions: Io decides whether a field is written or read, so the two
// cannot drift apart. Reordering, adding or dropping a line changes the stored layout.
template <typename Io, typename Square>
void square_fields(Io& io, Square& ch) {
    io.flag(ch.enabled);
    io.u8(ch.duty);
    io.u8(ch.length);
    io.flag(ch.length_enable);
    io.u8(ch.env_initial);
    io.flag(ch.env_increase);
    io.u8(ch.env_step);
    io.u8(ch.volume);
    io.u16(ch.frequency);
    io.u32(ch.phase);
    io.u8(ch.duty_step);
    io.u32(ch.env_timer);
    io.u32(ch.length_timer);
}

// The words and samples are passed whole, whatever count says, so the record's length does not
// depend on how full the FIFO is.
template <typename Io, typename Fifo>
void fifo_fields(Io& io, Fifo& f) {
    for (auto& word : f.words) io.u32(word);
    io.u8(f.write);
    io.u8(f.read);
    io.u8(f.count);
    io.u32(f.shift_word);
    io.u8(f.bytes_remaining);
    for (auto& sample : f.samples) io.u8(sample);
    // write and read are positions 0 to 7, while count may reach 8 because a full FIFO is valid.
    // The check follows the fields, since on a read they hold the record's values only by then.
    io.check(f.write <= 7 && f.read <= 7 && f.count <= 8 && f.bytes_remaining <= 4 &&
                 gba::apu_fifo_in_range(f),
             "invalid audio FIFO state");
}

// Only these four steps are accepted; a value between them, such as 100, fails the channel check.
bool sample_rate_known(uint32_t cycles_per_sample) {
    return cycles_per_sample == 64 || cycles_per_sample == 128 || cycles_per_sample == 256 ||
           cycles_per_sample == 512;
}

// State is gba::ApuState or const gba::ApuState, by direction.
template <typename Io, typename State>
void apu_fields(Io& io, State& s) {
    square_fields(io, s.ch1);
    square_fields(io, s.ch2);
    // The sweep belongs to channel 1 alone, so it stays outside square_fields and is stored after
    // both square channels.
    io.u8(s.ch1.sweep_shift);
    io.flag(s.ch1.sweep_decrease);
    io.u8(s.ch1.sweep_time);
    io.u32(s.ch1.sweep_timer);

    auto& wave = s.ch3;
    io.flag(wave.enabled);
    io.flag(wave.dac_on);
    io.flag(wave.two_banks);
    io.u8(wave.bank_select);
    io.u16(wave.length);
    io.flag(wave.length_enable);
    io.u8(wave.volume_code);
    io.flag(wave.force_75);
    io.u16(wave.frequency);
    io.u32(wave.phase);
    io.u8(wave.position);
    io.u32(wave.length_timer);
    io.u8_run(s.wave_ram.data(), s.wave_ram.size());

    auto& noise = s.ch4;
    io.flag(noise.enabled);
    io.u8(noise.length);
    io.flag(noise.length_enable);
    io.u8(noise.env_initial);
    io.flag(noise.env_increase);
    io.u8(noise.env_step);
    io.u8(noise.volume);
    io.u8(noise.divisor_code);
    io.flag(noise.width7);
    io.u8(noise.shift);
    io.u16(noise.lfsr);
    io.u32(noise.phase);
    io.u32(noise.env_timer);
    io.u32(noise.length_timer);

    auto& mix = s.mixer;
    io.flag(mix.master_enable);
    io.u8(mix.psg_volume_left);
    io.u8(mix.psg_volume_right);
    for (auto& route : mix.psg_routing) {
        io.flag(route.left);
        io.flag(route.right);
    }
    io.u8(mix.psg_volume_code);

    // The FIFOs sit between two groups of mixer fields. This is their place in the stored order,
    // so the mixer lines must not be gathered together.
    fifo_fields(io, s.fifo_a);
    fifo_fields(io, s.fifo_b);

    io.flag(mix.fifo_a_left);
    io.flag(mix.fifo_a_right);
    io.flag(mix.fifo_a_timer);
    io.flag(mix.fifo_a_full);
    io.flag(mix.fifo_b_left);
    io.flag(mix.fifo_b_right);
    io.flag(mix.fifo_b_timer);
    io.flag(mix.fifo_b_full);
    io.u16(mix.soundbias);
    io.u32(s.cycles_per_sample);
    io.u32(s.cycle_accumulator);
    for (auto& sample : s.event_samples) io.u16(sample);
    io.u32(s.event_produced);

    // Runs last because it spans several parts of the state. Index limits are inclusive, so
    // position 63 passes and 64 fails; frequencies must fit in 11 bits, hence 2047.
    io.check(wave.bank_select <= 1 && wave.position <= 63 && wave.frequency <= 2047 &&
                 noise.divisor_code <= 7 && noise.shift <= 15 && s.ch1.duty <= 3 &&
                 s.ch2.duty <= 3 && s.ch1.frequency <= 2047 && s.ch2.frequency <= 2047 &&
                 s.ch1.duty_step <= 7 && s.ch2.duty_step <= 7 && s.event_produced <= 16 &&
                 sample_rate_known(s.cycles_per_sample) &&
                 s.cycle_accumulator <= gba::kApuCyclesPerEvent && gba::apu_channels_in_range(s),
             "invalid audio channel state");
}

// Both directions call this before touching a field, so a refusal throws with nothing written to
// the record and nothing changed in the audio state.
void refuse_shadow(const gba::GbaApu& apu) {
    if (apu.mp2k_shadow_armed()) {
        throw std::invalid_argument("audio shadow is not qualified for multiplayer");
    }
}

}  // namespace

void write_apu_state(SimStateWriter& w, const gba::GbaApu& apu) {
    refuse_shadow(apu);
    RecordWrite io{w};
    apu_fields(io, apu.state());
}

void read_apu_state(SimStateReader& r, gba::GbaApu& apu) {
    refuse_shadow(apu);
    RecordRead io{r};
    // Fields are read straight into the state that state_for_restore gives, so the range checks
    // examine values already stored there.
    apu_fields(io, apu.state_for_restore());
}

}  // namespace gbaostrel
