/* The header every translated unit includes: the globals translated code
 * reads and writes, the runtime entry points it calls, and the small inline
 * helpers and tail macros of the translated-function form.
 * Compiles as C (translated units, run-time compiled overlays) and as C++. */
#ifndef GBAOSTREL_RUNTIME_CORE_TRANSLATED_CODE_H
#define GBAOSTREL_RUNTIME_CORE_TRANSLATED_CODE_H

#include <stdint.h>
#include <string.h>

#include "gba/bus/runtime_waits.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/guest_flags.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/pending_services.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/core/runtime_trace.h"
#include "runtime/core/translated_interface.h"
#include "runtime/core/yield_poll.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The per-instruction fast paths below are inlined at every use: in a long
 * translated function the compiler's growth limits would otherwise leave
 * some of them as calls, each dearer than the path itself. */
#if defined(__GNUC__) && !defined(__TINYC__)
#define RUNTIME_ALWAYS_INLINE __attribute__((always_inline))
#else
#define RUNTIME_ALWAYS_INLINE
#endif

/* RuntimeFnEntryHookFn: translated_interface.h. */
extern RuntimeFnEntryHookFn g_runtime_fn_entry_hook;
/* Value hook of immediates that the game binding may replace: (pc, kind, &value). */
typedef int (*RuntimeValueHookFn)(uint32_t pc, uint32_t kind, uint32_t* value);
extern RuntimeValueHookFn g_runtime_value_hook;

/* The C flag of cpsr as 0 or 1. */
static inline uint32_t cpsr_c(void) { return (g_cpu.cpsr >> 29) & 1u; }

static inline int runtime_trace_enabled(void) { return g_runtime_trace_on; }

/* Whether a dispatch would be answered by the tables alone (the gate word,
 * dispatch_gate.h): GBAOSTREL_TAIL_FALL_THROUGH then enters the function
 * itself. */
static inline int runtime_dispatch_tables_only(void) { return g_runtime_dispatch_gate == 0u; }

/* A jump to `target` in the given state: the pipeline refill and the fetch
 * after it (gba_take_jump; it empties the prefetch buffer). */
static inline uint32_t runtime_refill_cycles(uint32_t target, uint32_t thumb) {
    return gba_take_jump(&g_runtime_waits, target, thumb);
}

/* A BX at pc (state from_thumb) to `target` in the given state
 * (gba_take_exchange): a prefetch buffer that holds the target answers its
 * fetches, else the refill of runtime_refill_cycles. */
static inline uint32_t runtime_exchange_cycles(uint32_t pc, uint32_t from_thumb, uint32_t target,
                                               uint32_t thumb) {
    return gba_take_exchange(&g_runtime_waits, pc, from_thumb, target, thumb);
}

/* The second half of a Thumb BL at pc, to `target`
 * (gba_take_bl_second_half): the buffer's head is answered as a branch
 * operation's, any other target refills as runtime_refill_cycles. */
static inline uint32_t runtime_bl_second_half_cycles(uint32_t pc, uint32_t target) {
    return gba_take_bl_second_half(&g_runtime_waits, pc, target);
}

/* A jump to a constant target empties the prefetch buffer; returns the
 * cycles it waits for the buffer's read under way (gba_prefetch_restart). */
static inline uint32_t runtime_prefetch_restart(uint32_t target) {
    return gba_prefetch_restart(&g_runtime_waits, target);
}

/* A branch operation at pc to a constant target: the change the prefetch
 * buffer makes to the jump's counted waits (gba_take_branch against
 * gba_jump_waits). */
static inline int32_t runtime_prefetch_branch_full(uint32_t pc, uint32_t thumb, uint32_t target) {
    const uint32_t counted = gba_jump_waits(&g_runtime_waits, target, thumb);
    return (int32_t)gba_take_branch(&g_runtime_waits, pc, thumb, target, thumb) - (int32_t)counted;
}

/* The same answer as runtime_prefetch_branch_full: where the branch is a
 * plain jump for the buffer (gba_branch_is_plain_jump), no change, and the
 * buffer is left steady. Translated code's targets are constants, so the
 * target test folds and that case is one test of the state and one store. */
