/* The table of runtime entry points and variable addresses that the program
 * hands to every run-time compiled overlay (overlay ABI 6): the overlay's only
 * way into the program, which exports none of these names. One unsigned
 * 32-bit version, then 50 pointer-sized slots in this fixed order.
 * Data slots point at the live variables, never at copies.
 * Compiles as C (inside overlays) and as C++ (the program fills it). */
#ifndef GBAOSTREL_RUNTIME_RECOMPILER_OVERLAY_CALLBACKS_H
#define GBAOSTREL_RUNTIME_RECOMPILER_OVERLAY_CALLBACKS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GBA_OVERLAY_ABI_VERSION 6u

struct GuestCpuState;
struct GbaRuntimeWaits;

typedef struct GbaOverlayCallbacks {
    uint32_t abi_version;      /* 0: GBA_OVERLAY_ABI_VERSION */
    struct GuestCpuState* cpu; /* 1: &g_cpu */
    int* insn_trace;           /* 2: &g_runtime_insn_trace */
    uint64_t* cycles;          /* 3: &g_runtime_cycles */
    uint32_t* break_pc;        /* 4: &g_runtime_break_pc */
    uint32_t (*bus_read_u32)(uint32_t addr);
    uint32_t (*bus_read_u16)(uint32_t addr);
    uint32_t (*bus_read_u8)(uint32_t addr);
    void (*bus_write_u32)(uint32_t addr, uint32_t value);
    void (*bus_write_u16)(uint32_t addr, uint32_t value);
    void (*bus_write_u8)(uint32_t addr, uint32_t value); /* 10 */
    int (*arm_cond_passes)(uint32_t cond);
    uint32_t (*arm_shift_lsl)(uint32_t value, uint32_t amount, int set_carry);
    uint32_t (*arm_shift_lsr)(uint32_t value, uint32_t amount, int set_carry);
    uint32_t (*arm_shift_asr)(uint32_t value, uint32_t amount, int set_carry);
    uint32_t (*arm_shift_ror)(uint32_t value, uint32_t amount, int set_carry); /* 15 */
    void (*arm_set_nz)(uint32_t result);
    void (*arm_set_nzc_logic)(uint32_t result, uint32_t carry);
    void (*arm_set_nzcv_add)(uint32_t a, uint32_t b, uint32_t result);
    void (*arm_set_nzcv_adc)(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result);
    void (*arm_set_nzcv_sub)(uint32_t a, uint32_t b, uint32_t result); /* 20 */
    void (*arm_set_nzcv_sbc)(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result);
    void (*runtime_dispatch)(uint32_t target);
    void (*runtime_dispatch_exchange)(uint32_t target);
    void (*runtime_call_push_return)(uint32_t return_pc);
    int (*runtime_call_should_return)(uint32_t pc); /* 25 */
    void (*runtime_call_cancel_return)(uint32_t return_pc);
    void (*runtime_tick)(uint32_t cycles);
    uint8_t (*should_yield)(void); /* self_heal_should_yield */
    uint32_t (*runtime_mem_cycles)(uint32_t addr, uint32_t width, uint32_t sequential);
    uint32_t (*runtime_mul_cycles)(uint32_t multiplier, uint32_t signed_rule,
                                   uint32_t base); /* 30 */
    void (*runtime_swi_dispatch)(uint32_t comment);
    void (*runtime_irq)(uint32_t return_pc);
    uint32_t (*runtime_mrs_cpsr)(void);
    uint32_t (*runtime_mrs_spsr)(void);
    void (*runtime_msr_cpsr)(uint32_t value, uint32_t field_mask); /* 35 */
    void (*runtime_msr_spsr)(uint32_t value, uint32_t field_mask);
    uint32_t (*runtime_read_user_reg)(uint32_t index);
    void (*runtime_write_user_reg)(uint32_t index, uint32_t value);
    void (*runtime_exception_return)(uint32_t target);
    void (*runtime_restore_cpsr_from_spsr)(void); /* 40 */
    void (*runtime_insn_fp)(void);
    void (*runtime_trace_event)(uint32_t kind, uint32_t pc, uint32_t addr, uint32_t value,
                                uint32_t aux);
    void (*runtime_unimplemented_op)(const char* text, uint32_t pc); /* does not return */
    void (**entry_hook)(uint32_t start_pc);         /* 44: &g_runtime_fn_entry_hook */
    void (*runtime_idle_backedge)(uint32_t target); /* 45 */
    int (*native_pc_hooks_invoke)(uint32_t pc, uint32_t thumb, struct GuestCpuState* state);
    int* trace_on;                 /* 47: &g_runtime_trace_on */
    struct GbaRuntimeWaits* waits; /* 48: &g_runtime_waits */
    uint32_t (*runtime_exception_return_refill)(uint32_t target);
    int32_t (*runtime_prefetch_adjust)(uint32_t cycles, uint32_t addr, uint32_t pc,
                                       uint32_t thumb); /* 50 */
} GbaOverlayCallbacks;

#ifdef __cplusplus
#define GBA_OVERLAY_STATIC_ASSERT static_assert
#else
#define GBA_OVERLAY_STATIC_ASSERT _Static_assert
#endif
GBA_OVERLAY_STATIC_ASSERT(offsetof(GbaOverlayCallbacks, cpu) == sizeof(void*),
                          "slot 1 follows the version");
GBA_OVERLAY_STATIC_ASSERT(offsetof(GbaOverlayCallbacks, entry_hook) == 44 * sizeof(void*),
                          "slot 44 is the entry hook");
GBA_OVERLAY_STATIC_ASSERT(sizeof(GbaOverlayCallbacks) == 51 * sizeof(void*),
                          "a version and 50 slots");
#undef GBA_OVERLAY_STATIC_ASSERT

#ifdef __cplusplus
}
#endif

#endif
