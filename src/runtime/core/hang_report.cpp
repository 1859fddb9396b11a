// The hang watchdog's report: registers, the object at R0, the sound
// driver's state, the tail of the instruction trace and the trace ring.
#include <cstdio>
#include <string>

#include "gba/bus/gba_bus.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/core/runtime_trace.h"
#include "runtime/core/yield_hooks.h"

namespace {

const char kHangReason[] =
    "guest has not HALTed for several seconds \u2014 likely a busy-spin freeze";

RuntimeTraceEntry g_hang_trace[RUNTIME_TRACE_RING_SIZE];

void write_trace_csv() {
    const uint32_t n = runtime_trace_copy(g_hang_trace, RUNTIME_TRACE_RING_SIZE);
    std::FILE* f = std::fopen("hang_trace.csv", "w");
    if (f == nullptr) return;
    std::fputs("seq,cycles,kind,pc,addr,value,aux,r0,r1,r2,r3,r4,r5,r12,sp,lr\n", f);
    for (uint32_t i = 0; i < n; ++i) {
        const RuntimeTraceEntry& e = g_hang_trace[i];
        std::fprintf(f,
                     "%u,%llu,%u,0x%08X,0x%08X,0x%08X,0x%X,0x%08X,0x%08X,0x%08X,0x%08X,0x%08X,"
                     "0x%08X,0x%08X,0x%08X,0x%08X\n",
                     e.seq, static_cast<unsigned long long>(e.cycles), e.kind, e.pc, e.addr,
                     e.value, e.aux, e.r0, e.r1, e.r2, e.r3, e.r4, e.r5, e.r12, e.sp, e.lr);
    }
    std::fclose(f);
    std::fprintf(
        stderr,
        "[hang-watchdog] wrote hang_trace.csv (%u mem-write/branch records \u2014 frozen at "
        "spin onset; find the corrupt-value writer here).\n",
        n);
}

}  // namespace

void runtime_hang_report() {
    gba::GbaBus* bus = runtime_active_bus();
    if (bus == nullptr) return;
    std::string m4a;
    bus->dump_mp2k(m4a);

    char regs[512];
    size_t used = 0;
    regs[0] = '\0';
    for (int i = 0; i < 16 && used < sizeof regs; ++i) {
        used += static_cast<size_t>(
            std::snprintf(regs + used, sizeof regs - used, "r%d=0x%08X ", i, g_cpu.R[i]));
    }

    armv4t::Bus& b = *bus;
    const uint32_t r0 = g_cpu.R[0];
    char obj[256];
    int len =
        std::snprintf(obj, sizeof obj, "obj@r0=0x%08X  *(r0+0x5c)=0x%08X  obj[0x00..0x60]:", r0,
                      b.read32(r0 + 0x5C));
    for (uint32_t off = 0; off < 0x60 && len >= 0 && len <= 251; off += 4) {
        len += std::snprintf(obj + len, sizeof obj - static_cast<size_t>(len), " %08X",
                             b.read32(r0 + off));
        if (len >= static_cast<int>(sizeof obj)) break;
    }

    const unsigned long long cycles = g_runtime_cycles, vblanks = g_runtime_vblank_count;
    std::fprintf(stderr,
                 "\n[hang-watchdog] %s\n  pc=0x%08X cpsr=0x%08X cycles=%llu vblank_starts=%llu\n"
                 "  %s\n  %s\n  m4a=%s\n",
                 kHangReason, g_cpu.R[15], g_cpu.cpsr, cycles, vblanks, regs, obj, m4a.c_str());
    if (std::FILE* f = std::fopen("hang_dump.log", "w")) {
        std::fprintf(f,
                     "reason=%s\npc=0x%08X\ncpsr=0x%08X\ncycles=%llu\nvblank_starts=%llu\nregs=%s\n"
                     "%s\nm4a=%s\n",
                     kHangReason, g_cpu.R[15], g_cpu.cpsr, cycles, vblanks, regs, obj, m4a.c_str());
        std::fclose(f);
    }
    const uint32_t records = runtime_insn_fp_dump_csv("hang_fp_tail.csv", 16384);
    std::fprintf(stderr,
                 "[hang-watchdog] wrote hang_fp_tail.csv (%u records); arm GBAOSTREL_INSN_TRACE=1 "
                 "if 0.\n",
                 records);
    write_trace_csv();
}