static inline RUNTIME_ALWAYS_INLINE int32_t runtime_prefetch_branch(uint32_t pc, uint32_t thumb,
                                                                    uint32_t target) {
    if (gba_branch_is_plain_jump(&g_runtime_waits, pc, thumb, target)) {
        g_runtime_waits.prefetch_state = GBA_PREFETCH_STEADY;
        return 0;
    }
    return runtime_prefetch_branch_full(pc, thumb, target);
}

/* The game-pak prefetch buffer hears of a data access of `cycles` at
 * `address` (or internal cycles) made by the instruction at pc; returns the
 * cycles the instruction waits for it. Emitted only in code that runs from
 * the cartridge. */
static inline int32_t runtime_prefetch_adjust(uint32_t cycles, uint32_t address, uint32_t pc,
                                              uint32_t thumb) {
    (void)thumb;
    if (!g_runtime_waits.prefetch_enabled) return 0;
    return runtime_prefetch_adjust_slow(cycles, address, pc);
}

/* The buffer's change to the counted fetch that follows the instruction at
 * pc (`sequential` as counted); 0 in the steady state, which is the state
 * while the buffer is off. Emitted only in code that runs from the
 * cartridge. */
static inline int32_t runtime_prefetch_fetch(uint32_t pc, uint32_t thumb, uint32_t sequential) {
    if ((g_runtime_waits.prefetch_state & GBA_PREFETCH_COUNTED_MASK) == 0u) return 0;
    return runtime_prefetch_fetch_slow(pc, thumb, sequential);
}

/* runtime_tick as translated code calls it: the cycles counted in place
 * and one branch; anything due (a used-up budget, a waiting DMA transfer, an
 * enabled interrupt request, an instruction that has just masked interrupts,
 * lock-step, a detached clock, no active machine, an armed cycle probe) goes
 * to the out-of-line finish, which does exactly what runtime_tick does.
 * Everything but the used-up budget sets the attention byte, which folds
 * the budget (runtime_clock.h), so the one budget test catches it all; the
 * answer runtime_tick_in_place would give is built only on the way out. On
 * x86-64 with GCC the three counts are added in memory and the budget test
 * takes the flags of its subtraction (four instructions; the compiler
 * loads, adds, stores and tests each count apart); the cycles arrive in the
 * register of the finish's first argument, so nothing is copied for it. */
#if defined(__GNUC__) && !defined(__clang__) && !defined(__TINYC__) && defined(__x86_64__)
/* The tick's four instructions, shared by every inline tick below: the
 * cycles (operand c, in the finish's first argument register) added to both
 * counts and taken from the budget, then to label `finish` once it is spent. */
#define RUNTIME_TICK_ASM        \
    "addq %[c], %[cycles]\n\t"  \
    "addq %[c], %[pending]\n\t" \
    "subq %[c], %[budget]\n\t"  \
    "jle %l[finish]"
#define RUNTIME_TICK_ASM_COUNTS                                                \
    [cycles] "+m"(g_runtime_cycles), [pending] "+m"(g_runtime_pending_cycles), \
        [budget] "+m"(g_runtime_event_budget)
/* The buffer's test ahead of a tick: any state outside the steady and the
 * reading one goes to label `fetch`. */
#define RUNTIME_PREFETCH_STATE_ASM "testl %[counted], %[state]\n\tjne %l[fetch]\n\t"
#define RUNTIME_PREFETCH_STATE_OPERANDS \
    [state] "m"(g_runtime_waits.prefetch_state), [counted] "i"(GBA_PREFETCH_COUNTED_MASK)

static inline RUNTIME_ALWAYS_INLINE void runtime_tick_inline(uint32_t cycles) {
    const uint64_t wide = cycles;
    __asm__ goto(RUNTIME_TICK_ASM:RUNTIME_TICK_ASM_COUNTS : [c] "D"(wide) : "cc" : finish);
    return;
finish:
    runtime_tick_finish(cycles, 1 | g_runtime_tick_attention);
}
#else
static inline RUNTIME_ALWAYS_INLINE void runtime_tick_inline(uint32_t cycles) {
    g_runtime_cycles += cycles;
    g_runtime_pending_cycles += cycles;
    const int64_t budget = g_runtime_event_budget - (int64_t)cycles;
    g_runtime_event_budget = budget;
    if (GBAOSTREL_UNLIKELY(budget <= 0)) runtime_tick_finish(cycles, 1 | g_runtime_tick_attention);
}
#endif

