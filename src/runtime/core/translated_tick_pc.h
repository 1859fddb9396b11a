/* The ticks that leave R15 at the next instruction's address (`pc`) for an
 * instruction that the next one follows without a label: the tick, then the
 * store, so the next instruction need not store it. The portable form, for
 * the recompiler's overlays and for compilers without the inline assembly of
 * translated_code.h; each includer gives runtime_tick, runtime_tick_tail,
 * runtime_tick_fetch and runtime_tick_fetch_tail first. Compiles as C and as
 * C++. */
#ifndef GBAOSTREL_RUNTIME_CORE_TRANSLATED_TICK_PC_H
#define GBAOSTREL_RUNTIME_CORE_TRANSLATED_TICK_PC_H

static inline void runtime_tick_pc(uint32_t cycles, uint32_t pc) {
    runtime_tick(cycles);
    g_cpu.R[15] = pc;
}
static inline void runtime_tick_tail_pc(uint32_t cycles, uint32_t tail, uint32_t pc) {
    runtime_tick_tail(cycles, tail);
    g_cpu.R[15] = pc;
}
static inline void runtime_tick_fetch_pc(uint32_t cycles, uint32_t at, uint32_t thumb,
                                         uint32_t sequential, uint32_t pc) {
    runtime_tick_fetch(cycles, at, thumb, sequential);
    g_cpu.R[15] = pc;
}
static inline void runtime_tick_fetch_tail_pc(uint32_t cycles, uint32_t at, uint32_t thumb,
                                              uint32_t sequential, uint32_t tail, uint32_t pc) {
    runtime_tick_fetch_tail(cycles, at, thumb, sequential, tail);
    g_cpu.R[15] = pc;
}

#endif
