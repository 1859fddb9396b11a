#include "interpreter_fixture.h"

namespace armv4t::test {
namespace {

struct MultiplyCase {
    const char* name;
    uint32_t word;  // destination(s) r0/r1, operands r2 (rm) and r3 (rs) or r1 and r2 for mul
    uint32_t r0, r1, r2, r3;
    uint32_t want_r0, want_r1;
    uint32_t flags_in, flags_out;
    uint32_t cycles;
};

const MultiplyCase kMultiplyCases[] = {
    // mul r0, r1, r2: m follows r2
    {"mul", 0xE0000291, 0, 7, 6, 0, 42, 7, 0, 0, 2},
    {"muls sets N and Z keeps C V", 0xE0100291, 0, 0xFFFFFFFF, 0x100, 0, 0xFFFFFF00, 0xFFFFFFFF,
     kC | kV, kN | kC | kV, 3},
    {"muls zero", 0xE0100291, 0, 0, 0x12345678, 0, 0, 0, 0, kZ, 5},
    {"mla adds r3", 0xE0203291, 0, 3, 4, 5, 17, 3, 0, 0, 3},
    {"mul negative multiplier is cheap", 0xE0000291, 0, 2, 0xFFFFFFFE, 0, 0xFFFFFFFC, 2, 0, 0, 2},
    // long forms: lo r0, hi r1, rm r2, rs r3
    {"umull", 0xE0810392, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0x00000001, 0xFFFFFFFE, 0, 0, 6},
    {"umlal", 0xE0A10392, 0xFFFFFFFF, 0, 1, 1, 0, 1, 0, 0, 4},
    {"smull", 0xE0C10392, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 1, 0, 0, 0, 3},
    {"smlals negative", 0xE0F10392, 0, 0, 0xFFFFFFFF, 1, 0xFFFFFFFF, 0xFFFFFFFF, 0, kN, 4},
    {"smlals zero", 0xE0F10392, 1, 0, 0xFFFFFFFF, 1, 0, 0, kC, kZ | kC, 4},
    {"umull same destinations keeps the high word", 0xE0800392, 0, 0, 0x10000, 0x10000, 1, 0, 0, 0,
     5},
};

class Multiplies : public InterpreterTest, public ::testing::WithParamInterface<MultiplyCase> {};

TEST_P(Multiplies, ResultFlagsAndCycles) {
    const MultiplyCase& c = GetParam();
    cpu.R[0] = c.r0;
    cpu.R[1] = c.r1;
    cpu.R[2] = c.r2;
    cpu.R[3] = c.r3;
    set_flags(c.flags_in);
    const Step step = arm(c.word);
    EXPECT_EQ(step.result, ExecResult::Continue);
    EXPECT_EQ(cpu.R[0], c.want_r0);
    EXPECT_EQ(cpu.R[1], c.want_r1);
    EXPECT_EQ(flags(), c.flags_out);
    EXPECT_EQ(step.cycles, c.cycles);
}

INSTANTIATE_TEST_SUITE_P(Table, Multiplies, ::testing::ValuesIn(kMultiplyCases), CaseName());

TEST_F(InterpreterTest, ThumbMulTimesByTheOldDestination) {
    enter_thumb();
    cpu.R[0] = 0x12345678;            // destination: four internal cycles
    cpu.R[1] = 2;                     // the ARM rule would give one
    const Step step = thumb(0x4348);  // muls r0, r1
    EXPECT_EQ(cpu.R[0], 0x2468ACF0u);
    EXPECT_EQ(step.cycles, 1u + 4u);
    const auto adjust = bus.of(Call::PrefetchAdjust);
    ASSERT_EQ(adjust.size(), 1u);
    EXPECT_EQ(adjust[0].value, 4u);
    EXPECT_TRUE(adjust[0].thumb);
}

}  // namespace
}  // namespace armv4t::test
