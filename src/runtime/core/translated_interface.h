/* The translated-code interface as one list: every name that generated text
 * (the ahead-of-time translated units and the run-time compiled overlays)
 * uses to reach the execution core, with its C type, and how each kind of
 * unit gets it. Translated code and overlays refer to these names as they
 * are spelled here.
 *
 * What is derived from the list:
 * - the overlay callback table GbaOverlayCallbacks (overlay_callbacks.h) is
 *   written from GBAOSTREL_TC_OVERLAY_SLOTS, one member per entry in order;
 * - the interface test checks every other copy against it: the declarations
 *   of the runtime headers that translated_code.h brings in (their types, at
 *   compile time), the names overlay_runtime_arm.h maps onto the table, and
 *   every name the emitters write.
 *
 * Columns:
 * - field: the member of GbaOverlayCallbacks (slot entries only);
 * - name: the name as generated text spells it;
 * - type: the object's type (DATA) or the result type (FN);
 * - params: the parameter list (FN), the argument count (MACRO) or the value
 *   (CONSTANT);
 * - in translated units: TC_DECLARED (a runtime header that translated_code.h
 *   includes declares it with C linkage), TC_BUILT (translated_code.h or a
 *   header it includes defines it: an inline function, a macro or a
 *   constant), TC_ABSENT (translated units never use it);
 * - in overlays: TC_SLOT (overlay_runtime_arm.h turns the name into an access
 *   through the entry's slot), TC_BUILT (overlay_runtime_arm.h defines it
 *   itself), TC_ABSENT (overlay text never uses the name).
 * Compiles as C and as C++; it only defines macros. */
#ifndef GBAOSTREL_RUNTIME_CORE_TRANSLATED_INTERFACE_H
#define GBAOSTREL_RUNTIME_CORE_TRANSLATED_INTERFACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Called with a function's start address on every entry that is not a resume. */
typedef void (*RuntimeFnEntryHookFn)(uint32_t start_pc);

#ifdef __cplusplus
}
#endif

/* The 51 slots of the overlay callback table after its version word, in
 * slot order (this order is overlay ABI 7): the address of a global
 * (DATA) or of an entry point (FN).
 *   DATA(field, name, type, in translated units, in overlays)
 *   FN(field, name, result, params, in translated units, in overlays) */
