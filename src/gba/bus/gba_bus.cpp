// Read and write paths of the console bus.
#include "gba/bus/gba_bus.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "gba/bus/bios_read.h"
#include "gba/bus/env_flags.h"
#include "gba/bus/plain_rom_bytes.h"
#include "gba/bus/video_store.h"
#include "gba/image/bios_image.h"
#include "gba/io/io_read_rules.h"

extern "C" {
gba::GbaRomReadHook16 g_gba_rom_read16_hook = nullptr;
gba::GbaRomReadHook32 g_gba_rom_read32_hook = nullptr;
}

namespace gba {

uint32_t g_plain_code_generation = 0;
PlainRomSpanCache g_plain_rom_span;

const PlainRomSpan& find_plain_rom_span(const GbaBus& bus) {
    g_plain_rom_span.bus = &bus;
    g_plain_rom_span.rom = bus.rom;
    g_plain_rom_span.span = PlainRomSpan(bus);
    return g_plain_rom_span.span;
}

void set_rom_read_hooks(GbaRomReadHook16 read16, GbaRomReadHook32 read32) {
    g_gba_rom_read16_hook = read16;
    g_gba_rom_read32_hook = read32;
    note_plain_code_changed();
}

namespace {

// Little-endian load of sizeof(T) bytes at o; a span that would pass the end of
// the array (only unaligned accesses make one) wraps inside it.
template <typename T>
T load_le(const uint8_t* mem, uint32_t size, uint32_t o) {
    if (o + sizeof(T) <= size) {
        T v;
        std::memcpy(&v, mem + o, sizeof(T));
        return v;
    }
    uint32_t v = 0;
    for (uint32_t i = 0; i < sizeof(T); ++i) {
        v |= static_cast<uint32_t>(mem[(o + i) % size]) << (8 * i);
    }
    return static_cast<T>(v);
}

// The part of a 32-bit latch a narrower read at `address` sees.
template <typename T>
T latch_part(uint32_t latch, uint32_t address) {
    if constexpr (sizeof(T) == 1) {
        return static_cast<T>(latch >> (8 * (address & 3)));
    } else if constexpr (sizeof(T) == 2) {
        return static_cast<T>(latch >> (8 * (address & 2)));
    } else {
        return static_cast<T>(latch);
    }
}

// An empty cartridge bus returns the halfword address it was driven with.
uint32_t empty_cartridge_bus(uint32_t o, uint32_t width) {
    const uint32_t h = (o >> 1) & 0xFFFF;
    if (width == 1) {
        return ((o & 1) != 0 ? h >> 8 : h) & 0xFF;
    }
    if (width == 2) {
        return h;
    }
    return h | ((((o >> 1) + 1) & 0xFFFF) << 16);
}

constexpr uint32_t width_mask(uint32_t width) {
    return width == 1 ? 0xFFu : width == 2 ? 0xFFFFu : 0xFFFFFFFFu;
}

// Read once: reports can come once per access.
bool log_unmapped() {
    static const bool on = env_is_set("GBAOSTREL_LOG_UNMAPPED");
    return on;
}

}  // namespace

GbaBus::GbaBus() {
    const uint64_t first = first_video_writes();
    for (uint64_t& w : vram_writes) w = first;
    io.apu = &apu;
    io.guest_pc = &exec_pc;
    waits.reset();
}

GbaBus::~GbaBus() { publish_wait_states(nullptr); }

uint64_t GbaBus::first_video_writes() {
    // 2^40 changes a bus (years of stores at every line) before its count
    // could reach the next bus's values.
    static std::atomic<uint64_t> buses{0};
    return (buses.fetch_add(1, std::memory_order_relaxed) + 1) << 40;
}

void GbaBus::note_vram_rewritten() {
    for (uint64_t& w : vram_writes) ++w;
}

void GbaBus::on_unmapped(uint32_t address, uint32_t value, bool is_write, uint8_t width) {
    ++unmapped_count;
    if (log_unmapped()) {
        std::fprintf(stderr, "[gba:bus] UNMAPPED %s%u @ 0x%08x = 0x%x\n", is_write ? "W" : "R",
                     static_cast<unsigned>(width), address, value);
    }
}

void GbaBus::report_unmapped(uint32_t address, uint32_t value, bool is_write, uint8_t width) {
    // A derived bus may take the report over; this class's own handling is
    // the same virtual body.
    on_unmapped(address, value, is_write, width);
}

bool GbaBus::gpio_window(uint32_t o, uint32_t width) const {
    if (o < 0xC4) {
        return false;
    }
    const uint32_t limit = width == 1 ? 5 : width == 2 ? 4 : 2;
    return o - 0xC4 <= limit && gpio.has_enabled_device();
}

// The VRAM layout's rules are the stores' (video_store.h).
uint32_t GbaBus::bg_vram_end() const { return gba::bg_vram_end(io); }

bool GbaBus::vram_unbacked(uint32_t address) const { return gba::vram_unbacked(io, address); }

template <typename T>
T GbaBus::read_rom(uint32_t address, uint32_t o) {
    constexpr uint32_t width = sizeof(T);
    if (const uint8_t* bytes = plain_rom_bytes(*this, address, width)) {
        T v;
        std::memcpy(&v, bytes, width);
        return v;
    }
    if (gpio_window(o, width) && gpio.gpio_readable) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < width; ++i) {
            v |= (gpio.read(o + i) & 0xFFu) << (8 * i);
        }
        return static_cast<T>(v);
    }
    if (save.eeprom_enabled && (address >> 24) == 0x0D) {
        return static_cast<T>(save.read_eeprom_bit());
    }
    uint64_t t = 0;
    if (rom != nullptr && matrix.translate(o, width, &t)) {
        T v;
        std::memcpy(&v, rom + t, width);
        if constexpr (width == 2) {
            uint16_t replaced = v;
            if (g_gba_rom_read16_hook != nullptr && g_gba_rom_read16_hook(address, v, &replaced)) {
                v = replaced;
            }
        } else if constexpr (width == 4) {
            uint32_t replaced = v;
            if (g_gba_rom_read32_hook != nullptr && g_gba_rom_read32_hook(address, v, &replaced)) {
                v = replaced;
            }
        }
        return v;
    }
    return static_cast<T>(empty_cartridge_bus(o, width));
}

