// ARM-state decoder: one row per instruction class and addressing form. Each
// row gives the whole expected record; the test fills in address, raw and
// cond (always bits 28-31 in ARM state) and compares every field.
#include <gtest/gtest.h>

#include <cstdio>

#include "armv4t/decoded_instruction.h"
#include "decoder_test_support.h"

// The expected records name only the fields that are not zero.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace armv4t {
namespace {

using OK = OperandKind;

// One row pairs an input with the record it must decode to. Designated initialisers have to follow
// the declaration order of DecodedInstruction and of its nested operands, so moving a member there
// can stop these rows from compiling.
struct ArmCase {
    // Shown in failure output through PrintTo and SCOPED_TRACE. It can't serve as the test's own
    // name, since gtest allows no spaces or punctuation there; case_name builds that one.
    const char* name;
    uint32_t word;
    // Matters to the branch rows, whose targets are relative to it; elsewhere it is only copied
    // into the record.
    uint32_t address;
    // Leave address, raw and cond out of a row: DecodesWholeRecord overwrites all three, so a
    // value written here would have no effect.
    DecodedInstruction expected;
};

// Branch rows write their targets as an offset from this base, which keeps the distance readable:
// kRom + 8 is a branch with offset 0, as the ARM pc reads 8 bytes ahead of the instruction.
constexpr uint32_t kRom = 0x08000000;

// Branch targets are address + 8 + 4 * the signed 24-bit offset: 0xFFFFFE is -2, so bl at kRom +
// 0x100 reaches itself, and -4 at address 0 gives 0xFFFFFFF8. Rotated immediates are stored
// already rotated, with bit 31 as their carry: 0xFF rotated right by 8 is 0xFF000000 with carry 1,
// 0x01 rotated by 24 is 0x100 with carry 0. With by_register set, amount is a register number, not
// a count. In the long multiplies rd is the high word and rn the low word. A split halfword offset
// joins two nibbles, here 1 and 2 into 0x12.
const ArmCase kArmCases[] = {
    // Branch and exchange.
    {"bx lr is a return",
     0xE12FFF1E,
     kRom,
     {.op = Bx, .rm = 14, .exchange = 1, .is_branch = 1, .is_return = 1, .is_indirect = 1}},
    {"bxeq r0",
     0x012FFF10,
     kRom,
     {.op = Bx, .rm = 0, .exchange = 1, .is_branch = 1, .is_indirect = 1}},

    // Branches.
    {"b forward", 0xEA000000, kRom, {.op = B, .target = kRom + 8, .is_branch = 1}},
    {"bl to itself",
     0xEBFFFFFE,
     kRom + 0x100,
     {.op = Bl, .target = kRom + 0x100, .link = 1, .is_branch = 1, .is_call = 1}},
    {"bne target wraps modulo 2^32",
     0x1AFFFFFC,
     0,
     {.op = B, .target = 0xFFFFFFF8, .is_branch = 1}},

    {"swi with 24-bit comment", 0xEF123456, kRom, {.op = Swi, .extra_imm = 0x123456}},

    // Block transfers.
    {"ldm sp!,{pc} is a return",
     0xE8BD8000,
     kRom,
     {.op = Ldm,
      .block = {.rn = 13,
                .pre_index = 0,
                .up = 1,
                .writeback = 1,
                .load = 1,
                .register_list = 0x8000,
                .register_count = 1},
      .is_branch = 1,
      .is_return = 1,
      .is_indirect = 1,
      .writes_pc = 1}},
    {"ldmia r0,{} loads the pc",
     0xE8900000,
     kRom,
     {.op = Ldm,
      .block = {.rn = 0, .up = 1, .load = 1},
      .is_branch = 1,
      .is_return = 1,
      .is_indirect = 1,
      .writes_pc = 1}},
    {"stmdb sp!,{r4,lr}",
     0xE92D4010,
     kRom,
     {.op = Stm,
      .block = {.rn = 13,
                .pre_index = 1,
                .up = 0,
                .writeback = 1,
                .register_list = 0x4010,
                .register_count = 2}}},
    {"ldmib r0,{pc}^ user bank",
     0xE9D08000,
     kRom,
     {.op = Ldm,
      .block = {.rn = 0,
                .pre_index = 1,
                .up = 1,
                .user_bank = 1,
                .load = 1,
                .register_list = 0x8000,
                .register_count = 1},
      .is_branch = 1,
      .is_return = 1,
      .is_indirect = 1,
      .writes_pc = 1}},
    {"stmda r0,{r15} sets no flow flag",
     0xE8008000,
     kRom,
     {.op = Stm, .block = {.rn = 0, .register_list = 0x8000, .register_count = 1}}},

    // Single transfers.
    {"ldr immediate pre-indexed",
     0xE5910004,
     kRom,
     {.op = Ldr, .rd = 0, .mem = {.rn = 1, .pre_index = 1, .up = 1, .offset = 4}}},
    {"ldr post-indexed always writes back",
     0xE4110004,
     kRom,
     {.op = Ldr, .mem = {.rn = 1, .pre_index = 0, .up = 0, .writeback = 1, .offset = 4}}},
    {"ldr register offset with lsl",
     0xE7910102,
     kRom,
     {.op = Ldr,
      .mem = {.rn = 1,
              .pre_index = 1,
              .up = 1,
              .register_offset = 1,
              .offset_shift = {.rm = 2, .type = Lsl, .amount = 2}}}},
    {"strb register offset ror #0 is rrx, writeback",
     0xE7610062,
     kRom,
     {.op = Strb,
      .mem = {.rn = 1,
              .pre_index = 1,
              .up = 0,
              .writeback = 1,
              .byte = 1,
              .register_offset = 1,
              .offset_shift = {.rm = 2, .type = Rrx, .amount = 0}}}},
    {"ldr into pc",
     0xE590F000,
     kRom,
     {.op = Ldr,
      .rd = 15,
      .mem = {.rn = 0, .pre_index = 1, .up = 1},
      .is_branch = 1,
      .is_indirect = 1,
      .writes_pc = 1}},
    {"ldrb into pc",
     0xE5D0F000,
     kRom,
     {.op = Ldrb,
      .rd = 15,
      .mem = {.rn = 0, .pre_index = 1, .up = 1, .byte = 1},
      .is_branch = 1,
      .is_indirect = 1,
      .writes_pc = 1}},
    {"str pc is no branch",
     0xE580F000,
     kRom,
     {.op = Str, .rd = 15, .mem = {.rn = 0, .pre_index = 1, .up = 1}}},

    // Multiplies and swaps.
    {"mul", 0xE0000291, kRom, {.op = Mul, .rd = 0, .rn = 0, .rs = 2, .rm = 1}},
    {"mlas", 0xE0312394, kRom, {.op = Mla, .set_flags = 1, .rd = 1, .rn = 2, .rs = 3, .rm = 4}},
    {"umull", 0xE0810392, kRom, {.op = Umull, .rd = 1, .rn = 0, .rs = 3, .rm = 2}},
    {"umlal", 0xE0A10392, kRom, {.op = Umlal, .rd = 1, .rn = 0, .rs = 3, .rm = 2}},
    {"smull", 0xE0C10392, kRom, {.op = Smull, .rd = 1, .rn = 0, .rs = 3, .rm = 2}},
    {"smlals", 0xE0F10392, kRom, {.op = Smlal, .set_flags = 1, .rd = 1, .rn = 0, .rs = 3, .rm = 2}},
    {"swp", 0xE1012093, kRom, {.op = Swp, .rd = 2, .rn = 1, .rm = 3}},
    {"swpb", 0xE1412093, kRom, {.op = Swpb, .rd = 2, .rn = 1, .rm = 3}},

    // Halfword and signed transfers.
    {"ldrh immediate split offset",
     0xE1D101B2,
     kRom,
     {.op = Ldrh, .rd = 0, .mem = {.rn = 1, .pre_index = 1, .up = 1, .offset = 0x12}}},
    {"strh post-indexed register offset",
     0xE00100B2,
     kRom,
     {.op = Strh,
      .mem = {.rn = 1,
              .pre_index = 0,
              .up = 0,
              .writeback = 1,
              .register_offset = 1,
              .offset_shift = {.rm = 2}}}},
    {"ldrsb pre-indexed writeback",
     0xE1F100D0,
     kRom,
     {.op = Ldrsb, .mem = {.rn = 1, .pre_index = 1, .up = 1, .writeback = 1}}},
    {"ldrsh into pc sets no flow flag",
     0xE1D1F0F0,
     kRom,
     {.op = Ldrsh, .rd = 15, .mem = {.rn = 1, .pre_index = 1, .up = 1}}},

    // Status-register transfers.
    {"mrs cpsr", 0xE10F0000, kRom, {.op = Mrs, .rd = 0}},
    {"mrs spsr", 0xE14F1000, kRom, {.op = Mrs, .rd = 1, .use_spsr = 1}},
    {"msr cpsr_c register",
     0xE121F000,
     kRom,
     {.op = Msr, .operand = {.kind = OK::Register, .shift = {.rm = 0}}, .psr_mask = 1}},
    {"msr spsr_f immediate",
     0xE368F20F,
     kRom,
     {.op = Msr,
      .operand = {.kind = OK::Immediate, .imm = 0xF0000000, .imm_carry = ImmCarry::One},
      .psr_mask = 8,
      .use_spsr = 1}},

    // Data processing.
    {"cmp with S is cmp",
     0xE1500000,
     kRom,
     {.op = Cmp, .set_flags = 1, .rn = 0, .operand = {.kind = OK::Register}}},
    {"cmp with rd field 15 is no branch",
     0xE150F000,
     kRom,
     {.op = Cmp, .set_flags = 1, .rd = 15, .operand = {.kind = OK::Register}}},
    {"addeqs register",
     0x00910002,
     kRom,
     {.op = Add,
      .set_flags = 1,
      .rd = 0,
      .rn = 1,
      .operand = {.kind = OK::Register, .shift = {.rm = 2}}}},
    {"mov pc,lr is indirect but no return",
     0xE1A0F00E,
     kRom,
     {.op = Mov,
      .rd = 15,
      .operand = {.kind = OK::Register, .shift = {.rm = 14}},
      .is_branch = 1,
      .is_indirect = 1,
      .writes_pc = 1}},
    {"movs pc,lr",
     0xE1B0F00E,
     kRom,
     {.op = Mov,
      .set_flags = 1,
      .rd = 15,
      .operand = {.kind = OK::Register, .shift = {.rm = 14}},
      .is_branch = 1,
      .is_indirect = 1,
      .writes_pc = 1}},
    {"register ror #0 becomes rrx",
     0xE1A00060,
     kRom,
     {.op = Mov, .operand = {.kind = OK::Register, .shift = {.rm = 0, .type = Rrx}}}},
    {"register lsr #0 stays lsr",
     0xE1A00020,
     kRom,
     {.op = Mov, .operand = {.kind = OK::Register, .shift = {.rm = 0, .type = Lsr}}}},
    {"register asr #31",
     0xE1A00FC1,
     kRom,
     {.op = Mov, .operand = {.kind = OK::Register, .shift = {.rm = 1, .type = Asr, .amount = 31}}}},
    {"register shifted by register",
     0xE0810312,
     kRom,
     {.op = Add,
      .rd = 0,
      .rn = 1,
      .operand = {.kind = OK::Register,
                  .shift = {.rm = 2, .type = Lsl, .by_register = 1, .amount = 3}}}},
    {"register ror by register stays ror",
     0xE1A00371,
     kRom,
     {.op = Mov,
      .operand = {.kind = OK::Register,
                  .shift = {.rm = 1, .type = Ror, .by_register = 1, .amount = 3}}}},
    {"rotated immediate with carry 1",
     0xE3A004FF,
     kRom,
     {.op = Mov,
      .operand = {.kind = OK::Immediate, .imm = 0xFF000000, .imm_carry = ImmCarry::One}}},
    {"rotated immediate with carry 0",
     0xE3A00C01,
     kRom,
     {.op = Mov, .operand = {.kind = OK::Immediate, .imm = 0x100, .imm_carry = ImmCarry::Zero}}},
    {"unrotated immediate keeps carry",
     0xE3A000FF,
     kRom,
     {.op = Mov,
      .operand = {.kind = OK::Immediate, .imm = 0xFF, .imm_carry = ImmCarry::Unchanged}}},
    {"rsc immediate",
     0xE2E12001,
     kRom,
     {.op = Rsc,
      .rd = 2,
      .rn = 1,
      .operand = {.kind = OK::Immediate, .imm = 1, .imm_carry = ImmCarry::Unchanged}}},
    {"mvns",
     0xE1F00001,
     kRom,
     {.op = Mvn, .set_flags = 1, .operand = {.kind = OK::Register, .shift = {.rm = 1}}}},

    // Undefined encodings.
    {"media space, bit 25 and bit 4", 0xE7F000F0, kRom, {.is_undefined = 1}},
    {"register-offset transfer with bit 4", 0xE6000010, kRom, {.is_undefined = 1}},
    {"coprocessor data operation", 0xEE000000, kRom, {.is_undefined = 1}},
    {"coprocessor register transfer", 0xEE100F10, kRom, {.is_undefined = 1}},
    {"coprocessor load", 0xED900000, kRom, {.is_undefined = 1}},
    {"halfword load with SH 0", 0xE1112093, kRom, {.is_undefined = 1}},
    {"halfword store with SH 0", 0xE1812093, kRom, {.is_undefined = 1}},
    {"halfword store with SH 2", 0xE1C100D0, kRom, {.is_undefined = 1}},
    {"halfword store with SH 3", 0xE1C100F0, kRom, {.is_undefined = 1}},
    {"undefined keeps a failing condition", 0x0E000000, kRom, {.is_undefined = 1}},
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of ArmCase.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const ArmCase& c, std::ostream* os) { *os << c.name; }

// Empty because the decoder call needs no setup; the class only gives the TEST_P body access to
// its row through GetParam.
class ArmDecoderTest : public testing::TestWithParam<ArmCase> {};

// Compares the two records as text. Both sides pass through describe, so a field that describe
// doesn't print is not tested by any row.
TEST_P(ArmDecoderTest, DecodesWholeRecord) {
    const ArmCase& c = GetParam();
    // A copy, because the row is const and is shared with the rest of the run.
    DecodedInstruction expected = c.expected;
    expected.address = c.address;
    expected.raw = c.word;
    // The shift leaves just the condition nibble: 0x1AFFFFFC gives 1 (ne) and 0xE12FFF1E gives 14
    // (always). It applies to undefined words too, so 0x0E000000 must still report condition 0.
    expected.cond = static_cast<uint8_t>(c.word >> 28);
    // The dump spans several lines, which lets gtest print a line-by-line difference when the
    // strings don't match.
    EXPECT_EQ(test::describe(expected), test::describe(decode_arm(c.word, c.address)));
}

// Builds the test name from the row's position and its word, so row 0 becomes 00_E12FFF1E. The
// position keeps names unique even if two rows use the same word, and gtest requires unique names.
// Inserting a row in the middle renames all the rows after it, which matters to saved test
// filters.
std::string case_name(const testing::TestParamInfo<ArmCase>& info) {
    // Large enough for any index: 20 digits of a 64-bit size_t, the underscore, 8 hex digits and
    // the terminator take 30 bytes.
    char text[32];
    std::snprintf(text, sizeof(text), "%02zu_%08X", info.index, info.param.word);
    return text;
}

// Makes one separately reported test per row, so a failing row doesn't hide the ones after it. A
// new row in the table needs no other registration.
INSTANTIATE_TEST_SUITE_P(Classes, ArmDecoderTest, testing::ValuesIn(kArmCases), case_name);

// The link, exchange and call flags follow the table of the record: link only
// with is_call, exchange only for bx.
TEST(ArmDecoderFlags, LinkMatchesCallAndExchangeOnlyForBx) {
    // Uses only the word and address of each row and ignores its expected record. A rule broken by
    // the decoder is therefore caught even if the row was written to match the wrong result.
    for (const ArmCase& c : kArmCases) {
        const DecodedInstruction d = decode_arm(c.word, c.address);
        SCOPED_TRACE(c.name);
        // A plain branch must have both flags clear and bl both set. Returns such as bx lr and ldm
        // with the pc are branches but not calls, so they too must leave link at 0.
        EXPECT_EQ(d.link, d.is_call);
        // Tested in both directions: bx without exchange fails, and so does another operation with
        // it, such as mov pc,lr, which branches without changing state.
        EXPECT_EQ(d.exchange, d.op == Bx ? 1 : 0);
        // The undefined rows don't name an op, so this states the pairing openly: a record marked
        // undefined must not also carry a real operation.
        if (d.is_undefined) {
            EXPECT_EQ(d.op, Und);
        }
    }
}

}  // namespace
}  // namespace armv4t
