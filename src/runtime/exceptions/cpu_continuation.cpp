// Capture and restore of one machine's execution context, and the stack
// reset that makes a bus the stacks' owner.
#include "runtime/core/cpu_continuation.h"

#include <stdexcept>

#include "runtime/bridge/exec_services.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/dispatch_gate.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/pending_services.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/core/translated_code.h"
#include "runtime/exceptions/context_rows.h"
#include "runtime/exceptions/exception_state.h"

void CpuContinuation::capture() {
#define CAPTURE_ROW(kind, type, member, global) gbaostrel::exec::row_take(member, global);
    RUNTIME_EXECUTION_CONTEXT(CAPTURE_ROW)
#undef CAPTURE_ROW
}

void CpuContinuation::restore() {
    if (swi_ledger.size() > RUNTIME_SWI_LEDGER_CAPACITY) {
        throw std::invalid_argument("invalid SWI continuation depth");
    }
    const size_t entries = call_return_entries.size();
    if (entries > RUNTIME_CALL_RETURN_CAPACITY || entries < floor ||
        irq_frames.size() != irq_depth) {
        throw std::invalid_argument("invalid runtime execution context");
    }
    for (const IrqContinuation& f : irq_frames) {
        if (f.saved_depth < f.saved_floor || f.saved_depth > entries) {
            throw std::invalid_argument("invalid IRQ continuation");
        }
    }
#define RESTORE_ROW(kind, type, member, global) gbaostrel::exec::row_load(global, member);
    RUNTIME_EXECUTION_CONTEXT(RESTORE_ROW)
#undef RESTORE_ROW
    g_runtime_interp_active = 0;
    // The forced-interpretation and RAM hooks came with the rows.
    runtime_poll_gate_refresh();
    runtime_dispatch_gate_refresh();
}

namespace {
gba::GbaBus* g_stacks_owner = nullptr;
}

void runtime_reset_stacks_for_bus(gba::GbaBus* bus) {
    // The session calls this once the machine is active: the SWI/IRQ entry
    // and the bridge must be in their slots before guest code runs.
    runtime_install_exec_services();
    g_stacks_owner = bus;
    runtime_reset_stacks();
}
