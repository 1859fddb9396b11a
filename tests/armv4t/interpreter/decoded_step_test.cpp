// A decode's step (the handler chosen once when the decode is made, with its
// condition test folded in or left out, compiled for the decode's operand
// form where it has one) runs exactly what execute_on runs for that decode:
// the same result, cycles, registers, status and bus traffic, whether its
// condition passes, fails, always passes or never does, and for encodings
// the decoder marks undefined.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "armv4t/decoded_instruction.h"
#include "armv4t/interpreter/cpu_state.h"
#include "armv4t/interpreter/decode_cache.h"
#include "armv4t/interpreter/execute_on.h"
#include "armv4t/interpreter/step_form.h"
#include "interpreter_fixture.h"
#include "recording_bus.h"

namespace {

using armv4t::test::kC;
using armv4t::test::kN;
using armv4t::test::kV;
using armv4t::test::kZ;

struct Case {
    const char* name;
    uint32_t opcode;
    bool thumb;
};

const Case kCases[] = {
    {"arm_always_add", 0xE2811001, false},        {"arm_eq_add", 0x02811001, false},
    {"arm_ne_branch", 0x1A000010, false},         {"arm_cs_load", 0x25912004, false},
    {"arm_gt_store_multiple", 0xC8A1000C, false}, {"arm_never", 0xF2811001, false},
    {"arm_undefined_always", 0xE7F000F0, false},  {"arm_undefined_when_eq", 0x07F000F0, false},
    {"arm_swi_when_mi", 0x4F000011, false},       {"arm_mul_when_vs", 0x60020291, false},
    {"thumb_branch_when_eq", 0xD004, true},       {"thumb_add", 0x3101, true},
    {"thumb_long_branch_high", 0xF000, true},     {"thumb_swi", 0xDF01, true},
};

const uint32_t kFlagSets[] = {0, kZ, kC, kN | kV, kN | kZ | kC | kV};

struct Machine {
    armv4t::CpuState cpu;
    armv4t::test::RecordingBus bus;

    Machine(bool thumb, uint32_t flags) {
        const uint32_t mode = 0x1F;  // System
        cpu.set_cpsr_bits(mode | flags | (thumb ? 0x20u : 0u));
        for (uint32_t r = 0; r < 15; ++r) cpu.R[r] = 0x100 * r + 3;
        cpu.R[1] = 0x02000000;
        cpu.R[15] = 0x08000100;
        bus.poke32(0x02000004, 0x12345678);
    }
};

TEST(DecodedStep, RunsWhatExecuteOnRunsForTheSameDecode) {
    using Step = armv4t::DecodedStep<armv4t::test::RecordingBus>;
    auto table = std::make_unique<armv4t::DecodeTable<Step>>();
    for (const Case& c : kCases) {
        for (const uint32_t flags : kFlagSets) {
            SCOPED_TRACE(testing::Message() << c.name << " flags=" << std::hex << flags);
            Machine want(c.thumb, flags);
            Machine got(c.thumb, flags);
            const armv4t::DecodedInstruction insn =
                armv4t::decode_fetch(c.opcode, 0x08000100, c.thumb);
            const Step& step = table->get(c.opcode, 0x08000100, c.thumb);

            uint32_t want_cycles = 0xDEADBEEF;
            const armv4t::ExecResult want_result =
                want.cpu.execute_on(want.bus, insn, &want_cycles);
            const auto [got_result, got_cycles] = step(got.cpu, got.bus);

            EXPECT_EQ(got_result, want_result);
            EXPECT_EQ(got_cycles, want_cycles);
            for (int r = 0; r < 16; ++r) EXPECT_EQ(got.cpu.R[r], want.cpu.R[r]) << "r" << r;
            EXPECT_EQ(got.cpu.cpsr(), want.cpu.cpsr());
            EXPECT_EQ(got.bus.events, want.bus.events);
            EXPECT_EQ(got.bus.memory, want.bus.memory);
        }
    }
}

// The same over every Thumb halfword and a spread of ARM data-processing and
// single-transfer words, each with its own register values, flags and mode,
// so that every form a handler is compiled for meets shifts by 0, 32 and
// more, carries in and out, and registers of every number.
struct Lcg {
    uint64_t state;
    uint32_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 32);
    }
};