/* runtime_tick of an instruction with a tail (tail nonzero, as
 * armv4t::internal_tail_word makes it: the internal cycles before its
 * closing fetch, which a DMA transfer may run beside, and that fetch's
 * cycles): the same fast path;
 * only the out-of-line finish takes the tail, so the word costs nothing
 * while no tick has work. */
#if defined(__GNUC__) && !defined(__clang__) && !defined(__TINYC__) && defined(__x86_64__)
static inline __attribute__((always_inline)) void runtime_tick_tail(uint32_t cycles,
                                                                    uint32_t tail) {
    const uint64_t wide = cycles;
    __asm__ goto(RUNTIME_TICK_ASM:RUNTIME_TICK_ASM_COUNTS : [c] "D"(wide) : "cc" : finish);
    return;
finish:
    runtime_tick_finish_tail(cycles, 1 | g_runtime_tick_attention, tail);
}
#else
static inline void runtime_tick_tail(uint32_t cycles, uint32_t tail) {
    g_runtime_cycles += cycles;
    g_runtime_pending_cycles += cycles;
    const int64_t budget = g_runtime_event_budget - (int64_t)cycles;
    g_runtime_event_budget = budget;
    if (GBAOSTREL_UNLIKELY(budget <= 0))
        runtime_tick_finish_tail(cycles, 1 | g_runtime_tick_attention, tail);
}
#endif

/* The tick of a cartridge instruction together with the prefetch buffer's
 * answer to the fetch that follows it: runtime_tick(cycles +
 * runtime_prefetch_fetch(pc, thumb, sequential)), the same cycles in the same
 * order (nothing between the two reads or moves the buffer). In the steady
 * and the reading state the buffer adds nothing, so on x86-64 with GCC that
 * case is one test of the state in memory and one branch ahead of the tick's four
 * instructions, the cycles already in the register the tick adds; any other
 * state goes to runtime_tick_fetch_slow, which asks the buffer and ticks. */
#if defined(__GNUC__) && !defined(__clang__) && !defined(__TINYC__) && defined(__x86_64__)
static inline __attribute__((always_inline)) void runtime_tick_fetch(uint32_t cycles, uint32_t pc,
                                                                     uint32_t thumb,
                                                                     uint32_t sequential) {
    const uint64_t wide = cycles;
    __asm__ goto(RUNTIME_PREFETCH_STATE_ASM RUNTIME_TICK_ASM:RUNTIME_TICK_ASM_COUNTS
                 : RUNTIME_PREFETCH_STATE_OPERANDS, [c] "D"(wide)
                 : "cc"
                 : fetch, finish);
    return;
fetch:
    runtime_tick_fetch_slow(cycles, pc, thumb, sequential);
    return;
finish:
    runtime_tick_finish(cycles, 1 | g_runtime_tick_attention);
}
#else
static inline void runtime_tick_fetch(uint32_t cycles, uint32_t pc, uint32_t thumb,
                                      uint32_t sequential) {
    runtime_tick_inline(cycles + (uint32_t)runtime_prefetch_fetch(pc, thumb, sequential));
}
#endif

/* runtime_tick_fetch of an instruction with a tail (runtime_tick_tail): a
 * change the buffer makes to the closing fetch changes the tail's fetch
 * cycles with it (runtime_tick_fetch_tail_slow). */
