// The runtime trace ring: recording, dumps, copies and the abort checks that
// stop the program at a chosen guest event.
#include "runtime/core/runtime_trace.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/core/dispatch.h"
#include "runtime/core/dispatch_gate.h"
#include "runtime/core/env_switches.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/core/yield_poll.h"

using gbaostrel::core::env_is_set;
using gbaostrel::core::env_number;
using gbaostrel::core::env_switch_on;

// Guest events are appended to a fixed-size ring that overwrites its oldest entry once full. After
// storing an event, the recorder passes it to the abort checks, so a dump made by a trigger ends
// with the event that fired it. One switch, g_runtime_trace_on, gates recording and copying, and
// with it the abort checks. Dumps and copies share one index calculation that yields events from
// oldest to newest. The code here takes no lock around the ring.
RuntimeTraceRing g_runtime_trace_ring;

namespace {

// The abort variables count as trace switches because their checks run only from
// runtime_trace_event, which returns at once while tracing is off. A new abort trigger must be
// listed here too, or setting it alone has no effect. Variables that only refine a trigger, such
// as the minimum frame, are left out.
bool trace_switch_from_environment() {
    return env_switch_on("GBAOSTREL_RUNTIME_TRACE") ||
           env_is_set("GBAOSTREL_TRACE_ON_DISPATCH_MISS") ||
           env_is_set("GBAOSTREL_ABORT_ON_BIOS_WRITE") ||
           env_is_set("GBAOSTREL_ABORT_ON_MEM_WRITE_ADDR") ||
           env_is_set("GBAOSTREL_ABORT_ON_MEM_READ_HIGH") ||
           env_is_set("GBAOSTREL_ABORT_AFTER_BRANCHES") ||
           env_is_set("GBAOSTREL_ABORT_ON_BRANCH_PC");
}

// Abort triggers, read once at the first event.
struct AbortChecks {
    // Stays true once set: runtime_trace_configure does not clear it, so later changes to the
    // abort variables are not seen and a running branch countdown goes on.
    bool loaded = false;
    bool bios_write = false;
    bool write_addr_set = false;
    uint64_t write_addr = 0;
    // Compared with g_runtime_vblank_count; the default 0 lets the write trigger fire from the
    // start.
    uint64_t write_min_frame = 0;
    // Kept apart from the value so that a write of 0 can be asked for.
    bool write_value_set = false;
    uint64_t write_value = 0;
    // Applies to the write-address trigger; the others dump a fixed number of events.
    uint64_t dump_depth = 160;
    bool read_high = false;
    bool branch_countdown_set = false;
    uint64_t branches_left = 0;
    bool branch_pc_set = false;
    uint64_t branch_pc = 0;
};

AbortChecks g_abort;

void load_abort_checks() {
    g_abort.loaded = true;
    g_abort.bios_write = env_is_set("GBAOSTREL_ABORT_ON_BIOS_WRITE");
    g_abort.write_addr_set = env_number("GBAOSTREL_ABORT_ON_MEM_WRITE_ADDR", &g_abort.write_addr);
    env_number("GBAOSTREL_ABORT_ON_MEM_WRITE_MIN_FRAME", &g_abort.write_min_frame);
    g_abort.write_value_set =
        env_number("GBAOSTREL_ABORT_ON_MEM_WRITE_VALUE", &g_abort.write_value);
    uint64_t depth = 0;
    // An unset or zero depth keeps the default of 160.
    if (env_number("GBAOSTREL_TRACE_DUMP_DEPTH", &depth) && depth != 0) g_abort.dump_depth = depth;
    g_abort.read_high = env_is_set("GBAOSTREL_ABORT_ON_MEM_READ_HIGH");
    g_abort.branch_countdown_set =
        env_number("GBAOSTREL_ABORT_AFTER_BRANCHES", &g_abort.branches_left, 10);
    g_abort.branch_pc_set = env_number("GBAOSTREL_ABORT_ON_BRANCH_PC", &g_abort.branch_pc);
}

[[noreturn]] void dump_and_abort(uint32_t events) {
    runtime_trace_dump(events);
    // abort() need not flush open streams, so the dump is pushed out first.
    std::fflush(stderr);
    std::abort();
}

// " <name+0xOFF>" for a symbol, or an empty text.
void format_symbol(char* out, size_t size, const char* name, uint32_t offset) {
    if (name == nullptr) {
        out[0] = '\0';
        return;
    }
    // The leading space lets callers print the text straight after an address: name "foo" with
    // offset 28 gives " <foo+0x1C>". A name too long for the buffer is cut, still terminated.
    std::snprintf(out, size, " <%s+0x%X>", name, offset);
}

// The meaning of addr and aux depends on the kind: for memory events they are the accessed address
// and the width, for branches addr is the target.
void run_abort_checks(uint32_t kind, uint32_t pc, uint32_t addr, uint32_t value, uint32_t aux) {
    if (!g_abort.loaded) load_abort_checks();
    if (kind == RUNTIME_TRACE_MEM_WRITE) {
        if (g_abort.bios_write && addr <= 0x3FFF) {
            std::fprintf(stderr,
                         "runtime_trace: generated BIOS-region write pc=0x%08X addr=0x%08X "
                         "value=0x%08X width=%u\n",
                         pc, addr, value, aux);
            dump_and_abort(96);
        }
        // The address must match exactly, so a wider write that starts below it and covers it does
        // not fire.
        if (g_abort.write_addr_set && addr == g_abort.write_addr &&
            g_runtime_vblank_count >= g_abort.write_min_frame &&
            (!g_abort.write_value_set || value == g_abort.write_value)) {
            char code[160], data[160];
            uint32_t off = 0;
            const char* name = runtime_symbolize_code(pc, &off);
            format_symbol(code, sizeof code, name, off);
            name = runtime_symbolize_data(addr, &off);
            format_symbol(data, sizeof data, name, off);
            std::fprintf(stderr,
                         "runtime_trace: mem-write-addr abort pc=0x%08X%s addr=0x%08X%s "
                         "value=0x%08X width=%u (vblanks=%llu)\n",
                         pc, code, addr, data, value, aux,
                         static_cast<unsigned long long>(g_runtime_vblank_count));
            dump_and_abort(static_cast<uint32_t>(g_abort.dump_depth));
        }
    } else if (kind == RUNTIME_TRACE_MEM_READ) {
        // The first address caught is 0x0E000000.
        if (g_abort.read_high && addr > 0x0DFFFFFF) {
            std::fprintf(stderr,
                         "runtime_trace: high mem-read abort pc=0x%08X addr=0x%08X value=0x%08X "
                         "width=%u\n",
                         pc, addr, value, aux);
            dump_and_abort(160);
        }
    } else if (kind == RUNTIME_TRACE_BRANCH) {
        if (g_abort.branch_countdown_set) {
            // Tested before the decrement, so the set number of branches passes and the next one
            // aborts: with 3, the fourth branch stops the program; with 0, the first.
            if (g_abort.branches_left == 0) {
                std::fprintf(stderr, "runtime_trace: branch abort at pc=0x%08X target=0x%08X\n", pc,
                             addr);
                dump_and_abort(96);
            }
            --g_abort.branches_left;
        }
        // Matches the pc recorded with the branch, not its target.
        if (g_abort.branch_pc_set && pc == g_abort.branch_pc) {
            std::fprintf(stderr, "runtime_trace: branch-pc abort at pc=0x%08X target=0x%08X\n", pc,
                         addr);
            dump_and_abort(160);
        }
    }
}

// Index of the i-th newest of the m newest events, oldest first.
uint32_t ring_index(uint32_t head, uint32_t m, uint32_t i) {
    // i = 0 gives the oldest of the m events. Adding the size before subtracting m keeps the
    // unsigned value from wrapping, which needs m no larger than the ring. For a ring of 8 with
    // head 2 and m 5, i = 0 gives slot 5 and i = 4 gives slot 1, just behind the head.
    return (head + RUNTIME_TRACE_RING_SIZE - m + i) % RUNTIME_TRACE_RING_SIZE;
}

}  // namespace