void expect_step_runs_what_execute_on_runs(uint32_t opcode, bool thumb, Lcg& rng) {
    using Step = armv4t::DecodedStep<armv4t::test::RecordingBus>;
    const uint32_t pc = 0x08000100;
    const uint32_t flags = rng.next() & 0xF0000000u;
    const uint32_t mode = (rng.next() & 1) ? 0x1F : 0x13;  // System, Supervisor
    Machine want(thumb, flags);
    want.cpu.set_cpsr_bits(mode | flags | (thumb ? 0x20u : 0u));
    want.cpu.spsr[armv4t::mode_bank(0x13)] = 0x1F | 0x60000000u;
    for (uint32_t r = 0; r < 15; ++r) {
        const uint32_t v = rng.next();
        // Small values as shift amounts (0, 1-31, 32, more), the rest as
        // addresses and operands.
        want.cpu.R[r] = (r % 3 == 2) ? (v & 0x3F) | (v & 0x100) : v;
    }
    want.cpu.R[15] = pc;
    Machine got = want;
    const armv4t::DecodedInstruction insn = armv4t::decode_fetch(opcode, pc, thumb);
    const Step step = Step::make(insn);
    // The handlers count a register-specified shift's cycle for data
    // processing alone.
    if (insn.op < armv4t::And || insn.op > armv4t::Mvn) {
        ASSERT_FALSE(insn.operand.kind == armv4t::OperandKind::Register &&
                     insn.operand.shift.by_register)
            << (thumb ? "thumb " : "arm ") << std::hex << opcode;
    }

    uint32_t want_cycles = 0xDEADBEEF;
    const armv4t::ExecResult want_result = want.cpu.execute_on(want.bus, insn, &want_cycles);
    const auto [got_result, got_cycles] = step(got.cpu, got.bus);

    SCOPED_TRACE(testing::Message() << (thumb ? "thumb " : "arm ") << std::hex << opcode);
    ASSERT_EQ(got_result, want_result);
    ASSERT_EQ(got_cycles, want_cycles);
    for (int r = 0; r < 16; ++r) ASSERT_EQ(got.cpu.R[r], want.cpu.R[r]) << "r" << r;
    ASSERT_EQ(got.cpu.cpsr(), want.cpu.cpsr());
    ASSERT_EQ(got.cpu.internal_tail, want.cpu.internal_tail);
    ASSERT_EQ(got.bus.events, want.bus.events);
    ASSERT_EQ(got.bus.memory, want.bus.memory);
}

TEST(DecodedStep, EveryThumbHalfwordRunsAsExecuteOnRunsIt) {
    Lcg rng{1};
    for (uint32_t halfword = 0; halfword < 0x10000; ++halfword) {
        expect_step_runs_what_execute_on_runs(halfword, true, rng);
        if (testing::Test::HasFatalFailure()) return;
    }
}

// A Thumb instruction that falls through leaves the status word beyond the
// condition flags (interrupt masks, state, mode) as it was: only a jump or an
// exception changes it there. The straight run relies on it to test that word
// after Thumb jumps alone. Every halfword, from each mode with and without
// the interrupt masks.
TEST(DecodedStep, EveryThumbHalfwordThatFallsThroughKeepsTheStatusBeyondTheFlags) {
    using Step = armv4t::DecodedStep<armv4t::test::RecordingBus>;
    constexpr uint16_t kFlags =
        armv4t::psr_bits::kN | armv4t::psr_bits::kZ | armv4t::psr_bits::kC | armv4t::psr_bits::kV;
    const uint32_t kStatus[] = {0x1F, 0x13 | 0x80, 0x12 | 0xC0, 0x10 | 0x40};
    const uint32_t pc = 0x08000100;
    Lcg rng{4};
    for (uint32_t halfword = 0; halfword < 0x10000; ++halfword) {
        const uint32_t status = kStatus[halfword % 4] | (rng.next() & 0xF0000000u);
        Machine m(true, 0);
        m.cpu.set_cpsr_bits(status | 0x20u);
        for (uint32_t r = 0; r < 15; ++r) m.cpu.R[r] = rng.next();
        m.cpu.R[15] = pc;
        const uint16_t before = m.cpu.psr;
        const Step step = Step::make(armv4t::decode_fetch(halfword, pc, true));
        const auto [result, cycles] = step(m.cpu, m.bus);
        if (result != armv4t::ExecResult::Continue) continue;
        ASSERT_EQ((m.cpu.psr ^ before) & ~kFlags, 0)
            << "thumb " << std::hex << halfword << " status " << status;
    }
}

