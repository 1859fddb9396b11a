// State and entry points of guest exceptions: the SWI entry with its return
// ledger (kept in the core's g_runtime_swi_ledger), the IRQ entry that runs
// the handler nested in the host call that noticed the interrupt, and the
// exception return. The core reaches these
// through its slots (runtime/core/pending_services.h) once
// runtime_install_exec_services (runtime/bridge/exec_services.h) ran.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/core/pending_services.h"

extern "C" {

// 1: the CPU is now at the SWI vector; 0: the high-level BIOS handled it.
int runtime_swi_enter(uint32_t comment);
// The undefined-instruction exception taken by the instruction at insn_pc
// (in the state CPSR.T gives): Undefined mode, LR the next instruction, the
// CPU at vector 0x04, its cycles ticked.
void runtime_undefined_enter(uint32_t insn_pc);
// Ledger and IRQ bookkeeping of an exception return the interpreter ran,
// given the mode it left.
void runtime_note_exception_return(uint32_t mode_left);
}

// The ledger as 64-bit words (return_pc low, swi_pc high), oldest first.
void runtime_swi_ledger_save(std::vector<uint64_t>& words);
// Throws std::invalid_argument "invalid SWI continuation depth" for more
// than 64 words, changing nothing.
void runtime_swi_ledger_restore(const std::vector<uint64_t>& words);

namespace gbaostrel::exec {

// The implementations behind the core's runtime_irq and
// runtime_exception_return.
void irq_entry(uint32_t return_pc);
void exception_return(uint32_t target);

// While the active machine's CPU is halted, advances time event by event
// (at most max_cycles) until an interrupt request ends the halt; returns the
// cycles that passed. The slice runner and the IRQ entry idle through it.
uint64_t idle_while_halted(uint64_t max_cycles);

// Cycles of one frame: the longest a halted CPU idles in one go.
inline constexpr uint64_t kFrameCycles = 280896;

// Run steps an IRQ handler may take before it is abandoned.
inline constexpr uint32_t kIrqHandlerStepLimit = 4000000;

inline uint64_t swi_ledger_word(const SwiReturnEntry& e) {
    return uint64_t{e.return_pc} | (uint64_t{e.swi_pc} << 32);
}

}  // namespace gbaostrel::exec