#define GBAOSTREL_TC_OVERLAY_SLOTS(DATA, FN)                                                       \
    DATA(cpu, g_cpu, struct GuestCpuState, TC_DECLARED, TC_SLOT)                                   \
    DATA(insn_trace, g_runtime_insn_trace, int, TC_DECLARED, TC_SLOT)                              \
    DATA(cycles, g_runtime_cycles, uint64_t, TC_DECLARED, TC_ABSENT)                               \
    DATA(break_pc, g_runtime_break_pc, uint32_t, TC_DECLARED, TC_ABSENT)                           \
    FN(bus_read_u32, bus_read_u32, uint32_t, (uint32_t addr), TC_DECLARED, TC_SLOT)                \
    FN(bus_read_u16, bus_read_u16, uint32_t, (uint32_t addr), TC_DECLARED, TC_SLOT)                \
    FN(bus_read_u8, bus_read_u8, uint32_t, (uint32_t addr), TC_DECLARED, TC_SLOT)                  \
    FN(bus_write_u32, bus_write_u32, void, (uint32_t addr, uint32_t value), TC_DECLARED, TC_SLOT)  \
    FN(bus_write_u16, bus_write_u16, void, (uint32_t addr, uint32_t value), TC_DECLARED, TC_SLOT)  \
    FN(bus_write_u8, bus_write_u8, void, (uint32_t addr, uint32_t value), TC_DECLARED, TC_SLOT)    \
    FN(arm_cond_passes, arm_cond_passes, int, (uint32_t cond), TC_DECLARED, TC_SLOT)               \
    FN(arm_shift_lsl, arm_shift_lsl, uint32_t, (uint32_t value, uint32_t amount, int set_carry),   \
       TC_DECLARED, TC_SLOT)                                                                       \
    FN(arm_shift_lsr, arm_shift_lsr, uint32_t, (uint32_t value, uint32_t amount, int set_carry),   \
       TC_DECLARED, TC_SLOT)                                                                       \
    FN(arm_shift_asr, arm_shift_asr, uint32_t, (uint32_t value, uint32_t amount, int set_carry),   \
       TC_DECLARED, TC_SLOT)                                                                       \
    FN(arm_shift_ror, arm_shift_ror, uint32_t, (uint32_t value, uint32_t amount, int set_carry),   \
       TC_DECLARED, TC_SLOT)                                                                       \
    FN(arm_set_nz, arm_set_nz, void, (uint32_t result), TC_DECLARED, TC_SLOT)                      \
    FN(arm_set_nzc_logic, arm_set_nzc_logic, void, (uint32_t result, uint32_t carry), TC_DECLARED, \
       TC_SLOT)                                                                                    \
    FN(arm_set_nzcv_add, arm_set_nzcv_add, void, (uint32_t a, uint32_t b, uint32_t result),        \
       TC_DECLARED, TC_SLOT)                                                                       \
    FN(arm_set_nzcv_adc, arm_set_nzcv_adc, void,                                                   \
       (uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result), TC_DECLARED, TC_SLOT)         \
    FN(arm_set_nzcv_sub, arm_set_nzcv_sub, void, (uint32_t a, uint32_t b, uint32_t result),        \
       TC_DECLARED, TC_SLOT)                                                                       \
    FN(arm_set_nzcv_sbc, arm_set_nzcv_sbc, void,                                                   \
       (uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result), TC_DECLARED, TC_SLOT)         \
    FN(runtime_dispatch, runtime_dispatch, void, (uint32_t target), TC_DECLARED, TC_SLOT)          \
    FN(runtime_dispatch_exchange, runtime_dispatch_exchange, void, (uint32_t target), TC_DECLARED, \
       TC_SLOT)                                                                                    \
    FN(runtime_call_push_return, runtime_call_push_return, void, (uint32_t return_pc),             \
       TC_DECLARED, TC_SLOT)                                                                       \
    FN(runtime_call_should_return, runtime_call_should_return, int, (uint32_t pc), TC_DECLARED,    \
       TC_SLOT)                                                                                    \
    FN(runtime_call_cancel_return, runtime_call_cancel_return, void, (uint32_t return_pc),         \
       TC_DECLARED, TC_SLOT)                                                                       \
    FN(runtime_tick, runtime_tick, void, (uint32_t cycles), TC_DECLARED, TC_SLOT)                  \
    /* holds self_heal_should_yield, which answers what runtime_should_yield answers */            \
    FN(should_yield, runtime_should_yield, uint8_t, (void), TC_DECLARED, TC_SLOT)                  \
    FN(runtime_mem_cycles, runtime_mem_cycles, uint32_t,                                           \
       (uint32_t addr, uint32_t width, uint32_t sequential), TC_DECLARED, TC_SLOT)                 \
    FN(runtime_mul_cycles, runtime_mul_cycles, uint32_t,                                           \
       (uint32_t multiplier, uint32_t signed_rule, uint32_t base), TC_DECLARED, TC_SLOT)           \
    FN(runtime_swi_dispatch, runtime_swi_dispatch, void, (uint32_t comment), TC_DECLARED, TC_SLOT) \
    FN(runtime_irq, runtime_irq, void, (uint32_t return_pc), TC_DECLARED, TC_SLOT)                 \
    FN(runtime_mrs_cpsr, runtime_mrs_cpsr, uint32_t, (void), TC_DECLARED, TC_SLOT)                 \
    FN(runtime_mrs_spsr, runtime_mrs_spsr, uint32_t, (void), TC_DECLARED, TC_SLOT)                 \
    FN(runtime_msr_cpsr, runtime_msr_cpsr, void, (uint32_t value, uint32_t field_mask),            \
       TC_DECLARED, TC_SLOT)                                                                       \
    FN(runtime_msr_spsr, runtime_msr_spsr, void, (uint32_t value, uint32_t field_mask),            \
       TC_DECLARED, TC_SLOT)                                                                       \
    FN(runtime_read_user_reg, runtime_read_user_reg, uint32_t, (uint32_t index), TC_DECLARED,      \
       TC_SLOT)                                                                                    \
    FN(runtime_write_user_reg, runtime_write_user_reg, void, (uint32_t index, uint32_t value),     \
       TC_DECLARED, TC_SLOT)                                                                       \
    FN(runtime_exception_return, runtime_exception_return, void, (uint32_t target), TC_DECLARED,   \
       TC_SLOT)                                                                                    \
    FN(runtime_restore_cpsr_from_spsr, runtime_restore_cpsr_from_spsr, void, (void), TC_DECLARED,  \
       TC_SLOT)                                                                                    \
    FN(runtime_insn_fp, runtime_insn_fp, void, (void), TC_DECLARED, TC_SLOT)                       \
    FN(runtime_trace_event, runtime_trace_event, void,                                             \
       (uint32_t kind, uint32_t pc, uint32_t addr, uint32_t value, uint32_t aux), TC_DECLARED,     \
       TC_SLOT)                                                                                    \
    /* does not return */                                                                          \
    FN(runtime_unimplemented_op, runtime_unimplemented_op, void, (const char* text, uint32_t pc),  \
       TC_DECLARED, TC_SLOT)                                                                       \
    DATA(entry_hook, g_runtime_fn_entry_hook, RuntimeFnEntryHookFn, TC_DECLARED, TC_SLOT)          \
    FN(runtime_idle_backedge, runtime_idle_backedge, void, (uint32_t target), TC_DECLARED,         \
       TC_SLOT)                                                                                    \
    /* overlays reach it as gba_mod_function_entry */                                              \
    FN(native_pc_hooks_invoke, native_pc_hooks_invoke, int,                                        \
       (uint32_t pc, uint32_t thumb, struct GuestCpuState * state), TC_ABSENT, TC_ABSENT)          \
    DATA(trace_on, g_runtime_trace_on, int, TC_DECLARED, TC_SLOT)                                  \
    DATA(waits, g_runtime_waits, struct GbaRuntimeWaits, TC_DECLARED, TC_SLOT)                     \
    FN(runtime_exception_return_refill, runtime_exception_return_refill, uint32_t,                 \
       (uint32_t target), TC_DECLARED, TC_SLOT)                                                    \
    /* an inline function of translated_code.h */                                                  \
    FN(runtime_prefetch_adjust, runtime_prefetch_adjust, int32_t,                                  \
       (uint32_t cycles, uint32_t addr, uint32_t pc, uint32_t thumb), TC_BUILT, TC_SLOT)           \
    /* an inline function of translated_code.h */                                                  \
    FN(runtime_tick_tail, runtime_tick_tail, void, (uint32_t cycles, uint32_t tail), TC_BUILT,     \
       TC_SLOT)

