// The condition rule every consumer shares, on every condition and every
// flag nibble, against a table written out independently; and the
// interpreter's own flag order mapped onto it.
#include "armv4t/arm_rules.h"

#include <gtest/gtest.h>

#include "armv4t/interpreter/cpu_state.h"

namespace {

// For condition c, bit f is set when c passes with the CPSR's top nibble f
// (N bit 3, Z bit 2, C bit 1, V bit 0).
const uint16_t kPassMasks[16] = {
    0xF0F0,  // EQ: Z
    0x0F0F,  // NE
    0xCCCC,  // CS: C
    0x3333,  // CC
    0xFF00,  // MI: N
    0x00FF,  // PL
    0xAAAA,  // VS: V
    0x5555,  // VC
    0x0C0C,  // HI: C and not Z
    0xF3F3,  // LS
    0xAA55,  // GE: N == V
    0x55AA,  // LT
    0x0A05,  // GT: not Z and N == V
    0xF5FA,  // LE
    0xFFFF,  // AL
    0x0000,  // 15: never
};

TEST(ArmRules, EveryConditionOnEveryFlagNibble) {
    for (uint32_t cond = 0; cond < 16; ++cond) {
        for (uint32_t nzcv = 0; nzcv < 16; ++nzcv) {
            const int expected = (kPassMasks[cond] >> nzcv) & 1;
            EXPECT_EQ(arm_condition_holds(cond, nzcv), expected)
                << "cond " << cond << " nzcv " << nzcv;
            EXPECT_EQ(arm_condition_holds(cond | 0xFFFFFFF0u, nzcv), expected)
                << "only bits 0-3 of the field count";
            // The interpreter keeps the flags in the other order (bit 0 N,
            // 1 Z, 2 C, 3 V).
            const uint8_t psr_low = static_cast<uint8_t>((nzcv & 8u) >> 3 | (nzcv & 4u) >> 1 |
                                                         (nzcv & 2u) << 1 | (nzcv & 1u) << 3);
            EXPECT_EQ(armv4t::condition_passes(static_cast<uint8_t>(cond), psr_low), expected)
                << "interpreter, cond " << cond << " nzcv " << nzcv;
        }
    }
}

}  // namespace