TEST(DecodedStep, ArmDataProcessingAndTransfersRunAsExecuteOnRunsThem) {
    Lcg rng{2};
    for (uint32_t i = 0; i < 60000; ++i) {
        // Classes 00 (data processing, multiplies, swaps, halfword transfers)
        // and 01 (word and byte transfers); mostly "always", some conditions.
        const uint32_t cond = (i % 4 == 3) ? (rng.next() >> 28) : 0xEu;
        const uint32_t word = (cond << 28) | ((i & 1) << 26) | (rng.next() & 0x03FFFFFFu);
        expect_step_runs_what_execute_on_runs(word, false, rng);
        if (testing::Test::HasFatalFailure()) return;
    }
}

// Block transfers (class 100) of every addressing, writeback, user bank,
// base and list, in System and Supervisor mode: the handlers compiled for
// an addressing form run what the generic one runs.
TEST(DecodedStep, ArmBlockTransfersRunAsExecuteOnRunsThem) {
    Lcg rng{3};
    for (uint32_t i = 0; i < 20000; ++i) {
        const uint32_t cond = (i % 4 == 3) ? (rng.next() >> 28) : 0xEu;
        const uint32_t word = (cond << 28) | (4u << 25) | (rng.next() & 0x01FFFFFFu);
        expect_step_runs_what_execute_on_runs(word, false, rng);
        if (testing::Test::HasFatalFailure()) return;
    }
}

