/* The bodies of the flag setters and the condition test on g_cpu, as static
 * inline functions: guest_cpu.cpp defines the named functions with them, and
 * the translated-code header lets translated code use them in place, where a
 * constant condition folds to one flag test. The condition rule itself is the
 * interpreter's too (armv4t/arm_rules.h). Compiles as C and as C++. */
#ifndef GBAOSTREL_RUNTIME_CORE_GUEST_FLAGS_H
#define GBAOSTREL_RUNTIME_CORE_GUEST_FLAGS_H

#include <stdint.h>

#include "armv4t/arm_rules.h"
#include "runtime/core/guest_cpu.h"

#define GUEST_FLAG_MASK (CPSR_N_BIT | CPSR_Z_BIT | CPSR_C_BIT | CPSR_V_BIT)

static inline uint32_t guest_nz_bits(uint32_t result) {
    return (result & CPSR_N_BIT) | (result == 0 ? CPSR_Z_BIT : 0u);
}

static inline void guest_set_flags(uint32_t flags) {
    g_cpu.cpsr = (g_cpu.cpsr & ~GUEST_FLAG_MASK) | flags;
}

static inline void arm_set_nz_inline(uint32_t result) {
    g_cpu.cpsr = (g_cpu.cpsr & ~(CPSR_N_BIT | CPSR_Z_BIT)) | guest_nz_bits(result);
}

static inline void arm_set_nzc_logic_inline(uint32_t result, uint32_t carry) {
    const uint32_t keep = g_cpu.cpsr & CPSR_V_BIT;
    guest_set_flags(guest_nz_bits(result) | (carry ? CPSR_C_BIT : 0u) | keep);
}

static inline void arm_set_nzcv_add_inline(uint32_t a, uint32_t b, uint32_t result) {
    const uint32_t c = result < a ? CPSR_C_BIT : 0u;
    const uint32_t v = ((~(a ^ b) & (a ^ result)) >> 31) ? CPSR_V_BIT : 0u;
    guest_set_flags(guest_nz_bits(result) | c | v);
}

static inline void arm_set_nzcv_adc_inline(uint32_t a, uint32_t b, uint32_t carry_in,
                                           uint32_t result) {
    const uint64_t sum = (uint64_t)a + b + carry_in;
    const uint32_t c = sum > 0xFFFFFFFFull ? CPSR_C_BIT : 0u;
    const uint32_t v = ((~(a ^ b) & (a ^ result)) >> 31) ? CPSR_V_BIT : 0u;
    guest_set_flags(guest_nz_bits(result) | c | v);
}

static inline void arm_set_nzcv_sub_inline(uint32_t a, uint32_t b, uint32_t result) {
    const uint32_t c = a >= b ? CPSR_C_BIT : 0u;
    const uint32_t v = (((a ^ b) & (a ^ result)) >> 31) ? CPSR_V_BIT : 0u;
    guest_set_flags(guest_nz_bits(result) | c | v);
}

static inline void arm_set_nzcv_sbc_inline(uint32_t a, uint32_t b, uint32_t carry_in,
                                           uint32_t result) {
    const uint64_t sum = (uint64_t)a + (uint64_t)~b + carry_in;
    const uint32_t c = sum > 0xFFFFFFFFull ? CPSR_C_BIT : 0u;
    const uint32_t v = (((a ^ b) & (a ^ result)) >> 31) ? CPSR_V_BIT : 0u;
    guest_set_flags(guest_nz_bits(result) | c | v);
}

/* The condition test on the current flags (the rule itself: armv4t/arm_rules.h). */
static inline int arm_cond_passes_inline(uint32_t cond) {
    return arm_condition_holds(cond, g_cpu.cpsr >> 28);
}

#endif