#if defined(__GNUC__) && !defined(__clang__) && !defined(__TINYC__) && defined(__x86_64__)
static inline __attribute__((always_inline)) void runtime_tick_fetch_tail(
    uint32_t cycles, uint32_t pc, uint32_t thumb, uint32_t sequential, uint32_t tail) {
    const uint64_t wide = cycles;
    __asm__ goto(RUNTIME_PREFETCH_STATE_ASM RUNTIME_TICK_ASM:RUNTIME_TICK_ASM_COUNTS
                 : RUNTIME_PREFETCH_STATE_OPERANDS, [c] "D"(wide)
                 : "cc"
                 : fetch, finish);
    return;
fetch:
    runtime_tick_fetch_tail_slow(cycles, pc, thumb, sequential, tail);
    return;
finish:
    runtime_tick_finish_tail(cycles, 1 | g_runtime_tick_attention, tail);
}
#else
static inline void runtime_tick_fetch_tail(uint32_t cycles, uint32_t pc, uint32_t thumb,
                                           uint32_t sequential, uint32_t tail) {
    if ((g_runtime_waits.prefetch_state & GBA_PREFETCH_COUNTED_MASK) != 0u) {
        runtime_tick_fetch_tail_slow(cycles, pc, thumb, sequential, tail);
        return;
    }
    runtime_tick_tail(cycles, tail);
}
#endif

/* The four ticks above for an instruction that the next one follows
 * without a label (instruction_emitter.cpp): the same ticks, and after a slow
 * path R15 holds `pc` (the next instruction's address) again, as it does on
 * the fast path, so the next instruction need not store it. */
#if defined(__GNUC__) && !defined(__clang__) && !defined(__TINYC__) && defined(__x86_64__)
static inline RUNTIME_ALWAYS_INLINE void runtime_tick_pc(uint32_t cycles, uint32_t pc) {
    const uint64_t wide = cycles;
    __asm__ goto(RUNTIME_TICK_ASM:RUNTIME_TICK_ASM_COUNTS : [c] "D"(wide) : "cc" : finish);
    return;
finish:
    runtime_tick_finish(cycles, 1 | g_runtime_tick_attention);
    g_cpu.R[15] = pc;
}
static inline RUNTIME_ALWAYS_INLINE void runtime_tick_tail_pc(uint32_t cycles, uint32_t tail,
                                                              uint32_t pc) {
    const uint64_t wide = cycles;
    __asm__ goto(RUNTIME_TICK_ASM:RUNTIME_TICK_ASM_COUNTS : [c] "D"(wide) : "cc" : finish);
    return;
finish:
    runtime_tick_finish_tail(cycles, 1 | g_runtime_tick_attention, tail);
    g_cpu.R[15] = pc;
}
static inline RUNTIME_ALWAYS_INLINE void runtime_tick_fetch_pc(uint32_t cycles, uint32_t at,
                                                               uint32_t thumb, uint32_t sequential,
                                                               uint32_t pc) {
    const uint64_t wide = cycles;
    __asm__ goto(RUNTIME_PREFETCH_STATE_ASM RUNTIME_TICK_ASM:RUNTIME_TICK_ASM_COUNTS
                 : RUNTIME_PREFETCH_STATE_OPERANDS, [c] "D"(wide)
                 : "cc"
                 : fetch, finish);
    return;
fetch:
    runtime_tick_fetch_slow(cycles, at, thumb, sequential);
    g_cpu.R[15] = pc;
    return;
finish:
    runtime_tick_finish(cycles, 1 | g_runtime_tick_attention);
    g_cpu.R[15] = pc;
}
static inline RUNTIME_ALWAYS_INLINE void runtime_tick_fetch_tail_pc(uint32_t cycles, uint32_t at,
                                                                    uint32_t thumb,
                                                                    uint32_t sequential,
                                                                    uint32_t tail, uint32_t pc) {
    const uint64_t wide = cycles;
    __asm__ goto(RUNTIME_PREFETCH_STATE_ASM RUNTIME_TICK_ASM:RUNTIME_TICK_ASM_COUNTS
                 : RUNTIME_PREFETCH_STATE_OPERANDS, [c] "D"(wide)
                 : "cc"
                 : fetch, finish);
    return;
fetch:
    runtime_tick_fetch_tail_slow(cycles, at, thumb, sequential, tail);
    g_cpu.R[15] = pc;
    return;
finish:
    runtime_tick_finish_tail(cycles, 1 | g_runtime_tick_attention, tail);
    g_cpu.R[15] = pc;
}
#else
/* translated_tick_pc.h gives the portable form, after runtime_tick. */
#define GBAOSTREL_PORTABLE_TICK_PC 1
#endif

