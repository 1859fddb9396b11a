/* Included by every run-time compiled overlay unit. The overlay links against
 * nothing of the program: every name of the generated form becomes an access
 * through the callback table that `overlay_init` stores in `g_ovl` (the unit
 * defines `g_ovl` after this header). Compiled with src/runtime and
 * src/armv4t on the include path; includes below are relative to this file. */
#ifndef GBAOSTREL_OVERLAY_RUNTIME_ARM_H
#define GBAOSTREL_OVERLAY_RUNTIME_ARM_H

#include <stdint.h>

/* The wait tables as data only, also in C++ (runtime_waits.h tests this
 * header's guard): the console's own headers are not in an overlay's tree. */
#include "../gba/bus/runtime_waits.h"
#include "core/guest_cpu.h"
#include "core/translated_interface.h"
#include "recompiler/overlay_callbacks.h"

#ifdef __cplusplus
extern "C" {
#endif
extern const GbaOverlayCallbacks* g_ovl;
#ifdef __cplusplus
}
#endif

/* Every name below replaces a declaration of the headers above; each is an
 * entry of the translated-code list (core/translated_interface.h), reaching
 * the slot the list gives it. */
#define g_cpu (*g_ovl->cpu)
#define g_runtime_insn_trace (*g_ovl->insn_trace)
#define g_runtime_waits (*g_ovl->waits)
#define g_runtime_fn_entry_hook (*g_ovl->entry_hook)
#define g_runtime_trace_on (*g_ovl->trace_on)

#define bus_read_u32 g_ovl->bus_read_u32
#define bus_read_u16 g_ovl->bus_read_u16
#define bus_read_u8 g_ovl->bus_read_u8
#define bus_write_u32 g_ovl->bus_write_u32
#define bus_write_u16 g_ovl->bus_write_u16
#define bus_write_u8 g_ovl->bus_write_u8
#define arm_cond_passes g_ovl->arm_cond_passes
#define arm_shift_lsl g_ovl->arm_shift_lsl
#define arm_shift_lsr g_ovl->arm_shift_lsr
#define arm_shift_asr g_ovl->arm_shift_asr
#define arm_shift_ror g_ovl->arm_shift_ror
#define arm_set_nz g_ovl->arm_set_nz
#define arm_set_nzc_logic g_ovl->arm_set_nzc_logic
#define arm_set_nzcv_add g_ovl->arm_set_nzcv_add
#define arm_set_nzcv_adc g_ovl->arm_set_nzcv_adc
#define arm_set_nzcv_sub g_ovl->arm_set_nzcv_sub
#define arm_set_nzcv_sbc g_ovl->arm_set_nzcv_sbc
#define runtime_dispatch g_ovl->runtime_dispatch
#define runtime_dispatch_exchange g_ovl->runtime_dispatch_exchange
#define runtime_call_push_return g_ovl->runtime_call_push_return
#define runtime_call_should_return g_ovl->runtime_call_should_return
#define runtime_call_cancel_return g_ovl->runtime_call_cancel_return
#define runtime_tick g_ovl->runtime_tick
#define runtime_should_yield g_ovl->should_yield
#define runtime_mem_cycles g_ovl->runtime_mem_cycles
#define runtime_mul_cycles g_ovl->runtime_mul_cycles
#define runtime_swi_dispatch g_ovl->runtime_swi_dispatch
#define runtime_irq g_ovl->runtime_irq
#define runtime_mrs_cpsr g_ovl->runtime_mrs_cpsr
#define runtime_mrs_spsr g_ovl->runtime_mrs_spsr
#define runtime_msr_cpsr g_ovl->runtime_msr_cpsr
#define runtime_msr_spsr g_ovl->runtime_msr_spsr
#define runtime_read_user_reg g_ovl->runtime_read_user_reg
#define runtime_write_user_reg g_ovl->runtime_write_user_reg
#define runtime_exception_return g_ovl->runtime_exception_return
#define runtime_restore_cpsr_from_spsr g_ovl->runtime_restore_cpsr_from_spsr
#define runtime_insn_fp g_ovl->runtime_insn_fp
#define runtime_trace_event g_ovl->runtime_trace_event
#define runtime_unimplemented_op g_ovl->runtime_unimplemented_op
#define runtime_idle_backedge g_ovl->runtime_idle_backedge
#define runtime_exception_return_refill g_ovl->runtime_exception_return_refill
#define runtime_prefetch_adjust g_ovl->runtime_prefetch_adjust
#define runtime_tick_tail g_ovl->runtime_tick_tail

