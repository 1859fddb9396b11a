// Multiplies: the multiplier cycles, 32- and 64-bit products, flags.
#include <gtest/gtest.h>

#include "codegen_test_support.h"

namespace {

using namespace codegen_test;

// The expected string is the whole output for one instruction, so an added, lost or reordered line
// fails here, while the test below matches only fragments. The 64-bit sum must be complete before
// R[0] and R[1] are written, because both are also its accumulator inputs.
TEST(CodegenMultiply, UnsignedLongMultiplyAccumulateWithFlags) {
    // N is bit 63 of the sum and Z needs all 64 bits clear; C and V keep their old values. With r2
    // = 0xFFFFFFFF, r3 = 2 and r1:r0 = 0:2 the sum is 0x200000000, so r0 becomes 0 but Z stays
    // clear.
    EXPECT_EQ(emit_arm(0xE0B10392u, 0x03000000u),  // umlals r0, r1, r2, r3
              "    g_cpu.R[15] = 0x03000000u;\n"
              "    if (runtime_should_yield()) return;\n"
              "    if (g_runtime_insn_trace) runtime_insn_fp();\n"
              "    uint32_t _cyc_03000000 = 1u;\n"
              "    uint32_t _mw_03000000 = runtime_mul_cycles(g_cpu.R[3], 0u, 2u);\n"
              "    _cyc_03000000 += _mw_03000000;\n"
              "    uint64_t _p_03000000 = (uint64_t)g_cpu.R[2] * (uint64_t)g_cpu.R[3];\n"
              "    uint64_t _acc_03000000 = ((uint64_t)g_cpu.R[1] << 32) | g_cpu.R[0];\n"
              "    uint64_t _sum_03000000 = _acc_03000000 + _p_03000000;\n"
              "    g_cpu.R[0] = (uint32_t)(_sum_03000000 & 0xFFFFFFFFu);\n"
              "    g_cpu.R[1] = (uint32_t)(_sum_03000000 >> 32);\n"
              "    { uint32_t _c = g_cpu.cpsr & ~(CPSR_N_BIT|CPSR_Z_BIT); if "
              "((uint64_t)_sum_03000000 >> 63) "
              "_c |= CPSR_N_BIT; if (_sum_03000000 == 0) _c |= CPSR_Z_BIT; g_cpu.cpsr = _c; }\n"
              "    g_cpu.R[15] = 0x03000004u;\n"
              "    runtime_tick_tail(_cyc_03000000, 511u);\n");
}

TEST(CodegenMultiply, OperandsTimingAndPrefetch) {
    // Thumb mul r0, r1: the cycles come from r0 before it is written.
    const std::string thumb = emit_thumb(0x4348u, 0x08000000u);
    // The Thumb record holds the destination in rm, so the multiplier comes from rm here and from
    // rs in the ARM forms.
    EXPECT_TRUE(contains(
        thumb,
        "    uint32_t _mw_08000000 = runtime_mul_cycles(g_cpu.R[0], 1u, 0u);\n"
        "    _cyc_08000000 += _mw_08000000;\n"
        "    _cyc_08000000 += runtime_prefetch_adjust(_mw_08000000, 0u, 0x08000000u, 1u);\n"
        "    uint32_t _r_08000000 = g_cpu.R[0] * g_cpu.R[1];\n"
        "    g_cpu.R[0] = _r_08000000;\n"
        "    arm_set_nz(_r_08000000);\n"));
    // Accumulating raises the last argument from 0 to 1. The multiplier must be r3: swapping r2
    // and r3 keeps the product but can change the cycles.
    EXPECT_TRUE(contains(emit_arm(0xE0201392u, 0x03000000u),  // mla r0, r2, r3, r1
                         "runtime_mul_cycles(g_cpu.R[3], 1u, 1u);"));
    EXPECT_TRUE(contains(emit_arm(0xE0201392u, 0x03000000u),
                         "uint32_t _r_03000000 = g_cpu.R[2] * g_cpu.R[3] + g_cpu.R[1];"));
    const std::string smull = emit_arm(0xE0C10392u, 0x03000000u);  // smull r0, r1, r2, r3
    // The int32_t casts sign-extend: r2 = 0xFFFFFFFF times r3 = 2 gives r1 = 0xFFFFFFFF, where an
    // unsigned product would give 1.
    EXPECT_TRUE(contains(
        smull,
        "    int64_t _p_03000000 = (int64_t)(int32_t)g_cpu.R[2] * (int64_t)(int32_t)g_cpu.R[3];\n"
        "    g_cpu.R[0] = (uint32_t)((uint64_t)_p_03000000 & 0xFFFFFFFFu);\n"
        "    g_cpu.R[1] = (uint32_t)((uint64_t)_p_03000000 >> 32);\n"));
    EXPECT_TRUE(contains(smull, "runtime_mul_cycles(g_cpu.R[3], 1u, 1u);"));
    // Adding as uint64_t makes the sum wrap modulo 2^64 instead of overflowing a signed type.
    EXPECT_TRUE(contains(emit_arm(0xE0E10392u, 0x03000000u),  // smlal
                         "uint64_t _sum_03000000 = _acc_03000000 + (uint64_t)_p_03000000;"));
}

}  // namespace
