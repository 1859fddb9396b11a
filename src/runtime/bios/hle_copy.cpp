// CpuSet and CpuFastSet: copies and fills in 16- or 32-bit units.
#include <cstdint>

#include "runtime/bios/hle_calls.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/memory_entry.h"

namespace gbaostrel::hle {

namespace {

constexpr uint32_t kCountMask = 0x1FFFFF;  // bits 0-20
constexpr uint32_t kFillBit = 1u << 24;
constexpr uint32_t kWordUnitsBit = 1u << 26;

uint32_t copy_or_fill(bool words) {
    const uint32_t src = g_cpu.R[0];
    const uint32_t dst = g_cpu.R[1];
    const uint32_t control = g_cpu.R[2];
    const uint32_t count = control & kCountMask;
    const bool fill = (control & kFillBit) != 0;
    const uint32_t size = words ? 4 : 2;
    for (uint32_t i = 0; i < count; ++i) {
        // A fill reads its source unit again for every unit it writes.
        const uint32_t from = fill ? src : src + i * size;
        const uint32_t to = dst + i * size;
        if (words) {
            bus_write_u32(to, bus_read_u32(from));
        } else {
            bus_write_u16(to, bus_read_u16(from));
        }
    }
    return count * 2 + 10;
}

}  // namespace

uint32_t cpu_set() { return copy_or_fill((g_cpu.R[2] & kWordUnitsBit) != 0); }

uint32_t cpu_fast_set() { return copy_or_fill(true); }

}  // namespace gbaostrel::hle
