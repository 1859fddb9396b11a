/* The per-instruction yield poll with its watchdogs and present-in-place
 * hook, and idle-loop elision at marked back edges. Compiles as C and as C++;
 * the hook slots and the host-stack guard are in runtime/core/yield_hooks.h. */
#ifndef GBAOSTREL_RUNTIME_CORE_YIELD_POLL_H
#define GBAOSTREL_RUNTIME_CORE_YIELD_POLL_H

#include <stdint.h>

#include "runtime/core/dispatch.h"

#ifdef __cplusplus
extern "C" {
#endif

extern uint32_t g_runtime_break_pc;
extern uint8_t g_runtime_present_stop;
extern uint8_t g_runtime_in_present_hook;
extern uint8_t g_runtime_present_unwind;
extern uint8_t g_runtime_idle_elision;
extern uint64_t g_runtime_idle_skip_ops;
extern uint64_t g_runtime_idle_iterations;
extern uint64_t g_runtime_idle_cycles;
extern uint64_t g_runtime_vcount_spin_elisions;

uint8_t runtime_should_yield(void);

/* What the inline form of the poll in translated code (translated_code.h)
 * reads to tell that runtime_should_yield would return 0 without doing
 * anything:
 * - g_runtime_stack_floor: the calling thread's host-stack limits plus a
 *   margin (0 while the guard is off); frames below it take the full poll;
 * - g_runtime_poll_direct: 1 once the switches are read, while the hang
 *   watchdog is off and the clock is not in lock-step;
 * - g_runtime_poll_halted: the active bus's halt flag (a 0 byte without a
 *   bus). runtime_poll_bind points it at the active bus and recomputes
 *   g_runtime_poll_direct; the active bus setter, the switch reader and the
 *   lock-step setter call it. */
#ifndef __TINYC__
extern GBAOSTREL_THREAD_LOCAL uintptr_t g_runtime_stack_floor;
#endif
extern uint8_t g_runtime_poll_direct;
extern const uint8_t* g_runtime_poll_halted;
void runtime_poll_bind(void);
void runtime_idle_backedge(uint32_t target);

#ifdef __cplusplus
}
#endif

#endif