// A read of the I/O block: each halfword the read rules give to open bus
// carries the bus's last value instead of the register's.
template <typename T>
T read_io(GbaBus& bus, uint32_t address, uint32_t o) {
    GbaIo& io = bus.io;
    const auto open = [&]() { return bus.open_bus_value(bus.exec_pc, bus.exec_thumb != 0); };
    if constexpr (sizeof(T) == 4) {
        const bool low_open = io_read_rule(o).open_bus, high_open = io_read_rule(o + 2).open_bus;
        const uint32_t latch = low_open || high_open ? open() : 0;
        const uint32_t low = low_open ? latch & 0xFFFF : io.read16(o);
        const uint32_t high = high_open ? latch >> 16 : io.read16(o + 2);
        return low | (high << 16);
    } else {
        if (io_read_rule(o).open_bus) return latch_part<T>(open(), address);
        if constexpr (sizeof(T) == 1) {
            return io.read8(o);
        } else {
            return io.read16(o);
        }
    }
}

template <typename T>
T GbaBus::read_value(uint32_t address) {
    constexpr uint32_t width = sizeof(T);
    const uint32_t region = classify_address(address);
    const uint32_t o = region_offset(address);
    switch (region) {
        case kRegionBios:
            if (bios != nullptr && bios_readable) return read_bios_as_itself<T>(*this, o);
            return latch_part<T>(bios_latch, address);
        case kRegionEwram:
            return load_le<T>(ewram, kEwramSize, o);
        case kRegionIwram:
            return load_le<T>(iwram, kIwramSize, o);
        case kRegionPalette:
            return load_le<T>(palette, kPaletteSize, o);
        case kRegionVram:
            return vram_unbacked(address) ? T{0} : load_le<T>(vram, kVramSize, o);
        case kRegionOam:
            return load_le<T>(oam, kOamSize, o);
        case kRegionIo:
            if (observer != nullptr) {
                observer->on_io_read(address);
            }
            if ((o & 0xFFFF) >= 0x800 && (o & 0xFFFF) <= 0x803) {
                return static_cast<T>(memory_control >> (8 * (o & 3)));
            }
            if (o < GbaIo::kRegisterBytes) {
                return read_io<T>(*this, address, o);
            }
            if constexpr (width == 1) {
                return io.read8(o);
            } else if constexpr (width == 2) {
                return io.read16(o);
            } else {
                return io.read32(o);
            }
        case kRegionRom:
            return read_rom<T>(address, o);
        case kRegionSave: {
            int32_t byte = -1;
            if (save.sram_enabled) {
                byte = save.read_sram(o);
            } else if (save.flash_enabled) {
                byte = save.read_flash(o);
            } else {
                // Nothing drives the save bus's data lines: they float high.
                report_unmapped(address, 0xFFFFFFFFu, false, width);
                return static_cast<T>(0xFFFFFFFFu);
            }
            // The save bus is 8 bits wide: wider reads see the byte repeated.
            return static_cast<T>((static_cast<uint32_t>(byte) & 0xFF) * (0xFFFFFFFFu / 0xFF));
        }
        default: {
            const uint32_t v = open_bus_value(exec_pc, exec_thumb != 0);
            report_unmapped(address, v, false, width);
            return latch_part<T>(v, address);
        }
    }
}

