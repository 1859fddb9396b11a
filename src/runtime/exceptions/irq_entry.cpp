// The IRQ entry: IRQ mode at the vector 0x18, the call-return floor raised
// so that the handler's returns cannot reach the interrupted code's frames,
// and the handler run to its exception return inside this host call (single
// machine) or left to the next slice (multi-machine).
#include <cstdio>
#include <cstdlib>

#include "gba/bus/gba_bus.h"
#include "gba/io/io_read_rules.h"
#include "gba/io/io_register_offsets.h"
#include "runtime/bridge/force_interp.h"
#include "runtime/core/cpu_continuation.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/env_switches.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/memory_entry_ram.h"
#include "runtime/core/pending_services.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/core/runtime_trace.h"
#include "runtime/core/yield_hooks.h"
#include "runtime/exceptions/exception_state.h"

namespace {

constexpr uint32_t kIrqEntryCycles = 3;

uint64_t abort_depth() {
    static const uint64_t depth = [] {
        uint64_t v = 0;
        return gbaostrel::core::env_number("GBAOSTREL_ABORT_ON_IRQ_DEPTH", &v, 10) ? v : 0;
    }();
    return depth;
}

// One step of the handler: forced interpretation when asked for, else the
// dispatcher.
void handler_step() {
    const uint32_t pc = g_cpu.R[15];
    const uint32_t thumb = (g_cpu.cpsr & CPSR_T_BIT) ? 1u : 0u;
    if (g_runtime_force_interp_all ||
        (g_runtime_force_interp_hook && g_runtime_force_interp_hook(pc & ~1u, thumb, &g_cpu))) {
        runtime_force_interp_step();
    } else {
        runtime_dispatch(pc);
    }
}

// What the IRQ entry keeps aside to put back when the handler is done.
struct IrqEntrySaved {
    uint32_t r0, r1, r2, r3, r12;
    uint32_t irq_return_depth;
    uint32_t floor;
    uint32_t call_depth;
    uint32_t ledger_depth;
    GuestCpuState cpu;  // the interrupted state, for an abandoned handler
};

// A handler that never returns is abandoned as if it had returned: the
// interrupted registers, the call-return stack and the SWI ledger are put
// back as they were at the entry, so no depth is left half unwound.
void abandon_handler(const IrqEntrySaved& saved) {
    g_cpu = saved.cpu;
    RuntimeCallReturnStack& s = g_runtime_call_return_stack;
    if (s.depth > saved.call_depth) s.depth = saved.call_depth;
    if (s.hostless_top > s.depth) s.hostless_top = s.depth;
    if (g_runtime_swi_ledger.depth > saved.ledger_depth) {
        g_runtime_swi_ledger.depth = saved.ledger_depth;
    }
}

// Each nested entry runs its handler on top of the host stack. Once a nest
// has used the stack down to the thread's soft limit, no deeper interrupt is
// taken: it stays requested and is taken when the handlers above have
// returned. The handlers already running keep the stack down to the hard
// limit, where the yield poll stops them.
bool nest_too_deep_for_host_stack() {
    if (g_runtime_irq_depth == 0) return false;
    if (!host_stack_below_soft_limit(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)))) {
        return false;
    }
    static uint64_t refusals = 0;
    const uint64_t count = ++refusals;
    if (gbaostrel::core::is_power_of_two(count)) {
        std::fprintf(stderr,
                     "runtime_irq: host stack low at nesting depth %u, interrupt left pending "
                     "(count=%llu)\n",
                     g_runtime_irq_depth, static_cast<unsigned long long>(count));
    }
    return true;
}

// Time always reaches the frame loop, also while a handler spins (a broken
// vector, a wait that never ends): the poll shows new frames to the present
// hook only at top level, so once a frame is overdue each new one is shown
// here, between two handler steps. A hook that asks to stop ends the
// handler, and so the run. Without a hook the frame loop does the per-frame
// work itself once the guest is back at top level; a handler that has spanned
// more than kFramesWithoutHook frames is ended so that it gets there.
constexpr uint64_t kFramesWithoutHook = 2;

