/*
 * Runs single ARM and Thumb data-processing instructions on the fixture's CPU and compares
 * registers, flags, the step result and sometimes the cycle count with expected values. Fixed
 * tables hold hand-picked cases, while nested loops drive edge operands and flag states through a
 * second, simpler model of the arithmetic and logic. Each test follows the same path: load r0 to
 * r2 and the flags, execute one encoded word, then read the CPU back. The CPU state carries over
 * between steps of one test, so the loops reload everything an instruction may have changed. The
 * later tests cover r15 as operand or destination, where the processor mode decides between a
 * plain result and a return from an exception.
 */
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

#include "interpreter_fixture.h"

namespace armv4t::test {
namespace {

// Placed in r0 before a step, so that a compare which wrongly writes its destination shows up as a
// changed register.
constexpr uint32_t kUntouched = 0xA5A5A5A5;

// One instruction with its operands and the complete N, Z, C and V state on both sides, so a flag
// that should survive is checked as strictly as one that should change.
struct AluCase {
    const char* name;
    uint32_t word;  // op r0, r1, r2 (or op r1, r2 for compares)
    uint32_t r1, r2;
    uint32_t flags_in;
    uint32_t r0;  // expected; kUntouched for compares
    uint32_t flags_out;
};

// C after a subtraction means "no borrow": 5 - 5 sets it, 0 - 1 clears it. The carry forms take
// away one more when C is clear, so sbcs of 5 and 5 gives 0xFFFFFFFF with N set and C clear. The
// logical rows use an unshifted register, whose shifter carry is the C flag from before.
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
    // A data-processing instruction that does not write r15 moves on by one ARM word from the
    // start address 0x08000000.
    EXPECT_EQ(cpu.R[15], 0x08000004u);
}

INSTANTIATE_TEST_SUITE_P(Table, AluFlags, ::testing::ValuesIn(kAluCases), CaseName());

// The add and subtract family against a plain 64-bit computation: every
// pair of edge operands, every carry in and every flag state before, in
// the ARM register and immediate forms and the Thumb ones. Catches a flag
// read from the wrong host bit, a borrow not inverted, or a flag kept from
// before.
enum class Arith { Add, Subtract, ReverseSubtract };

// Describes an operation independently of its encoding, so ARM and Thumb rows share one reference
// model. A compare is the same arithmetic with writes false, and the Thumb negs row is a Subtract
// whose first operand the test replaces by 0.
struct ArithOp {
    const char* name;
    Arith kind;
    bool uses_carry;  // adc, sbc, rsc
    bool writes;      // false for cmp and cmn
};

struct Expected {
    uint32_t value;
    uint32_t flags;
};

// a op b with ARM's carry in; N, Z, C and V from 64-bit sums, V as the
// signed sum leaving the 32-bit range.
Expected reference(const ArithOp& op, uint32_t a, uint32_t b, bool carry_in) {
    // After the swap the reverse forms take the ordinary subtract path: rsb with a = 1 and b = 3
    // becomes 3 - 1 = 2.
    if (op.kind == Arith::ReverseSubtract) std::swap(a, b);
    // Operations that ignore the C flag get the neutral carry for their kind: 0 for an addition,
    // and 1 for a subtraction, which turns into a borrow of 0 below.
    const uint64_t carry = op.uses_carry ? (carry_in ? 1 : 0) : (op.kind == Arith::Add ? 0 : 1);
    uint32_t value;
    bool c;
    bool v;
    if (op.kind == Arith::Add) {
        // The sum needs the 33rd bit to show the carry: 0xFFFFFFFF + 1 is 0x100000000, which
        // truncates to 0 and leaves C set.
        const uint64_t wide = uint64_t{a} + b + carry;
        value = static_cast<uint32_t>(wide);
        c = wide > 0xFFFFFFFFu;
        // Both operands are sign-extended before adding. 0x7FFFFFFF + 1 is 2147483648 here, but
        // the 32-bit result read as signed is -2147483648, and that mismatch is V.
        const int64_t signed_sum = int64_t{static_cast<int32_t>(a)} + static_cast<int32_t>(b) +
                                   static_cast<int64_t>(carry);
        v = signed_sum != static_cast<int32_t>(value);
    } else {
        // ARM's carry is an inverted borrow, so a clear C flag subtracts one more.
        const uint64_t borrow = 1 - carry;
        value = static_cast<uint32_t>(uint64_t{a} - b - borrow);
        // The comparison must stay in 64 bits. With b = 0xFFFFFFFF and a borrow of 1 the right
        // side is 0x100000000, which no a reaches, so C is clear; a 32-bit sum would wrap to 0 and
        // set C for every a.
        c = uint64_t{a} >= uint64_t{b} + borrow;
        const int64_t signed_difference = int64_t{static_cast<int32_t>(a)} -
                                          static_cast<int32_t>(b) - static_cast<int64_t>(borrow);
        // 0x80000000 - 1 is -2147483649 in 64 bits, while the truncated result 0x7FFFFFFF reads as
        // 2147483647, so V is set.
        v = signed_difference != static_cast<int32_t>(value);
    }
    return {value,
            ((value >> 31) != 0 ? kN : 0) | (value == 0 ? kZ : 0) | (c ? kC : 0) | (v ? kV : 0)};
}

// Values on both sides of the points where a flag flips. 0x3FFFFFFF + 0x40000000 is 0x7FFFFFFF
// without overflow, but a carry in makes it 0x80000000 and sets V, so the pair also shows whether
// the carry reaches the overflow test.
constexpr uint32_t kEdgeOperands[] = {0,          1,          2,          0x3FFFFFFF, 0x40000000,
                                      0x7FFFFFFE, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xC0000000,
                                      0xFFFFFFFE, 0xFFFFFFFF, 0x12345678};
// The starting states include ones no single result can produce, such as N together with Z, so a
// flag left over from before cannot pass for a computed one.
constexpr uint32_t kFlagStates[] = {
    0,  kV,      kC,      kC | kV,      kZ,      kZ | kV,      kZ | kC,      kZ | kC | kV,
    kN, kN | kV, kN | kC, kN | kC | kV, kN | kZ, kN | kZ | kV, kN | kZ | kC, kFlags};

struct ArmArith {
    ArithOp op;
    uint32_t opcode;  // bits 21-24
};

const ArmArith kArmArith[] = {
    {{"adds", Arith::Add, false, true}, 0x4},
    {{"subs", Arith::Subtract, false, true}, 0x2},
    {{"rsbs", Arith::ReverseSubtract, false, true}, 0x3},
    {{"adcs", Arith::Add, true, true}, 0x5},
    {{"sbcs", Arith::Subtract, true, true}, 0x6},
    {{"rscs", Arith::ReverseSubtract, true, true}, 0x7},
    {{"cmp", Arith::Subtract, false, false}, 0xA},
    {{"cmn", Arith::Add, false, false}, 0xB},
};

// Immediates an ARM data-processing instruction encodes: {rotate, imm8}.
struct ArmImmediate {
    // The field counts in steps of two bits: value is imm8 rotated right by 2 * rotate. Rotate 15
    // turns 0xFF right by 30, the same as left by 2, giving 0x3FC.
    uint32_t rotate;
    uint32_t imm8;
    uint32_t value;
};
// The rotated rows end with bit 31 both set (0xFF000000) and clear (0x7F000000), which the logical
// test needs because that bit becomes the shifter carry.
const ArmImmediate kArmImmediates[] = {
    {0, 0, 0},
    {0, 1, 1},
    {0, 0xFF, 0xFF},
    {1, 2, 0x80000000},
    {1, 1, 0x40000000},
    {4, 0xFF, 0xFF000000},
    {4, 0x7F, 0x7F000000},
    {15, 0xFF, 0x3FC},
};

// The register form and the immediate form share one expected result, since both reduce to the
// same a and b once the operand is decoded.
TEST_F(InterpreterTest, ArmAddAndSubtractFlagsMatchAWideComputation) {
    for (const ArmArith& row : kArmArith) {
        const uint32_t base_word = 0xE0100000 | (row.opcode << 21) | (1u << 16);  // S, Rn = r1
        for (uint32_t flags_in : kFlagStates) {
            for (uint32_t a : kEdgeOperands) {
                // Sets up, runs and checks one encoding. Every register involved is reloaded on
                // each call because the step before may have overwritten r0 and has moved r15 on.
                auto check = [&](uint32_t word, uint32_t b, const char* form) {
                    const Expected want = reference(row.op, a, b, (flags_in & kC) != 0);
                    cpu.R[0] = kUntouched;
                    cpu.R[1] = a;
                    cpu.R[2] = b;
                    // Keeps each step at the same address; without it r15 would advance by 4 with
                    // every pass of the loops.
                    cpu.R[15] = 0x08000000;
                    set_flags(flags_in);
                    arm(word);
                    SCOPED_TRACE(testing::Message()
                                 << row.op.name << " " << form << std::hex << " a=" << a
                                 << " b=" << b << " flags in=" << flags_in);
                    // The Rd field is 0 for the compares too, so a write that should not happen
                    // would land in r0 and replace the marker.
                    EXPECT_EQ(cpu.R[0], row.op.writes ? want.value : kUntouched);
                    EXPECT_EQ(flags(), want.flags);
                };
                for (uint32_t b : kEdgeOperands)
                    check(base_word | 2u, b, "register");  // Rd = r0, Rm = r2
                for (const ArmImmediate& imm : kArmImmediates)
                    check(base_word | (1u << 25) | (imm.rotate << 8) | imm.imm8, imm.value,
                          "immediate");
            }
        }
    }
}

// With the S bit clear, adc, sbc and rsc must still read C for their value, yet leave all four
// flags as they were.
TEST_F(InterpreterTest, ArmAddAndSubtractWithoutSetFlagsKeepEveryFlag) {
    const ArithOp kOps[] = {{"add", Arith::Add, false, true},
                            {"sub", Arith::Subtract, false, true},
                            {"rsb", Arith::ReverseSubtract, false, true},
                            {"adc", Arith::Add, true, true},
                            {"sbc", Arith::Subtract, true, true},
                            {"rsc", Arith::ReverseSubtract, true, true}};
    // Paired with kOps by index, so both arrays must keep the same order and length.
    const uint32_t kOpcodes[] = {0x4, 0x2, 0x3, 0x5, 0x6, 0x7};
    for (size_t i = 0; i < std::size(kOps); ++i) {
        for (uint32_t flags_in : kFlagStates) {
            for (uint32_t a : kEdgeOperands) {
                for (uint32_t b : kEdgeOperands) {
                    cpu.R[1] = a;
                    cpu.R[2] = b;
                    cpu.R[15] = 0x08000000;
                    set_flags(flags_in);
                    // Bit 20, the S bit, stays clear in this base word. For add the opcode 0x4
                    // gives 0xE0810002.
                    arm(0xE0000002 | (kOpcodes[i] << 21) | (1u << 16));  // op r0, r1, r2
                    SCOPED_TRACE(testing::Message() << kOps[i].name << std::hex << " a=" << a
                                                    << " b=" << b << " flags in=" << flags_in);
                    EXPECT_EQ(cpu.R[0], reference(kOps[i], a, b, (flags_in & kC) != 0).value);
                    EXPECT_EQ(flags(), flags_in);
                }
            }
        }
    }
}

struct ThumbArith {
    ArithOp op;
    uint16_t halfword;    // the result in r1 (r0 for the three-register forms)
    bool three_register;  // op r0, r1, r2; otherwise op r1, r2 (neg: r1 = 0 - r2)
};

const ThumbArith kThumbArith[] = {
    {{"adds r0, r1, r2", Arith::Add, false, true}, 0x1888, true},
    {{"subs r0, r1, r2", Arith::Subtract, false, true}, 0x1A88, true},
    {{"adcs r1, r2", Arith::Add, true, true}, 0x4151, false},
    {{"sbcs r1, r2", Arith::Subtract, true, true}, 0x4191, false},
    {{"cmp r1, r2", Arith::Subtract, false, false}, 0x4291, false},
    {{"cmn r1, r2", Arith::Add, false, false}, 0x42D1, false},
    {{"negs r1, r2", Arith::Subtract, false, true}, 0x4251, false},
};

// Thumb state is entered once and stays, as none of these instructions changes it; only registers,
// flags and r15 are reloaded for each step.
TEST_F(InterpreterTest, ThumbAddAndSubtractFlagsMatchAWideComputation) {
    enter_thumb();
    for (const ThumbArith& row : kThumbArith) {
        // negs reads r2 alone, so the reference gets 0 as first operand. r1 is still loaded with
        // a, which shows that the old destination value does not leak into the result: with b = 1
        // the answer is 0xFFFFFFFF for every a.
        const bool neg = row.halfword == 0x4251;
        for (uint32_t flags_in : kFlagStates) {
            for (uint32_t a : kEdgeOperands) {
                for (uint32_t b : kEdgeOperands) {
                    const Expected want = reference(row.op, neg ? 0 : a, b, (flags_in & kC) != 0);
                    cpu.R[0] = kUntouched;
                    cpu.R[1] = a;
                    cpu.R[2] = b;
                    cpu.R[15] = 0x08000000;
                    set_flags(flags_in);
                    thumb(row.halfword);
                    SCOPED_TRACE(testing::Message() << row.op.name << std::hex << " a=" << a
                                                    << " b=" << b << " flags in=" << flags_in);
                    // The two-register forms overwrite their first operand, so the result is in r1
                    // and, for cmp and cmn, r1 must still hold a.
                    const uint32_t result = row.three_register ? cpu.R[0] : cpu.R[1];
                    EXPECT_EQ(result,
                              row.op.writes ? want.value : (row.three_register ? kUntouched : a));
                    EXPECT_EQ(flags(), want.flags);
                }
            }
        }
    }
}

TEST_F(InterpreterTest, ThumbImmediateAddAndSubtractFlagsMatchAWideComputation) {
    enter_thumb();
    const ArithOp kAdd{"adds r1, #imm", Arith::Add, false, true};
    const ArithOp kSubtract{"subs r1, #imm", Arith::Subtract, false, true};
    const ArithOp kCompare{"cmp r1, #imm", Arith::Subtract, false, false};
    const struct {
        const ArithOp* op;
        // The low byte is left zero for the immediate, which is combined in below, and bits 8 to
        // 10 select r1: 0x3100 with 0xFF becomes 0x31FF.
        uint16_t halfword;
    } kRows[] = {{&kAdd, 0x3100}, {&kSubtract, 0x3900}, {&kCompare, 0x2900}};
    for (const auto& row : kRows) {
        for (uint32_t flags_in : kFlagStates) {
            for (uint32_t a : kEdgeOperands) {
                // 0x7F and 0x80 straddle the byte's top bit, because the immediate is
                // zero-extended: 0 + 0x80 must give 0x80 and not 0xFFFFFF80.
                for (uint32_t imm : {0u, 1u, 2u, 0x7Fu, 0x80u, 0xFFu}) {
                    const Expected want = reference(*row.op, a, imm, (flags_in & kC) != 0);
                    cpu.R[1] = a;
                    cpu.R[15] = 0x08000000;
                    set_flags(flags_in);
                    thumb(static_cast<uint16_t>(row.halfword | imm));
                    SCOPED_TRACE(testing::Message() << row.op->name << std::hex << " a=" << a
                                                    << " imm=" << imm << " flags in=" << flags_in);
                    EXPECT_EQ(cpu.R[1], row.op->writes ? want.value : a);
                    EXPECT_EQ(flags(), want.flags);
                }
            }
        }
    }
}

// The logical operations with flags: N and Z from the result, C from the
// shifter (the C flag before for an unshifted register or an unrotated
// immediate, bit 31 of a rotated one), V as it was; over edge operands and
// every flag state before, in ARM and Thumb state.
struct LogicalOp {
    const char* name;
    uint32_t arm_opcode;  // bits 21-24
    // The mov row needs its shift encoding 0x0011 to be nonzero, since the Thumb test skips a row
    // whose halfword is 0.
    uint16_t thumb;       // op r1, r2 (movs r1, r2 is lsl #0); 0: none
    bool writes;
    // Takes b as it leaves the shifter, so the same function serves registers, rotated immediates
    // and Thumb operands.
    uint32_t (*apply)(uint32_t a, uint32_t b);
};

const LogicalOp kLogicalOps[] = {
    {"and", 0x0, 0x4011, true, [](uint32_t a, uint32_t b) { return a & b; }},
    {"eor", 0x1, 0x4051, true, [](uint32_t a, uint32_t b) { return a ^ b; }},
    {"tst", 0x8, 0x4211, false, [](uint32_t a, uint32_t b) { return a & b; }},
    {"teq", 0x9, 0, false, [](uint32_t a, uint32_t b) { return a ^ b; }},
    {"orr", 0xC, 0x4311, true, [](uint32_t a, uint32_t b) { return a | b; }},
    {"mov", 0xD, 0x0011, true, [](uint32_t, uint32_t b) { return b; }},
    {"bic", 0xE, 0x4391, true, [](uint32_t a, uint32_t b) { return a & ~b; }},
    {"mvn", 0xF, 0x43D1, true, [](uint32_t, uint32_t b) { return ~b; }},
};

// The caller supplies the carry because it depends on the operand form, not on the result. A zero
// value with no carry and V set before gives Z and V.
uint32_t logical_flags(uint32_t value, bool carry, uint32_t flags_in) {
    return ((value >> 31) != 0 ? kN : 0) | (value == 0 ? kZ : 0) | (carry ? kC : 0) |
           (flags_in & kV);
}

TEST_F(InterpreterTest, ArmLogicalFlagsComeFromResultAndShifterAndKeepV) {
    for (const LogicalOp& op : kLogicalOps) {
        // op r0, r1, r2 (Rn unused by mov and mvn)
        const uint32_t base_word = 0xE0100000 | (op.arm_opcode << 21) | (1u << 16);
        for (uint32_t flags_in : kFlagStates) {
            for (uint32_t a : kEdgeOperands) {
                // The expected carry is passed in separately from b, as the same value can come
                // with a different carry depending on how it was encoded.
                auto check = [&](uint32_t word, uint32_t b, bool carry, const char* form) {
                    const uint32_t value = op.apply(a, b);
                    cpu.R[0] = kUntouched;
                    cpu.R[1] = a;
                    cpu.R[2] = b;
                    cpu.R[15] = 0x08000000;
                    set_flags(flags_in);
                    arm(word);
                    SCOPED_TRACE(testing::Message() << op.name << "s " << form << std::hex << " a="
                                                    << a << " b=" << b << " flags in=" << flags_in);
                    EXPECT_EQ(cpu.R[0], op.writes ? value : kUntouched);
                    EXPECT_EQ(flags(), logical_flags(value, carry, flags_in));
                };
                for (uint32_t b : kEdgeOperands)
                    check(base_word | 2u, b, (flags_in & kC) != 0, "register");
                for (const ArmImmediate& imm : kArmImmediates) {
                    // An unrotated immediate passes the old C through, while a rotated one
                    // replaces it. 0xFF with rotate 4 sets C, and 1 with rotate 1 (0x40000000)
                    // clears it even if it was set before.
                    const bool carry =
                        imm.rotate == 0 ? (flags_in & kC) != 0 : (imm.value >> 31) != 0;
                    check(base_word | (1u << 25) | (imm.rotate << 8) | imm.imm8, imm.value, carry,
                          "immediate");
                }
            }
        }
    }
}

TEST_F(InterpreterTest, ThumbLogicalFlagsComeFromResultAndKeepCAndV) {
    enter_thumb();
    for (const LogicalOp& op : kLogicalOps) {
        // teq has no Thumb encoding.
        if (op.thumb == 0) continue;
        for (uint32_t flags_in : kFlagStates) {
            for (uint32_t a : kEdgeOperands) {
                for (uint32_t b : kEdgeOperands) {
                    const uint32_t value = op.apply(a, b);
                    cpu.R[1] = a;
                    cpu.R[2] = b;
                    cpu.R[15] = 0x08000000;
                    set_flags(flags_in);
                    thumb(op.thumb);
                    SCOPED_TRACE(testing::Message() << op.name << "s " << std::hex << " a=" << a
                                                    << " b=" << b << " flags in=" << flags_in);
                    EXPECT_EQ(cpu.R[1], op.writes ? value : a);
                    // These register operands are not shifted by an amount that yields a carry, so
                    // the expected C is simply the one from before.
                    EXPECT_EQ(flags(), logical_flags(value, (flags_in & kC) != 0, flags_in));
                }
            }
        }
    }
}

// One shifter operation seen through movs, which passes the shifted value to r0 unchanged and the
// shifter carry to C.
struct ShiftCase {
    const char* name;
    uint32_t word;  // movs r0, r1, <shift> (amount in r2 for register forms)
    uint32_t r1, r2;
    bool c_in;
    uint32_t r0;
    bool c_out;
};

// A register amount uses only its low byte: 0x120 acts as 32, so lsl moves bit 0 into C and leaves
// 0. Beyond 32, lsl and lsr give 0 with C clear, and asr keeps filling with the sign. ror works
// modulo 32, so 36 acts as 4. In the immediate forms an encoded amount of 0 means 32 for lsr and
// asr, and rrx for ror: 3 with C set becomes 0x80000001, and the bit shifted out sets C.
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
    // Many rows start with C opposite to the expected value, so a carry that was never written
    // fails the check.
    set_flags(c.c_in ? kC : 0);
    arm(c.word);
    EXPECT_EQ(cpu.R[0], c.r0);
    EXPECT_EQ((cpu.cpsr() & kC) != 0, c.c_out);
}

