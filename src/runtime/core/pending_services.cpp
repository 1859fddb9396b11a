// The slots through which the core reaches the SWI/IRQ entry and the
// interpreter bridge, with the simplest correct answers while those are not
// installed. The recompiler's entry points are defined by the recompiler
// (runtime/recompiler/heal), which the core links.
#include "runtime/core/pending_services.h"

#include <cstdio>
#include <cstdlib>

#include "gba/bus/runtime_waits.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/core/runtime_trace.h"

// Forwards dispatch misses, interpreter requests and guest exceptions from the core through
// function pointers that start null and are tested on each call. An empty slot has different
// effects: a miss, a bridge call, an SWI or an undefined instruction aborts the process, an
// interrupt is dropped, and an exception return is carried out here on g_cpu. For an SWI or
// undefined instruction the slot only prepares the CPU, and the wrapper then dispatches at the
// vector.
RuntimeDispatchMissFn g_runtime_dispatch_miss_handler = nullptr;
RuntimeInterpBridgeFn g_runtime_interp_bridge_impl = nullptr;
RuntimeIrqEntryFn g_runtime_irq_entry = nullptr;
RuntimeSwiEnterFn g_runtime_swi_enter = nullptr;
RuntimeSwiHookFn g_runtime_swi_hook = nullptr;
RuntimeExceptionReturnFn g_runtime_exception_return_impl = nullptr;
RuntimeUnimplementedOpFn g_runtime_unimplemented_op_impl = nullptr;
RuntimeUndefinedEnterFn g_runtime_undefined_enter = nullptr;
RuntimeInsnIsLocalFn g_runtime_lockstep_insn_is_local = nullptr;

uint32_t g_runtime_irq_depth = 0;
uint32_t g_runtime_irq_return_depth = 0;
uint64_t g_runtime_irq_entries = 0;
uint8_t g_runtime_interp_active = 0;

namespace {

[[noreturn]] void fatal_no_handler(const char* what, uint32_t pc) {
    std::fprintf(stderr, "runtime_arm: %s at pc=0x%08X and no handler is installed\n", what, pc);
    runtime_trace_dump(96);
    // abort need not flush open streams, so the report is pushed out first.
    std::fflush(stderr);
    std::abort();
}

}  // namespace

extern "C" {

void runtime_dispatch_miss(uint32_t target) {
    if (g_runtime_dispatch_miss_handler == nullptr) fatal_no_handler("dispatch miss", target);
    g_runtime_dispatch_miss_handler(target);
}

int32_t runtime_interp_bridge(uint32_t pc, uint8_t thumb, uint32_t stop_override,
                              uint64_t budget_override) {
    if (g_runtime_interp_bridge_impl == nullptr) fatal_no_handler("interpreter bridge", pc);
    return g_runtime_interp_bridge_impl(pc, thumb, stop_override, budget_override);
}

void runtime_irq(uint32_t return_pc) {
    // With no entry installed the call changes nothing and queues nothing here.
    if (g_runtime_irq_entry != nullptr) g_runtime_irq_entry(return_pc);
}

void runtime_swi_dispatch(uint32_t comment) {
    if (g_runtime_swi_enter == nullptr) fatal_no_handler("SWI", g_cpu.R[15]);
    // On 0 the call is already complete, so control goes back to the caller without a dispatch.
    if (g_runtime_swi_enter(comment)) runtime_dispatch(8);
}

void runtime_undefined_instruction(uint32_t pc) {
    if (g_runtime_undefined_enter == nullptr) fatal_no_handler("undefined instruction", pc);
    g_runtime_undefined_enter(pc);
    runtime_dispatch(4);
}

void runtime_exception_return(uint32_t target) {
    if (g_runtime_exception_return_impl != nullptr) {
        g_runtime_exception_return_impl(target);
        return;
    }
    // User and System mode have no SPSR, so a return from them keeps CPSR and only moves R15.
    if (!runtime_mode_is_user_or_system(g_cpu.cpsr & CPSR_MODE_MASK)) {
        runtime_restore_cpsr_from_spsr();
        g_runtime_irq_mask_lag = 0;  // the instruction's tick came before its return
    }
    g_cpu.R[15] = target;
}

// Prices the refill with the Thumb bit the return will restore, so it must run while CPSR still
// holds the exception's mode. From IRQ mode with T set in that bank's SPSR, the jump counts as
// Thumb even though the handler runs in ARM.
uint32_t runtime_exception_return_refill(uint32_t target) {
    const uint32_t mode = g_cpu.cpsr & CPSR_MODE_MASK;
    const uint32_t psr =
        runtime_mode_is_user_or_system(mode) ? g_cpu.cpsr : g_cpu.spsr[runtime_mode_bank(mode)];
    return gba_take_jump(&g_runtime_waits, target, (psr & CPSR_T_BIT) != 0);
}

void runtime_unimplemented_op(const char* text, uint32_t pc) {
    // A handler that returns does not resume the guest: the report and abort below still follow.
    if (g_runtime_unimplemented_op_impl != nullptr) g_runtime_unimplemented_op_impl(text, pc);
    std::fprintf(stderr, "runtime_arm: unimplemented op \"%s\" at pc=0x%08X\n", text ? text : "?",
                 pc);
    runtime_trace_dump(96);
    std::fflush(stderr);
    std::abort();
}

SwiReturnLedger g_runtime_swi_ledger = {0, {}};

void runtime_reset_stacks(void) {
    // Only the counters are cleared; old entries stay in the array.
    g_runtime_swi_ledger.depth = 0;
    g_runtime_call_return_stack.depth = 0;
    g_runtime_call_return_stack.hostless_top = 0;
}

}  // extern "C"