bool frames_end_handler(uint64_t vblanks_at_entry) {
    if (g_runtime_present_stop) return true;
    if (!runtime_frame_overdue_in_handler()) return false;
    if (!g_runtime_present_hook) {
        return g_runtime_vblank_count - vblanks_at_entry > kFramesWithoutHook;
    }
    g_runtime_frames_from_handler = 1;
    g_runtime_last_yield_vblank = g_runtime_vblank_count;
    g_runtime_in_present_hook = 1;
    const bool stop = g_runtime_present_hook();
    g_runtime_in_present_hook = 0;
    g_runtime_present_unwind = 0;  // nothing to unwind between handler steps
    if (stop) g_runtime_present_stop = 1;
    return stop;
}

// IE & IF as the entry's log sees them, read as two guest halfword loads
// would (IE, then IF): each catches the devices up, notes the I/O read for
// the idle-loop test, counts an access and tells the bus the reading pc.
// With no read hook and no bus observer to hear the loads, the two registers
// are read as the I/O block's reads give them (IF without the flags a timer
// raised at this very cycle), and the second load's catch-up runs only where
// the first left cycles owed (a transfer it started): else it would find
// nothing to do and rearm the tick as the first left it.
uint32_t requested_and_enabled() {
    constexpr uint32_t kIeAddress = 0x04000000u + gba::io_reg::kIe;
    constexpr uint32_t kIfAddress = 0x04000000u + gba::io_reg::kIf;
    gba::GbaBus* bus = runtime_active_bus();
    if (bus == nullptr || bus->observer != nullptr || g_runtime_read_hook != nullptr) {
        const uint32_t enabled = bus_read_u16(kIeAddress);
        return enabled & bus_read_u16(kIfAddress);
    }
    runtime_io_load_begins(g_cpu.R[15], 2, kIeAddress);
    gbaostrel::memory_entry::publish_pc(*bus);
    const gba::GbaIo& io = bus->io;
    const uint32_t enabled = io.interrupt_enable() & gba::io_read_rule(gba::io_reg::kIe).mask;
    if (g_runtime_pending_cycles != 0) runtime_flush_pending_cycles();
    runtime_io_load_noted(g_cpu.R[15], 2, kIfAddress);
    return enabled & io.visible_interrupt_flags() & gba::io_read_rule(gba::io_reg::kIf).mask;
}

}  // namespace