/* The names without a slot.
 *   DATA(name, type, in translated units, in overlays)
 *   FN(name, result, params, in translated units, in overlays)
 *   MACRO(name, argument count, in translated units, in overlays)
 *   CONSTANT(name, value, in translated units, in overlays) */
#define GBAOSTREL_TC_OTHER_NAMES(DATA, FN, MACRO, CONSTANT)                                        \
    /* overlays are only entered at their start: their header makes it a 0 */                      \
    DATA(g_runtime_resume_pc, uint32_t, TC_DECLARED, TC_BUILT)                                     \
    DATA(g_runtime_value_hook, RuntimeValueHookFn, TC_DECLARED, TC_ABSENT)                         \
    /* thread-local; native RAM functions */                                                       \
    DATA(g_runtime_native_ram_base, uint32_t, TC_DECLARED, TC_ABSENT)                              \
    DATA(g_ovl, const struct GbaOverlayCallbacks*, TC_ABSENT, TC_BUILT)                            \
    FN(runtime_bx_lr, void, (void), TC_DECLARED, TC_ABSENT)                                        \
    /* overlays map it onto runtime_unimplemented_op */                                            \
    FN(runtime_undefined_instruction, void, (uint32_t pc), TC_DECLARED, TC_BUILT)                  \
    FN(runtime_bx_r12, void, (void), TC_DECLARED, TC_ABSENT)                                       \
    FN(runtime_native_ram_instruction_matches, int,                                                \
       (uint32_t addr, uint32_t expected, uint32_t len), TC_DECLARED, TC_ABSENT)                   \
    FN(runtime_native_ram_instruction_matches_masked, int,                                         \
       (uint32_t addr, uint32_t expected, uint32_t len, uint32_t mask), TC_DECLARED, TC_ABSENT)    \
    FN(runtime_native_arm_immediate, uint32_t, (uint32_t addr), TC_DECLARED, TC_ABSENT)            \
    /* the span of a native RAM function's bytes, found once per call, and its checks */           \
    FN(runtime_native_ram_array, const uint8_t* const*,                                            \
       (uint32_t base, uint32_t bytes, uint32_t * at), TC_BUILT, TC_ABSENT)                        \
    FN(runtime_native_ram_insn_check_in, int,                                                      \
       (const uint8_t* const* array, uint32_t at, uint32_t off, uint32_t addr, uint32_t expected,  \
        uint32_t len, uint32_t mask),                                                              \
       TC_BUILT, TC_ABSENT)                                                                        \
    /* the overlay form's live Thumb immediates; no unit of this program asks for them and no      \
     * body exists */                                                                              \
    FN(runtime_thumb_alu_immediate, uint32_t, (uint32_t addr, uint32_t translated_immediate),      \
       TC_ABSENT, TC_ABSENT)                                                                       \
    /* the native hooks of a function entry (slot native_pc_hooks_invoke) */                       \
    FN(gba_mod_function_entry, int, (uint32_t pc, uint32_t thumb, struct GuestCpuState * state),   \
       TC_ABSENT, TC_BUILT)                                                                        \
    FN(cpsr_c, uint32_t, (void), TC_BUILT, TC_BUILT)                                               \
    FN(runtime_trace_enabled, int, (void), TC_BUILT, TC_BUILT)                                     \
    FN(runtime_refill_cycles, uint32_t, (uint32_t target, uint32_t thumb), TC_BUILT, TC_BUILT)     \
    FN(runtime_exchange_cycles, uint32_t,                                                          \
       (uint32_t pc, uint32_t from_thumb, uint32_t target, uint32_t thumb), TC_BUILT, TC_BUILT)    \
    FN(runtime_bl_second_half_cycles, uint32_t, (uint32_t pc, uint32_t target), TC_BUILT,          \
       TC_BUILT)                                                                                   \
    FN(runtime_prefetch_fetch, int32_t, (uint32_t pc, uint32_t thumb, uint32_t sequential),        \
       TC_BUILT, TC_BUILT)                                                                         \
    FN(runtime_tick_fetch, void,                                                                   \
       (uint32_t cycles, uint32_t pc, uint32_t thumb, uint32_t sequential), TC_BUILT, TC_BUILT)    \
    FN(runtime_tick_fetch_tail, void,                                                              \
       (uint32_t cycles, uint32_t pc, uint32_t thumb, uint32_t sequential, uint32_t tail),         \
       TC_BUILT, TC_BUILT)                                                                         \
    FN(runtime_prefetch_restart, uint32_t, (uint32_t target), TC_BUILT, TC_BUILT)                  \
    /* a call's host-stack test before its first poll, and the polls after it */                   \
    FN(runtime_poll_frame_check, void, (void), TC_BUILT, TC_BUILT)                                 \
    FN(runtime_should_yield_in_frame, uint8_t, (uint32_t pc), TC_BUILT, TC_BUILT)                  \
    /* the poll of BIOS code while the gate is clear (inside runtime_should_yield_in_frame) */     \
    FN(runtime_should_yield_gate_clear, uint8_t, (void), TC_DECLARED, TC_ABSENT)                   \
    /* the closing ticks that leave R15 at the next instruction after a slow path */               \
    FN(runtime_tick_pc, void, (uint32_t cycles, uint32_t pc), TC_BUILT, TC_BUILT)                  \
    FN(runtime_tick_tail_pc, void, (uint32_t cycles, uint32_t tail, uint32_t pc), TC_BUILT,        \
       TC_BUILT)                                                                                   \
    FN(runtime_tick_fetch_pc, void,                                                                \
       (uint32_t cycles, uint32_t at, uint32_t thumb, uint32_t sequential, uint32_t pc), TC_BUILT, \
       TC_BUILT)                                                                                   \
    FN(runtime_tick_fetch_tail_pc, void,                                                           \
       (uint32_t cycles, uint32_t at, uint32_t thumb, uint32_t sequential, uint32_t tail,          \
        uint32_t pc),                                                                              \
       TC_BUILT, TC_BUILT)                                                                         \
    FN(runtime_prefetch_branch, int32_t, (uint32_t pc, uint32_t thumb, uint32_t target), TC_BUILT, \
       TC_BUILT)                                                                                   \
    MACRO(GBAOSTREL_TAIL_DISPATCH, 1, TC_BUILT, TC_BUILT)                                          \
    MACRO(GBAOSTREL_TAIL_DISPATCH_WITH_EXCHANGE, 1, TC_BUILT, TC_BUILT)                            \
    MACRO(GBAOSTREL_TAIL_SWI, 1, TC_BUILT, TC_BUILT)                                               \
    MACRO(GBAOSTREL_TAIL_CALL, 1, TC_BUILT, TC_BUILT)                                              \
    MACRO(GBAOSTREL_TAIL_FALL_THROUGH, 1, TC_BUILT, TC_BUILT)                                      \
    /* what GBAOSTREL_TAIL_FALL_THROUGH asks; overlays always dispatch */                          \
    FN(runtime_dispatch_tables_only, int, (void), TC_BUILT, TC_BUILT)                              \
    CONSTANT(CPSR_N_BIT, 0x80000000u, TC_BUILT, TC_BUILT)                                          \
    CONSTANT(CPSR_Z_BIT, 0x40000000u, TC_BUILT, TC_BUILT)                                          \
    CONSTANT(CPSR_T_BIT, 0x00000020u, TC_BUILT, TC_BUILT)                                          \
    CONSTANT(RUNTIME_TRACE_MEM_WRITE, 4u, TC_BUILT, TC_BUILT)                                      \
    CONSTANT(RUNTIME_TRACE_BRANCH, 5u, TC_BUILT, TC_BUILT)

#endif
