/* The ARM7TDMI's condition test and multiply timing, each written once as an
 * inline function of plain values. The reference interpreter, translated
 * code and the runtime functions that run-time compiled overlays reach all
 * apply these, so the three can never disagree.
 * Compiles as C (translated units) and as C++, where the functions are also
 * constexpr. Depends on nothing but <stdint.h>. */
#ifndef GBAOSTREL_ARMV4T_ARM_RULES_H
#define GBAOSTREL_ARMV4T_ARM_RULES_H

#include <stdint.h>

#ifdef __cplusplus
#define ARM_RULE static constexpr inline
#else
#define ARM_RULE static inline
#endif

/* Whether the condition field `cond` (bits 0-3) passes for the flags `nzcv`,
 * given as the CPSR's top four bits (N bit 3, Z bit 2, C bit 1, V bit 0).
 * Returns 1 or 0. */
ARM_RULE int arm_condition_holds(uint32_t cond, uint32_t nzcv) {
    const int n = (int)((nzcv >> 3) & 1u), z = (int)((nzcv >> 2) & 1u);
    const int c = (int)((nzcv >> 1) & 1u), v = (int)(nzcv & 1u);
    switch (cond & 0xFu) {
        case 0x0: /* EQ */
            return z;
        case 0x1: /* NE */
            return !z;
        case 0x2: /* CS */
            return c;
        case 0x3: /* CC */
            return !c;
        case 0x4: /* MI */
            return n;
        case 0x5: /* PL */
            return !n;
        case 0x6: /* VS */
            return v;
        case 0x7: /* VC */
            return !v;
        case 0x8: /* HI */
            return c && !z;
        case 0x9: /* LS */
            return !c || z;
        case 0xA: /* GE */
            return n == v;
        case 0xB: /* LT */
            return n != v;
        case 0xC: /* GT */
            return !z && n == v;
        case 0xD: /* LE */
            return z || n != v;
        case 0xE: /* AL */
            return 1;
        default: /* 15: never */
            return 0;
    }
}

/* Internal cycles of a multiply: `base` plus one per significant byte of the
 * multiplier. The multiplier array stops early once the remaining upper
 * bytes are all zeros or, with the signed rule (nonzero `signed_rule`), all
 * ones: 1 below 0x100, 2 below 0x10000, 3 below 0x1000000, else 4, counted
 * on the complement of a negative multiplier under the signed rule. */
ARM_RULE uint32_t arm_multiply_cycles(uint32_t multiplier, uint32_t signed_rule, uint32_t base) {
    const uint32_t m = (signed_rule && (multiplier & 0x80000000u)) ? ~multiplier : multiplier;
    return base + (m < 0x100u ? 1u : m < 0x10000u ? 2u : m < 0x1000000u ? 3u : 4u);
}

#undef ARM_RULE

#endif