/* runtime_mem_cycles as translated code calls it: with an active machine its
 * tables are g_runtime_waits, read in place; otherwise, and for OAM and the
 * upper half of each VRAM mirror (object VRAM lies there in every mode, so
 * the sprite unit's reads may make the access wait), the function. Background
 * VRAM never meets the sprite unit and stays inline. */
static inline RUNTIME_ALWAYS_INLINE uint32_t runtime_mem_cycles_inline(uint32_t address,
                                                                       uint32_t width,
                                                                       uint32_t sequential) {
    const uint32_t region = address >> 24;
    if (GBAOSTREL_UNLIKELY(!g_runtime_waits_published || region == 7u ||
                           (region == 6u && (address & 0x10000u) != 0)))
        return runtime_mem_cycles(address, width, sequential);
    return gba_access_cycles(&g_runtime_waits, address, width, sequential);
}

/* The check of a translated RAM function before each of its instructions:
 * nonzero when the len (2 or 4) live bytes at addr, as a little-endian
 * value v, give ((expected XOR v) AND mask) = 0; the answer of
 * runtime_native_ram_instruction_matches_masked. Through the bus's own view
 * the bytes an array holds whole are read in place (memory_entry.h); any
 * other address, a wrap past an array's end, another view or no active
 * machine takes the call. len and mask are constants at every use. */
static inline RUNTIME_ALWAYS_INLINE int runtime_native_ram_insn_check(uint32_t addr,
                                                                      uint32_t expected,
                                                                      uint32_t len, uint32_t mask) {
    const uint8_t* ram = NULL;
    uint32_t offset = 0;
    if (g_runtime_memory_view == runtime_bus_memory_view) {
        if ((addr >> 24) == 0x03u) {
            offset = addr & (RUNTIME_BUS_IWRAM_SIZE - 1u);
            if (offset <= RUNTIME_BUS_IWRAM_SIZE - len) ram = g_runtime_bus_iwram;
        } else if ((addr >> 24) == 0x02u) {
            offset = addr & (RUNTIME_BUS_EWRAM_SIZE - 1u);
            if (offset <= RUNTIME_BUS_EWRAM_SIZE - len) ram = g_runtime_bus_ewram;
        }
    }
    if (ram != NULL && (len == 2u || len == 4u)) {
        uint32_t v = 0;
        if (len == 4u) {
            memcpy(&v, ram + offset, 4);
        } else {
            uint16_t h = 0;
            memcpy(&h, ram + offset, 2);
            v = h;
        }
        return ((expected ^ v) & mask) == 0u;
    }
    return runtime_native_ram_instruction_matches_masked(addr, expected, len, mask);
}

/* Where a translated RAM function's bytes lie, worked out once per call from
 * its base: the slot of the bus's RAM array (IWRAM or EWRAM) whose one
 * mirror holds all `bytes` bytes from base, with the offset of base in that
 * array in *at; otherwise a slot that always holds NULL. Within such a span
 * every instruction address has the array's region and an offset that needs
 * no wrap, so runtime_native_ram_insn_check would take that array with
 * offset *at plus the instruction's own. The slot, not the array, is kept:
 * the array pointer is read afresh at every check. */
static inline RUNTIME_ALWAYS_INLINE const uint8_t* const* runtime_native_ram_array(uint32_t base,
                                                                                   uint32_t bytes,
                                                                                   uint32_t* at) {
    static const uint8_t* const no_array = NULL;
    *at = 0;
    if ((base >> 24) == 0x03u &&
        bytes <= RUNTIME_BUS_IWRAM_SIZE - (base & (RUNTIME_BUS_IWRAM_SIZE - 1u))) {
        *at = base & (RUNTIME_BUS_IWRAM_SIZE - 1u);
        return &g_runtime_bus_iwram;
    }
    if ((base >> 24) == 0x02u &&
        bytes <= RUNTIME_BUS_EWRAM_SIZE - (base & (RUNTIME_BUS_EWRAM_SIZE - 1u))) {
        *at = base & (RUNTIME_BUS_EWRAM_SIZE - 1u);
        return &g_runtime_bus_ewram;
    }
    return &no_array;
}

