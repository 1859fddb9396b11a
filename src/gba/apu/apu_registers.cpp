// Sound register writes: decoding of the bytes at I/O offsets 0x60-0xAF into
// channel, mixer and FIFO fields, and the channel triggers.

#include "gba/apu/gba_apu.h"

namespace gba {
namespace {

// Turns CPU writes into fields of the shared state_, one byte at a time. Wide writes are split
// into bytes in ascending address order, while a 32-bit write at either FIFO offset goes whole to
// push_fifo_word. For registers that need it, catch_up runs before the decode, so samples already
// due are still made with the old fields. A channel trigger then works from whatever length,
// envelope and DAC settings the earlier writes left behind.
constexpr uint32_t kFifoAOffset = 0xA0;
constexpr uint32_t kFifoBOffset = 0xA4;

// Registers whose writes change sound and therefore first produce the samples
// due before them. SOUNDCNT_H (0x82, 0x83) is decoded without catch-up.
bool needs_catch_up(uint32_t offset) {
    // These cases mirror those of write_register. A sounding register decoded there but left out
    // here would apply its new value to samples due before the write.
    switch (offset) {
        case 0x60:
        case 0x62:
        case 0x63:
        case 0x64:
        case 0x65:
        case 0x68:
        case 0x69:
        case 0x6C:
        case 0x6D:
        case 0x70:
        case 0x72:
        case 0x73:
        case 0x74:
        case 0x75:
        case 0x78:
        case 0x79:
        case 0x7C:
        case 0x7D:
        case 0x80:
        case 0x81:
        case 0x84:
        case 0x88:
        case 0x89:
            return true;
        default:
            return offset >= 0x90 && offset <= 0x9F;
    }
}

template <typename Square>
void write_length_duty(Square& ch, uint8_t value) {
    // The register holds the elapsed part and the field the part remaining: 0 gives 64 and 63
    // gives 1, so a write never leaves 0 here.
    ch.length = static_cast<uint8_t>(64 - (value & 0x3F));
    ch.duty = static_cast<uint8_t>(value >> 6);
}

template <typename Enveloped>
void write_envelope(Enveloped& ch, uint8_t value) {
    // For example, 0xF3 gives step 3, a falling envelope and initial volume 15. The current volume
    // stays as it is until a trigger copies env_initial.
    ch.env_step = value & 0x07;
    ch.env_increase = (value >> 3) & 1;
    ch.env_initial = value >> 4;
}

template <typename Tone>
void write_frequency_high(Tone& ch, uint8_t value) {
    // Replaces bits 8-10 and keeps the low byte: 0x0123 with value 0x87 becomes 0x0723. Bit 7, the
    // trigger, is left to the caller, which tests it after this so that the channel starts with
    // the new settings.
    ch.frequency = static_cast<uint16_t>((ch.frequency & 0x00FF) | ((value & 0x07) << 8));
    ch.length_enable = (value >> 6) & 1;
}

// Shared start of channels 1, 2 and 4.
template <typename Enveloped>
void start_enveloped(Enveloped& ch) {
    ch.enabled = 1;
    // Only a length of 0 is refilled; a partly used one carries on from where it is.
    if (ch.length == 0) ch.length = 64;
    ch.volume = ch.env_initial;
    ch.phase = 0;
    ch.env_timer = 0;
    ch.length_timer = 0;
}

// A channel whose envelope starts at 0 and falls has nothing to play.
template <typename Enveloped>
void silence_if_muted(Enveloped& ch) {
    // Has to follow start_enveloped, which sets enabled and would undo this.
    if (ch.env_initial == 0 && ch.env_increase == 0) ch.enabled = 0;
}

void trigger(ApuChannel1& ch) {
    start_enveloped(ch);
    ch.duty_step = 0;
    ch.sweep_timer = 0;
    silence_if_muted(ch);
}

void trigger(ApuChannel2& ch) {
    start_enveloped(ch);
    ch.duty_step = 0;
    silence_if_muted(ch);
}

void trigger(ApuChannel3& ch) {
    // With the DAC off a trigger stops the channel and leaves its length and position untouched.
    if (!ch.dac_on) {
        ch.enabled = 0;
        return;
    }
    ch.enabled = 1;
    if (ch.length == 0) ch.length = 256;
    ch.position = 0;
    ch.phase = 0;
    ch.length_timer = 0;
}

void trigger(ApuChannel4& ch) {
    start_enveloped(ch);
    // Sets all 15 bits, so each trigger restarts the noise from the same state.
    ch.lfsr = 0x7FFF;
    silence_if_muted(ch);
}

void reset_fifo(ApuFifo& fifo) {
    // The queued words stay in memory but a count of 0 puts them out of reach. The word in play is
    // not touched, so its remaining bytes still come out at later pops.
    fifo.write = 0;
    fifo.read = 0;
    fifo.count = 0;
}

}  // namespace

void GbaApu::write8(uint32_t offset, uint8_t value) {
    if (needs_catch_up(offset)) catch_up();
    write_register(offset, value);
}

void GbaApu::write16(uint32_t offset, uint16_t value) {
    // Low byte first matters for the frequency pairs: at 0x64 the low bits are in place before the
    // byte at 0x65 can trigger the channel.
    write8(offset, static_cast<uint8_t>(value));
    write8(offset + 1, static_cast<uint8_t>(value >> 8));
}

void GbaApu::write32(uint32_t offset, uint32_t value) {
    // Only an exact 32-bit write reaches the queues; narrower ones end in write_register, which
    // ignores these offsets.
    if (offset == kFifoAOffset) {
        push_fifo_word(0, value);
    } else if (offset == kFifoBOffset) {
        push_fifo_word(1, value);
    } else {
        write16(offset, static_cast<uint16_t>(value));
        write16(offset + 2, static_cast<uint16_t>(value >> 16));
    }
}

void GbaApu::write_register(uint32_t offset, uint8_t value) {
    ApuState& s = state_;
    ApuMixer& mix = s.mixer;
    switch (offset) {
        case 0x60:
            s.ch1.sweep_shift = value & 0x07;
            s.ch1.sweep_decrease = (value >> 3) & 1;
            s.ch1.sweep_time = (value >> 4) & 0x07;
            break;
        case 0x62:
            write_length_duty(s.ch1, value);
            break;
        case 0x63:
            write_envelope(s.ch1, value);
            break;
        case 0x64:
            s.ch1.frequency = static_cast<uint16_t>((s.ch1.frequency & 0x0700) | value);
            break;
        case 0x65:
            write_frequency_high(s.ch1, value);
            if (value & 0x80) trigger(s.ch1);
            break;

        case 0x68:
            write_length_duty(s.ch2, value);
            break;
        case 0x69:
            write_envelope(s.ch2, value);
            break;
        case 0x6C:
            s.ch2.frequency = static_cast<uint16_t>((s.ch2.frequency & 0x0700) | value);
            break;
        case 0x6D:
            write_frequency_high(s.ch2, value);
            if (value & 0x80) trigger(s.ch2);
            break;

        case 0x70:
            s.ch3.two_banks = (value >> 5) & 1;
            s.ch3.bank_select = (value >> 6) & 1;
            s.ch3.dac_on = (value >> 7) & 1;
            // Switching the DAC off stops the channel at once. Switching it back on does not
            // restart it; that takes a trigger through 0x75.
            if (!s.ch3.dac_on) s.ch3.enabled = 0;
            break;
        case 0x72:
            // Ranges from 1 to 256, and 256 would not fit in a byte.
            s.ch3.length = static_cast<uint16_t>(256 - value);
            break;
        case 0x73:
            s.ch3.volume_code = (value >> 5) & 0x03;
            s.ch3.force_75 = (value >> 7) & 1;
            break;
        case 0x74:
            s.ch3.frequency = static_cast<uint16_t>((s.ch3.frequency & 0x0700) | value);
            break;
        case 0x75:
            write_frequency_high(s.ch3, value);
            if (value & 0x80) trigger(s.ch3);
            break;

        case 0x78:
            s.ch4.length = static_cast<uint8_t>(64 - (value & 0x3F));
            break;
        case 0x79:
            write_envelope(s.ch4, value);
            break;
        case 0x7C:
            s.ch4.divisor_code = value & 0x07;
            s.ch4.width7 = (value >> 3) & 1;
            s.ch4.shift = value >> 4;
            break;
        case 0x7D:
            s.ch4.length_enable = (value >> 6) & 1;
            if (value & 0x80) trigger(s.ch4);
            break;

        case 0x80:
            mix.psg_volume_right = value & 0x07;
            mix.psg_volume_left = (value >> 4) & 0x07;
            break;
        case 0x81:
            // The low four bits route channels to the right and the high four to the left: 0x21
            // sends the first channel right and the second left.
            for (int ch = 0; ch < 4; ++ch) {
                mix.psg_routing[ch].right = (value >> ch) & 1;
                mix.psg_routing[ch].left = (value >> (ch + 4)) & 1;
            }
            break;
        case 0x82:
            mix.psg_volume_code = value & 0x03;
            mix.fifo_a_full = (value >> 2) & 1;
            mix.fifo_b_full = (value >> 3) & 1;
            break;
        case 0x83:
            mix.fifo_a_right = value & 1;
            mix.fifo_a_left = (value >> 1) & 1;
            // Holds 0 or 1, which on_timer_overflow compares directly with the number of the timer
            // that overflowed.
            mix.fifo_a_timer = (value >> 2) & 1;
            // The reset bits act once and are not stored.
            if (value & 0x08) reset_fifo(s.fifo_a);
            mix.fifo_b_right = (value >> 4) & 1;
            mix.fifo_b_left = (value >> 5) & 1;
            mix.fifo_b_timer = (value >> 6) & 1;
            if (value & 0x80) reset_fifo(s.fifo_b);
            break;
        case 0x84:
            // The comparison needs the old master_enable, so it comes before the store below.
            // Writing the same state again leaves the FIFOs alone.
            if (((value >> 7) & 1) != mix.master_enable) {
                // Switching the sound circuit on or off empties both FIFOs
                // and the words they were playing.
                for (ApuFifo* fifo : {&s.fifo_a, &s.fifo_b}) {
                    reset_fifo(*fifo);
                    fifo->shift_word = 0;
                    fifo->bytes_remaining = 0;
                }
            }
            mix.master_enable = (value >> 7) & 1;
            // Switching on again does not bring the channels back; each one needs a new trigger.
            if (!mix.master_enable) {
                s.ch1.enabled = 0;
                s.ch2.enabled = 0;
                s.ch3.enabled = 0;
                s.ch4.enabled = 0;
            }
            break;
        case 0x88:
            // Each byte keeps the other half of soundbias. The rate depends only on the top two
            // bits, so it can change only through the write at 0x89.
            mix.soundbias = static_cast<uint16_t>((mix.soundbias & 0xFF00) | value);
            rederive_rate();
            break;
        case 0x89:
            mix.soundbias = static_cast<uint16_t>((mix.soundbias & 0x00FF) | (value << 8));
            rederive_rate();
            break;
        default:
            if (offset >= 0x90 && offset <= 0x9F) {
                // The CPU sees the bank that is not being played.
                const uint32_t bank_base = s.ch3.bank_select ? 0 : 16;
                // With bank_select 1, offset 0x93 lands at index 3; with 0 it lands at 19.
                s.wave_ram[bank_base + (offset - 0x90)] = value;
            }
            // Everything else (unused bytes, byte writes to the FIFOs) is ignored.
            break;
    }
}

// The top two bits give 512, 256, 128 or 64 cycles, so 2 to 16 samples per 1,024-cycle event. The
// sample clock takes shifts from this value and relies on it being a power of two.
void GbaApu::rederive_rate() { state_.cycles_per_sample = 512u >> (state_.mixer.soundbias >> 14); }

}  // namespace gba
