// Exception returns: the status word comes back from the SPSR, a return from
// Supervisor mode is checked against the SWI-return ledger, and a return from
// IRQ mode tells the waiting IRQ entry (or, in multi-machine mode, the
// installed execution context) that its handler is done.
#include <cstdio>
#include <stdexcept>

#include "runtime/core/cpu_continuation.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/pending_services.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/exceptions/exception_state.h"

namespace {

// Pops the newest SWI of the ledger and returns where a Supervisor return
// that wants `wanted` must go: the recorded continuation wins when they
// differ in more than bit 0.
uint32_t ledger_checked_target(uint32_t wanted) {
    SwiReturnLedger& l = g_runtime_swi_ledger;
    if (l.depth == 0) return wanted;
    const SwiReturnEntry e = l.entries[--l.depth];
    if (((wanted ^ e.return_pc) & ~1u) == 0) return wanted;
    std::fprintf(stderr,
                 "runtime_arm: SWI-return ledger override: SVC return wants pc=0x%08X but the SWI "
                 "at 0x%08X recorded continuation 0x%08X \u2014 keeping the recorded "
                 "continuation\n",
                 wanted, e.swi_pc, e.return_pc);
    return e.return_pc & ~1u;
}

// Multi-machine: the IRQ frame pushed by the entry is undone here, since no
// host frame waits for the handler.
void pop_irq_frame(CpuContinuation& context) {
    if (context.irq_frames.empty()) throw std::logic_error("IRQ return without continuation");
    const IrqContinuation f = context.irq_frames.back();
    context.irq_frames.pop_back();
    g_cpu.R[0] = f.r0;
    g_cpu.R[1] = f.r1;
    g_cpu.R[2] = f.r2;
    g_cpu.R[3] = f.r3;
    g_cpu.R[12] = f.r12;
    RuntimeCallReturnStack& s = g_runtime_call_return_stack;
    s.depth = f.saved_depth;
    if (s.hostless_top > f.saved_depth) s.hostless_top = f.saved_depth;
    g_runtime_irq_depth -= 1;
    s.floor = f.saved_floor;
    g_runtime_irq_return_depth = f.saved_irq_return_depth;
    runtime_request_yield();
}

}  // namespace

namespace gbaostrel::exec {

void exception_return(uint32_t target) {
    const uint32_t left = g_cpu.cpsr & CPSR_MODE_MASK;
    if (runtime_mode_is_user_or_system(left)) {
        g_cpu.R[15] = target;
        return;
    }
    runtime_restore_cpsr_from_spsr();
    // The instruction's tick came before its return: no interrupt decision
    // is left for it to influence.
    g_runtime_irq_mask_lag = 0;
    if (left == ARM_MODE_SUPERVISOR) {
        g_cpu.R[15] = ledger_checked_target(target);
        return;
    }
    g_cpu.R[15] = target;
    if (left != ARM_MODE_IRQ) return;
    g_runtime_irq_return_depth = g_runtime_irq_depth;
    if (CpuContinuation* context = runtime_session_context()) pop_irq_frame(*context);
}

}  // namespace gbaostrel::exec

extern "C" void runtime_note_exception_return(uint32_t mode_left) {
    if (mode_left == ARM_MODE_IRQ) {
        g_runtime_irq_return_depth = g_runtime_irq_depth;
    } else if (mode_left == ARM_MODE_SUPERVISOR) {
        g_cpu.R[15] = ledger_checked_target(g_cpu.R[15]);
    }
}
