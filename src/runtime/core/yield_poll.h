/* The per-instruction yield poll with its watchdogs and present-in-place
 * hook, and idle-loop elision at marked back edges. Compiles as C and as C++;
 * the hook slots and the host-stack guard are in runtime/core/yield_hooks.h. */
#ifndef GBAOSTREL_RUNTIME_CORE_YIELD_POLL_H
#define GBAOSTREL_RUNTIME_CORE_YIELD_POLL_H

#include <stdint.h>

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
void runtime_idle_backedge(uint32_t target);

#ifdef __cplusplus
}
#endif

#endif
