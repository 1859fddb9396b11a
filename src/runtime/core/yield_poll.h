/* The per-instruction yield poll with its watchdogs and present-in-place
 * hook, and idle-loop elision at marked back edges. Compiles as C and as C++;
 * the hook slots and the host-stack guard are in runtime/core/yield_hooks.h. */
#ifndef GBAOSTREL_RUNTIME_CORE_YIELD_POLL_H
#define GBAOSTREL_RUNTIME_CORE_YIELD_POLL_H

#include <stdint.h>

#include "runtime/core/dispatch.h"
#include "runtime/core/runtime_trace.h"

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
 * - g_runtime_poll_gate: nonzero while the poll may have something to do:
 *   the switches not yet read, the hang watchdog or lock-step
 *   (g_runtime_poll_direct clear), a present stop, a forced-interpretation
 *   hook, a halted CPU on the active bus, a VBlank not yet handled (the
 *   break point g_runtime_break_pc and the instruction-trace flag are tested
 *   in the same test as the gate: the debug server and the trace switches
 *   set them directly). runtime_poll_gate_refresh recomputes it from those sources; the
 *   full poll does at its end, and so do the places that change them: the
 *   present hook setter, runtime_poll_bind, the VBlank count (which sets it),
 *   every tick rearm (settle, device catch-up, I/O write resync, clock
 *   restore, machine setters) and the execution-context loads. The gate may
 *   be set when nothing is due (the full poll then answers and clears it),
 *   never the other way round: code that sets one of the sources directly
 *   calls runtime_poll_gate_refresh before translated code polls again.
 * - g_runtime_poll_direct: 1 once the switches are read, while the hang
 *   watchdog is off and the clock is not in lock-step. runtime_poll_bind
 *   recomputes it and the gate; the active bus setter, the switch reader and
 *   the lock-step setter call it. */
#ifndef __TINYC__
extern GBAOSTREL_THREAD_LOCAL uintptr_t g_runtime_stack_floor;
#endif
extern uint8_t g_runtime_poll_gate;
extern uint8_t g_runtime_poll_direct;
void runtime_poll_bind(void);
void runtime_poll_gate_refresh(void);
void runtime_idle_backedge(uint32_t target);

/* Whether the poll before the instruction at pc may do more than answer 0,
 * the host stack apart: the gate, a break point, the instruction trace or
 * BIOS code. The inline poll and the forced run's steps ask it. */
static inline uint32_t runtime_poll_may_act(uint32_t pc) {
    return (uint32_t)g_runtime_poll_gate | g_runtime_break_pc | (uint32_t)g_runtime_insn_trace |
           (pc <= 0x3FFFu ? 1u : 0u);
}

#ifdef __cplusplus
}
#endif

#endif
