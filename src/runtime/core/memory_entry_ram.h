// What the memory entry points do for an access to EWRAM or IWRAM that the
// array holds whole, written once for the entry points (memory_entry.cpp)
// and for the interpreter's data bus, which takes this path inline.
#pragma once

#include <cstdint>

#include "gba/bus/gba_bus.h"
#include "runtime/core/guest_cpu.h"

namespace gbaostrel::memory_entry {

// The bytes of `width` bytes at addr in EWRAM or IWRAM, or null for any
// other region and where the access runs past the array's end (the bus
// resolves the mirror's wrap). BusT is GbaBus or const GbaBus, so the code
// fetch's read-only test and the data accesses share one region rule.
template <typename BusT>
[[gnu::always_inline]] inline auto* ram_bytes(BusT& bus, uint32_t addr, uint32_t width) {
    using Bytes = decltype(&bus.ewram[0]);
    switch (addr >> 24) {
        case 0x02: {
            const uint32_t o = addr & (gba::GbaBus::kEwramSize - 1);
            return o + width <= gba::GbaBus::kEwramSize ? bus.ewram + o : Bytes{nullptr};
        }
        case 0x03: {
            const uint32_t o = addr & (gba::GbaBus::kIwramSize - 1);
            return o + width <= gba::GbaBus::kIwramSize ? bus.iwram + o : Bytes{nullptr};
        }
        default:
            return Bytes{nullptr};
    }
}

// The same bytes, found with IWRAM tested first: the interpreter's data
// accesses reach it most (the stack and the data it keeps at hand). The code
// fetch keeps ram_bytes' order, which the straight run's loop is laid out
// with.
template <typename BusT>
[[gnu::always_inline]] inline auto* data_ram_bytes(BusT& bus, uint32_t addr, uint32_t width) {
    using Bytes = decltype(&bus.ewram[0]);
    const uint32_t region = addr >> 24;
    if (region == 0x03) [[likely]] {
        const uint32_t o = addr & (gba::GbaBus::kIwramSize - 1);
        return o + width <= gba::GbaBus::kIwramSize ? bus.iwram + o : Bytes{nullptr};
    }
    if (region == 0x02) {
        const uint32_t o = addr & (gba::GbaBus::kEwramSize - 1);
        return o + width <= gba::GbaBus::kEwramSize ? bus.ewram + o : Bytes{nullptr};
    }
    return Bytes{nullptr};
}

// Before a RAM read: the bus learns the pc and state of the instruction
// that reads (what a later fetch from unmapped space shows). The
// interpreter's quiet loads name the instruction's own pc and state, which
// g_cpu holds as well, so they need not read them back from memory.
[[gnu::always_inline]] inline void publish_pc(gba::GbaBus& bus, uint32_t pc, bool thumb) {
    bus.exec_pc = pc;
    bus.bios_readable = pc <= 0x3FFF ? 1 : 0;
    bus.exec_thumb = thumb ? 1 : 0;
}
inline void publish_pc(gba::GbaBus& bus) {
    publish_pc(bus, g_cpu.R[15], (g_cpu.cpsr & CPSR_T_BIT) != 0);
}

}  // namespace gbaostrel::memory_entry
