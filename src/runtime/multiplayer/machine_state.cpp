// The machine record's one field list, in stored order, with its checks.
// Memories and frames go as whole regions; the writer appends in place.
#include "runtime/multiplayer/machine_state.h"

#include <stdexcept>

#include "runtime/multiplayer/audio_state_record.h"
#include "runtime/multiplayer/state_record_io.h"

namespace gbaostrel {

namespace {

constexpr size_t kSramBound = 131072;
constexpr size_t kEepromRequestBound = 128;
constexpr size_t kFlashBound = 131072;

void refuse_unqualified(const gba::GbaBus& bus, const gba::GbaPpu& ppu) {
    if (bus.gyro.enabled() || bus.solar.enabled() || bus.matrix.enabled != 0) {
        throw std::invalid_argument("cartridge peripheral is not qualified for multiplayer");
    }
    if (ppu.margin_left() != 0 || ppu.margin_right() != 0 || ppu.margin_top() != 0 ||
        ppu.margin_bottom() != 0) {
        throw std::invalid_argument("expanded view is not qualified for multiplayer");
    }
}

template <typename Io, typename Bus>
void memory_and_bus_fields(Io& io, Bus& bus) {
    io.region(bus.ewram, gba::GbaBus::kEwramSize, gba::GbaBus::kEwramSize);
    io.region(bus.iwram, gba::GbaBus::kIwramSize, gba::GbaBus::kIwramSize);
    io.region(bus.palette, gba::GbaBus::kPaletteSize, gba::GbaBus::kPaletteSize);
    io.region(bus.vram, gba::GbaBus::kVramSize, gba::GbaBus::kVramSize);
    io.region(bus.oam, gba::GbaBus::kOamSize, gba::GbaBus::kOamSize);
    io.u32(bus.last_bios_word);
    io.flag(bus.bios_readable);
    io.u32(bus.bios_latch);
    io.u32(bus.exec_pc);
    io.flag(bus.exec_thumb);
    io.u32(bus.memory_control);
    // The tables in use: the machine's own, or the runtime's while it is the
    // published machine.
    gba::GbaWaitStates& waits = *bus.waits_in_use;
    io.u8(waits.n16[2]);
    io.u32(waits.prefetch_state);
    waits.prefetch_state = gba_prefetch_state_or_steady(waits.prefetch_state);
    io.check(waits.n16[2] >= 1 && waits.n16[2] <= 15, "invalid EWRAM wait state");
}

template <typename Io, typename IoBlock>
void io_fields(Io& io, IoBlock& block) {
    io.region(block.regs, gba::GbaIo::kRegisterBytes, gba::GbaIo::kRegisterBytes);
    io.flag(block.halted);
    io.u16(block.key_player);
    io.u16(block.key_touch);
    for (auto& v : block.timer_reload) io.u16(v);
    for (auto& v : block.timer_counter) io.u16(v);
    for (auto& v : block.timer_control) io.u16(v);
    for (auto& v : block.timer_accum) io.u32(v);
    for (auto& v : block.dma_src) io.u32(v);
    for (auto& v : block.dma_dst) io.u32(v);
    // What a channel's read of a source where no memory answers gives.
    for (auto& v : block.dma_latch) io.u32(v);
    io.u8(block.sio_busy);
    io.check(block.sio_busy <= 2, "invalid serial state");
    io.u32(block.sio_countdown);
    io.u32(block.dma_stolen_cycles);
    // A prescaler remainder at or above the largest prescaler cannot come
    // from a running timer.
    bool timers_ok = true;
    for (auto v : block.timer_accum) timers_ok = timers_ok && v < 1024;
    io.check(timers_ok, "invalid timer state");
}

// The newer version's tail: the timers' start waits and the interrupt
// line's history (the device clock's cycle count, the cycles the line last
// rose and fell at, its level). An older record ends before it.
template <typename Io, typename IoBlock>
void io_timing_fields(Io& io, IoBlock& block) {
    bool waits_ok = true;
    for (auto& v : block.timer_start_wait) {
        io.u8(v);
        waits_ok = waits_ok && v <= gba::GbaIo::kTimerStartDelay;
    }
    io.check(waits_ok, "invalid timer state");
    io.u64(block.device_cycles);
    io.u64(block.irq_line_rise);
    io.u64(block.irq_line_fall);
    io.flag(block.irq_line);
}

// An older record: no timer waits, and the interrupt line standing as the
// restored registers give it since long ago.
void io_timing_of_older_record(gba::GbaIo& block) {
    for (auto& v : block.timer_start_wait) v = 0;
    block.irq_line = block.irq_pending() ? 1 : 0;
    block.irq_line_rise = 0;
    block.irq_line_fall = 0;
}

// The newest version's tail: the timer interrupt flags raised in the
// current cycle, which IF reads do not show yet (only timer bits). The
// versions before end ahead of it and read with none.
template <typename Io, typename IoBlock>
void io_fresh_flag_fields(Io& io, IoBlock& block) {
    io.u64(block.timer_irq_cycle);
    io.u16(block.timer_irq_fresh);
    io.check((block.timer_irq_fresh & ~0x0078u) == 0, "invalid timer state");
}

template <typename Io, typename Save>
void save_media_fields(Io& io, Save& m) {
    io.flag(m.sram_enabled);
    io.u64(m.sram_size);
    io.vector(m.sram, kSramBound);
    io.flag(m.eeprom_enabled);
    io.flag(m.dirty);
    io.u64(m.eeprom_size);
    io.u32(m.eeprom_address_bits);
    io.u32(m.eeprom_block_mask);
    io.u8_run(m.eeprom, gba::GbaSaveMedia::kEepromArrayBytes);
    io.vector(m.eeprom_request, kEepromRequestBound);
    io.flag(m.eeprom_read_active);
    io.u32(m.eeprom_read_address);
    io.u32(m.eeprom_read_position);
    io.flag(m.flash_enabled);
    io.u64(m.flash_size);
    io.u32(m.flash_banks);
    io.u8(m.flash_maker_id);
    io.u8(m.flash_device_id);
    io.u8(m.flash_state);
    io.flag(m.flash_id_mode);
    io.u8(m.flash_bank);
    io.vector(m.flash, kFlashBound);
    // Beside the record's own rules, the save media's: every size agrees
    // with its width and vector, every position lies inside its part.
    io.check(m.sram_size == m.sram.size() && m.flash_size == m.flash.size() &&
                 m.eeprom_size <= 8192 && m.eeprom_address_bits <= 14 &&
                 m.eeprom_read_address <= 8192 && m.eeprom_read_position <= 68 &&
                 m.flash_banks <= 2 && m.flash_bank < m.flash_banks && m.flash_state <= 7 &&
                 m.state_fields_valid(),
             "invalid cartridge save state");
}

template <typename Io, typename Rtc>
void rtc_fields(Io& io, Rtc& rtc) {
    io.flag(rtc.rtc_present);
    io.flag(rtc.rtc_sck_level);
    io.flag(rtc.rtc_cs_level);
    io.flag(rtc.rtc_sio_out);
    io.u32(rtc.rtc_phase);
    io.u8(rtc.rtc_command);
    io.u8(rtc.rtc_bit);
    io.u64(rtc.rtc_byte_index);
    io.u64(rtc.rtc_length);
    for (auto& b : rtc.rtc_data) io.u8(b);
    io.u8(rtc.rtc_register);
    io.flag(rtc.rtc_command_msb_first);
    io.u8(rtc.rtc_control);
    io.u64(rtc.rtc_offset);
    io.flag(rtc.rtc_started);
    io.u64(rtc.rtc_base);
    io.flag(rtc.rtc_cycle_clock);
    io.u64(rtc.rtc_cycles);
    // The data index must also stay inside the seven data bytes the clock
    // indexes with it, and the register number inside its table.
    io.check(rtc.rtc_cycle_clock && rtc.rtc_byte_index <= 7 && rtc.rtc_length <= 7 &&
                 rtc.rtc_bit <= 8 && rtc.rtc_phase <= gba::GbaRtc::kPhaseReceive &&
                 rtc.rtc_byte_index <= rtc.rtc_length && rtc.rtc_register <= 7,
             "invalid emulated RTC state");
}

template <typename Io, typename Gpio>
void gpio_fields(Io& io, Gpio& port) {
    io.u8(port.gpio_data);
    io.u8(port.gpio_input);
    io.u8(port.gpio_direction);
    io.flag(port.gpio_readable);
    io.check(port.gpio_data <= 15 && port.gpio_input <= 15 && port.gpio_direction <= 15,
             "invalid GPIO state");
}

template <typename Io, typename Ref>
void affine_fields(Io& io, Ref& ref) {
    io.u32(ref.internal_x);
    io.u32(ref.internal_y);
    io.flag(ref.x_latched);
    io.flag(ref.y_latched);
    io.flag(ref.x_written);
    io.flag(ref.y_written);
}

constexpr size_t kFrameBytes = gba::GbaPpu::kNativeFrameBytes;
static_assert(gba::GbaPpu::kFrameBufferBytes >= kFrameBytes);

void ppu_fields(RecordWrite& io, const gba::GbaPpu& ppu) {
    io.u32(ppu.line);
    io.u32(ppu.dot);
    io.u32(ppu.cycle_remainder);
    io.u16(ppu.vcount);
    io.u64(ppu.frame_count);
    io.flag(ppu.frame_ready());
    affine_fields(io, ppu.bg2_ref);
    affine_fields(io, ppu.bg3_ref);
    io.check(ppu.line <= 227 && ppu.dot <= 307 && ppu.cycle_remainder <= 3 && ppu.vcount <= 227,
             "invalid PPU phase");
    io.region(ppu.frame_buffer(), gba::GbaPpu::kFrameBufferBytes, kFrameBytes);
    io.region(ppu.presented_frame(), gba::GbaPpu::kFrameBufferBytes, kFrameBytes);
}

void ppu_fields(RecordRead& io, gba::GbaPpu& ppu) {
    io.u32(ppu.line);
    io.u32(ppu.dot);
    io.u32(ppu.cycle_remainder);
    io.u16(ppu.vcount);
    io.u64(ppu.frame_count);
    bool ready = false;
    io.flag(ready);
    ppu.restore_frame_ready(ready);
    ppu.forget_sprite_work();
    affine_fields(io, ppu.bg2_ref);
    affine_fields(io, ppu.bg3_ref);
    io.check(ppu.line <= 227 && ppu.dot <= 307 && ppu.cycle_remainder <= 3 && ppu.vcount <= 227,
             "invalid PPU phase");
    io.region(ppu.frame_buffer_for_restore(), gba::GbaPpu::kFrameBufferBytes, kFrameBytes);
    io.region(ppu.presented_frame_for_restore(), gba::GbaPpu::kFrameBufferBytes, kFrameBytes);
}

}  // namespace

void write_machine_state(SimStateWriter& w, const gba::GbaBus& bus, const gba::GbaPpu& ppu) {
    refuse_unqualified(bus, ppu);
    w.bytes.reserve(w.size() + kMachineStateFixedBytes + bus.save.sram.size() +
                    bus.save.eeprom_request.size() + bus.save.flash.size());
    RecordWrite io{w};
    memory_and_bus_fields(io, bus);
    io_fields(io, bus.io);
    write_apu_state(w, bus.apu);
    save_media_fields(io, bus.save);
    rtc_fields(io, bus.rtc);
    gpio_fields(io, bus.gpio);
    ppu_fields(io, ppu);
    io_timing_fields(io, bus.io);
    io_fresh_flag_fields(io, bus.io);
}

void read_machine_state(SimStateReader& r, gba::GbaBus& bus, gba::GbaPpu& ppu) {
    refuse_unqualified(bus, ppu);
    RecordRead io{r};
    bus.note_video_write();
    bus.note_vram_rewritten();
    bus.io.forget_timer_event();
    memory_and_bus_fields(io, bus);
    io_fields(io, bus.io);
    read_apu_state(r, bus.apu);
    save_media_fields(io, bus.save);
    rtc_fields(io, bus.rtc);
    gpio_fields(io, bus.gpio);
    ppu_fields(io, ppu);
    bus.io.timer_irq_cycle = 0;
    bus.io.timer_irq_fresh = 0;
    if (r.at_end()) {
        io_timing_of_older_record(bus.io);
        return;
    }
    io_timing_fields(io, bus.io);
    if (!r.at_end()) io_fresh_flag_fields(io, bus.io);
}

bool load_machine_state(gba::GbaBus& bus, gba::GbaPpu& ppu, const uint8_t* data, size_t size) {
    SimStateReader r(data, data != nullptr ? size : 0);
    try {
        read_machine_state(r, bus, ppu);
    } catch (const std::invalid_argument&) {
        return false;
    }
    if (!r.at_end()) return false;
    bus.refresh_wait_states();
    return true;
}

std::vector<uint8_t> machine_state_bytes(const gba::GbaBus& bus, const gba::GbaPpu& ppu) {
    SimStateWriter w;
    write_machine_state(w, bus, ppu);
    return std::move(w.bytes);
}

}  // namespace gbaostrel
