// One machine's whole execution context, swapped in and out by the
// linked-machine session between slices. The dispatcher reads the session's
// RAM notification slot from the installed context.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/core/dispatch.h"
#include "runtime/core/execution_context_list.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/pending_services.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/core/translated_code.h"

struct IrqContinuation {
    uint32_t r0, r1, r2, r3, r12;
    uint32_t saved_floor;
    uint32_t saved_depth;
    uint32_t saved_irq_return_depth;
};

struct CpuContinuation {
    // One member per row of RUNTIME_EXECUTION_CONTEXT, in its order: cpu,
    // call_return_entries, swi_ledger (64-bit words, return_pc low), floor,
    // irq_depth, irq_return_depth, resume_pc, irq_from_halt, irq_entries and
    // the six mirrored hooks (value, read, RAM dispatch, forced
    // interpretation, function entry, SWI).
#define CPU_CONTINUATION_MEMBER(kind, type, member, global) type member{};
    RUNTIME_EXECUTION_CONTEXT(CPU_CONTINUATION_MEMBER)
#undef CPU_CONTINUATION_MEMBER

    // Pushed by the IRQ entry and popped by the IRQ-mode exception return
    // while this context is installed; capture and restore leave them alone.
    std::vector<IrqContinuation> irq_frames;
    // Filled by the linked-machine session; capture and restore leave it alone.
    void (*ram_notification)(uint32_t pc) = nullptr;

    // Copy the core's state into this context / validate and load it.
    void capture();
    void restore();
};

// Puts every row of the execution context and the runtime clock back to its
// value at process start: registers zero, empty call-return stack (floor 0)
// and ledger, IRQ depths and counters zero, no hooks, the clock at zero
// through runtime_clock_restore_and_reset, no forced-interpretation step
// under way. Settings of the process (the BIOS backend, forced
// interpretation of all code, the session's hooks) are left alone. What a
// new machine, and every test fixture, starts from.
void runtime_execution_context_reset();
