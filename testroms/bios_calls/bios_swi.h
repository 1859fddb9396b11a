/* SWI wrappers for the calls bios_calls exercises (Thumb state: SWI nn).
 * Every register the call may not change is passed through the asm as an
 * input-output operand, so the checks can see a clobber. */
#ifndef BIOS_SWI_H
#define BIOS_SWI_H

#include <stdint.h>

typedef struct DivResult {
    uint32_t r0, r1, r2, r3;
} DivResult;

/* Div (div_arm = 0: a / b) or DivArm (div_arm = 1: b / a). */
static inline DivResult swi_div(uint32_t a, uint32_t b, uint32_t r2_in, int div_arm) {
    register uint32_t r0 __asm__("r0") = a;
    register uint32_t r1 __asm__("r1") = b;
    register uint32_t r2 __asm__("r2") = r2_in;
    register uint32_t r3 __asm__("r3") = 0xDEADBEEFu;
    if (div_arm) {
        __asm__ volatile("swi 7" : "+r"(r0), "+r"(r1), "+r"(r2), "+r"(r3) : : "memory", "cc");
    } else {
        __asm__ volatile("swi 6" : "+r"(r0), "+r"(r1), "+r"(r2), "+r"(r3) : : "memory", "cc");
    }
    DivResult out = {r0, r1, r2, r3};
    return out;
}

typedef struct SqrtResult {
    uint32_t r0, r1, r2, r3;
} SqrtResult;

static inline SqrtResult swi_sqrt(uint32_t x) {
    register uint32_t r0 __asm__("r0") = x;
    register uint32_t r1 __asm__("r1") = 0x11111111u;
    register uint32_t r2 __asm__("r2") = 0x22222222u;
    register uint32_t r3 __asm__("r3") = 0x33333333u;
    __asm__ volatile("swi 8" : "+r"(r0), "+r"(r1), "+r"(r2), "+r"(r3) : : "memory", "cc");
    SqrtResult out = {r0, r1, r2, r3};
    return out;
}

/* CpuSet (fast = 0) or CpuFastSet (fast = 1); returns r0 ^ r1 ^ r2 ^ r3 after
 * the call XORed with the same before it (0 when none changed). */
static inline uint32_t swi_cpu_set(const void* src, void* dst, uint32_t control, int fast) {
    register uint32_t r0 __asm__("r0") = (uint32_t)src;
    register uint32_t r1 __asm__("r1") = (uint32_t)dst;
    register uint32_t r2 __asm__("r2") = control;
    register uint32_t r3 __asm__("r3") = 0x5EED5EEDu;
    const uint32_t before = r0 ^ r1 ^ r2 ^ r3;
    if (fast) {
        __asm__ volatile("swi 12" : "+r"(r0), "+r"(r1), "+r"(r2), "+r"(r3) : : "memory", "cc");
    } else {
        __asm__ volatile("swi 11" : "+r"(r0), "+r"(r1), "+r"(r2), "+r"(r3) : : "memory", "cc");
    }
    return (r0 ^ r1 ^ r2 ^ r3) ^ before;
}

/* An unknown call number (0x2A): returns r0 ^ r1 ^ r2 ^ r3 changes, as above. */
static inline uint32_t swi_unknown(void) {
    register uint32_t r0 __asm__("r0") = 0x01234567u;
    register uint32_t r1 __asm__("r1") = 0x89ABCDEFu;
    register uint32_t r2 __asm__("r2") = 0x0F0F0F0Fu;
    register uint32_t r3 __asm__("r3") = 0xF0F0F0F0u;
    const uint32_t before = r0 ^ r1 ^ r2 ^ r3;
    __asm__ volatile("swi 0x2A" : "+r"(r0), "+r"(r1), "+r"(r2), "+r"(r3) : : "memory", "cc");
    return (r0 ^ r1 ^ r2 ^ r3) ^ before;
}

/* Div through an ARM-state SWI 0x060000 (bios_calls_arm.S): fills out. */
void arm_swi_div(int32_t numerator, int32_t denominator, DivResult* out);

#endif /* BIOS_SWI_H */
