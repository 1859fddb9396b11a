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
/* runtime_should_yield where g_runtime_poll_gate (below) read 0 just before
 * and nothing since set one of its sources: the same answer and the same
 * work, less the tests that the clear gate answers already. */
uint8_t runtime_should_yield_gate_clear(void);

/* What the inline form of the poll in translated code (translated_code.h)
 * reads to tell that runtime_should_yield would return 0 without doing
 * anything:
 * - g_runtime_stack_floor: the calling thread's host-stack limits plus a
 *   margin (0 while the guard is off); frames below it take the full poll;
 * - g_runtime_poll_gate: nonzero while the poll may have something to do,
 *   one word of three parts: RUNTIME_POLL_GATE_DUE while the switches are
 *   not yet read, the hang watchdog or lock-step is on
 *   (g_runtime_poll_direct clear), a present stop or a forced-interpretation
 *   hook is set, the CPU on the active bus is halted or a VBlank is not yet
 *   handled; RUNTIME_POLL_GATE_TRACE while the instruction trace is on;
 *   RUNTIME_POLL_GATE_BREAK while a break point is set. One test of the
 *   word covers all three, and translated code's trace check reads the
 *   word first (translated_code.h), so on the way past the poll it knows
 *   the trace is off. runtime_poll_gate_refresh recomputes the word from its
 *   sources; the full poll does at its end, and so do the places that change
 *   them: the present hook setter, runtime_poll_bind, the break point and
 *   trace setters below (the debug server, the trace switches and the tests
 *   set them only through these), the VBlank count (which sets the due
 *   part), every tick rearm (settle, device catch-up, I/O write resync,
 *   clock restore, machine setters) and the execution-context loads. The
 *   word may be set when nothing is due (the full poll then answers and
 *   clears it), never the other way round: code that sets one of the
 *   sources directly calls runtime_poll_gate_refresh before translated code
 *   polls again.
 * - g_runtime_poll_direct: 1 once the switches are read, while the hang
 *   watchdog is off and the clock is not in lock-step. runtime_poll_bind
 *   recomputes it and the gate; the active bus setter, the switch reader and
 *   the lock-step setter call it. */
#ifndef __TINYC__
extern GBAOSTREL_THREAD_LOCAL uintptr_t g_runtime_stack_floor;
#endif
#define RUNTIME_POLL_GATE_DUE 1u
#define RUNTIME_POLL_GATE_TRACE 2u
#define RUNTIME_POLL_GATE_BREAK 4u
extern uint32_t g_runtime_poll_gate;
extern uint8_t g_runtime_poll_direct;
void runtime_poll_bind(void);
void runtime_poll_gate_refresh(void);
/* Nonzero where the gate is set only for a new frame inside an interrupt
 * handler that is not overdue there (no other source, no trace, no break
 * point): runtime_should_yield then does what
 * runtime_should_yield_gate_clear does, and nothing more. */
uint8_t runtime_poll_gate_only_handler_frame(void);
/* The break point (0: none), with the poll gate kept in step; the trace's
 * setter is runtime_set_insn_trace (runtime_trace.h), which gives the gate
 * its trace part through runtime_poll_gate_keep_trace. */
void runtime_set_break_pc(uint32_t pc);
void runtime_poll_gate_keep_trace(int on);
void runtime_idle_backedge(uint32_t target);

/* Whether the poll before the instruction at pc may do more than answer 0,
 * the host stack apart: the gate (a break point and the instruction trace
 * included) or BIOS code. The inline poll and the forced run's steps ask it. */
static inline uint32_t runtime_poll_may_act(uint32_t pc) {
    return g_runtime_poll_gate | (pc <= 0x3FFFu ? 1u : 0u);
}

#ifdef __cplusplus
}
#endif

#endif
