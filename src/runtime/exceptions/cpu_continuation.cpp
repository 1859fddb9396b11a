// Capture and restore of one machine's execution context, and the stack
// reset that makes a bus the stacks' owner.
#include "runtime/core/cpu_continuation.h"

#include <stdexcept>

#include "runtime/bridge/exec_services.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/pending_services.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/core/translated_code.h"
#include "runtime/exceptions/exception_state.h"

void CpuContinuation::capture() {
    cpu = g_cpu;
    const RuntimeCallReturnStack& s = g_runtime_call_return_stack;
    call_return_entries.assign(s.entries, s.entries + s.depth);
    runtime_swi_ledger_save(swi_ledger);
    floor = s.floor;
    irq_depth = g_runtime_irq_depth;
    irq_return_depth = g_runtime_irq_return_depth;
    resume_pc = g_runtime_resume_pc;
    irq_from_halt = g_runtime_irq_from_halt;
    irq_entries = g_runtime_irq_entries;
    value_hook = g_runtime_value_hook;
    read_hook = g_runtime_read_hook;
    ram_dispatch_hook = g_runtime_ram_dispatch_hook;
    force_interp_hook = g_runtime_force_interp_hook;
    fn_entry_hook = g_runtime_fn_entry_hook;
    swi_hook = g_runtime_swi_hook;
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
    runtime_swi_ledger_restore(swi_ledger);
    g_cpu = cpu;
    runtime_call_restore(call_return_entries.data(), static_cast<uint32_t>(entries));
    g_runtime_call_return_stack.floor = floor;
    g_runtime_irq_depth = irq_depth;
    g_runtime_irq_return_depth = irq_return_depth;
    g_runtime_resume_pc = resume_pc;
    g_runtime_irq_from_halt = irq_from_halt;
    g_runtime_irq_entries = irq_entries;
    g_runtime_value_hook = value_hook;
    g_runtime_read_hook = read_hook;
    g_runtime_ram_dispatch_hook = ram_dispatch_hook;
    g_runtime_force_interp_hook = force_interp_hook;
    g_runtime_fn_entry_hook = fn_entry_hook;
    g_runtime_swi_hook = swi_hook;
    g_runtime_interp_active = 0;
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
