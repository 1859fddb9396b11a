// Guest loads and stores of translated code against the active machine, and
// the active machine itself.
#include "runtime/core/memory_entry.h"

#include <atomic>
#include <cstring>
#include <type_traits>

#include "gba/bus/gba_bus.h"
#include "gba/bus/plain_rom_bytes.h"
#include "gba/bus/runtime_waits.h"
#include "gba/bus/video_store.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/memory_entry_ram.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/core/runtime_support.h"
#include "runtime/core/runtime_trace.h"
#include "runtime/core/yield_poll.h"

RuntimeReadHookFn g_runtime_read_hook = nullptr;
RuntimeLastIoRead g_runtime_last_io_read = {0, 0, 0};
uint64_t g_runtime_access_count = 0;
uint32_t g_runtime_last_word_read = 0;
uint8_t g_runtime_waits_published = 0;

namespace gbaostrel::core {
gba::GbaBus* g_active_bus = nullptr;
gba::GbaPpu* g_active_ppu = nullptr;
}  // namespace gbaostrel::core

using gbaostrel::core::g_active_bus;

extern "C" {
const uint8_t* g_runtime_bus_ewram = nullptr;
const uint8_t* g_runtime_bus_iwram = nullptr;
}
using gbaostrel::core::g_active_ppu;

