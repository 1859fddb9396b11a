#include "interpreter_fixture.h"

namespace armv4t::test {
namespace {

constexpr uint32_t kUntouched = 0xA5A5A5A5;

struct AluCase {
    const char* name;
    uint32_t word;  // op r0, r1, r2 (or op r1, r2 for compares)
    uint32_t r1, r2;
    uint32_t flags_in;
    uint32_t r0;  // expected; kUntouched for compares
    uint32_t flags_out;
};

const AluCase kAluCases[] = {
    {"adds overflow", 0xE0910002, 0x7FFFFFFF, 1, 0, 0x80000000, kN | kV},
    {"adds carry to zero", 0xE0910002, 0xFFFFFFFF, 1, 0, 0, kZ | kC},
    {"subs equal sets Z and C", 0xE0510002, 5, 5, 0, 0, kZ | kC},
    {"subs borrow", 0xE0510002, 0, 1, 0, 0xFFFFFFFF, kN},
    {"subs signed overflow", 0xE0510002, 0x80000000, 1, 0, 0x7FFFFFFF, kC | kV},
    {"rsbs is b - a", 0xE0710002, 1, 3, 0, 2, kC},
    {"rsbs overflow", 0xE0710002, 1, 0x80000000, 0, 0x7FFFFFFF, kC | kV},
    {"adcs adds carry", 0xE0B10002, 0xFFFFFFFF, 0, kC, 0, kZ | kC},
    {"adcs without carry", 0xE0B10002, 1, 2, 0, 3, 0},
    {"sbcs with carry is sub", 0xE0D10002, 5, 5, kC, 0, kZ | kC},
    {"sbcs without carry borrows one", 0xE0D10002, 5, 5, 0, 0xFFFFFFFF, kN},
    {"rscs without carry", 0xE0F10002, 5, 5, 0, 0xFFFFFFFF, kN},
    {"ands keeps V, C from shifter", 0xE0110002, 0xF0, 0x0F, kV | kC, 0, kZ | kC | kV},
    {"eors", 0xE0310002, 0xFFFF0000, 0x0000FFFF, 0, 0xFFFFFFFF, kN},
    {"orrs", 0xE1910002, 0, 0, kN, 0, kZ},
    {"bics", 0xE1D10002, 0xFF, 0x0F, 0, 0xF0, 0},
    {"mvns", 0xE1F00002, 0, 0, 0, 0xFFFFFFFF, kN},
    {"movs", 0xE1B00002, 0, 0x80000000, kZ, 0x80000000, kN},
    {"cmn", 0xE1710002, 0xFFFFFFFF, 1, 0, kUntouched, kZ | kC},
    {"teq keeps C", 0xE1310002, 3, 3, kC, kUntouched, kZ | kC},
    {"tst", 0xE1110002, 1, 2, kN, kUntouched, kZ},
    {"cmp", 0xE1510002, 1, 2, 0, kUntouched, kN},
};

class AluFlags : public InterpreterTest, public ::testing::WithParamInterface<AluCase> {};

TEST_P(AluFlags, ResultAndFlags) {
    const AluCase& c = GetParam();
    cpu.R[0] = kUntouched;
    cpu.R[1] = c.r1;
    cpu.R[2] = c.r2;
    set_flags(c.flags_in);
    const Step step = arm(c.word);
    EXPECT_EQ(step.result, ExecResult::Continue);
    EXPECT_EQ(cpu.R[0], c.r0);
    EXPECT_EQ(flags(), c.flags_out);
    EXPECT_EQ(cpu.R[15], 0x08000004u);
}

INSTANTIATE_TEST_SUITE_P(Table, AluFlags, ::testing::ValuesIn(kAluCases), CaseName());

struct ShiftCase {
    const char* name;
    uint32_t word;  // movs r0, r1, <shift> (amount in r2 for register forms)
    uint32_t r1, r2;
    bool c_in;
    uint32_t r0;
    bool c_out;
};

const ShiftCase kShiftCases[] = {
    {"lsl by register 0 keeps C", 0xE1B00211, 0x80000001, 0, true, 0x80000001, true},
    {"lsl by register 32", 0xE1B00211, 0x00000001, 32, false, 0, true},
    {"lsl by register 33", 0xE1B00211, 0xFFFFFFFF, 33, true, 0, false},
    {"lsl by register uses low byte only", 0xE1B00211, 0x00000001, 0x120, false, 0, true},
    {"lsl by register 1", 0xE1B00211, 0x80000000, 1, false, 0, true},
    {"lsr by register 0 keeps C", 0xE1B00231, 0x80000000, 0, true, 0x80000000, true},
    {"lsr by register 32", 0xE1B00231, 0x80000000, 32, false, 0, true},
    {"lsr by register 40", 0xE1B00231, 0x80000000, 40, true, 0, false},
    {"asr by register 32", 0xE1B00251, 0x80000000, 32, false, 0xFFFFFFFF, true},
    {"asr by register 200", 0xE1B00251, 0x40000000, 200, true, 0, false},
    {"ror by register 4", 0xE1B00271, 0x0000000F, 4, false, 0xF0000000, true},
    {"ror by register 32", 0xE1B00271, 0x80000000, 32, false, 0x80000000, true},
    {"ror by register 36 is ror 4", 0xE1B00271, 0x0000000F, 36, false, 0xF0000000, true},
    {"ror by register 0 keeps C", 0xE1B00271, 0x00000001, 0, false, 0x00000001, false},
    {"rrx", 0xE1B00061, 0x00000003, 0, true, 0x80000001, true},
    {"lsr #32 immediate form", 0xE1B00021, 0x80000000, 0, false, 0, true},
    {"asr #32 immediate form", 0xE1B00041, 0x80000000, 0, false, 0xFFFFFFFF, true},
    {"lsl #0 keeps C", 0xE1B00001, 0x80000000, 0, true, 0x80000000, true},
    {"ror #4 immediate", 0xE1B00261, 0x00000007, 0, false, 0x70000000, false},
};

class Shifter : public InterpreterTest, public ::testing::WithParamInterface<ShiftCase> {};

TEST_P(Shifter, ValueAndCarry) {
    const ShiftCase& c = GetParam();
    cpu.R[1] = c.r1;
    cpu.R[2] = c.r2;
    set_flags(c.c_in ? kC : 0);
    arm(c.word);
    EXPECT_EQ(cpu.R[0], c.r0);
    EXPECT_EQ((cpu.cpsr() & kC) != 0, c.c_out);
}

INSTANTIATE_TEST_SUITE_P(Table, Shifter, ::testing::ValuesIn(kShiftCases), CaseName());

TEST_F(InterpreterTest, ImmediateOperandCarryFollowsRotation) {
    set_flags(0);
    arm(0xE3B004FF);  // movs r0, #0xFF000000
    EXPECT_EQ(cpu.R[0], 0xFF000000u);
    EXPECT_EQ(flags(), kN | kC);
}

TEST_F(InterpreterTest, R15ReadsAsAddressPlus8OrPlus12WithRegisterShift) {
    arm(0xE1A0000F);  // mov r0, pc
    EXPECT_EQ(cpu.R[0], 0x08000008u);
    cpu.R[1] = 1;
    cpu.R[2] = 0;
    arm(0xE08F0211);  // add r0, pc, r1, lsl r2 (at 0x08000004)
    EXPECT_EQ(cpu.R[0], 0x08000004u + 12 + 1);
    cpu.R[1] = 0;
    arm(0xE081021F);  // add r0, r1, pc, lsl r2 (at 0x08000008)
    EXPECT_EQ(cpu.R[0], 0x08000008u + 12);
}

TEST_F(InterpreterTest, ThumbAddFromPcAlignsDown) {
    enter_thumb();
    cpu.R[15] = 0x08000102;
    thumb(0xA002);  // add r0, pc, #8
    EXPECT_EQ(cpu.R[0], 0x08000104u + 8);
    EXPECT_EQ(cpu.R[15], 0x08000104u);
}

TEST_F(InterpreterTest, MovPcAlignsAndBranches) {
    cpu.R[0] = 0x08001003;
    const Step step = arm(0xE1A0F000);  // mov pc, r0
    EXPECT_EQ(step.result, ExecResult::Branch);
    EXPECT_EQ(cpu.R[15], 0x08001000u);
    EXPECT_EQ(step.cycles, 3u);
}

TEST_F(InterpreterTest, MovsPcLrInIrqModeRestoresCpsr) {
    set_mode(kModeIrq);
    cpu.R[13] = 0x03007FA0;
    cpu.R[14] = 0x08000123;
    cpu.banked_sp[0] = 0x03007F00;
    cpu.banked_lr[0] = 0x0800AAAA;
    cpu.spsr[2] = kZ | kModeSystem;
    const Step step = arm(0xE1B0F00E);  // movs pc, lr
    EXPECT_EQ(step.result, ExecResult::PsrRestored);
    EXPECT_EQ(cpu.mode(), kModeSystem);
    EXPECT_EQ(flags(), kZ);
    EXPECT_EQ(cpu.R[15], 0x08000123u);  // not aligned
    EXPECT_EQ(cpu.R[13], 0x03007F00u);
    EXPECT_EQ(cpu.R[14], 0x0800AAAAu);
    EXPECT_EQ(cpu.banked_sp[2], 0x03007FA0u);
}

TEST_F(InterpreterTest, MovsPcLrInSystemModeSetsFlagsAndBranchesAligned) {
    cpu.R[14] = 0x08000123;
    const Step step = arm(0xE1B0F00E);
    EXPECT_EQ(step.result, ExecResult::Branch);
    EXPECT_EQ(cpu.mode(), kModeSystem);
    EXPECT_EQ(cpu.R[15], 0x08000120u);
    EXPECT_EQ(flags(), 0u);
}

TEST_F(InterpreterTest, SubsPcLrReturnsToThumbState) {
    set_mode(kModeIrq);
    cpu.R[14] = 0x08000205;
    cpu.spsr[2] = 0x20 | kModeSystem;
    EXPECT_EQ(arm(0xE25EF004).result, ExecResult::PsrRestored);  // subs pc, lr, #4
    EXPECT_EQ(cpu.thumb, 1);
    EXPECT_EQ(cpu.R[15], 0x08000201u);
}

// cmp/cmn/tst/teq with the S bit and Rd = 15 (the old "P" form).
TEST_F(InterpreterTest, CompareWithPcDestinationInPrivilegedModeRestoresCpsr) {
    for (uint32_t word : {0xE350F000u, 0xE370F000u, 0xE310F000u, 0xE330F000u}) {
        set_mode(kModeFiq);
        cpu.R[8] = 0x40;
        cpu.R[13] = 0x03007000;
        cpu.usr_r8_r12[0] = 0x20;
        cpu.banked_sp[0] = 0x03007F00;
        cpu.R[0] = 0;
        cpu.spsr[1] = kN | kModeSystem;
        set_flags(0);
        cpu.R[15] = 0x08000000;
        const Step step = arm(word);
        EXPECT_EQ(step.result, ExecResult::Continue) << std::hex << word;
        EXPECT_EQ(cpu.cpsr(), kN | kModeSystem) << std::hex << word;
        EXPECT_EQ(cpu.R[8], 0x20u);
        EXPECT_EQ(cpu.R[13], 0x03007F00u);
        EXPECT_EQ(cpu.fiq_r8_r12[0], 0x40u);
        EXPECT_EQ(cpu.R[15], 0x08000004u);
        EXPECT_EQ(step.cycles, 1u);
    }
}

TEST_F(InterpreterTest, CompareWithPcDestinationInSystemModeSetsFlags) {
    cpu.R[0] = 0;
    const Step step = arm(0xE350F000);  // cmp r0, #0 with Rd = 15
    EXPECT_EQ(step.result, ExecResult::Continue);
    EXPECT_EQ(flags(), kZ | kC);
    EXPECT_EQ(cpu.R[15], 0x08000004u);
}

TEST_F(InterpreterTest, ThumbHighRegisterCompareOfPcSetsFlagsInAnyMode) {
    set_mode(kModeIrq);
    enter_thumb();
    cpu.R[15] = 0x08000100;
    cpu.R[0] = 0x08000104;
    thumb(0x4587);  // cmp pc, r0
    EXPECT_EQ(flags(), kZ | kC);
    EXPECT_EQ(cpu.R[15], 0x08000102u);
}

TEST_F(InterpreterTest, TstWithoutSetFlagsDoesNothing) {
    // An encoding the decoders never give for tst, built by hand.
    DecodedInstruction insn = decode_arm(0xE1110002, cpu.R[15]);
    insn.set_flags = 0;
    cpu.R[1] = 0;
    cpu.R[2] = 0;
    set_flags(kN);
    EXPECT_EQ(run(insn).result, ExecResult::Continue);
    EXPECT_EQ(flags(), kN);
}

TEST_F(InterpreterTest, ThumbShiftByRegisterUsesLowByte) {
    enter_thumb();
    cpu.R[0] = 0xFFFFFFFF;
    cpu.R[1] = 0x101;
    thumb(0x4088);  // lsls r0, r1
    EXPECT_EQ(cpu.R[0], 0xFFFFFFFEu);
    EXPECT_EQ(flags(), kN | kC);
}

TEST_F(InterpreterTest, ThumbNegIsReverseSubtractFromZero) {
    enter_thumb();
    cpu.R[1] = 1;
    thumb(0x4248);  // negs r0, r1
    EXPECT_EQ(cpu.R[0], 0xFFFFFFFFu);
    EXPECT_EQ(flags(), kN);
}

}  // namespace
}  // namespace armv4t::test