INSTANTIATE_TEST_SUITE_P(Table, Shifter, ::testing::ValuesIn(kShiftCases), CaseName());

// The word encodes 0xFF with rotate field 4, a right rotation by 8. Bit 31 of the result feeds
// both N and the shifter carry.
TEST_F(InterpreterTest, ImmediateOperandCarryFollowsRotation) {
    set_flags(0);
    arm(0xE3B004FF);  // movs r0, #0xFF000000
    EXPECT_EQ(cpu.R[0], 0xFF000000u);
    EXPECT_EQ(flags(), kN | kC);
}

// The three steps run one after another without resetting r15, so the second and third
// expectations depend on the addresses 0x08000004 and 0x08000008 reached by then.
TEST_F(InterpreterTest, R15ReadsAsAddressPlus8OrPlus12WithRegisterShift) {
    arm(0xE1A0000F);  // mov r0, pc
    EXPECT_EQ(cpu.R[0], 0x08000008u);
    cpu.R[1] = 1;
    cpu.R[2] = 0;
    // A shift amount taken from a register makes r15 read 12 ahead instead of 8, here as first
    // operand and in the next step as the shifted one.
    arm(0xE08F0211);  // add r0, pc, r1, lsl r2 (at 0x08000004)
    EXPECT_EQ(cpu.R[0], 0x08000004u + 12 + 1);
    cpu.R[1] = 0;
    arm(0xE081021F);  // add r0, r1, pc, lsl r2 (at 0x08000008)
    EXPECT_EQ(cpu.R[0], 0x08000008u + 12);
}

