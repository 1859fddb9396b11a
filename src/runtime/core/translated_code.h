/* The header every translated unit includes: the globals translated code
 * reads and writes, the runtime entry points it calls, and the small inline
 * helpers and tail macros of the translated-function form.
 * Compiles as C (translated units, run-time compiled overlays) and as C++. */
#ifndef GBAOSTREL_RUNTIME_CORE_TRANSLATED_CODE_H
#define GBAOSTREL_RUNTIME_CORE_TRANSLATED_CODE_H

#include <stdint.h>

#include "gba/bus/runtime_waits.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/pending_services.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/core/runtime_trace.h"
#include "runtime/core/yield_poll.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Called with a function's start address on every entry that is not a resume. */
typedef void (*RuntimeFnEntryHookFn)(uint32_t start_pc);
extern RuntimeFnEntryHookFn g_runtime_fn_entry_hook;
/* Value hook of immediates that the game binding may replace: (pc, kind, &value). */
typedef int (*RuntimeValueHookFn)(uint32_t pc, uint32_t kind, uint32_t* value);
extern RuntimeValueHookFn g_runtime_value_hook;

/* The C flag of cpsr as 0 or 1. */
static inline uint32_t cpsr_c(void) { return (g_cpu.cpsr >> 29) & 1u; }

static inline int runtime_trace_enabled(void) { return g_runtime_trace_on; }

/* Pipeline refill after a jump to `target` in the given state. */
static inline uint32_t runtime_refill_cycles(uint32_t target, uint32_t thumb) {
    if (target > 0x0FFFFFFFu) return 0;
    const uint32_t r = target >> 24;
    return thumb ? (uint32_t)g_runtime_waits.n16[r] + g_runtime_waits.s16[r]
                 : (uint32_t)g_runtime_waits.n32[r] + g_runtime_waits.s32[r];
}

/* Game-pak prefetch correction of a data access of `cycles` at `address` made
 * by the instruction at pc; emitted only in code that runs from the cartridge. */
static inline int32_t runtime_prefetch_adjust(uint32_t cycles, uint32_t address, uint32_t pc,
                                              uint32_t thumb) {
    if (!g_runtime_waits.prefetch_enabled || address >= 0x08000000u) return 0;
    return runtime_prefetch_adjust_slow(cycles, pc, thumb);
}

#ifdef __cplusplus
}
#endif

/* Tail macros: each ends the translated function with a tail call, so the
 * host stack does not grow. */
#define GBAOSTREL_TAIL_DISPATCH(target) \
    do {                                \
        runtime_dispatch(target);       \
        return;                         \
    } while (0)
#define GBAOSTREL_TAIL_CALL(fn) \
    do {                        \
        fn();                   \
        return;                 \
    } while (0)
#define GBAOSTREL_TAIL_SWI(comment)   \
    do {                              \
        runtime_swi_dispatch(comment); \
        return;                       \
    } while (0)
#define GBAOSTREL_TAIL_DISPATCH_WITH_EXCHANGE(target) \
    do {                                              \
        runtime_dispatch_exchange(target);            \
        return;                                       \
    } while (0)

#endif