namespace {

using gbaostrel::memory_entry::ram_bytes;

// The unsigned type of an access of Width bytes.
template <uint32_t Width>
using Unsigned =
    std::conditional_t<Width == 1, uint8_t, std::conditional_t<Width == 2, uint16_t, uint32_t>>;

template <uint32_t Width>
inline uint32_t load_le(const uint8_t* p) {
    if constexpr (Width == 1) {
        return *p;
    } else if constexpr (Width == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    } else {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
}

template <uint32_t Width>
inline void store_le(uint8_t* p, uint32_t value) {
    if constexpr (Width == 1) {
        *p = static_cast<uint8_t>(value);
    } else if constexpr (Width == 2) {
        const uint16_t v = static_cast<uint16_t>(value);
        std::memcpy(p, &v, 2);
    } else {
        std::memcpy(p, &value, 4);
    }
}

template <uint32_t Width>
inline uint32_t slow_read(uint32_t addr) {
    runtime_publish_pc_to_bus();
    gba::GbaBus* bus = g_active_bus;
    if (bus == nullptr) return 0;
    armv4t::Bus& b = *bus;
    if constexpr (Width == 1)
        return b.read8(addr);
    else if constexpr (Width == 2)
        return b.read16(addr);
    else
        return b.read32(addr);
}

template <uint32_t Width>
inline void slow_write(gba::GbaBus& bus, uint32_t addr, uint32_t value) {
    armv4t::Bus& b = bus;
    if constexpr (Width == 1)
        b.write8(addr, static_cast<uint8_t>(value));
    else if constexpr (Width == 2)
        b.write16(addr, static_cast<uint16_t>(value));
    else
        b.write32(addr, value);
}

// A store to the I/O region: the bus's own rule in line where no observer
// is offered it first.
template <uint32_t Width>
inline void io_write(gba::GbaBus& bus, uint32_t addr, uint32_t value) {
    if (bus.observer != nullptr) {
        slow_write<Width>(bus, addr, value);
        return;
    }
    using T = Unsigned<Width>;
    bus.store_io<T>(addr - 0x04000000u, static_cast<T>(value));
}

constexpr uint32_t width_mask(uint32_t width) {
    return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
}

// Every load: I/O (after the devices' catch-up, noting the read for the
// idle-loop test), RAM, the cartridge and the rest, then the read hook.
template <uint32_t Width>
__attribute__((noinline)) uint32_t read_any(uint32_t addr) {
    const uint32_t region = addr >> 24;
    uint32_t value;
    if (region == 0x04) {
        runtime_io_load_begins(g_cpu.R[15], Width, addr);
        value = slow_read<Width>(addr);
    } else if (region == 0x02 || region == 0x03) {
        gba::GbaBus* bus = g_active_bus;
        value = 0;
        if (bus != nullptr) {
            gbaostrel::memory_entry::publish_pc(*bus);
            const uint8_t* p = ram_bytes(*bus, addr, Width);
            value = p != nullptr ? load_le<Width>(p) : slow_read<Width>(addr);
        }
    } else {
        if (addr > 0x3FFF) {
            const bool cart = region >= 0x08 && region <= 0x0D;
            const uint32_t o = addr & 0x1FFFFFF;
            if (!cart || (o >= 0xC0 && o <= 0xCB)) g_runtime_access_count += 1;
        }
        value = slow_read<Width>(addr);
    }
    if (g_runtime_read_hook) {
        uint32_t out = value;
        if (g_runtime_read_hook(g_cpu.R[15], addr, Width, value, &out)) value = out;
    }
    value &= width_mask(Width);
    if constexpr (Width == 4) g_runtime_last_word_read = value;
    runtime_trace_mem_read(addr, value, Width);
    return value;
}

// A load from EWRAM or IWRAM, or of a cartridge's plain image bytes (as the
// bus's own read serves them first), with no read hook installed, is served
// here in line: the same publishing of the reading instruction, no access
// counted (plain image bytes lie above the counted header registers), and no
// trace (it traces only above the cartridge). Everything else takes
// read_any.
template <uint32_t Width>
inline uint32_t read_entry(uint32_t addr) {
    gba::GbaBus* bus = g_active_bus;
    if (bus != nullptr && g_runtime_read_hook == nullptr) {
        const uint8_t* p = ram_bytes(*bus, addr, Width);
        if (p == nullptr) p = gba::plain_rom_bytes(*bus, addr, Width);
        if (p != nullptr) {
            gbaostrel::memory_entry::publish_pc(*bus);
            const uint32_t value = load_le<Width>(p);
            if constexpr (Width == 4) g_runtime_last_word_read = value;
            return value;
        }
    }
    return read_any<Width>(addr);
}

// A store that the bus itself takes: I/O (after the devices' catch-up), no
// active machine, an installed observer, and the regions served by no array.
template <uint32_t Width>
__attribute__((noinline)) void write_through_bus(uint32_t addr, uint32_t value) {
    gba::GbaBus* bus = g_active_bus;
    if ((addr >> 24) == 0x04) {
        // A store the device walk commutes with is made with the devices
        // still behind it, when none of their events falls in between.
        using Ahead = gba::IoStoreAhead;
        uint32_t next = 0;
        const Ahead ahead = bus != nullptr && bus->observer == nullptr
                                ? bus->io.store_may_go_ahead(addr - 0x04000000u, Width)
                                : Ahead::kNever;
        const uint64_t lag = ahead != Ahead::kNever ? runtime_io_store_lag(ahead, &next) : 0;
        if (lag != 0) {
            bus->io.store_ahead(lag, [bus, addr, value] { io_write<Width>(*bus, addr, value); });
            g_runtime_access_count += 1;
            runtime_resync_after_store_ahead(ahead, next, lag);
            return;
        }
        runtime_catch_up_before_io_write();
        if (bus != nullptr) {
            // A store whose data cycle reaches the register a cycle late
            // (the prefetch buffer's rule) tells the I/O block so; a detached
            // clock's accesses move no buffer.
            const uint32_t late = gba_prefetch_store_late(bus->waits_in_use);
            bus->io.cpu_store_late = late != 0 && !g_runtime_detached_clock ? 1 : 0;
            io_write<Width>(*bus, addr, value);
            bus->io.cpu_store_late = 0;
        }
        g_runtime_access_count += 1;
        runtime_resync_after_io_write();
        return;
    }
    if (bus != nullptr) slow_write<Width>(*bus, addr, value);
    g_runtime_access_count += 1;
}

// EWRAM, IWRAM, palette RAM, VRAM, OAM and the save media with no observer
// installed are stored here, without the bus's dispatch; everything else
// goes through the bus.
template <uint32_t Width>
inline void write_entry(uint32_t addr, uint32_t value) {
    gba::GbaBus* bus = g_active_bus;
    if (bus != nullptr && bus->observer == nullptr) {
        if (uint8_t* p = ram_bytes(*bus, addr, Width)) {
            store_le<Width>(p, value);
            g_runtime_access_count += 1;
            return;
        }
        // The bus's own store rules; in each case the region's offset folds
        // to its mask.
        using T = Unsigned<Width>;
        switch (addr >> 24) {
            case 0x05:
                gba::store_palette<T>(*bus, gba::region_offset(addr), static_cast<T>(value));
                g_runtime_access_count += 1;
                return;
            case 0x06:
                gba::store_vram<T>(*bus, gba::region_offset(addr), addr, static_cast<T>(value));
                g_runtime_access_count += 1;
                return;
            case 0x07:
                gba::store_oam<T>(*bus, gba::region_offset(addr), static_cast<T>(value));
                g_runtime_access_count += 1;
                return;
            case 0x0E:
            case 0x0F:
                bus->store_save<T>(addr, addr - 0x0E000000u, static_cast<T>(value));
                g_runtime_access_count += 1;
                return;
            default:
                break;
        }
    }
    write_through_bus<Width>(addr, value);
}

}  // namespace

extern "C" {

uint32_t bus_read_u8(uint32_t addr) { return read_entry<1>(addr); }
uint32_t bus_read_u16(uint32_t addr) { return read_entry<2>(addr); }
uint32_t bus_read_u32(uint32_t addr) { return read_entry<4>(addr); }
void bus_write_u8(uint32_t addr, uint32_t value) { write_entry<1>(addr, value); }
void bus_write_u16(uint32_t addr, uint32_t value) { write_entry<2>(addr, value); }
void bus_write_u32(uint32_t addr, uint32_t value) { write_entry<4>(addr, value); }

const uint8_t* runtime_bus_memory_view(uint32_t addr, uint32_t len) {
    return g_active_bus ? g_active_bus->code_view(addr, len) : nullptr;
}

void runtime_publish_pc_to_bus(void) {
    if (gba::GbaBus* bus = g_active_bus) gbaostrel::memory_entry::publish_pc(*bus);
}

void runtime_trace_mem_read(uint32_t addr, uint32_t value, uint32_t width) {
    if (g_runtime_trace_on && addr > 0x0DFFFFFF) {
        runtime_trace_event(RUNTIME_TRACE_MEM_READ, g_cpu.R[15], addr, value, width);
    }
}

}  // extern "C"

static_assert(gba::GbaBus::kEwramSize == RUNTIME_BUS_EWRAM_SIZE &&
                  gba::GbaBus::kIwramSize == RUNTIME_BUS_IWRAM_SIZE,
              "the arrays' sizes that translated code sees are the bus's");

void runtime_set_active_bus(gba::GbaBus* bus) {
    g_active_bus = bus;
    g_runtime_bus_ewram = bus != nullptr ? bus->ewram : nullptr;
    g_runtime_bus_iwram = bus != nullptr ? bus->iwram : nullptr;
    g_runtime_waits_published = bus != nullptr ? 1 : 0;
    g_runtime_memory_view = runtime_bus_memory_view;
    if (bus != nullptr) {
        bus->publish_wait_states(&g_runtime_waits);
        // The prefetch buffer reads on by this clock while code runs
        // outside the cartridge (gba_prefetch_leave).
        g_runtime_waits.clock = &g_runtime_cycles;
    } else if (gba::GbaBus* published = gba::GbaBus::published_bus()) {
        published->publish_wait_states(nullptr);
        g_runtime_waits.reset();
    }
    runtime_tick_bind();
    runtime_poll_bind();
    runtime_sampler_start_if_requested();
}

void runtime_set_active_ppu(gba::GbaPpu* ppu) {
    g_active_ppu = ppu;
    runtime_tick_bind();
}
