// Installation of this library's entry points into the core's slots.
#include "runtime/bridge/exec_services.h"

#include "runtime/bridge/bridge_impl.h"
#include "runtime/bridge/bridge_settings.h"
#include "runtime/bridge/miss_reports.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/pending_services.h"
#include "runtime/exceptions/exception_state.h"

namespace {

// Fills the core's slots with this library's handlers. The lock-step slot is called without
// arguments, so this adapter supplies the active bus and g_cpu; with no active bus it answers 0,
// as for an instruction that cannot be classified.
int active_insn_is_local() {
    const gba::GbaBus* bus = runtime_active_bus();
    return bus != nullptr && runtime_lockstep_insn_is_local(*bus, g_cpu) ? 1 : 0;
}

}  // namespace

void runtime_install_exec_services() {
    // Comes first, so that on a first install no handler is reachable through its slot before the
    // settings are read.
    gbaostrel::exec::read_bridge_settings();
    g_runtime_irq_entry = gbaostrel::exec::irq_entry;
    g_runtime_swi_enter = runtime_swi_enter;
    g_runtime_undefined_enter = runtime_undefined_enter;
    g_runtime_exception_return_impl = gbaostrel::exec::exception_return;
    g_runtime_dispatch_miss_handler = gbaostrel::exec::dispatch_miss;
    g_runtime_interp_bridge_impl = gbaostrel::exec::interp_bridge;
    g_runtime_unimplemented_op_impl = gbaostrel::exec::unimplemented_op;
    g_runtime_lockstep_insn_is_local = active_insn_is_local;
}