uint8_t GbaBus::read8(uint32_t address) { return read_value<uint8_t>(address); }
uint16_t GbaBus::read16(uint32_t address) { return read_value<uint16_t>(address); }
uint32_t GbaBus::read32(uint32_t address) { return read_value<uint32_t>(address); }

bool GbaBus::offer_to_observer(uint32_t region, uint32_t o, uint32_t address, uint8_t width,
                               uint32_t value) {
    uint32_t kind = kObservedOther;
    const uint8_t* mem = nullptr;
    uint32_t size = 0;
    switch (region) {
        case kRegionEwram:
            kind = kObservedEwram;
            mem = ewram;
            size = kEwramSize;
            break;
        case kRegionIwram:
            kind = kObservedIwram;
            mem = iwram;
            size = kIwramSize;
            break;
        case kRegionPalette:
            // The observer may take the write or let it land: either way
            // the memory may change.
            note_video_write();
            kind = kObservedPalette;
            mem = palette;
            size = kPaletteSize;
            break;
        case kRegionVram:
            // A write to the unbacked mirror reaches no memory.
            if (!vram_unbacked(address)) {
                note_vram_write(o);
                kind = kObservedVram;
                mem = vram;
                size = kVramSize;
            }
            break;
        case kRegionOam:
            note_video_write();
            kind = kObservedOam;
            mem = oam;
            size = kOamSize;
            break;
        default:
            break;
    }
    uint32_t old = 0;
    if (mem != nullptr && o + width <= size) {
        for (uint32_t i = 0; i < width; ++i) {
            old |= static_cast<uint32_t>(mem[o + i]) << (8 * i);
        }
    }
    return observer->on_write(kind, o, address, width, old, value);
}

template <typename T>
void GbaBus::write_rom(uint32_t address, uint32_t o, T value) {
    constexpr uint32_t width = sizeof(T);
    if (matrix.enabled && GbaMatrixMapper::is_register_address(address)) {
        if constexpr (width == 2) {
            matrix.write16(address, value);
        } else if constexpr (width == 4) {
            matrix.write32(address, value);
        } else {
            report_unmapped(address, value, true, width);
        }
        return;
    }
    if (gpio_window(o, width)) {
        gpio.write(o, static_cast<uint8_t>(value));
        return;
    }
    if (save.eeprom_enabled && (address >> 24) == 0x0D) {
        save.write_eeprom_bit(static_cast<uint16_t>(value));
        return;
    }
    report_unmapped(address, value, true, width);
}

template <typename T>
void GbaBus::write_value(uint32_t address, T value) {
    constexpr uint32_t width = sizeof(T);
    const uint32_t region = classify_address(address);
    const uint32_t o = region_offset(address);
    if (observer != nullptr && offer_to_observer(region, o, address, width, value)) {
        return;
    }
    switch (region) {
        case kRegionBios:
            return;
        case kRegionEwram:
            store_le<T>(ewram, kEwramSize, o, value);
            return;
        case kRegionIwram:
            store_le<T>(iwram, kIwramSize, o, value);
            return;
        case kRegionPalette:
            store_palette<T>(*this, o, value);
            return;
        case kRegionVram:
            store_vram<T>(*this, o, address, value);
            return;
        case kRegionOam:
            store_oam<T>(*this, o, value);
            return;
        case kRegionIo:
            store_io<T>(o, value);
            return;
        case kRegionRom:
            write_rom<T>(address, o, value);
            return;
        case kRegionSave:
            store_save<T>(address, o, value);
            return;
        default:
            report_unmapped(address, value, true, width);
            return;
    }
}

void GbaBus::write8(uint32_t address, uint8_t value) { write_value<uint8_t>(address, value); }
void GbaBus::write16(uint32_t address, uint16_t value) { write_value<uint16_t>(address, value); }
void GbaBus::write32(uint32_t address, uint32_t value) { write_value<uint32_t>(address, value); }

