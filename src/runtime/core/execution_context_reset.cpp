// The execution context's start values, written from its row list.
#include "runtime/core/cpu_continuation.h"
#include "runtime/core/dispatch_gate.h"

void runtime_execution_context_reset() {
    // Every row's global to its zero value: whole structures for the
    // register file, the call-return stack (entries, depth, host-less top,
    // floor) and the ledger, zero or null for the rest.
#define RESET_ROW(kind, type, member, global) global = {};
    RUNTIME_EXECUTION_CONTEXT(RESET_ROW)
#undef RESET_ROW
    g_runtime_interp_active = 0;
    runtime_dispatch_gate_refresh();  // the hooks among the rows are null
    const RuntimeClockState zero{};
    runtime_clock_restore_and_reset(&zero);
}
