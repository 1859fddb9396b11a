// A decode's step (the handler chosen once when the decode is made, with its
// condition test folded in or left out) runs exactly what execute_on runs
// for that decode: the same result, cycles, registers, status and bus
// traffic, whether its condition passes, fails, always passes or never does,
// and for encodings the decoder marks undefined.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "armv4t/decoded_instruction.h"
#include "armv4t/interpreter/cpu_state.h"
#include "armv4t/interpreter/decode_cache.h"
#include "armv4t/interpreter/execute_on.h"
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
            uint32_t got_cycles = 0xDEADBEEF;
            const armv4t::ExecResult want_result =
                want.cpu.execute_on(want.bus, insn, &want_cycles);
            const armv4t::ExecResult got_result = step(got.cpu, got.bus, &got_cycles);

            EXPECT_EQ(got_result, want_result);
            EXPECT_EQ(got_cycles, want_cycles);
            for (int r = 0; r < 16; ++r) EXPECT_EQ(got.cpu.R[r], want.cpu.R[r]) << "r" << r;
            EXPECT_EQ(got.cpu.cpsr(), want.cpu.cpsr());
            EXPECT_EQ(got.bus.events, want.bus.events);
            EXPECT_EQ(got.bus.memory, want.bus.memory);
        }
    }
}

}  // namespace
