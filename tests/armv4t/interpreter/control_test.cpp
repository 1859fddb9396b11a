// Conditions, branches, status-register transfers, mode changes, exception
// entry and the results of undefined and unexecutable records.
#include <cstring>

#include "interpreter_fixture.h"

namespace armv4t::test {
namespace {

// Each row gives flags that satisfy a condition and flags that do not, chosen near its boundary.
// Condition 8 needs C set and Z clear, so C alone passes and C with Z fails. Condition 10 needs N
// equal to V, so both set pass and N alone fails.
TEST(ConditionPasses, EveryConditionAgainstItsFlags) {
    // psr low byte: bit 0 N, 1 Z, 2 C, 3 V
    const uint8_t n = 1, z = 2, c = 4, v = 8;
    struct Case {
        uint8_t cond;
        uint8_t pass;
        uint8_t fail;
    };
    const Case cases[] = {
        {0, z, 0}, {1, 0, z},     {2, c, 0}, {3, 0, c},      {4, n, 0},  {5, 0, n},  {6, v, 0},
        {7, 0, v}, {8, c, c | z}, {9, z, c}, {10, n | v, n}, {11, v, 0}, {12, 0, z}, {13, n, 0},
    };
    for (const Case& k : cases) {
        // The cast to int prints the condition as a number; a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(condition_passes(k.cond, k.pass), 1) << int(k.cond);
        EXPECT_EQ(condition_passes(k.cond, k.fail), 0) << int(k.cond);
    }
    // All sixteen flag combinations are tried, because 14 must pass and 15 must fail whatever the
    // flags are.
    for (uint8_t flags = 0; flags < 16; ++flags) {
        EXPECT_EQ(condition_passes(14, flags), 1);
        EXPECT_EQ(condition_passes(15, flags), 0);
    }
}

TEST_F(InterpreterTest, FailedConditionSkipsEvenUndefinedWords) {
    set_flags(0);
    // Different answers for sequential and other fetches reveal which kind was charged: 1 + 2 = 3
    // cycles means a sequential one.
    bus.fetch_waits_answer = [](uint32_t, bool, bool seq) { return seq ? 2u : 7u; };
    const Step step = arm(0x03A00001);  // moveq r0, #1
    EXPECT_EQ(step.result, ExecResult::Continue);
    EXPECT_EQ(cpu.R[0], 0u);
    EXPECT_EQ(cpu.R[15], 0x08000004u);
    EXPECT_EQ(step.cycles, 3u);
    EXPECT_TRUE(bus.of(Call::PrefetchAdjust).empty());

    // The condition is tested before the undefined check. With Z clear the word is skipped like
    // any other instruction, and the program counter still advances by 4.
    const Step undefined = arm(0x06000010);  // undefined, condition EQ fails
    EXPECT_EQ(undefined.result, ExecResult::Continue);
    EXPECT_EQ(cpu.R[15], 0x08000008u);
}

// These results must leave the registers, including the program counter, as they were, and must
// not touch the bus. The caller can then still find the instruction at R[15].
TEST_F(InterpreterTest, UndefinedAndNotImplementedChangeNothing) {
    cpu.R[0] = 1;
    // The copy is taken after R[0] is set, so the comparison below covers a nonzero register too.
    const CpuState before = cpu;
    Step step = arm(0xE6000010);
    EXPECT_EQ(step.result, ExecResult::Undefined);
    EXPECT_EQ(step.cycles, 1u);

    // Decodes a bx and swaps the operation id, because no decoder produces Blx. Id 44 below takes
    // the same route and gives the same result.
    DecodedInstruction blx = decode_arm(0xE12FFF10, cpu.R[15]);
    blx.op = Blx;
    step = run(blx);
    EXPECT_EQ(step.result, ExecResult::NotImplemented);
    EXPECT_EQ(step.cycles, 1u);
    DecodedInstruction unknown = blx;
    unknown.op = 44;
    EXPECT_EQ(run(unknown).result, ExecResult::NotImplemented);
    EXPECT_EQ(std::memcmp(&before.R, &cpu.R, sizeof cpu.R), 0);
    EXPECT_EQ(before.psr, cpu.psr);
    EXPECT_TRUE(bus.events.empty());
}

// The step only reports the call and leaves pc on the swi itself. Entering the exception is a
// separate operation on the CPU state, enter_swi.
TEST_F(InterpreterTest, SwiReportsWithoutChangingState) {
    const Step step = arm(0xEF060000);
    EXPECT_EQ(step.result, ExecResult::Swi);
    EXPECT_EQ(step.cycles, 3u);
    EXPECT_EQ(cpu.R[15], 0x08000000u);
    EXPECT_EQ(cpu.mode(), kModeSystem);
}

TEST_F(InterpreterTest, BranchWithLink) {
    // The offset field 0x3E is 62 words, or 0xF8 bytes. Added to the address plus 8 it gives
    // 0x08000100, and the link register gets the next instruction's address.
    const Step step = arm(0xEB00003E);  // bl .+0x100
    EXPECT_EQ(step.result, ExecResult::Branch);
    EXPECT_EQ(cpu.R[15], 0x08000100u);
    EXPECT_EQ(cpu.R[14], 0x08000004u);
    EXPECT_EQ(step.cycles, 3u);
}

TEST_F(InterpreterTest, BxSelectsStateFromBitZero) {
    cpu.R[0] = 0x08000201;
    EXPECT_EQ(arm(0xE12FFF10).result, ExecResult::Branch);  // bx r0
    EXPECT_EQ(cpu.thumb, 1);
    // Bit 5 of the CPSR image must follow the thumb field.
    EXPECT_EQ(cpu.cpsr() & 0x20, 0x20u);
    EXPECT_EQ(cpu.R[15], 0x08000200u);

    cpu.R[14] = 0x08000400;
    thumb(0x4770);  // bx lr
    EXPECT_EQ(cpu.thumb, 0);
    EXPECT_EQ(cpu.cpsr() & 0x20, 0u);
    EXPECT_EQ(cpu.R[15], 0x08000400u);
}

TEST_F(InterpreterTest, BxToArmDropsAddressBitOne) {
    // A Thumb bx to an address with bit 1 set and bit 0 clear lands on the
    // word below: ARM code is fetched in whole words.
    enter_thumb();
    cpu.R[6] = 0x080001C2;
    EXPECT_EQ(thumb(0x4730).result, ExecResult::Branch);  // bx r6
    EXPECT_EQ(cpu.thumb, 0);
    EXPECT_EQ(cpu.R[15], 0x080001C0u);

    cpu.R[6] = 0x080001C3;  // Thumb targets keep bit 1
    arm(0xE12FFF16);        // bx r6
    EXPECT_EQ(cpu.thumb, 1);
    EXPECT_EQ(cpu.R[15], 0x080001C2u);
}

// The branch takes two halfwords that pass a partial target through r14. The first leaves
// 0x08000104 - 0x1000 = 0x07FFF104 there. The second adds 0x7FE * 2 = 0xFFC and jumps to
// 0x08000100. It then replaces r14 with the return address 0x08000104, with bit 0 set to mark
// Thumb state.
TEST_F(InterpreterTest, ThumbLongBranchWithLink) {
    enter_thumb();
    cpu.R[15] = 0x08000100;
    EXPECT_EQ(thumb(0xF7FF).result, ExecResult::Continue);  // bl.hi
    EXPECT_EQ(cpu.R[15], 0x08000102u);
    const Step step = thumb(0xFFFE);  // bl.lo
    EXPECT_EQ(step.result, ExecResult::Branch);
    EXPECT_EQ(cpu.R[15], 0x08000100u);
    EXPECT_EQ(cpu.R[14], 0x08000105u);
    EXPECT_EQ(step.cycles, 3u);
}

TEST_F(InterpreterTest, MrsReadsCpsrImage) {
    // Flags and mode are both nonzero, so the result shows that the image combines them.
    set_flags(kN | kC);
    arm(0xE10F0000);  // mrs r0, cpsr
    EXPECT_EQ(cpu.R[0], kN | kC | kModeSystem);
}

// SPSR transfers in every mode: the exception modes have their own word; User
// and System have none, so MRS reads the CPSR and MSR is ignored.
struct SpsrCase {
    const char* name;
    uint32_t mode;
    int bank;  // -1: no saved status word
};

// The bank numbers must agree with mode_bank, except that -1 marks the two modes for which
// mode_bank gives 0 but no saved word exists.
const SpsrCase kSpsrCases[] = {
    {"User", kModeUser, -1},
    {"System", kModeSystem, -1},
    {"Fiq", kModeFiq, 1},
    {"Irq", kModeIrq, 2},
    {"Supervisor", kModeSupervisor, 3},
    {"Abort", kModeAbort, 4},
    {"Undefined", kModeUndefined, 5},
};

class SpsrTransfer : public InterpreterTest, public ::testing::WithParamInterface<SpsrCase> {};

TEST_P(SpsrTransfer, ReadsAndWritesOnlyAnExistingWord) {
    const SpsrCase& c = GetParam();
    // Each slot gets its own value, so a write to the wrong bank shows up.
    for (int b = 0; b < 6; ++b) cpu.spsr[b] = 0x70u + static_cast<uint32_t>(b);
    set_mode(c.mode);
    set_flags(kZ);
    // Nonzero bits lie only in the top and bottom bytes, the two fields this msr writes, so the
    // whole value reaches the saved word.
    cpu.R[0] = 0xF000009B;
    arm(0xE169F000);  // msr spsr_fc, r0
    arm(0xE14F1000);  // mrs r1, spsr
    for (int b = 0; b < 6; ++b) {
        // In User and System mode no slot may change, slot 0 included.
        const uint32_t expected = b == c.bank ? 0xF000009Bu : 0x70u + static_cast<uint32_t>(b);
        EXPECT_EQ(cpu.spsr[b], expected) << "bank " << b;
    }
    EXPECT_EQ(cpu.R[1], c.bank < 0 ? kZ | c.mode : 0xF000009Bu);
}

INSTANTIATE_TEST_SUITE_P(Table, SpsrTransfer, ::testing::ValuesIn(kSpsrCases), CaseName{});

TEST_F(InterpreterTest, ModeBitFourAlwaysReadsOne) {
    set_mode(kModeSupervisor);
    // The value 0x03 lacks bit 4, which is forced on: the mode becomes 0x13, Supervisor. In the
    // same way 0x0F in the saved word below is restored as 0x1F, System.
    arm(0xE321F003);  // msr cpsr_c, #0x03
    EXPECT_EQ(cpu.mode(), kModeSupervisor);
    EXPECT_EQ(cpu.cpsr() & 0xFFu, kModeSupervisor);
    cpu.spsr[3] = 0x0F;  // restored as System
    cpu.restore_cpsr_from_spsr();
    EXPECT_EQ(cpu.mode(), kModeSystem);
}

// User mode may not alter the control field. The first write selects only that field and does
// nothing; the second also selects the flags, and only those change.
TEST_F(InterpreterTest, MsrInUserModeChangesOnlyFlags) {
    set_mode(kModeUser);
    cpu.R[0] = 0xF0000000 | kModeSupervisor;
    arm(0xE121F000);  // msr cpsr_c, r0
    EXPECT_EQ(cpu.cpsr(), kModeUser);
    arm(0xE129F000);  // msr cpsr_fc, r0
    EXPECT_EQ(cpu.cpsr(), 0xF0000000u | kModeUser);
}

// A mode change first keeps R13 and R14 in the slots of the old mode, then brings in those of the
// new one. Distinct values in all four places show both directions. The program counter simply
// advances, as this is not a branch.
TEST_F(InterpreterTest, MsrModeChangeRebanks) {
    set_mode(kModeIrq);
    cpu.R[13] = 0x03007FA0;
    cpu.R[14] = 0x11;
    cpu.banked_sp[3] = 0x03007FE0;
    cpu.banked_lr[3] = 0x33;
    cpu.R[0] = kModeSupervisor | 0x80;
    EXPECT_EQ(arm(0xE121F000).result, ExecResult::Continue);  // msr cpsr_c, r0
    EXPECT_EQ(cpu.mode(), kModeSupervisor);
    EXPECT_EQ(cpu.R[13], 0x03007FE0u);
    EXPECT_EQ(cpu.R[14], 0x33u);
    EXPECT_EQ(cpu.banked_sp[2], 0x03007FA0u);
    EXPECT_EQ(cpu.banked_lr[2], 0x11u);
    EXPECT_EQ(cpu.R[15], 0x08000004u);

    // to FIQ also exchanges R8-R12
    for (int i = 8; i <= 12; ++i) cpu.R[i] = 0x100 + i;
    // FIQ values start at 0xF00 and the others at 0x108, so a mix-up between the two sets is
    // visible.
    for (int i = 0; i < 5; ++i) cpu.fiq_r8_r12[i] = 0xF00 + i;
    cpu.R[0] = kModeFiq;
    arm(0xE121F000);
    EXPECT_EQ(cpu.R[8], 0xF00u);
    EXPECT_EQ(cpu.R[12], 0xF04u);
    EXPECT_EQ(cpu.usr_r8_r12[0], 0x108u);
    // Going back must restore 0x108 to r8 and leave the FIQ values in their own array.
    cpu.R[0] = kModeSystem;
    arm(0xE121F000);
    EXPECT_EQ(cpu.R[8], 0x108u);
    EXPECT_EQ(cpu.fiq_r8_r12[4], 0xF04u);
}

TEST_F(InterpreterTest, MsrBetweenUserAndSystemMovesNothing) {
    cpu.R[13] = 0x03007F00;
    // User and System share slot 0, so the live R13 is already right. This stale value would
    // appear in it if the switch reloaded the slot.
    cpu.banked_sp[0] = 0xBAD;
    cpu.R[0] = kModeUser;
    arm(0xE121F000);
    EXPECT_EQ(cpu.mode(), kModeUser);
    EXPECT_EQ(cpu.R[13], 0x03007F00u);
}

TEST_F(InterpreterTest, MsrSpsrWritesOnlyTheSelectedFields) {
    set_mode(kModeIrq);
    // The immediate is 0xF rotated right by 4, which gives 0xF0000000 and sets all four flags.
    arm(0xE328F20F);  // msr cpsr_f, #0xF0000000
    EXPECT_EQ(flags(), kFlags);
    // All ones are written, but only the low byte is selected, so the saved word ends as 0xFF.
    cpu.R[0] = 0xFFFFFFFF;
    arm(0xE161F000);  // msr spsr_c, r0
    EXPECT_EQ(cpu.spsr[2], 0xFFu);
}

TEST_F(InterpreterTest, MsrCanSwitchToThumbState) {
    set_mode(kModeSupervisor);
    cpu.R[0] = 0x20 | kModeSupervisor;
    arm(0xE121F000);
    EXPECT_EQ(cpu.thumb, 1);
    // The step length comes from the instruction that ran, not from the state it switched to.
    EXPECT_EQ(cpu.R[15], 0x08000004u);  // advanced by the ARM size
}

TEST_F(InterpreterTest, EnterIrqAndSwi) {
    set_flags(kC);
    enter_thumb();
    cpu.R[13] = 0x03007F00;
    cpu.R[14] = 0x77;
    cpu.banked_sp[2] = 0x03007FA0;
    // IRQ entry saves the old CPSR, Thumb bit included, in the IRQ slot. It then switches to ARM
    // state, sets 0x80 and jumps to 0x18. The link register is the given address plus 4, even when
    // coming from Thumb.
    cpu.enter_irq(0x08000100);
    EXPECT_EQ(cpu.mode(), kModeIrq);
    EXPECT_EQ(cpu.thumb, 0);
    EXPECT_EQ(cpu.cpsr(), kC | 0x80 | kModeIrq);
    EXPECT_EQ(cpu.spsr[2], kC | 0x20 | kModeSystem);
    EXPECT_EQ(cpu.R[13], 0x03007FA0u);
    EXPECT_EQ(cpu.R[14], 0x08000104u);
    EXPECT_EQ(cpu.R[15], 0x18u);
    EXPECT_EQ(cpu.banked_sp[0], 0x03007F00u);
    EXPECT_EQ(cpu.banked_lr[0], 0x77u);

    cpu.banked_sp[3] = 0x03007FE0;
    // Entry from IRQ mode shows nesting: the saved status names IRQ mode, whose stack pointer goes
    // back to slot 2. Unlike enter_irq, the given address reaches the link register unchanged.
    cpu.enter_swi(0x0800000C);
    EXPECT_EQ(cpu.mode(), kModeSupervisor);
    EXPECT_EQ(cpu.spsr[3], kC | 0x80 | kModeIrq);
    EXPECT_EQ(cpu.R[13], 0x03007FE0u);
    EXPECT_EQ(cpu.R[14], 0x0800000Cu);
    EXPECT_EQ(cpu.R[15], 0x08u);
    EXPECT_EQ(cpu.banked_sp[2], 0x03007FA0u);
}

TEST_F(InterpreterTest, RestoreCpsrFromSpsrKeepsPc) {
    set_mode(kModeSupervisor);
    cpu.spsr[3] = kV | kModeSystem;
    cpu.R[15] = 0x1234;
    cpu.restore_cpsr_from_spsr();
    EXPECT_EQ(cpu.cpsr(), kV | kModeSystem);
    EXPECT_EQ(cpu.R[15], 0x1234u);
    // The first restore has switched to System mode, which has no saved word, so a second call
    // must change nothing.
    cpu.restore_cpsr_from_spsr();  // nothing in System mode
    EXPECT_EQ(cpu.cpsr(), kV | kModeSystem);
}

TEST(ModeBank, TableAndUnlistedModes) {
    EXPECT_EQ(mode_bank(kModeUser), 0u);
    EXPECT_EQ(mode_bank(kModeSystem), 0u);
    EXPECT_EQ(mode_bank(kModeFiq), 1u);
    EXPECT_EQ(mode_bank(kModeIrq), 2u);
    EXPECT_EQ(mode_bank(kModeSupervisor), 3u);
    EXPECT_EQ(mode_bank(kModeAbort), 4u);
    EXPECT_EQ(mode_bank(kModeUndefined), 5u);
    // 0x15 is not a listed mode. It falls back to bank 0 yet still counts as having a saved status
    // word, so mode_has_spsr cannot be replaced by a test for a nonzero bank.
    EXPECT_EQ(mode_bank(0x15), 0u);
    EXPECT_EQ(mode_bank(0x00), 0u);
    EXPECT_TRUE(mode_has_spsr(0x15));
    EXPECT_FALSE(mode_has_spsr(kModeSystem));
}

TEST_F(InterpreterTest, PsrCarriesUnusedBitsAlong) {
    // These bits lie outside the four flags. A flag write must keep them, so it has to merge into
    // psr instead of rebuilding it.
    cpu.psr |= 0x8080;
    arm(0xE328F20F);  // msr cpsr_f, #0xF0000000
    EXPECT_EQ(cpu.psr & 0xE080, 0x8080);
}

}  // namespace
}  // namespace armv4t::test
