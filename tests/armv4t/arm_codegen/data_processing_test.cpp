// Data-processing bodies: the shifter and its carry, pc operands, flags,
// writes of r15 (jumps and exception returns) and the live immediates.
#include <gtest/gtest.h>

#include <unordered_set>

#include "codegen_test_support.h"

namespace {

using namespace codegen_test;

// Compares the whole body, so statement order and spacing are pinned too. The count is the low
// byte of r3: 0x100 counts as 0 and leaves operand and carry alone. 32 has its own branch because
// C leaves a 32-bit shift by 32 undefined; the carry there is bit 0, the last bit shifted out. The
// add takes its flags from its own operands, not from the shifter carry.
TEST(CodegenDataProcessing, ShiftByRegisterWithFlags) {
    EXPECT_EQ(emit_arm(0xE0910312u, 0x03000000u),  // adds r0, r1, r2, lsl r3
              "    g_cpu.R[15] = 0x03000000u;\n"
              "    if (runtime_should_yield()) return;\n"
              "    if (g_runtime_insn_trace) runtime_insn_fp();\n"
              "    uint32_t _cyc_03000000 = 2u;\n"
              "    uint32_t _rm_03000000 = g_cpu.R[2];\n"
              "    uint32_t _op2_03000000;\n"
              "    uint32_t _co_03000000;\n"
              "    uint32_t _cnt_03000000 = (g_cpu.R[3]) & 0xFFu;\n"
              "    if (_cnt_03000000 == 0)      { _op2_03000000 = _rm_03000000; _co_03000000 = "
              "cpsr_c(); }\n"
              "    else if (_cnt_03000000 < 32) { _op2_03000000 = _rm_03000000 << _cnt_03000000; "
              "_co_03000000 = (_rm_03000000 >> (32u - _cnt_03000000)) & 1u; }\n"
              "    else if (_cnt_03000000 == 32){ _op2_03000000 = 0u; _co_03000000 = _rm_03000000 "
              "& 1u; }\n"
              "    else                                { _op2_03000000 = 0u; _co_03000000 = 0u; }\n"
              "    uint32_t _rn_03000000 = g_cpu.R[1];\n"
              "    uint32_t _r_03000000;\n"
              "    _r_03000000 = _rn_03000000 + _op2_03000000;\n"
              "    arm_set_nzcv_add(_rn_03000000, _op2_03000000, _r_03000000);\n"
              "    g_cpu.R[0] = _r_03000000;\n"
              "    g_cpu.R[15] = 0x03000004u;\n"
              "    runtime_tick_tail(_cyc_03000000, 257u);\n");
}

TEST(CodegenDataProcessing, ShiftsByImmediateFollowTheEncodedMeaning) {
    struct Case {
        uint32_t word;  // mov r0, r1, <shift> at 0x03000000
        const char* value;
        const char* carry;
    };
    // An amount field of 0 is special except for lsl: lsr and asr then mean 32, and ror means rrx,
    // which moves the old carry into bit 31 and bit 0 out. Otherwise lsr and asr by n take bit n -
    // 1 as carry, so asr #4 takes bit 3. S is clear in these words, yet the carry is still
    // emitted.
    const Case cases[] = {
        {0xE1A00001u, "_rm_03000000", "cpsr_c()"},
        {0xE1A00081u, "_rm_03000000 << 1", "(_rm_03000000 >> 31) & 1u"},
        {0xE1A00021u, "0u", "(_rm_03000000 >> 31) & 1u"},  // lsr #32
        {0xE1A000A1u, "_rm_03000000 >> 1", "(_rm_03000000 >> 0) & 1u"},
        {0xE1A00041u, "(_rm_03000000 & 0x80000000u) ? 0xFFFFFFFFu : 0u",
         "(_rm_03000000 >> 31) & 1u"},
        {0xE1A00241u, "(uint32_t)((int32_t)_rm_03000000 >> 4)", "(_rm_03000000 >> 3) & 1u"},
        {0xE1A00461u, "(_rm_03000000 >> 8) | (_rm_03000000 << 24)", "(_op2_03000000 >> 31) & 1u"},
        {0xE1A00061u, "(_rm_03000000 >> 1) | (cpsr_c() << 31)", "_rm_03000000 & 1u"},  // rrx
    };
    for (const Case& c : cases) {
        const std::string text = emit_arm(c.word, 0x03000000u);
        // The indent and the closing semicolon make the match cover the full expression; without
        // them the plain operand of the first case would also match a shifted one.
        EXPECT_TRUE(contains(text, std::string("    _op2_03000000 = ") + c.value + ";\n")) << text;
        EXPECT_TRUE(contains(text, std::string("    _co_03000000 = ") + c.carry + ";\n")) << text;
    }
}

TEST(CodegenDataProcessing, RegisterShiftsKeepTheirLimitCases) {
    const std::string asr = emit_arm(0xE1A00251u, 0x03000000u);  // mov r0, r1, asr r2
    EXPECT_TRUE(
        contains(asr,
                 "    else                                { _op2_03000000 = (_rm_03000000 & "
                 "0x80000000u) ? 0xFFFFFFFFu : 0u; _co_03000000 = (_rm_03000000 >> 31) & 1u; }\n"));
    // Only the count modulo 32 rotates: 33 acts as 1, while 32 or 64 leaves the value and copies
    // bit 31 to the carry. The branch for 0 also keeps the C code from shifting left by 32.
    const std::string ror = emit_arm(0xE1A00271u, 0x03000000u);  // mov r0, r1, ror r2
    EXPECT_TRUE(
        contains(ror,
                 "    else { uint32_t _n = _cnt_03000000 & 31u; if (_n == 0) { _op2_03000000 = "
                 "_rm_03000000; _co_03000000 = (_rm_03000000 >> 31) & 1u; } else { "
                 "_op2_03000000 = (_rm_03000000 >> _n) | (_rm_03000000 << (32u - _n)); "
                 "_co_03000000 = (_op2_03000000 >> 31) & 1u; } }\n"));
}

TEST(CodegenDataProcessing, ImmediateCarryComesFromTheRotation) {
    // The rotation field counts in steps of two: 0xF turns 0xFC right by 30, giving 0x3F0, whose
    // clear bit 31 becomes the carry.
    EXPECT_TRUE(contains(emit_arm(0xE3B00FFCu, 0x03000000u),  // movs r0, #0x3f0
                         "_r_03000000 = 0x000003F0u;\n    arm_set_nzc_logic(_r_03000000, 0u);\n"));
    EXPECT_TRUE(contains(emit_arm(0xE3B00102u, 0x03000000u),  // movs r0, #0x80000000
                         "arm_set_nzc_logic(_r_03000000, 1u);\n"));
    // With a rotation field of 0 the shifter yields no new carry, so the old one is passed back.
    EXPECT_TRUE(contains(emit_arm(0xE3B00001u, 0x03000000u),  // movs r0, #1
                         "arm_set_nzc_logic(_r_03000000, cpsr_c());\n"));
}

TEST(CodegenDataProcessing, ProgramCounterOperandsReadThePipelineValue) {
    // A shift by register makes pc read as the instruction address plus 12, whether it is the
    // first operand or, as in the next check, the shifted one. The immediate form after them reads
    // plus 8.
    EXPECT_TRUE(
        contains(emit_arm(0xE08F0211u, 0x08000000u), "uint32_t _rn_08000000 = 0x0800000Cu;"));
    EXPECT_TRUE(
        contains(emit_arm(0xE081021Fu, 0x08000000u), "uint32_t _rm_08000000 = 0x0800000Cu;"));
    EXPECT_TRUE(
        contains(emit_arm(0xE28F0004u, 0x08000000u), "uint32_t _rn_08000000 = 0x08000008u;"));
    // Thumb pc is the address plus 4, and this form also clears bits 0 and 1. An address ending in
    // 2 makes that matter: 0x08000106 becomes 0x08000104.
    EXPECT_TRUE(
        contains(emit_thumb(0xA002u, 0x08000102u), "uint32_t _rn_08000102 = 0x08000106u & ~3u;"));
}

TEST(CodegenDataProcessing, FlagArgumentsFollowTheComputation) {
    EXPECT_TRUE(contains(emit_arm(0xE0510002u, 0x03000000u),  // subs
                         "arm_set_nzcv_sub(_rn_03000000, _op2_03000000, _r_03000000);"));
    // Reverse subtraction swaps the operands in the flag call as well as in the result; otherwise
    // carry and overflow would describe r1 - r2.
    EXPECT_TRUE(contains(emit_arm(0xE0710002u, 0x03000000u),  // rsbs
                         "_r_03000000 = _op2_03000000 - _rn_03000000;\n"
                         "    arm_set_nzcv_sub(_op2_03000000, _rn_03000000, _r_03000000);"));
    // Borrow is the inverse of carry: 5 - 3 gives 2 with carry set and 1 with it clear. The result
    // comes before the flag call, while cpsr_c() still holds the incoming carry.
    EXPECT_TRUE(
        contains(emit_arm(0xE0D10002u, 0x03000000u),  // sbcs
                 "_r_03000000 = _rn_03000000 - _op2_03000000 - (1u - cpsr_c());\n"
                 "    arm_set_nzcv_sbc(_rn_03000000, _op2_03000000, cpsr_c(), _r_03000000);"));
    EXPECT_TRUE(contains(emit_arm(0xE0F10002u, 0x03000000u),  // rscs
                         "arm_set_nzcv_sbc(_op2_03000000, _rn_03000000, cpsr_c(), _r_03000000);"));
    // The destination field is 0, so a mistaken write-back would show as an assignment to R[0].
    const std::string cmp = emit_arm(0xE1500001u, 0x03000000u);
    EXPECT_FALSE(contains(cmp, "g_cpu.R[0] ="));
    EXPECT_FALSE(contains(cmp, "runtime_restore_cpsr_from_spsr"));
    // Field 15 turns the compare into a status restore after the flag update. The guard leaves out
    // User (0x10) and System (0x1F), which have no SPSR.
    EXPECT_TRUE(
        contains(emit_arm(0xE150F001u, 0x03000000u),  // cmp with destination field 15
                 "arm_set_nzcv_sub(_rn_03000000, _op2_03000000, _r_03000000);\n"
                 "    if (((g_cpu.cpsr & 0x1Fu) != 0x10u && (g_cpu.cpsr & 0x1Fu) != 0x1Fu)) {\n"
                 "        runtime_restore_cpsr_from_spsr();\n    }\n"));
}

TEST(CodegenDataProcessing, MovsPcLrIsAnExceptionReturnThenAReturnCheckedJump) {
    // In a mode with an SPSR the body returns before the flag update and hands over the unmasked
    // value, since the restored state may be Thumb, where bit 1 belongs to the address. User and
    // System fall through, set flags and align for ARM: 0x03000102 becomes 0x03000100.
    const std::string text = emit_arm(0xE1B0F00Eu, 0x00000100u);
    EXPECT_TRUE(
        contains(text,
                 "    _r_00000100 = _op2_00000100;\n"
                 "    if (((g_cpu.cpsr & 0x1Fu) != 0x10u && (g_cpu.cpsr & 0x1Fu) != 0x1Fu)) {\n"
                 "        _cyc_00000100 += runtime_exception_return_refill(_r_00000100);\n"
                 "        runtime_tick(_cyc_00000100);\n"
                 "        runtime_exception_return(_r_00000100);\n"
                 "        return;\n"
                 "    }\n"
                 "    arm_set_nzc_logic(_r_00000100, _co_00000100);\n"
                 "    uint32_t _pc_00000100 = _r_00000100 & ~3u;\n"
                 "    g_cpu.R[15] = _pc_00000100;\n"
                 "    _cyc_00000100 += runtime_refill_cycles(_pc_00000100, 0u);\n"
                 "    runtime_tick(_cyc_00000100);\n"
                 "    if (runtime_call_should_return(_pc_00000100)) return;\n"
                 "    GBAOSTREL_TAIL_DISPATCH(_pc_00000100);\n"));
    // With S clear there is no exception path, and a source other than lr drops the check for a
    // return to a caller.
    const std::string mov_r1 = emit_arm(0xE1A0F001u, 0x03000000u);  // mov pc, r1
    EXPECT_TRUE(contains(mov_r1, "GBAOSTREL_TAIL_DISPATCH(_pc_03000000);"));
    EXPECT_FALSE(contains(mov_r1, "runtime_call_should_return"));
    EXPECT_FALSE(contains(mov_r1, "runtime_exception_return"));
    // Thumb high-register mov pc, lr stays Thumb: only bit 0 is cleared.
    EXPECT_TRUE(
        contains(emit_thumb(0x46F7u, 0x08000000u), "uint32_t _pc_08000000 = _r_08000000 & ~1u;"));
}

TEST(CodegenDataProcessing, LiveThumbImmediateFormsDifferByConsumer) {
    const std::unordered_set<uint32_t> sites = {0x08030C14u, 0x08000000u, 0x03000008u};
    EmitContext ctx = context(0x08030C00u, 0x08030D00u, true);
    ctx.live_thumb_immediates = &sites;
    const std::string overlay = emit_thumb(0x2001u, 0x08030C14u, ctx);  // movs r0, #1
    EXPECT_TRUE(contains(
        overlay,
        "    uint32_t _imm_08030C14 = runtime_thumb_alu_immediate(0x08030C14u, 0x00000001u);\n"));
    EXPECT_TRUE(contains(overlay, "_r_08030C14 = _imm_08030C14;\n"));

    ctx.form = EmitForm::Translated;
    // A hook may write through the pointer and still return 0; the assignment after it then puts
    // the translated 1 back.
    const std::string translated = emit_thumb(0x2001u, 0x08030C14u, ctx);
    EXPECT_TRUE(contains(translated,
                         "    uint32_t _imm_08030C14 = 0x00000001u;\n"
                         "    if (!(g_runtime_value_hook && g_runtime_value_hook(0x08030C14u, 1u, "
                         "&_imm_08030C14))) _imm_08030C14 = 0x00000001u;\n"));
    EXPECT_TRUE(contains(
        translated, "arm_set_nzc_logic(_r_08030C14, cpsr_c());\n    g_cpu.R[0] = _r_08030C14;"));
    EXPECT_FALSE(contains(translated, "runtime_thumb_alu_immediate"));

    EXPECT_FALSE(contains(emit_thumb(0x2001u, 0x08030C16u, ctx), "_imm_"));

    // A RAM copy serves every copy of its code: only listed RAM copies read live.
    EmitContext ram = context(0x03000000u, 0x03000100u, true);
    // With a base name set, the site is emitted as base plus offset 8 and compared at run time.
    // Code at 0x03000000 gives 0x03000008 and reads live; a copy at 0x02000800 gives 0x02000808
    // and keeps the translated 1.
    ram.pc_base = "_ram_base";
    ram.live_thumb_immediates = &sites;
    EXPECT_TRUE(contains(
        emit_thumb(0x2001u, 0x03000008u, ram),
        "    uint32_t _imm_03000008 = ((_ram_base + 0x00000008u) == 0x03000008u) ? "
        "runtime_thumb_alu_immediate((_ram_base + 0x00000008u), 0x00000001u) : 0x00000001u;\n"));
}

}  // namespace