/* runtime_native_ram_insn_check of the instruction `off` bytes past a
 * function's base, given runtime_native_ram_array's answer for the function
 * (array, at) and addr = base + off: the same answer, with the region and
 * wrap tests already made. Through the bus's own view a span's bytes are
 * read in place; a function outside any span takes the full check. */
static inline RUNTIME_ALWAYS_INLINE int runtime_native_ram_insn_check_in(
    const uint8_t* const* array, uint32_t at, uint32_t off, uint32_t addr, uint32_t expected,
    uint32_t len, uint32_t mask) {
    const uint8_t* ram = *array;
    if (!GBAOSTREL_UNLIKELY(ram == NULL || g_runtime_memory_view != runtime_bus_memory_view ||
                            (len != 2u && len != 4u))) {
        uint32_t v = 0;
        if (len == 4u) {
            memcpy(&v, ram + at + off, 4);
        } else {
            uint16_t h = 0;
            memcpy(&h, ram + at + off, 2);
            v = h;
        }
        return ((expected ^ v) & mask) == 0u;
    }
    return runtime_native_ram_insn_check(addr, expected, len, mask);
}

#ifndef __TINYC__
/* runtime_should_yield as translated code calls it: one combined test of
 * everything that could make the poll act (a frame near the host-stack
 * limits, the poll gate of yield_poll.h, a break point, BIOS code); only then
 * the full poll runs. In translated code R15 is a constant here, so the BIOS
 * test folds. The break point and the instruction-trace flag are part of
 * the gate word (their setters keep it in step), so the compiler knows the
 * gate is 0 on the way past and the trace check that follows the poll in
 * every instruction costs nothing there. With either set, every poll takes
 * the full path, whose answer is the same. The frame test compares the stack pointer itself with
 * the floor on x86-64 with GCC (the floor's margin covers the caller's frame
 * above it), which spares the address of a local. */
static inline RUNTIME_ALWAYS_INLINE uint8_t runtime_should_yield_inline(void) {
    if (GBAOSTREL_UNLIKELY(runtime_poll_may_act(g_cpu.R[15]) != 0)) return runtime_should_yield();
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && \
    (!defined(__PIC__) || defined(__PIE__))
    /* In a program (not a shared object) the floor lies at a fixed offset
     * from the thread pointer. It changes only inside host_stack_guard_init,
     * an out-of-line call, which the test cannot move across. */
    __asm__ goto(
        "cmpq %%fs:g_runtime_stack_floor@tpoff, %%rsp\n\t"
        "jb %l[full]"
        :
        :
        : "cc"
        : full);
    return 0;
full:
    return runtime_should_yield();
#else
    char frame_probe;
    if (GBAOSTREL_UNLIKELY((uintptr_t)&frame_probe < g_runtime_stack_floor))
        return runtime_should_yield();
    return 0;
#endif
}

/* The host-stack test of a call of a translated function, made once before
 * its first poll (the emitter says why that suffices): a frame near the
 * stack's end sets the gate, so that poll takes the full path, which tests
 * the frame itself. The gate may be set with nothing due (yield_poll.h). */
static inline RUNTIME_ALWAYS_INLINE void runtime_poll_frame_check(void) {
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && \
    (!defined(__PIC__) || defined(__PIE__))
    __asm__ goto(
        "cmpq %%fs:g_runtime_stack_floor@tpoff, %%rsp\n\t"
        "jb %l[near_end]"
        :
        :
        : "cc"
        : near_end);
    return;
near_end:
    g_runtime_poll_gate |= RUNTIME_POLL_GATE_DUE;
#else
    char frame_probe;
    if (GBAOSTREL_UNLIKELY((uintptr_t)&frame_probe < g_runtime_stack_floor))
        g_runtime_poll_gate |= RUNTIME_POLL_GATE_DUE;
#endif
}

/* The poll of an instruction after the call's frame test
 * (runtime_poll_frame_check): runtime_should_yield_inline without its frame
 * test. R15 holds pc, which the emitter gives as a constant, so the BIOS
 * test folds. On x86-64 with GCC the gate is compared in memory (two
 * instructions), and the compiler is told that the gate is 0 on the way
 * past, so the trace check after the poll still costs nothing there. */