// At 0x08000102 the pc reads as 0x08000106, and bit 1 is cleared before the offset is added:
// 0x08000104 + 8. Without the alignment the result would be 2 higher.
TEST_F(InterpreterTest, ThumbAddFromPcAlignsDown) {
    enter_thumb();
    cpu.R[15] = 0x08000102;
    thumb(0xA002);  // add r0, pc, #8
    EXPECT_EQ(cpu.R[0], 0x08000104u + 8);
    EXPECT_EQ(cpu.R[15], 0x08000104u);
}

// A plain write to r15 in ARM state drops the two low bits, and the pipeline refill raises the
// cost from 1 cycle to 3.
TEST_F(InterpreterTest, MovPcAlignsAndBranches) {
    cpu.R[0] = 0x08001003;
    const Step step = arm(0xE1A0F000);  // mov pc, r0
    EXPECT_EQ(step.result, ExecResult::Branch);
    EXPECT_EQ(cpu.R[15], 0x08001000u);
    EXPECT_EQ(step.cycles, 3u);
}

// With the S bit and r15 as destination, a mode that has an SPSR copies it to the CPSR instead of
// setting flags from the result. The change of mode also swaps the banked r13 and r14: index 0
// holds the System values that come back, index 2 receives the IRQ ones.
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
    // The moved value is not zero, so Z can only have come from the SPSR.
    EXPECT_EQ(flags(), kZ);
    EXPECT_EQ(cpu.R[15], 0x08000123u);  // not aligned
    EXPECT_EQ(cpu.R[13], 0x03007F00u);
    EXPECT_EQ(cpu.R[14], 0x0800AAAAu);
    EXPECT_EQ(cpu.banked_sp[2], 0x03007FA0u);
}