// The decodes that get a handler of their own form, and those left to the
// generic one (R15 among the registers but as a transfer's base with an
// immediate offset, post-indexed or written-back single transfers, block
// transfers with the user bank, every other operation). A block transfer's
// form holds its addressing (up, pre-indexed) and its writeback.
TEST(StepForm, FormOfADecode) {
    using armv4t::OperandForm;
    struct FormCase {
        const char* name;
        uint32_t opcode;
        bool thumb;
        uint8_t plain;
        uint8_t operand;  // an OperandForm, or a block transfer's addressing
        uint8_t set_flags;
    };
    const uint8_t any = armv4t::kFromDecode;
    const auto form = [](OperandForm f) { return static_cast<uint8_t>(f); };
    const uint8_t up = armv4t::kBlockUp;
    const uint8_t pre = armv4t::kBlockPreIndex;
    const FormCase cases[] = {
        {"thumb mov #imm", 0x2001, true, 1, form(OperandForm::Immediate), 1},
        {"thumb lsl #imm", 0x0088, true, 1, form(OperandForm::RegisterLsl), 1},
        {"thumb lsr #imm", 0x0888, true, 1, form(OperandForm::RegisterShift), 1},
        {"thumb lsl by register", 0x4088, true, 1, form(OperandForm::ByRegister), 1},
        {"thumb mov hi (no flags)", 0x4640, true, 1, form(OperandForm::RegisterLsl), 0},
        {"thumb add pc (reads R15)", 0x4478, true, 0, form(OperandForm::Immediate), any},
        {"thumb ldr [rn, #imm]", 0x6848, true, 1, form(OperandForm::Immediate), any},
        {"thumb ldr [rn, rm]", 0x5888, true, 1, form(OperandForm::RegisterLsl), any},
        {"thumb ldr [pc, #imm]", 0x4801, true, 1, form(OperandForm::PcRelative), any},
        {"thumb push {lr}", 0xB500, true, 1, pre, 1},
        {"thumb pop {r0, pc}", 0xBD01, true, 1, up, 1},
        {"thumb stmia r1!, {r0}", 0xC101, true, 1, up, 1},
        {"arm ldmia r0, {r1-r3}", 0xE890000E, false, 1, up, 0},
        {"arm stmdb sp!, {r4, lr}", 0xE92D4010, false, 1, pre, 1},
        {"arm ldmib r0!, {r1}", 0xE9B00002, false, 1, up | pre, 1},
        {"arm stmda r0, {r1}", 0xE8000002, false, 1, 0, 0},
        {"arm ldmfd sp!, {r0, pc}", 0xE8BD8001, false, 1, up, 1},
        {"arm ldmfd sp!, {pc}^ (user bank)", 0xE8FD8000, false, 0, 0, any},
        {"arm stmia r0, {r1}^ (user bank)", 0xE8C00002, false, 0, 0, any},
        {"arm add r1, r1, #1", 0xE2811001, false, 1, form(OperandForm::Immediate), 0},
        {"arm adds r0, r1, r2, asr #3", 0xE09101C2, false, 1, form(OperandForm::RegisterShift), 1},
        {"arm mov r0, r1, lsl r2", 0xE1A00211, false, 1, form(OperandForm::ByRegister), 0},
        {"arm mov pc, lr", 0xE1A0F00E, false, 0, form(OperandForm::Immediate), any},
        {"arm ldr r0, [r1, #4]", 0xE5910004, false, 1, form(OperandForm::Immediate), any},
        {"arm ldr r0, [r1, #4]!", 0xE5B10004, false, 0, form(OperandForm::Immediate), any},
        {"arm ldr r0, [r1], #4", 0xE4910004, false, 0, form(OperandForm::Immediate), any},
        {"arm ldrh r0, [r1, r2]", 0xE19100B2, false, 1, form(OperandForm::RegisterLsl), any},
        {"arm ldr r0, [pc, #-8]", 0xE51F0008, false, 1, form(OperandForm::PcRelative), any},
        {"arm ldr r0, [pc, r1]", 0xE79F0001, false, 0, form(OperandForm::Immediate), any},
        {"arm str pc, [r1, #4]", 0xE581F004, false, 0, form(OperandForm::Immediate), any},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.name);
        const armv4t::StepForm got = armv4t::form_of(armv4t::decode_fetch(c.opcode, 0, c.thumb));
        EXPECT_EQ(got.plain, c.plain);
        if (c.plain == 0) continue;
        EXPECT_EQ(got.thumb, c.thumb ? 1 : 0);
        EXPECT_EQ(got.operand, c.operand);
        EXPECT_EQ(got.set_flags, c.set_flags);
    }
}

// The handlers compiled for a Thumb load from R15 take its offset as a word
// offset within 1020 bytes up from a word-aligned base, unchecked: every
// Thumb halfword whose decode gets that form must name one.
TEST(StepForm, EveryThumbLoadFromPcNamesAWordWithinReach) {
    uint32_t seen = 0;
    for (uint32_t h = 0; h <= 0xFFFF; ++h) {
        const armv4t::DecodedInstruction d = armv4t::decode_fetch(h, 0x08000102, true);
        const armv4t::StepForm form = armv4t::form_of(d);
        if (form.plain == 0 ||
            form.operand != static_cast<uint8_t>(armv4t::OperandForm::PcRelative))
            continue;
        SCOPED_TRACE(h);
        ++seen;
        EXPECT_EQ(d.mem.offset % 4, 0u);
        EXPECT_LE(d.mem.offset, 1020u);
        EXPECT_TRUE(d.mem.up);
    }
    EXPECT_EQ(seen, 0x800u);  // ldr rd, [pc, #imm8 * 4]
}

}  // namespace
