/* Guest memory entry points of translated code and the active machine.
 * EWRAM and IWRAM are served straight from the bus's arrays; I/O accesses
 * first catch the devices up to the current cycle. The entry points charge
 * no cycles. Compiles as C and as C++. */
#ifndef GBAOSTREL_RUNTIME_CORE_MEMORY_ENTRY_H
#define GBAOSTREL_RUNTIME_CORE_MEMORY_ENTRY_H

#include <stdint.h>

#include "runtime/core/runtime_clock.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*RuntimeReadHookFn)(uint32_t pc, uint32_t addr, uint32_t width, uint32_t value,
                                 uint32_t* out);

typedef struct RuntimeLastIoRead {
    uint32_t pc;
    uint32_t width;
    uint32_t addr;
} RuntimeLastIoRead;

extern RuntimeReadHookFn g_runtime_read_hook;
extern RuntimeLastIoRead g_runtime_last_io_read;
extern uint64_t g_runtime_access_count;
/* The last word read through bus_read_u32: what a load into R15 left on the
 * bus when its target is unmapped space. */
extern uint32_t g_runtime_last_word_read;

/* What a guest load from the I/O region, by the instruction at pc, does
 * before the register is read, once the devices stand at the current cycle:
 * the read is noted for the idle-loop test and counted as a device access. */
static inline void runtime_io_load_noted(uint32_t pc, uint32_t width, uint32_t addr) {
    g_runtime_last_io_read.pc = pc;
    g_runtime_last_io_read.width = width;
    g_runtime_last_io_read.addr = addr;
    g_runtime_access_count += 1;
}
/* The same with the devices' catch-up first. */
static inline void runtime_io_load_begins(uint32_t pc, uint32_t width, uint32_t addr) {
    runtime_flush_pending_cycles();
    runtime_io_load_noted(pc, width, addr);
}

uint32_t bus_read_u8(uint32_t addr);
uint32_t bus_read_u16(uint32_t addr);
uint32_t bus_read_u32(uint32_t addr);
void bus_write_u8(uint32_t addr, uint32_t value);
void bus_write_u16(uint32_t addr, uint32_t value);
void bus_write_u32(uint32_t addr, uint32_t value);

const uint8_t* runtime_bus_memory_view(uint32_t addr, uint32_t len);
/* The active bus's EWRAM and IWRAM arrays, both null while no machine is
 * active; written only by runtime_set_active_bus. Where the memory view is
 * runtime_bus_memory_view, the bytes these arrays hold whole (an access that
 * does not run past an array's end) are the view's answer, so translated RAM
 * code reads its own instructions here in place. */
extern const uint8_t* g_runtime_bus_ewram;
extern const uint8_t* g_runtime_bus_iwram;
#define RUNTIME_BUS_EWRAM_SIZE 0x40000u
#define RUNTIME_BUS_IWRAM_SIZE 0x8000u
void runtime_publish_pc_to_bus(void);
void runtime_trace_mem_read(uint32_t addr, uint32_t value, uint32_t width);

#ifdef __cplusplus
}

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

void runtime_set_active_bus(gba::GbaBus* bus);
void runtime_set_active_ppu(gba::GbaPpu* ppu);

namespace gbaostrel::core {
// The active machine, written only by the two setters above; read in line
// through the accessors below (a settle asks for it several times).
extern gba::GbaBus* g_active_bus;
extern gba::GbaPpu* g_active_ppu;
}  // namespace gbaostrel::core

inline gba::GbaBus* runtime_active_bus() { return gbaostrel::core::g_active_bus; }
inline gba::GbaPpu* runtime_active_ppu() { return gbaostrel::core::g_active_ppu; }
#endif

#endif