// Must stay defined above g_trace_gate_kept: variables in one source file are initialised in order
// of definition, and the gate refresh needs the final value.
int g_runtime_trace_on = trace_switch_from_environment() ? 1 : 0;
int g_runtime_insn_trace = 0;

namespace {
// The dispatch gate learns the switch read above (the gate's other sources
// start as constants).
[[maybe_unused]] const bool g_trace_gate_kept = (runtime_dispatch_gate_refresh(), true);
}  // namespace

extern "C" {

const char* runtime_trace_kind_name(uint32_t kind) {
    // The position in the table is the kind's number, so the order must follow the RUNTIME_TRACE_
    // constants; a number past the end reads as "unknown".
    static const char* const kNames[] = {"unknown", "dispatch",     "exchange", "swi",
                                         "mem_w",   "branch",       "irq",      "call",
                                         "mem_r",   "code_mismatch"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "unknown";
}

void runtime_trace_event(uint32_t kind, uint32_t pc, uint32_t addr, uint32_t value, uint32_t aux) {
    if (!g_runtime_trace_on) return;
    RuntimeTraceRing& t = g_runtime_trace_ring;
    RuntimeTraceEntry& e = t.ring[t.head];
    // Counts on past the ring size, so the first event is 1 and a dump whose oldest line is #101
    // has lost 100 earlier events.
    e.seq = ++t.seq;
    e.cycles = g_runtime_cycles;
    e.kind = kind;
    e.pc = pc;
    e.cpsr = g_cpu.cpsr;
    e.addr = addr;
    e.value = value;
    e.aux = aux;
    e.r0 = g_cpu.R[0];
    e.r1 = g_cpu.R[1];
    e.r2 = g_cpu.R[2];
    e.r3 = g_cpu.R[3];
    e.r4 = g_cpu.R[4];
    e.r5 = g_cpu.R[5];
    e.r12 = g_cpu.R[12];
    e.sp = g_cpu.R[13];
    e.lr = g_cpu.R[14];
    // The head is the next slot to write; once the ring is full, that slot holds the oldest event.
    t.head = (t.head + 1) % RUNTIME_TRACE_RING_SIZE;
    if (t.valid < RUNTIME_TRACE_RING_SIZE) ++t.valid;
    // Comes after the head and count are updated, otherwise a dump made here would miss this
    // event.
    run_abort_checks(kind, pc, addr, value, aux);
}

void runtime_trace_dump(uint32_t n) {
    const RuntimeTraceRing& t = g_runtime_trace_ring;
    // Asking for more than is stored gives what there is; an empty ring prints just the header.
    // Unlike the copy, a dump also works while tracing is off.
    const uint32_t m = n < t.valid ? n : t.valid;
    std::fprintf(stderr, "runtime_trace: last %u event(s)\n", m);
    for (uint32_t i = 0; i < m; ++i) {
        const RuntimeTraceEntry& e = t.ring[ring_index(t.head, m, i)];
        char code[160], data[160];
        uint32_t off = 0;
        // Symbols are looked up at dump time, which keeps recording cheap.
        const char* name = runtime_symbolize_code(e.pc, &off);
        format_symbol(code, sizeof code, name, off);
        name = runtime_symbolize_data(e.addr, &off);
        format_symbol(data, sizeof data, name, off);
        std::fprintf(stderr,
                     "  #%u %-8s pc=0x%08X%s cpsr=0x%08X addr=0x%08X%s value=0x%08X aux=0x%X "
                     "r0=0x%08X r1=0x%08X r2=0x%08X r3=0x%08X r4=0x%08X r5=0x%08X r12=0x%08X "
                     "sp=0x%08X lr=0x%08X\n",
                     e.seq, runtime_trace_kind_name(e.kind), e.pc, code, e.cpsr, e.addr, data,
                     e.value, e.aux, e.r0, e.r1, e.r2, e.r3, e.r4, e.r5, e.r12, e.sp, e.lr);
    }
}

uint32_t runtime_trace_copy(RuntimeTraceEntry* out, uint32_t n) {
    // With tracing off the answer is 0 even if older events remain in the ring. Otherwise out
    // needs room for n entries or the stored count, whichever is smaller.
    if (out == nullptr || n == 0 || !g_runtime_trace_on) return 0;
    const RuntimeTraceRing& t = g_runtime_trace_ring;
    const uint32_t m = n < t.valid ? n : t.valid;
    for (uint32_t i = 0; i < m; ++i) out[i] = t.ring[ring_index(t.head, m, i)];
    return m;
}

void runtime_set_insn_trace(int on) {
    g_runtime_insn_trace = on != 0 ? 1 : 0;
    // The poll gate keeps its own note of this switch, so changing g_runtime_insn_trace directly
    // would leave the two out of step.
    runtime_poll_gate_keep_trace(on);
}

void runtime_set_trace_on(int on) {
    g_runtime_trace_on = on != 0 ? 1 : 0;
    // Follows the store because the refresh picks up the new value.
    runtime_dispatch_gate_refresh();
}

void runtime_trace_configure(void) {
    runtime_set_trace_on(trace_switch_from_environment() ? 1 : 0);
    runtime_set_insn_trace(env_switch_on("GBAOSTREL_INSN_TRACE") ? 1 : 0);
    g_runtime_trace_ring.seq = 0;
    // A zero count is enough to empty the ring; the old entries stay in memory but are no longer
    // reached.
    g_runtime_trace_ring.valid = 0;
    g_runtime_trace_ring.head = 0;
    // This is the guest cycle counter itself, not a trace copy, so a call in mid-run sets guest
    // time back to 0 while pending cycles and the event budget keep their values.
    g_runtime_cycles = 0;
    runtime_insn_fp_reset();
}

}  // extern "C"
