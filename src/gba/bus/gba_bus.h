// One whole console: the memory map with its RAMs and video memories, the I/O
// block, the sound unit, the cartridge (ROM bytes, save media, page mapper,
// GPIO port with clock, gyro and light sensor) and the bookkeeping the
// execution core needs (BIOS protection, open bus, wait states).
//
// The RAMs are plain arrays so that the runtime's fast paths can index EWRAM
// and IWRAM directly while no observer is installed. No access fails: what no
// memory answers reads 0 or the open-bus value, is counted in unmapped_count
// and printed when GBAOSTREL_LOG_UNMAPPED is set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "gba/apu/gba_apu.h"
#include "gba/apu/mp2k/mp2k_dump.h"
#include "gba/bus/address_map.h"
#include "gba/bus/cartridge_scan.h"
#include "gba/bus/memory_bus.h"
#include "gba/bus/wait_states.h"
#include "gba/cartridge/gpio_port.h"
#include "gba/cartridge/gyro.h"
#include "gba/cartridge/rtc.h"
#include "gba/cartridge/save_media.h"
#include "gba/cartridge/solar_sensor.h"
#include "gba/io/gba_io.h"
#include "gba/mapper/matrix_mapper.h"
#include "gba/state/snapshot_stream.h"

namespace gba {

class GbaBiosImage;

// Optional hooks on cartridge reads (address, value, out) -> nonzero replaces
// the value with *out. Nothing installs one by default.
using GbaRomReadHook16 = int (*)(uint32_t address, uint32_t value, uint16_t* out);
using GbaRomReadHook32 = int (*)(uint32_t address, uint32_t value, uint32_t* out);

class GbaBus : public MemoryBus {
public:
    static constexpr size_t kEwramSize = 0x40000;
    static constexpr size_t kIwramSize = 0x8000;
    static constexpr size_t kPaletteSize = 0x400;
    static constexpr size_t kVramSize = 0x18000;
    static constexpr size_t kOamSize = 0x400;
    static constexpr uint32_t kMemoryControlReset = 0x0D000020;

    GbaBus();
    GbaBus(const GbaBus&) = delete;
    GbaBus& operator=(const GbaBus&) = delete;
    ~GbaBus() override;

    uint8_t read8(uint32_t address) override;
    uint16_t read16(uint32_t address) override;
    uint32_t read32(uint32_t address) override;
    void write8(uint32_t address, uint8_t value) override;
    void write16(uint32_t address, uint16_t value) override;
    void write32(uint32_t address, uint32_t value) override;

    uint32_t mem_cycles(uint32_t address, uint8_t width, bool sequential) override {
        return waits_in_use->access_cycles(address, width, sequential);
    }
    uint32_t fetch_waits(uint32_t pc, bool thumb, bool sequential) override {
        return waits_in_use->fetch_waits(pc, thumb, sequential);
    }
    int32_t prefetch_adjust(uint32_t cycles, uint32_t pc, bool thumb) override {
        return waits_in_use->prefetch_adjust(cycles, pc, thumb);
    }
    uint32_t prefetch_cartridge_access(uint32_t pc) override {
        return waits_in_use->prefetch_cartridge_access(pc);
    }
    uint32_t prefetch_fetch_waits(uint32_t pc, bool thumb, bool sequential) override {
        return waits_in_use->prefetch_fetch_waits(pc, thumb, sequential);
    }
    uint32_t refill_waits(uint32_t target, bool thumb) override {
        return waits_in_use->refill_waits(target, thumb);
    }
    uint32_t branch_waits(uint32_t pc, bool from_thumb, uint32_t target, bool thumb) override {
        return gba_take_branch(waits_in_use, pc, from_thumb, target, thumb);
    }
    uint32_t exchange_waits(uint32_t pc, bool from_thumb, uint32_t target, bool thumb) override {
        return gba_take_exchange(waits_in_use, pc, from_thumb, target, thumb);
    }
    uint32_t bl_second_half_waits(uint32_t pc, uint32_t target) override {
        return waits_in_use->bl_second_half_waits(pc, target);
    }
    void on_unmapped(uint32_t address, uint32_t value, bool is_write, uint8_t width) override;

    // What an unmapped read by the instruction at pc sees: the last value on
    // the bus, which is the opcode the CPU fetched for two instructions ahead
    // (see gba_bus.cpp for how Thumb fetches fill the 32 bits); fetch_latch
    // while that fetch itself lands in unmapped space.
    uint32_t open_bus_value(uint32_t pc, bool thumb) const;
    // An instruction fetch from unmapped space: fetch_latch (its addressed
    // half for Thumb), reported as an unmapped read.
    uint32_t fetch_unmapped(uint32_t address, bool thumb);
    // Host view of live guest code bytes, or null (see gba/bus/code_view.cpp).
    const uint8_t* code_view(uint32_t address, uint32_t length) const;
    bool copy_ram(uint32_t source, uint32_t destination, uint32_t length);

    // Makes `target` (normally g_runtime_waits) the tables in use, bringing a
    // previously published bus's tables home first; null unpublishes.
    void publish_wait_states(GbaWaitStates* target);
    static GbaBus* published_bus();
    // Re-derives the tables in use from WAITCNT and the EWRAM wait.
    void refresh_wait_states();

    // Attaches the cartridge image (not owned) and sets up its devices.
    void load_rom(const uint8_t* bytes, uint64_t size);
    // The same from a kept scan of these bytes (one of other bytes is
    // ignored and the image scanned).
    void load_rom(const uint8_t* bytes, uint64_t size, const GbaCartridgeScan& scan);
    // JSON text of the live sound-driver state.
    void dump_mp2k(std::string& text) { dump_mp2k_sound_info(*this, text); }

