// Operation metadata and multiply timing: the figures the interpreter and the
// generated code both charge, so a wrong row here shows up as a cycle drift
// between the two.
#include <gtest/gtest.h>

#include <string>

#include "armv4t/decoded_instruction.h"

namespace armv4t {
namespace {

struct OpRow {
    uint16_t op;
    const char* mnemonic;
    uint32_t timing_class;
    bool dynamic;
};

// One row per timing group, both ends of the id range and beyond it.
const OpRow kOpRows[] = {
    {Und, "UND", 1, false},    {And, "and", 1, false},    {Mvn, "mvn", 1, false},
    {B, "b", 3, false},        {Bl, "bl", 3, false},      {Bx, "bx", 3, false},
    {Blx, "blx", 3, false},    {BlHi, "bl.hi", 1, false}, {BlLo, "bl.lo", 3, false},
    {Ldr, "ldr", 2, true},     {Str, "str", 1, true},     {Ldrb, "ldrb", 2, true},
    {Strb, "strb", 1, true},   {Ldrh, "ldrh", 2, true},   {Strh, "strh", 1, true},
    {Ldrsb, "ldrsb", 2, true}, {Ldrsh, "ldrsh", 2, true}, {Ldm, "ldm", 2, true},
    {Stm, "stm", 1, true},     {Swp, "swp", 2, false},    {Swpb, "swpb", 2, false},
    {Mul, "mul", 1, true},     {Mla, "mla", 1, true},     {Umull, "umull", 1, true},
    {Umlal, "umlal", 1, true}, {Smull, "smull", 1, true}, {Smlal, "smlal", 1, true},
    {Swi, "swi", 3, false},    {Mrs, "mrs", 1, false},    {Msr, "msr", 1, false},
    {44, "?", 1, false},       {0xFFFF, "?", 1, false},
};

TEST(OpInfo, MnemonicClassAndDynamicFlagPerOp) {
    for (const OpRow& row : kOpRows) {
        SCOPED_TRACE(row.op);
        EXPECT_EQ(std::string(op_mnemonic(row.op)), row.mnemonic);
        EXPECT_EQ(op_timing_class(row.op), row.timing_class);
        EXPECT_EQ(op_has_dynamic_cycles(row.op), row.dynamic);
    }
}

TEST(OpInfo, DataProcessingIdsFollowTheOpcodeOrder) {
    const char* const kNames[16] = {"and", "eor", "sub", "rsb", "add", "adc", "sbc", "rsc",
                                    "tst", "teq", "cmp", "cmn", "orr", "mov", "bic", "mvn"};
    for (uint16_t opcode = 0; opcode < 16; ++opcode) {
        EXPECT_EQ(std::string(op_mnemonic(static_cast<uint16_t>(opcode + 1))), kNames[opcode]);
        EXPECT_EQ(op_timing_class(static_cast<uint16_t>(opcode + 1)), 1u);
        EXPECT_FALSE(op_has_dynamic_cycles(static_cast<uint16_t>(opcode + 1)));
    }
}

struct MultiplyRow {
    uint32_t value;
    bool is_signed;
    uint32_t base;
    uint32_t expected;
};

const MultiplyRow kMultiplyRows[] = {
    // Unsigned: the number of significant bytes.
    {0, false, 0, 1},
    {0xFF, false, 0, 1},
    {0x100, false, 0, 2},
    {0xFFFF, false, 0, 2},
    {0x10000, false, 0, 3},
    {0xFFFFFF, false, 0, 3},
    {0x1000000, false, 0, 4},
    {0xFFFFFF80, false, 0, 4},
    // Signed: leading all-ones bytes end early like leading zero bytes.
    {0xFFFFFF80, true, 0, 1},
    {0xFFFFFFFF, true, 0, 1},
    {0xFFFFFF00, true, 0, 1},
    {0xFFFFFEFF, true, 0, 2},
    {0xFFFF0000, true, 0, 2},
    {0xFFFEFFFF, true, 0, 3},
    {0xFF000000, true, 0, 3},
    {0xFEFFFFFF, true, 0, 4},
    {0x80000000, true, 0, 4},
    {0x7FFFFFFF, true, 0, 4},
    {0xFF, true, 0, 1},
    {0x100, true, 0, 2},
    // The base is added as given.
    {0x12, true, 2, 3},
    {0x12345678, false, 1, 5},
};

TEST(MultiplyCycles, CountsEarlyTerminationBytes) {
    for (const MultiplyRow& row : kMultiplyRows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.value << " signed=" << row.is_signed);
        EXPECT_EQ(multiply_cycles(row.value, row.is_signed, row.base), row.expected);
        EXPECT_EQ(arm_multiply_cycles(row.value, row.is_signed ? 1u : 0u, row.base), row.expected)
            << "the rule translated code and the runtime use";
    }
}

}  // namespace
}  // namespace armv4t