static inline RUNTIME_ALWAYS_INLINE uint8_t runtime_should_yield_in_frame(uint32_t pc) {
    /* BIOS code refreshes the BIOS latch at every poll. With the gate clear
     * that and the host-stack test are all the full poll does, which the
     * gate-clear poll does without the full poll's tests and gate refresh. */
    if (pc <= 0x3FFFu) {
        if (g_runtime_poll_gate != 0u) return runtime_should_yield();
        return runtime_should_yield_gate_clear();
    }
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
    __asm__ goto("cmpl $0, %[gate]\n\tjne %l[full]"
                 :
                 : [gate] "m"(g_runtime_poll_gate)
                 : "cc"
                 : full);
    if (g_runtime_poll_gate != 0u) __builtin_unreachable();
    return 0;
full:
    return runtime_should_yield();
#else
    if (GBAOSTREL_UNLIKELY(runtime_poll_may_act(pc) != 0)) return runtime_should_yield();
    return 0;
#endif
}
#else
/* Without the inline poll every poll is the full one, which tests the frame. */
#define runtime_poll_frame_check() ((void)0)
#define runtime_should_yield_in_frame(pc) runtime_should_yield()
#endif

#if !defined(__cplusplus) && !defined(__TINYC__)
/* The instruction-trace check as translated code makes it after each poll:
 * the poll gate first, which holds the trace flag too (yield_poll.h). On
 * the way past the inline poll the compiler knows the gate is 0, so the
 * check costs nothing there; the answer is the flag's own. */
static inline int runtime_insn_trace_check(void) {
    return GBAOSTREL_UNLIKELY(g_runtime_poll_gate != 0) && g_runtime_insn_trace != 0;
}
#endif

#ifdef __cplusplus
}
#endif

/* Translated code's calls of runtime_tick and runtime_should_yield take the
 * inline paths; the functions themselves stay for every other caller and
 * for their addresses. */
#define runtime_tick(cycles) runtime_tick_inline(cycles)
#define runtime_mem_cycles(address, width, sequential) \
    runtime_mem_cycles_inline(address, width, sequential)
/* Likewise the flag setters and the condition test (guest_flags.h). */
#define arm_set_nz(result) arm_set_nz_inline(result)
#define arm_set_nzc_logic(result, carry) arm_set_nzc_logic_inline(result, carry)
#define arm_set_nzcv_add(a, b, result) arm_set_nzcv_add_inline(a, b, result)
#define arm_set_nzcv_adc(a, b, carry_in, result) arm_set_nzcv_adc_inline(a, b, carry_in, result)
#define arm_set_nzcv_sub(a, b, result) arm_set_nzcv_sub_inline(a, b, result)
#define arm_set_nzcv_sbc(a, b, carry_in, result) arm_set_nzcv_sbc_inline(a, b, carry_in, result)
#define arm_cond_passes(cond) arm_cond_passes_inline(cond)
/* And the multiply timing rule (armv4t/arm_rules.h). */
#define runtime_mul_cycles(multiplier, signed_rule, base) \
    arm_multiply_cycles(multiplier, signed_rule, base)
#ifndef __TINYC__
#define runtime_should_yield() runtime_should_yield_inline()
#endif
#ifndef __cplusplus
/* And the live-instruction checks of translated RAM functions: the bytes
 * read in place where the bus's own RAM array holds them. */
#define runtime_native_ram_instruction_matches_masked(addr, expected, len, mask) \
    runtime_native_ram_insn_check(addr, expected, len, mask)
#define runtime_native_ram_instruction_matches(addr, expected, len) \
    runtime_native_ram_insn_check(addr, expected, len, 0xFFFFFFFFu)
#endif
#if !defined(__cplusplus) && !defined(__TINYC__)
#define g_runtime_insn_trace runtime_insn_trace_check()
#endif

#include "runtime/core/translated_tails.h"
#ifdef GBAOSTREL_PORTABLE_TICK_PC
#include "runtime/core/translated_tick_pc.h"
#endif

#endif