/* Overlays have no slot for the undefined-instruction exception: one that
 * meets an undefined instruction stops as before. */
static inline void runtime_undefined_instruction(uint32_t pc) {
    runtime_unimplemented_op("undefined", pc);
}

/* An overlay is only entered at its start, so the resume switch never finds
 * a resume address; the mod hook of a function entry is the native-hook slot. */
static uint32_t g_runtime_resume_pc = 0;
static inline int gba_mod_function_entry(uint32_t pc, uint32_t thumb, struct GuestCpuState* state) {
    return g_ovl->native_pc_hooks_invoke(pc, thumb, state);
}

#define RUNTIME_TRACE_MEM_WRITE 4u
#define RUNTIME_TRACE_BRANCH 5u

static inline uint32_t cpsr_c(void) { return (g_cpu.cpsr >> 29) & 1u; }
static inline int runtime_trace_enabled(void) { return g_runtime_trace_on != 0; }
static inline uint32_t runtime_refill_cycles(uint32_t target, uint32_t thumb) {
    return gba_take_jump(&g_runtime_waits, target, thumb);
}
static inline uint32_t runtime_exchange_cycles(uint32_t pc, uint32_t from_thumb, uint32_t target,
                                               uint32_t thumb) {
    return gba_take_exchange(&g_runtime_waits, pc, from_thumb, target, thumb);
}
static inline uint32_t runtime_bl_second_half_cycles(uint32_t pc, uint32_t target) {
    return gba_take_bl_second_half(&g_runtime_waits, pc, target);
}
static inline uint32_t runtime_prefetch_restart(uint32_t target) {
    return gba_prefetch_restart(&g_runtime_waits, target);
}
static inline int32_t runtime_prefetch_branch(uint32_t pc, uint32_t thumb, uint32_t target) {
    const uint32_t counted = gba_jump_waits(&g_runtime_waits, target, thumb);
    return (int32_t)gba_take_branch(&g_runtime_waits, pc, thumb, target, thumb) - (int32_t)counted;
}
static inline int32_t runtime_prefetch_fetch(uint32_t pc, uint32_t thumb, uint32_t sequential) {
    if ((g_runtime_waits.prefetch_state & GBA_PREFETCH_COUNTED_MASK) == 0u) return 0;
    return gba_prefetch_fetch_change(&g_runtime_waits, pc, thumb, sequential);
}
static inline void runtime_tick_fetch(uint32_t cycles, uint32_t pc, uint32_t thumb,
                                      uint32_t sequential) {
    runtime_tick(cycles + (uint32_t)runtime_prefetch_fetch(pc, thumb, sequential));
}
static inline void runtime_tick_fetch_tail(uint32_t cycles, uint32_t pc, uint32_t thumb,
                                           uint32_t sequential, uint32_t tail) {
    const int32_t change = runtime_prefetch_fetch(pc, thumb, sequential);
    const uint32_t moved = (uint32_t)change << 8; /* the tail word's fetch field */
    runtime_tick_tail(cycles + (uint32_t)change, tail != 0 ? tail + moved : 0);
}

/* An overlay's polls all take the slot's full poll, which tests the frame. */
static inline void runtime_poll_frame_check(void) {}
static inline uint8_t runtime_should_yield_in_frame(uint32_t pc) {
    (void)pc;
    return runtime_should_yield();
}
/* Overlays reach no dispatch gate: a fall-through always dispatches. */
static inline int runtime_dispatch_tables_only(void) { return 0; }

#include "core/translated_tails.h"
#include "core/translated_tick_pc.h"

#endif
