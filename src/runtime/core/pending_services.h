/* Entry points of the core that the SWI/IRQ entry, the interpreter bridge,
 * forced interpretation, the fatal reports and the run-time recompiler
 * provide. Until those are linked in, the core reaches them through the slots
 * below, and the functions here answer in their simplest correct way (no
 * bridge: a miss is fatal); the recompiler's entry points are its own.
 * Compiles as C and as C++. */
#ifndef GBAOSTREL_RUNTIME_CORE_PENDING_SERVICES_H
#define GBAOSTREL_RUNTIME_CORE_PENDING_SERVICES_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Interpreter bridge for a target no translated code covers (bit 0 kept). */
typedef void (*RuntimeDispatchMissFn)(uint32_t target);
extern RuntimeDispatchMissFn g_runtime_dispatch_miss_handler;
/* Interprets guest code from (pc, thumb) until translated code can go on. */
typedef int32_t (*RuntimeInterpBridgeFn)(uint32_t pc, uint8_t thumb, uint32_t stop_override,
                                         uint64_t budget_override);
extern RuntimeInterpBridgeFn g_runtime_interp_bridge_impl;
/* Runs the IRQ handler for an interrupt taken before the instruction at
 * return_pc; null: interrupts are not delivered. */
typedef void (*RuntimeIrqEntryFn)(uint32_t return_pc);
extern RuntimeIrqEntryFn g_runtime_irq_entry;
/* SWI entry: 1 = the CPU is now at the SWI vector, 0 = handled at high level. */
typedef int (*RuntimeSwiEnterFn)(uint32_t comment);
extern RuntimeSwiEnterFn g_runtime_swi_enter;
/* Asked by the SWI entry before the BIOS vector: nonzero = the call was
 * performed at high level and its cycles charged; null = always the vector. */
typedef int (*RuntimeSwiHookFn)(uint32_t swi_number);
extern RuntimeSwiHookFn g_runtime_swi_hook;
/* Exception return from a privileged mode. */
typedef void (*RuntimeExceptionReturnFn)(uint32_t target);
extern RuntimeExceptionReturnFn g_runtime_exception_return_impl;
/* Fatal stop for an operation translated code has no lowering for. */
typedef void (*RuntimeUnimplementedOpFn)(const char* text, uint32_t pc);
extern RuntimeUnimplementedOpFn g_runtime_unimplemented_op_impl;
/* The undefined-instruction exception of the instruction at insn_pc: the CPU
 * is left at vector 0x04 in Undefined mode, its cycles ticked. */
typedef void (*RuntimeUndefinedEnterFn)(uint32_t insn_pc);
extern RuntimeUndefinedEnterFn g_runtime_undefined_enter;
/* Lock-step: the instruction at R15 touches nothing shared between machines. */
typedef int (*RuntimeInsnIsLocalFn)(void);
extern RuntimeInsnIsLocalFn g_runtime_lockstep_insn_is_local;

extern uint32_t g_runtime_irq_depth;
/* Set to g_runtime_irq_depth by every exception return that leaves IRQ mode. */
extern uint32_t g_runtime_irq_return_depth;
/* IRQ entries since the machine started. */
extern uint64_t g_runtime_irq_entries;
extern uint8_t g_runtime_interp_active;

#if defined(__GNUC__)
#define GBAOSTREL_NORETURN __attribute__((noreturn))
#else
#define GBAOSTREL_NORETURN
#endif

void runtime_dispatch_miss(uint32_t target);
int32_t runtime_interp_bridge(uint32_t pc, uint8_t thumb, uint32_t stop_override,
                              uint64_t budget_override);
void runtime_irq(uint32_t return_pc);
void runtime_swi_dispatch(uint32_t comment);
/* Translated code's undefined instruction at pc: the exception entry, then
 * the guest goes on at the vector. */
void runtime_undefined_instruction(uint32_t pc);
void runtime_exception_return(uint32_t target);
uint32_t runtime_exception_return_refill(uint32_t target);
GBAOSTREL_NORETURN void runtime_unimplemented_op(const char* text, uint32_t pc);
/* One SWI not yet returned from: where the guest goes on after it and the
 * address of the SWI itself. The ledger holds the newest 64, oldest first;
 * the SWI entry and the exception return (library gbaostrel_exec) keep it. */
typedef struct SwiReturnEntry {
    uint32_t return_pc;
    uint32_t swi_pc;
} SwiReturnEntry;
#define RUNTIME_SWI_LEDGER_CAPACITY 64u
typedef struct SwiReturnLedger {
    uint32_t depth;
    SwiReturnEntry entries[RUNTIME_SWI_LEDGER_CAPACITY];
} SwiReturnLedger;
extern SwiReturnLedger g_runtime_swi_ledger;

/* Empties the SWI-return ledger and the call-return stack. */
void runtime_reset_stacks(void);

/* Run-time recompiler: defined by runtime/recompiler/heal. */
bool self_heal_request(uint32_t pc, uint8_t thumb);
int self_heal_dispatch(uint32_t pc, uint32_t thumb);
bool self_heal_lookup(uint32_t pc, uint8_t thumb, uint64_t* call_count);
void self_heal_stats(uint64_t* healed, uint64_t* native_calls, uint64_t* inflight,
                     uint64_t* failed);
/* The number of healed functions (self_heal_stats' first answer alone): the
   bridge asks it at every slice it goes on with. */
uint64_t self_heal_healed_count(void);
bool self_heal_recompile_enabled(void);

#ifdef __cplusplus
}

namespace gba {
class GbaBus;
}
/* The same, recording the bus as the stacks' owner; defined with the
 * SWI/IRQ entry (library gbaostrel_exec), which it installs in the slots. */
void runtime_reset_stacks_for_bus(gba::GbaBus* bus);
#endif

#endif