    void save_state(SnapshotWriter& w) const;
    // Reads exactly one BUS0 payload. Returns false and changes nothing when
    // the payload is not exactly the size this machine writes.
    bool load_state(SnapshotReader& r);
    // The same checks without applying (for a container's check phase).
    bool check_state(SnapshotReader r) const;

    const GbaBiosImage* bios = nullptr;
    const uint8_t* rom = nullptr;
    uint64_t rom_size = 0;
    uint8_t bios_readable = 1;
    uint8_t mp2k_shadow_default = 0;
    uint32_t bios_latch = 0;
    // The word the bus carries while the CPU fetches from unmapped space: the
    // last word on the bus when its fetches went there (set by the execution
    // core, which knows how the CPU got there).
    uint32_t fetch_latch = 0;
    uint32_t exec_pc = 0;
    uint8_t exec_thumb = 0;
    GbaWaitStates waits = make_reset_wait_states();
    GbaWaitStates* waits_in_use = &waits;
    uint32_t memory_control = kMemoryControlReset;
    alignas(8) uint8_t ewram[kEwramSize] = {};
    alignas(8) uint8_t iwram[kIwramSize] = {};
    alignas(8) uint8_t palette[kPaletteSize] = {};
    alignas(8) uint8_t vram[kVramSize] = {};
    alignas(8) uint8_t oam[kOamSize] = {};
    GbaIo io;
    GbaApu apu;
    GbaSaveMedia save;
    GbaMatrixMapper matrix;
    GbaRtc rtc;
    GbaGyro gyro;
    GbaGpioPort gpio;
    GbaSolarSensor solar;
    uint8_t solar_requested = 0;
    uint32_t last_bios_word = 0;
    uint64_t unmapped_count = 0;
    GbaBusObserver* observer = nullptr;
    // Write generation of palette RAM and OAM: moves on with every change
    // that may reach them (bus stores of every width, so also DMA and the
    // BIOS copies, a state load, a debugger write), never back to a value
    // this bus or another had, so equal generations of one bus mean equal
    // contents. Lets the picture unit skip comparing them with its copies.
    uint64_t video_writes = first_video_writes();
    void note_video_write() { ++video_writes; }

    // A store of T at `o` in the I/O region (the address less 0x04000000)
    // that no observer hears: memory control at 0x800-0x803 of every 64 KiB,
    // otherwise the I/O block's registers, the wait tables following WAITCNT.
    template <typename T>
    void store_io(uint32_t o, T value) {
        constexpr uint32_t width = sizeof(T);
        if ((o & 0xFFFF) >= 0x800 && (o & 0xFFFF) <= 0x803) {
            write_memory_control(o, value, width);
            return;
        }
        if constexpr (width == 1) {
            io.write8(o, value);
        } else if constexpr (width == 2) {
            io.write16(o, value, true);
        } else {
            io.write32(o, value);
        }
        check_waitcnt(o, width);
    }

    // A store of T at `address` in the save media's region (0x0E000000 and
    // up), `o` its offset there. The save bus is 8 bits wide and sees every
    // address line: a wider store puts there the byte of its lane that the
    // address selects.
    template <typename T>
    void store_save(uint32_t address, uint32_t o, T value) {
        constexpr uint32_t width = sizeof(T);
        const uint8_t byte =
            static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * (address & (width - 1))));
        if (save.sram_enabled) {
            save.write_sram(o, byte);
        } else if (save.flash_enabled) {
            save.write_flash(o, byte);
        } else {
            report_unmapped(address, value, true, width);
        }
    }
    // A value no bus of the process had: a fresh high part per call.
    static uint64_t first_video_writes();
    // Write generation of VRAM, one per 16 KiB block: moves on with every
    // store that may reach the block (counted at the block of its first
    // byte; a store that does not start on its width's boundary may run on
    // into the next block, and past the end into block 0), and for every
    // block with a change made around the stores (a state load, a debugger
    // write). Like video_writes, never back to a value this bus or another
    // had. Lets the picture unit tell that the VRAM a line reads is as it
    // was.
    static constexpr uint32_t kVramBlockShift = 14;
    static constexpr uint32_t kVramBlocks = kVramSize >> kVramBlockShift;
    uint64_t vram_writes[kVramBlocks];
    void note_vram_write(uint32_t o) { ++vram_writes[o >> kVramBlockShift]; }
    // Every block changed.
    void note_vram_rewritten();

private:
    template <typename T>
    T read_value(uint32_t address);
    template <typename T>
    void write_value(uint32_t address, T value);
    template <typename T>
    T read_rom(uint32_t address, uint32_t o);
    template <typename T>
    void write_rom(uint32_t address, uint32_t o, T value);
    void report_unmapped(uint32_t address, uint32_t value, bool is_write, uint8_t width);
    void write_memory_control(uint32_t o, uint32_t value, uint32_t width);
    void check_waitcnt(uint32_t o, uint32_t width);
    bool gpio_window(uint32_t o, uint32_t width) const;
    bool peek_code(uint32_t address, uint32_t width, uint32_t* out) const;
    bool offer_to_observer(uint32_t region, uint32_t o, uint32_t address, uint8_t width,
                           uint32_t value);
    uint32_t bg_vram_end() const;
    bool vram_unbacked(uint32_t address) const;
};

}  // namespace gba

extern "C" {
extern gba::GbaRomReadHook16 g_gba_rom_read16_hook;
extern gba::GbaRomReadHook32 g_gba_rom_read32_hook;
}