// System mode has no SPSR, so the same word as in the IRQ test acts as an ordinary movs: flags
// come from the result 0x08000123, and the target is aligned to a word.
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
    // 0x20 is the Thumb state bit of the PSR, so the restore switches state as well as mode.
    cpu.spsr[2] = 0x20 | kModeSystem;
    EXPECT_EQ(arm(0xE25EF004).result, ExecResult::PsrRestored);  // subs pc, lr, #4
    EXPECT_EQ(cpu.thumb, 1);
    // 0x08000205 - 4, with bit 0 kept: a step that restores the PSR leaves the computed address in
    // r15 as it is.
    EXPECT_EQ(cpu.R[15], 0x08000201u);
}

// cmp/cmn/tst/teq with the S bit and Rd = 15 (the old "P" form).
TEST_F(InterpreterTest, CompareWithPcDestinationInPrivilegedModeRestoresCpsr) {
    // cmp, cmn, tst and teq of r0 with #0. All registers, banks and flags are set again for each
    // word, because the step before has left FIQ mode.
    for (uint32_t word : {0xE350F000u, 0xE370F000u, 0xE310F000u, 0xE330F000u}) {
        set_mode(kModeFiq);
        cpu.R[8] = 0x40;
        cpu.R[13] = 0x03007000;
        // r8 to r12 have a second bank for FIQ mode, so the return must bring back 0x20 from here
        // and store the FIQ value 0x40 in its own bank.
        cpu.usr_r8_r12[0] = 0x20;
        cpu.banked_sp[0] = 0x03007F00;
        cpu.R[0] = 0;
        cpu.spsr[1] = kN | kModeSystem;
        set_flags(0);
        cpu.R[15] = 0x08000000;
        const Step step = arm(word);
        EXPECT_EQ(step.result, ExecResult::Continue) << std::hex << word;
        // Comparing 0 with 0 would set Z; finding N alone proves that the flags came from the
        // SPSR.
        EXPECT_EQ(cpu.cpsr(), kN | kModeSystem) << std::hex << word;
        EXPECT_EQ(cpu.R[8], 0x20u);
        EXPECT_EQ(cpu.R[13], 0x03007F00u);
        EXPECT_EQ(cpu.fiq_r8_r12[0], 0x40u);
        // Despite Rd = 15 nothing is written to r15, so there is no branch and no refill, only the
        // usual step of 4 in 1 cycle.
        EXPECT_EQ(cpu.R[15], 0x08000004u);
        EXPECT_EQ(step.cycles, 1u);
    }
}