void GbaBus::write_memory_control(uint32_t o, uint32_t value, uint32_t width) {
    const uint32_t shift = 8 * (o & 3);
    const uint64_t mask = static_cast<uint64_t>(width_mask(width)) << shift;
    memory_control = static_cast<uint32_t>((memory_control & ~mask) |
                                           ((static_cast<uint64_t>(value) << shift) & mask));
    // Only a write that reaches bits 24-31 can change the EWRAM wait.
    if (width == 4 || mask > 0xFFFFFF) {
        waits_in_use->set_memory_control(memory_control);
    }
}

void GbaBus::check_waitcnt(uint32_t o, uint32_t width) {
    if (!(o + width > io_reg::kWaitcnt && o <= io_reg::kWaitcnt + 1)) {
        return;
    }
    uint16_t v = io.load16(io_reg::kWaitcnt);
    // Bit 15 (cartridge type) is read-only and bit 13 unused: keep them clear.
    if ((v & 0xA000) != 0) {
        v &= 0x5FFF;
        io.write16(io_reg::kWaitcnt, v, true);
    }
    waits_in_use->set_waitcnt(static_cast<uint16_t>(v & 0x5FFF));
}

// The bytes an opcode fetch of `width` (2 or 4) at `address` puts on the bus,
// read without side effects: the BIOS regardless of its protection, the RAMs
// and video memories, the cartridge image (its empty-bus pattern past the
// end). False where the fetch reaches no memory (unmapped space) or a device
// (I/O, save media).
bool GbaBus::peek_code(uint32_t address, uint32_t width, uint32_t* out) const {
    const uint32_t o = region_offset(address);
    const auto from = [&](const uint8_t* mem, uint32_t size) {
        *out = width == 2 ? load_le<uint16_t>(mem, size, o) : load_le<uint32_t>(mem, size, o);
        return true;
    };
    switch (classify_address(address)) {
        case kRegionBios:
            *out = bios == nullptr ? 0 : width == 2 ? bios->read16(o) : bios->read32(o);
            return true;
        case kRegionEwram:
            return from(ewram, kEwramSize);
        case kRegionIwram:
            return from(iwram, kIwramSize);
        case kRegionPalette:
            return from(palette, kPaletteSize);
        case kRegionVram:
            if (vram_unbacked(address)) {
                *out = 0;
                return true;
            }
            return from(vram, kVramSize);
        case kRegionOam:
            return from(oam, kOamSize);
        case kRegionRom: {
            uint64_t t = 0;
            if (rom != nullptr && matrix.translate(o, width, &t)) {
                uint32_t v = 0;
                std::memcpy(&v, rom + t, width);
                *out = v;
            } else {
                *out = empty_cartridge_bus(o, width);
            }
            return true;
        }
        case kRegionOpenBus:
            *out = fetch_latch;
            return true;
        default:
            return false;
    }
}

// ARM code fetches the word at pc + 8. Thumb code fetches the halfword at
// pc + 4, and what the other half of the 32-bit bus then holds depends on the
// memory: a 16-bit bus (EWRAM, palette, VRAM, cartridge) shows the halfword
// on both halves; the BIOS and OAM drive the whole word around it; IWRAM
// drives only the addressed half, the other keeps the previous fetch (the
// halfword at pc + 2).
uint32_t GbaBus::open_bus_value(uint32_t pc, bool thumb) const {
    uint32_t v = 0;
    if (!thumb) {
        return peek_code(pc + 8, 4, &v) ? v : 0;
    }
    const uint32_t p = pc + 4;
    switch (classify_address(p)) {
        case kRegionBios:
        case kRegionOam:
            return peek_code(p & ~3u, 4, &v) ? v : 0;
        case kRegionIwram: {
            uint32_t ahead = 0;
            uint32_t before = 0;
            peek_code(p, 2, &ahead);
            peek_code(pc + 2, 2, &before);
            return (pc & 2) != 0 ? before | (ahead << 16) : ahead | (before << 16);
        }
        case kRegionOpenBus:
            return fetch_latch;
        default:
            return peek_code(p, 2, &v) ? v * 0x10001u : 0;
    }
}

uint32_t GbaBus::fetch_unmapped(uint32_t address, bool thumb) {
    report_unmapped(address, fetch_latch, false, thumb ? 2 : 4);
    return thumb ? latch_part<uint16_t>(fetch_latch, address) : fetch_latch;
}

}  // namespace gba
