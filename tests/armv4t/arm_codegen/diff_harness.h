/* Included by the generated unit of the differential test after the
 * translated-code header: the control transfers that would leave the
 * code are recorded instead of dispatched, the cycle ticks are summed, the
 * idle-loop detector does nothing and the yield poll only stops a runaway
 * loop. Everything else (flags, memory,
 * wait states, status registers) is the execution core's own. */
#ifndef CODEGEN_DIFF_HARNESS_H
#define CODEGEN_DIFF_HARNESS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
void diff_tick(uint32_t cycles);
void diff_tick_tail(uint32_t cycles, uint32_t tail);
uint8_t diff_should_yield(void);
void diff_leave(uint32_t kind, uint32_t target); /* 0 dispatch, 1 exchange, 2 SWI, 3 call */
#ifdef __cplusplus
}
#endif

#undef runtime_tick
#define runtime_tick diff_tick
/* The tick that asks the prefetch buffer about the next fetch is summed as
 * the tick of the cycles and the buffer's answer (the inline form is checked
 * against that in the translated-code test). */
#define runtime_tick_fetch(cycles, pc, thumb, sequential) \
    diff_tick((cycles) + (uint32_t)runtime_prefetch_fetch(pc, thumb, sequential))
/* A tick with a tail word is summed too, and the word kept for the
 * comparison with the interpreter's; the buffer's change to the closing
 * fetch moves the word's fetch cycles as the clock's own form does. */
#define runtime_tick_tail(cycles, tail) diff_tick_tail((cycles), (tail))
#define runtime_tick_fetch_tail(cycles, pc, thumb, sequential, tail)                          \
    do {                                                                                      \
        const uint32_t diff_change = (uint32_t)runtime_prefetch_fetch(pc, thumb, sequential); \
        const uint32_t diff_tail = (tail);                                                    \
        diff_tick_tail((cycles) + diff_change,                                                \
                       diff_tail != 0u ? diff_tail + (diff_change << 8) : 0u);                \
    } while (0)
#define runtime_idle_backedge(target) ((void)(target))
#undef runtime_should_yield
#define runtime_should_yield diff_should_yield
#undef runtime_should_yield_in_frame
#define runtime_should_yield_in_frame(pc) diff_should_yield()
#undef runtime_poll_frame_check
#define runtime_poll_frame_check() ((void)0)
/* The ticks that leave R15 at the next instruction: the ticks above, then
 * the store. */
#define runtime_tick_pc(cycles, pc) (runtime_tick(cycles), (void)(g_cpu.R[15] = (pc)))
#define runtime_tick_tail_pc(cycles, tail, pc) \
    (runtime_tick_tail(cycles, tail), (void)(g_cpu.R[15] = (pc)))
#define runtime_tick_fetch_pc(cycles, at, thumb, sequential, pc) \
    (runtime_tick_fetch(cycles, at, thumb, sequential), (void)(g_cpu.R[15] = (pc)))
#define runtime_tick_fetch_tail_pc(cycles, at, thumb, sequential, tail, pc) \
    do {                                                                    \
        runtime_tick_fetch_tail(cycles, at, thumb, sequential, tail);       \
        g_cpu.R[15] = (pc);                                                 \
    } while (0)
#define runtime_dispatch(target) diff_leave(3u, (target))
#undef GBAOSTREL_TAIL_DISPATCH
#undef GBAOSTREL_TAIL_DISPATCH_WITH_EXCHANGE
#undef GBAOSTREL_TAIL_SWI
#define GBAOSTREL_TAIL_DISPATCH(target) \
    do {                                \
        diff_leave(0u, (target));       \
        return;                         \
    } while (0)
#define GBAOSTREL_TAIL_DISPATCH_WITH_EXCHANGE(target) \
    do {                                              \
        diff_leave(1u, (target));                     \
        return;                                       \
    } while (0)
#define GBAOSTREL_TAIL_SWI(comment) \
    do {                            \
        diff_leave(2u, (comment));  \
        return;                     \
    } while (0)

#endif
