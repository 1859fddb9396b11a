// Register reads and writes of the I/O block.
#include "gba/apu/gba_apu.h"
#include "gba/io/gba_io.h"
#include "gba/io/io_read_rules.h"
#include "gba/io/mmio_capture.h"
#include "gba/ppu/gba_ppu.h"
#include "gba/serial/serial_device.h"

namespace gba {

namespace {

// Wider accesses compare the offset of their last byte with this, so one that straddles the end is
// refused whole.
constexpr uint32_t kLastRegister = GbaIo::kRegisterBytes - 1;

// The range takes in the control registers, wave RAM and both FIFOs (0x0A0 and 0x0A4).
bool sound_register(uint32_t o) { return o >= 0x060 && o <= 0x0AF; }

// Offset of a timer's counter (TMxCNT_L) halfword, or -1.
int timer_counter_index(uint32_t o) {
    // Bit 1 of the offset tells the control halfword from the counter: 0x108 gives timer 2, while
    // 0x10A gives -1.
    if (o < io_reg::kTimer0 || o > 0x10F || (o & 2) != 0) {
        return -1;
    }
    return static_cast<int>((o - io_reg::kTimer0) / 4);
}

// The halfwords of IE, IF and IME and the unused one after IME (0x200,
// 0x202, 0x208, 0x20A): write_interrupt_control's.
bool interrupt_control_halfword(uint32_t o) {
    // Offsets below IE wrap to huge unsigned values and fail the range test. The mask 5 then
    // refuses odd offsets as well as 4 and 6, which are WAITCNT's word.
    const uint32_t at = o - io_reg::kIe;
    return at < 0x0C && (at & 5) == 0;
}

// What a HALTCNT write leaves in `halted`: the CPU halts until an enabled
// request stands, so a write while one stands already leaves it running.
uint8_t halt_level(const GbaIo& io) {
    // IME plays no part in this test; only IE and IF decide.
    return (io.interrupt_enable() & io.interrupt_flags()) == 0 ? 1 : 0;
}

}  // namespace

GbaIo::GbaIo() {
    // Keys are active low, so all ten bits set means none is held. The value goes in through
    // store16 because write16 ignores KEYINPUT.
    store16(io_reg::kKeyinput, 0x03FF);
    store16(io_reg::kSoundbias, 0x0200);
}

GbaIo::~GbaIo() {
    dma().release_stepping();
    attach_serial_device(nullptr);
}

// Works out DISPSTAT's status bits 0 to 2 from the PPU's position at the moment of the read.
// `dispstat_high` is the line number to compare with VCOUNT. The PPU is used without a null check,
// so the caller must test it first.
uint8_t GbaIo::live_dispstat_bits(uint8_t dispstat_high) const {
    uint8_t bits = 0;
    if (ppu->line > 159) {
        bits |= 1;
    }
    if (ppu->dot > 251) {
        bits |= 2;
    }
    if (dispstat_high == ppu->vcount) {
        bits |= 4;
    }
    return bits;
}

// Tells the PPU that a background's reference point was written, since the stored bytes alone
// don't show that a write took place. The flag is false for X and true for Y: offset 0x02E reports
// background 2, Y.
void GbaIo::note_affine_write(uint32_t o) {
    if (ppu == nullptr) {
        return;
    }
    if (o >= 0x028 && o <= 0x02F) {
        ppu->note_affine_reference_write(2, o > 0x02B);
    } else if (o >= 0x038 && o <= 0x03F) {
        ppu->note_affine_reference_write(3, o > 0x03B);
    }
}

uint8_t GbaIo::read8(uint32_t o) {
    if (o > kLastRegister) {
        warn_unhandled(o, 0, false, 1);
        return 0;
    }
    // Reads the aligned halfword and picks the byte, so byte reads get the same live values and
    // masks as halfword reads.
    return static_cast<uint8_t>(read16(o & ~1u) >> (8 * (o & 1)));
}

// Every read is masked by the halfword's read rule (io_read_rules.h);
// halfwords the rule gives to open bus read 0 here and the bus replaces them.
uint16_t GbaIo::read16(uint32_t o) {
    if (o + 1 > kLastRegister) {
        warn_unhandled(o, 0, false, 2);
        return 0;
    }
    return static_cast<uint16_t>(register_value(o) & io_read_rule(o).mask);
}

// Gives the unmasked value of a halfword. Registers that change without a CPU write come from
// their live source, and the rest from the stored bytes. An attached source must be asked before
// the load16 fallback, which would return a stale value.
uint16_t GbaIo::register_value(uint32_t o) {
    if (serial_register(o)) {
        return serial_device->read_register(o);
    }
    if (o == io_reg::kVcount) {
        return ppu != nullptr ? ppu->vcount : 0;
    }
    if (ppu != nullptr && o == io_reg::kDispstat) {
        // Bits 3 to 15 are the stored settings; the high byte passed along holds the line to
        // compare with.
        return static_cast<uint16_t>((load16(o) & 0xFFF8) | live_dispstat_bits(regs[o + 1]));
    }
    if (const int t = timer_counter_index(o); t >= 0) {
        // A read gives the running count, not the last value written to the register.
        return timer_counter[t];
    }
    if (o == io_reg::kIf) {
        return visible_interrupt_flags();
    }
    return load16(o);
}

uint32_t GbaIo::read32(uint32_t o) {
    if (o + 3 > kLastRegister) {
        warn_unhandled(o, 0, false, 4);
        return 0;
    }
    return read16(o) | (static_cast<uint32_t>(read16(o + 2)) << 16);
}

void GbaIo::write8(uint32_t o, uint8_t v) {
    if (serial_register(o)) {
        // The device takes halfwords, so the byte is moved to its lane with a mask for the other
        // one: 0x40 written to 0x129 becomes value 0x4000 with mask 0xFF00 at 0x128.
        const uint32_t shift = 8 * (o & 1);
        serial_device->write_register(o & ~1u, static_cast<uint16_t>(v << shift),
                                      static_cast<uint16_t>(0xFF << shift));
        return;
    }
    // Tested before the range check, so this write is captured and dropped without a warning.
    if (o == 0x410) {
        capture_write(o, v, 1);
        return;
    }
    if (o > kLastRegister) {
        warn_unhandled(o, v, true, 1);
        return;
    }
    capture_write(o, v, 1);
    if (apu != nullptr && sound_register(o)) {
        apu->write8(o, v);
        timer_request_ = 0;  // the FIFOs or their timers may have changed
        regs[o] = v;
        return;
    }
    if (o == io_reg::kPostflg) {
        regs[o] = v & 1;
    } else if (o == io_reg::kHaltcnt) {
        halted = halt_level(*this);
        regs[o] = v;
    } else if (o > io_reg::kHaltcnt) {
        regs[o] = v;
    } else if (o <= 0x12F) {
        regs[o] = v;
        note_affine_write(o);
    } else if (o == io_reg::kKeyinput || o == io_reg::kKeyinput + 1) {
        // read-only
    } else if (o == io_reg::kIf || o == io_reg::kIf + 1) {
        // Writing 1 clears a request and writing 0 leaves it, so software can acknowledge one
        // interrupt without losing the others.
        regs[o] &= static_cast<uint8_t>(~v);
        note_irq_line();
    } else {
        regs[o] = v;
        // The new selection may already match the keys held, so the condition is tested at once
        // and not only at the next key change.
        if (o == io_reg::kKeycnt || o == io_reg::kKeycnt + 1) {
            check_keypad_irq();
        }
        if (o - io_reg::kIe < 0x0C) note_irq_line();
    }
}

// IF acknowledges the bits written (each set bit clears its request); the
// other halfwords store. The interrupt line follows.
void GbaIo::write_interrupt_control(uint32_t o, uint16_t v) {
    store16(o, o == io_reg::kIf ? static_cast<uint16_t>(load16(o) & ~v) : v);
    note_irq_line();
}

// Routes a halfword to the part that owns it; what no case claims is simply stored. `capture` is
// false when write32 splits a word it has already recorded, which keeps one CPU write as one
// capture entry.
void GbaIo::write16(uint32_t o, uint16_t v, bool capture) {
    if (interrupt_control_halfword(o)) {
        if (capture) {
            capture_write(o, v, 2);
        }
        write_interrupt_control(o, v);
        return;
    }
    if (serial_register(o)) {
        serial_device->write_register(o, v, 0xFFFF);
        return;
    }
    if (o + 1 > kLastRegister) {
        warn_unhandled(o, v, true, 2);
        return;
    }
    if (capture) {
        capture_write(o, v, 2);
    }
    if (apu != nullptr && sound_register(o)) {
        apu->write16(o, v);
        timer_request_ = 0;
        // The mask drops bits 11 and 15, the FIFO resets, which act once in the APU and are not
        // kept.
        store16(o, o == io_reg::kSoundcntH ? static_cast<uint16_t>(v & 0x77FF) : v);
        return;
    }
    switch (o) {
        case io_reg::kSiocnt:
            write_siocnt(v);
            return;
        case io_reg::kKeyinput:
            return;
        case io_reg::kVcount:
            return;
        // Reached only without an APU; the sound branch above takes this register otherwise.
        case io_reg::kSoundcntH:
            store16(o, static_cast<uint16_t>(v & 0x77FF));
            return;
        case io_reg::kDispstat:
            // The low three bits are status and read-only to the CPU, so the stored ones survive
            // the write.
            store16(o, static_cast<uint16_t>((v & 0xFFF8) | (load16(o) & 7)));
            return;
        case io_reg::kPostflg:
            // The halfword covers HALTCNT as well: both bytes keep their byte rules.
            regs[o] = v & 1;
            regs[o + 1] = static_cast<uint8_t>(v >> 8);
            halted = halt_level(*this);
            return;
        case io_reg::kKeycnt:
            // The check reads KEYCNT back from the registers, so the store must come first.
            store16(o, v);
            check_keypad_irq();
            return;
        default:
            break;
    }
    if (o >= io_reg::kTimer0 && o <= 0x10E) {
        write_timer(o, v);
        return;
    }
    if (o == 0x0BA || o == 0x0C6 || o == 0x0D2 || o == 0x0DE) {
        // The control halfwords lie 12 bytes apart: 0x0D2 gives (0x0D2 - 0x0BA) / 12 = channel 2.
        dma().write_control(static_cast<int>((o - 0x0BA) / 12), v);
        return;
    }
    store16(o, v);
    note_affine_write(o);
    if (o - io_reg::kIe < 0x0C) note_irq_line();
}

void GbaIo::write32(uint32_t o, uint32_t v) {
    // IE with IF, or IME with the unused halfword after it, halfword by
    // halfword as write16 stores them.
    if (o == io_reg::kIe || o == io_reg::kIme) {
        capture_write(o, v, 4);
        write_interrupt_control(o, static_cast<uint16_t>(v));
        // The upper half of a word at 0x200 lands on IF and acknowledges: 0x00010001 sets IE to 1
        // and clears request bit 0.
        write_interrupt_control(o + 2, static_cast<uint16_t>(v >> 16));
        return;
    }
    if (o + 3 > kLastRegister) {
        warn_unhandled(o, v, true, 4);
        return;
    }
    if (apu != nullptr && (o == 0xA0 || o == 0xA4)) {
        write_sound_fifo(o, v);
        return;
    }
    capture_write(o, v, 4);
    if (apu != nullptr && sound_register(o)) {
        apu->write32(o, v);
        timer_request_ = 0;
        if (o == io_reg::kSoundcntL) {
            // The upper half of this word is SOUNDCNT_H, so it loses its reset bits here as in
            // write16.
            v = (v & 0xFFFF) | (((v >> 16) & 0x77FF) << 16);
        }
        store32(o, v);
        return;
    }
    // The low half goes first, so a timer's reload value or a DMA channel's word count is in place
    // before the control halfword that may start it.
    write16(o, static_cast<uint16_t>(v), false);
    write16(o + 2, static_cast<uint16_t>(v >> 16), false);
}

void GbaIo::write_sound_fifo(uint32_t o, uint32_t v) {
    capture_write(o, v, 4);
    push_sound_fifo(o == 0xA0 ? 0 : 1, v);
    store32(o, v);
}

void GbaIo::capture_write(uint32_t o, uint32_t value, uint32_t size) const {
    if (mmio_capture_enabled()) {
        mmio_capture_record(io_cycle_now(), 0x04000000 + o, value, size, current_pc());
    }
}

const char* dma_backend_name() { return "LLE (per-unit DMA bus service)"; }

}  // namespace gba