namespace gbaostrel::exec {

void irq_entry(uint32_t return_pc) {
    if (nest_too_deep_for_host_stack()) return;
    const uint32_t depth = ++g_runtime_irq_depth;
    const uint64_t entries = ++g_runtime_irq_entries;
    const uint64_t limit = abort_depth();
    if (limit > 0 && depth >= limit) {
        std::fprintf(
            stderr, "runtime_irq: nesting depth %u reached (entries=%llu) ret=0x%08X cpsr=0x%08X\n",
            depth, static_cast<unsigned long long>(entries), return_pc, g_cpu.cpsr);
        runtime_trace_dump(160);
        std::fflush(stderr);
        std::abort();
    }

    RuntimeCallReturnStack& s = g_runtime_call_return_stack;
    IrqEntrySaved saved{g_cpu.R[0], g_cpu.R[1],  g_cpu.R[2],
                        g_cpu.R[3], g_cpu.R[12], g_runtime_irq_return_depth,
                        s.floor,    s.depth,     g_runtime_swi_ledger.depth,
                        g_cpu};
    saved.cpu.R[15] = return_pc;
    const uint32_t src = requested_and_enabled();
    const uint32_t old = g_cpu.cpsr;
    if (g_runtime_trace_on) runtime_trace_event(RUNTIME_TRACE_IRQ, return_pc, src, old, depth);
    runtime_irq_log_record(src, return_pc, old);

    const uint32_t mode = old & CPSR_MODE_MASK;
    if (runtime_mode_bank(mode) != 2) runtime_rebank(mode, ARM_MODE_IRQ);
    g_cpu.cpsr = (old & 0xFFFFFF00u) | (old & CPSR_F_BIT) | 0x92u;
    g_cpu.spsr[2] = old;
    g_cpu.R[14] = return_pc + 4;
    g_cpu.R[15] = 0x18;
    // Taking the exception refills the pipeline at the vector: one
    // non-sequential and two sequential fetches from the BIOS, which has no
    // wait states. The I bit is already set, so the tick delivers nothing.
    // The jump empties the game-pak prefetch buffer.
    g_runtime_waits.prefetch_state = GBA_PREFETCH_STEADY;
    runtime_tick(kIrqEntryCycles);

    g_runtime_irq_return_depth = 0;
    s.floor = s.depth;

    if (CpuContinuation* context = runtime_session_context()) {
        context->irq_frames.push_back({saved.r0, saved.r1, saved.r2, saved.r3, saved.r12,
                                       saved.floor, s.depth, saved.irq_return_depth});
        runtime_request_yield();
        return;
    }

    const uint64_t vblanks_at_entry = g_runtime_vblank_count;
    // What the tests after each run below look at, unchanged: a run goes on
    // past a step that could have changed it while nothing did.
    const gbaostrel::exec::ForcedRunWatch watch{
        [](const void* context) {
            const gba::GbaBus* bus = runtime_active_bus();
            return g_runtime_force_interp_all != 0 &&
                   g_runtime_irq_return_depth != *static_cast<const uint32_t*>(context) &&
                   (bus == nullptr || !bus->io.halted) && !g_runtime_present_stop &&
                   !runtime_frame_overdue_in_handler();
        },
        &depth};
    uint32_t steps = 0;
    bool returned = false;
    bool ended_by_frames = false;
    while (steps < kIrqHandlerStepLimit) {
        if (g_runtime_force_interp_all) {
            // Forced steps in runs, which end at the first step that can
            // change what is tested below (an exception return, a halt, a
            // frame): the steps before it would all have passed the tests.
            // A step that yielded counts as one, as handler_step's would.
            const gbaostrel::exec::ForcedSteps run =
                gbaostrel::exec::force_interp_steps(kIrqHandlerStepLimit - steps, &watch);
            steps += static_cast<uint32_t>(run.ran) + (run.yielded ? 1u : 0u);
        } else {
            handler_step();
            ++steps;
        }
        if (g_runtime_irq_return_depth == depth) {
            returned = true;
            break;
        }
        // A handler that halts (an interrupt wait) executes nothing until
        // an interrupt ends the halt.
        idle_while_halted(kFrameCycles);
        if (frames_end_handler(vblanks_at_entry)) {
            ended_by_frames = true;
            break;
        }
    }
    if (ended_by_frames) {
        abandon_handler(saved);
    } else if (!returned) {
        std::fprintf(stderr,
                     "runtime_irq: handler at depth %u did not iret after %u dispatches "
                     "(R15=0x%08X, cpsr=0x%08X) \u2014 abandoning\n",
                     depth, kIrqHandlerStepLimit, g_cpu.R[15], g_cpu.cpsr);
        runtime_trace_dump(160);
        abandon_handler(saved);
    }

    g_runtime_irq_depth -= 1;
    if (g_runtime_irq_depth == 0) g_runtime_frames_from_handler = 0;
    g_cpu.R[0] = saved.r0;
    g_cpu.R[1] = saved.r1;
    g_cpu.R[2] = saved.r2;
    g_cpu.R[3] = saved.r3;
    g_cpu.R[12] = saved.r12;
    g_runtime_irq_return_depth = saved.irq_return_depth;
    s.floor = saved.floor;
}

}  // namespace gbaostrel::exec