// Without an SPSR the Rd field has no effect: 0 - 0 sets Z, and C because nothing is borrowed.
TEST_F(InterpreterTest, CompareWithPcDestinationInSystemModeSetsFlags) {
    cpu.R[0] = 0;
    const Step step = arm(0xE350F000);  // cmp r0, #0 with Rd = 15
    EXPECT_EQ(step.result, ExecResult::Continue);
    EXPECT_EQ(flags(), kZ | kC);
    EXPECT_EQ(cpu.R[15], 0x08000004u);
}

// Register 15 and a mode with an SPSR are both present here, yet this Thumb form must only
// compare. The pc reads as 0x08000100 + 4, equal to r0, which gives Z and C.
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
    // 0 & 0 would set Z and clear N, so the surviving N shows that the flags were left alone.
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
    // The low byte is 1, so the value shifts left by one and the bit pushed out sets C. Using all
    // of 0x101 would give 0.
    cpu.R[1] = 0x101;
    thumb(0x4088);  // lsls r0, r1
    EXPECT_EQ(cpu.R[0], 0xFFFFFFFEu);
    EXPECT_EQ(flags(), kN | kC);
}

// 0 - 1 borrows, so C ends clear while N is set.
TEST_F(InterpreterTest, ThumbNegIsReverseSubtractFromZero) {
    enter_thumb();
    cpu.R[1] = 1;
    thumb(0x4248);  // negs r0, r1
    EXPECT_EQ(cpu.R[0], 0xFFFFFFFFu);
    EXPECT_EQ(flags(), kN);
}

}  // namespace
}  // namespace armv4t::test
