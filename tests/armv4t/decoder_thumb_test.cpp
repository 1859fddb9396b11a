// Thumb-state decoder: one row per format and form. The test fills in
// address, raw and thumb, and cond 14 unless the row is a conditional branch.
#include <gtest/gtest.h>

#include <cstdio>

#include "armv4t/decoded_instruction.h"
#include "decoder_test_support.h"

// The expected records name only the fields that are not zero.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace armv4t {
namespace {

using OK = OperandKind;

// Like ArmCase, but with its own condition, since most Thumb encodings have no condition field to
// take it from.
struct ThumbCase {
    const char* name;
    uint16_t halfword;
    uint32_t address;
    DecodedInstruction expected;
    // An override for conditional branches, placed last so that other rows can omit it: beq gives
    // 0 and bgt gives 12.
    int cond = 14;
};

// Thumb branch targets add 4 to the instruction's address, not 8, so a row reading kRom + 4 + 0xFE
// has an encoded distance of 0xFE bytes.
constexpr uint32_t kRom = 0x08000000;

// A plain register operand: shift type, by_register and amount all stay zero.
constexpr ShifterOperand reg(uint8_t rm) { return {.kind = OK::Register, .shift = {.rm = rm}}; }

// Thumb immediates are not rotated, so they leave the shifter carry unchanged. Address arithmetic
// passes the value after scaling: the field 2 in add r0,pc,#8 is given as 8.
constexpr ShifterOperand imm(uint32_t value) {
    return {.kind = OK::Immediate, .imm = value, .imm_carry = ImmCarry::Unchanged};
}

// rs goes into amount as a register number. For 0x4088 this yields rm = 0, type Lsl and amount =
// 1, meaning r0 shifted by the contents of r1, not by one bit.
constexpr ShifterOperand shift_by_register(uint8_t rm, uint8_t type, uint8_t rs) {
    return {.kind = OK::Register,
            .shift = {.rm = rm, .type = type, .by_register = 1, .amount = rs}};
}

// The offset is in bytes, after scaling by the access size: a field of 31 is 31 for strb and 62
// for strh, and a field of 1 is 4 for ldr. These Thumb forms add the offset before the access and
// leave the base register alone, hence pre_index and up set and writeback clear.
constexpr MemoryOperand imm_offset(uint8_t rn, uint32_t offset) {
    return {.rn = rn, .pre_index = 1, .up = 1, .offset = offset};
}

// The strb and ldrb rows using this helper pass byte as 1. The word, halfword and signed rows,
// ldrsb included, leave it at 0 and are told apart by op alone.
constexpr MemoryOperand reg_offset(uint8_t rn, uint8_t rm, uint8_t byte = 0) {
    return {.rn = rn,
            .pre_index = 1,
            .up = 1,
            .byte = byte,
            .register_offset = 1,
            .offset_shift = {.rm = rm}};
}

// Shifts by immediate decode to mov with a shifted operand, and neg to rsb with 0, so these share
// operations with ARM state. Conditional and plain branches scale their signed offset by 2: 0xFE
// in beq is -2, so -4 + 4 reaches the branch itself. The bl.hi half scales by 0x1000: 0x7FF is -1,
// giving 0x08000104 - 0x1000 = 0x07FFF104. The bl.lo half keeps 0x7FE * 2 = 0xFFC in extra_imm and
// sets no target. In push, bit 8 of the halfword adds lr (0x4000); in pop it adds the pc (0x8000).
const ThumbCase kThumbCases[] = {
    // Format 1: shift by immediate.
    {"lsl #2",
     0x0088,
     kRom,
     {.op = Mov,
      .set_flags = 1,
      .rd = 0,
      .operand = {.kind = OK::Register, .shift = {.rm = 1, .type = Lsl, .amount = 2}}}},
    {"lsr #0 means 32",
     0x0808,
     kRom,
     {.op = Mov,
      .set_flags = 1,
      .rd = 0,
      .operand = {.kind = OK::Register, .shift = {.rm = 1, .type = Lsr, .amount = 0}}}},
    {"asr #1",
     0x1048,
     kRom,
     {.op = Mov,
      .set_flags = 1,
      .rd = 0,
      .operand = {.kind = OK::Register, .shift = {.rm = 1, .type = Asr, .amount = 1}}}},

    // Format 2: add/subtract.
    {"add register",
     0x1888,
     kRom,
     {.op = Add, .set_flags = 1, .rd = 0, .rn = 1, .operand = reg(2)}},
    {"sub immediate",
     0x1E48,
     kRom,
     {.op = Sub, .set_flags = 1, .rd = 0, .rn = 1, .operand = imm(1)}},

    // Format 3: immediate operations.
    {"mov #0xff",
     0x23FF,
     kRom,
     {.op = Mov, .set_flags = 1, .rd = 3, .rn = 3, .operand = imm(0xFF)}},
    {"cmp #5", 0x2A05, kRom, {.op = Cmp, .set_flags = 1, .rd = 2, .rn = 2, .operand = imm(5)}},
    {"add #1", 0x3101, kRom, {.op = Add, .set_flags = 1, .rd = 1, .rn = 1, .operand = imm(1)}},
    {"sub #1", 0x3901, kRom, {.op = Sub, .set_flags = 1, .rd = 1, .rn = 1, .operand = imm(1)}},

    // Format 4: ALU operations.
    {"and", 0x4008, kRom, {.op = And, .set_flags = 1, .rd = 0, .rn = 0, .operand = reg(1)}},
    {"lsl by register",
     0x4088,
     kRom,
     {.op = Mov, .set_flags = 1, .rd = 0, .rn = 0, .operand = shift_by_register(0, Lsl, 1)}},
    {"lsr by register",
     0x40C8,
     kRom,
     {.op = Mov, .set_flags = 1, .rd = 0, .rn = 0, .operand = shift_by_register(0, Lsr, 1)}},
    {"asr by register",
     0x4108,
     kRom,
     {.op = Mov, .set_flags = 1, .rd = 0, .rn = 0, .operand = shift_by_register(0, Asr, 1)}},
    {"ror by register stays ror",
     0x41C8,
     kRom,
     {.op = Mov, .set_flags = 1, .rd = 0, .rn = 0, .operand = shift_by_register(0, Ror, 1)}},
    {"sbc", 0x4188, kRom, {.op = Sbc, .set_flags = 1, .rd = 0, .rn = 0, .operand = reg(1)}},
    {"tst", 0x4208, kRom, {.op = Tst, .set_flags = 1, .rd = 0, .rn = 0, .operand = reg(1)}},
    {"neg is rsb #0",
     0x424A,
     kRom,
     {.op = Rsb, .set_flags = 1, .rd = 2, .rn = 1, .operand = imm(0)}},
    {"mul multiplies by the destination",
     0x434A,
     kRom,
     {.op = Mul, .set_flags = 1, .rd = 2, .rn = 2, .rs = 1, .rm = 2}},
    {"mvn", 0x43C8, kRom, {.op = Mvn, .set_flags = 1, .rd = 0, .rn = 0, .operand = reg(1)}},

    // Format 5: high registers and bx.
    {"add r8,r1", 0x4488, kRom, {.op = Add, .rd = 8, .rn = 8, .operand = reg(1)}},
    {"cmp r0,r9", 0x4548, kRom, {.op = Cmp, .set_flags = 1, .rd = 0, .rn = 0, .operand = reg(9)}},
    {"mov pc,lr",
     0x46F7,
     kRom,
     {.op = Mov,
      .rd = 15,
      .rn = 15,
      .operand = reg(14),
      .is_branch = 1,
      .is_indirect = 1,
      .writes_pc = 1}},
    {"add pc,r0",
     0x4487,
     kRom,
     {.op = Add,
      .rd = 15,
      .rn = 15,
      .operand = reg(0),
      .is_branch = 1,
      .is_indirect = 1,
      .writes_pc = 1}},
    {"cmp pc,r0 is no branch",
     0x4587,
     kRom,
     {.op = Cmp, .set_flags = 1, .rd = 15, .rn = 15, .operand = reg(0)}},
    {"bx lr is a return",
     0x4770,
     kRom,
     {.op = Bx, .rm = 14, .exchange = 1, .is_branch = 1, .is_return = 1, .is_indirect = 1}},
    {"bx r8", 0x4740, kRom, {.op = Bx, .rm = 8, .exchange = 1, .is_branch = 1, .is_indirect = 1}},

    // Formats 6 to 11: loads and stores.
    {"ldr pc-relative", 0x4804, kRom, {.op = Ldr, .rd = 0, .mem = imm_offset(15, 0x10)}},
    {"str register offset", 0x5088, kRom, {.op = Str, .rd = 0, .mem = reg_offset(1, 2)}},
    {"strb register offset", 0x5488, kRom, {.op = Strb, .rd = 0, .mem = reg_offset(1, 2, 1)}},
    {"ldr register offset", 0x5888, kRom, {.op = Ldr, .rd = 0, .mem = reg_offset(1, 2)}},
    {"ldrb register offset", 0x5C88, kRom, {.op = Ldrb, .rd = 0, .mem = reg_offset(1, 2, 1)}},
    {"strh register offset", 0x5288, kRom, {.op = Strh, .rd = 0, .mem = reg_offset(1, 2)}},
    {"ldrsb register offset", 0x5688, kRom, {.op = Ldrsb, .rd = 0, .mem = reg_offset(1, 2)}},
    {"ldrh register offset", 0x5A88, kRom, {.op = Ldrh, .rd = 0, .mem = reg_offset(1, 2)}},
    {"ldrsh register offset", 0x5E88, kRom, {.op = Ldrsh, .rd = 0, .mem = reg_offset(1, 2)}},
    {"ldr immediate offset scales by 4",
     0x6848,
     kRom,
     {.op = Ldr, .rd = 0, .mem = imm_offset(1, 4)}},
    {"str immediate offset", 0x6048, kRom, {.op = Str, .rd = 0, .mem = imm_offset(1, 4)}},
    {"strb immediate offset is unscaled",
     0x77C8,
     kRom,
     {.op = Strb, .rd = 0, .mem = imm_offset(1, 31)}},
    {"ldrb immediate offset", 0x7848, kRom, {.op = Ldrb, .rd = 0, .mem = imm_offset(1, 1)}},
    {"ldrh immediate offset scales by 2",
     0x8848,
     kRom,
     {.op = Ldrh, .rd = 0, .mem = imm_offset(1, 2)}},
    {"strh immediate offset", 0x87C8, kRom, {.op = Strh, .rd = 0, .mem = imm_offset(1, 62)}},
    {"str sp-relative", 0x9001, kRom, {.op = Str, .rd = 0, .mem = imm_offset(13, 4)}},
    {"ldr sp-relative", 0x9FFF, kRom, {.op = Ldr, .rd = 7, .mem = imm_offset(13, 0x3FC)}},

    // Formats 12 and 13: address arithmetic without flags.
    {"add r0,pc,#8", 0xA002, kRom, {.op = Add, .rd = 0, .rn = 15, .operand = imm(8)}},
    {"add r1,sp,#0x3fc", 0xA9FF, kRom, {.op = Add, .rd = 1, .rn = 13, .operand = imm(0x3FC)}},
    {"add sp,#0x1fc", 0xB07F, kRom, {.op = Add, .rd = 13, .rn = 13, .operand = imm(0x1FC)}},
    {"sub sp,#4", 0xB081, kRom, {.op = Sub, .rd = 13, .rn = 13, .operand = imm(4)}},

    // Format 14: push and pop.
    {"push {r4,lr}",
     0xB510,
     kRom,
     {.op = Stm,
      .block = {.rn = 13,
                .pre_index = 1,
                .up = 0,
                .writeback = 1,
                .register_list = 0x4010,
                .register_count = 2}}},
    {"push {r0-r7}",
     0xB4FF,
     kRom,
     {.op = Stm,
      .block = {.rn = 13,
                .pre_index = 1,
                .up = 0,
                .writeback = 1,
                .register_list = 0x00FF,
                .register_count = 8}}},
    {"pop {r4,pc} is a return",
     0xBD10,
     kRom,
     {.op = Ldm,
      .block = {.rn = 13,
                .pre_index = 0,
                .up = 1,
                .writeback = 1,
                .load = 1,
                .register_list = 0x8010,
                .register_count = 2},
      .is_branch = 1,
      .is_return = 1,
      .is_indirect = 1,
      .writes_pc = 1}},
    {"pop {r0}",
     0xBC01,
     kRom,
     {.op = Ldm,
      .block =
          {.rn = 13, .up = 1, .writeback = 1, .load = 1, .register_list = 1, .register_count = 1}}},

    // Format 15: multiple load and store.
    {"stmia r0!,{r1,r2}",
     0xC006,
     kRom,
     {.op = Stm,
      .block = {.rn = 0, .up = 1, .writeback = 1, .register_list = 0x0006, .register_count = 2}}},
    {"ldmia r7!,{r0,r7}",
     0xCF81,
     kRom,
     {.op = Ldm,
      .block = {.rn = 7,
                .up = 1,
                .writeback = 1,
                .load = 1,
                .register_list = 0x0081,
                .register_count = 2}}},
    {"ldmia with an empty list loads the pc",
     0xC900,
     kRom,
     {.op = Ldm,
      .block = {.rn = 1, .up = 1, .writeback = 1, .load = 1},
      .is_branch = 1,
      .is_return = 1,
      .is_indirect = 1,
      .writes_pc = 1}},

    // Formats 16 and 17: conditional branch and swi.
    {"beq to itself", 0xD0FE, kRom + 0x100, {.op = B, .target = kRom + 0x100, .is_branch = 1}, 0},
    {"bgt forward", 0xDC7F, kRom, {.op = B, .target = kRom + 4 + 0xFE, .is_branch = 1}, 12},
    {"condition 14 is an always-taken b",
     0xDE00,
     kRom,
     {.op = B, .target = kRom + 4, .is_branch = 1},
     14},
    {"swi", 0xDF05, kRom, {.op = Swi, .extra_imm = 5}},

    // Formats 18 and 19: unconditional branch and bl halves.
    {"b to itself", 0xE7FE, kRom + 0x100, {.op = B, .target = kRom + 0x100, .is_branch = 1}},
    {"b forward", 0xE3FF, kRom, {.op = B, .target = kRom + 4 + 0x7FE, .is_branch = 1}},
    {"bl.hi backwards",
     0xF7FF,
     kRom + 0x100,
     {.op = BlHi, .target = 0x07FFF104, .link = 1, .is_branch = 1, .is_call = 1}},
    {"bl.hi forward",
     0xF001,
     kRom,
     {.op = BlHi, .target = kRom + 4 + 0x1000, .link = 1, .is_branch = 1, .is_call = 1}},
    {"bl.lo",
     0xFFFE,
     kRom + 0x102,
     {.op = BlLo, .link = 1, .extra_imm = 0xFFC, .is_branch = 1, .is_call = 1}},

    // Undefined encodings.
    {"bits 11-12 = 01 in group 111", 0xE800, kRom, {.is_undefined = 1}},
    {"misc group 0xB100", 0xB100, kRom, {.is_undefined = 1}},
    {"misc group 0xB200", 0xB200, kRom, {.is_undefined = 1}},
    {"misc group 0xBE00", 0xBE00, kRom, {.is_undefined = 1}},
};

// Must stay in the namespace of ThumbCase, where gtest looks it up, so that failures show the
// row's name.
void PrintTo(const ThumbCase& c, std::ostream* os) { *os << c.name; }

// Separate from the ARM fixture because a TestWithParam class is tied to one row type.
class ThumbDecoderTest : public testing::TestWithParam<ThumbCase> {};

// Fills in the fields that follow from the input, then compares full dumps, so a stray value in an
// unrelated field fails the row as well.
TEST_P(ThumbDecoderTest, DecodesWholeRecord) {
    const ThumbCase& c = GetParam();
    DecodedInstruction expected = c.expected;
    expected.address = c.address;
    // Set for undefined rows too: a record must show which state it was decoded in even when it
    // holds no operation.
    expected.thumb = 1;
    // The halfword is zero-extended, so the upper 16 bits of raw must be clear.
    expected.raw = c.halfword;
    // Taken from the row, not from the halfword: only conditional branches encode a condition, and
    // swi has 15 in those same bits while its record says 14.
    expected.cond = static_cast<uint8_t>(c.cond);
    EXPECT_EQ(test::describe(expected), test::describe(decode_thumb(c.halfword, c.address)));
}

// Four hex digits are enough for a halfword, so row 0 becomes 00_0088. The leading index keeps the
// names unique, and only characters that gtest accepts are used.
std::string case_name(const testing::TestParamInfo<ThumbCase>& info) {
    char text[32];
    std::snprintf(text, sizeof(text), "%02zu_%04X", info.index, info.param.halfword);
    return text;
}

// A row added to kThumbCases is picked up here automatically as a test of its own.
INSTANTIATE_TEST_SUITE_P(Formats, ThumbDecoderTest, testing::ValuesIn(kThumbCases), case_name);

// Over the whole halfword space: only conditional branches carry a condition
// other than 14, link always equals is_call, exchange only comes with bx,
// undefined records keep op 0, and every defined op has a mnemonic.
TEST(ThumbDecoderSpace, InvariantsHoldForEveryHalfword) {
    // The counter is wider than the halfword on purpose: a uint16_t can't exceed 0xFFFF and the
    // loop would never end. The assertions are fatal, so a broken rule stops at the first bad
    // halfword instead of reporting thousands.
    for (uint32_t h = 0; h <= 0xFFFF; ++h) {
        const DecodedInstruction d = decode_thumb(static_cast<uint16_t>(h), kRom);
        ASSERT_EQ(d.thumb, 1);
        ASSERT_EQ(d.raw, h);
        // Checked in one direction only, because 0xDE00 to 0xDEFF also decode to b but with
        // condition 14. The top nibble alone isn't enough either: 0xDF00 to 0xDFFF are swi.
        if (d.cond != 14) {
            ASSERT_TRUE(d.op == B && (h >> 12) == 0xD) << std::hex << h;
        }
        // Both bl halves count as calls, so each of them must have link set, not just the one that
        // completes the branch.
        ASSERT_EQ(d.link, d.is_call) << std::hex << h;
        ASSERT_EQ(d.exchange, d.op == Bx ? 1 : 0) << std::hex << h;
        if (d.is_undefined) {
            ASSERT_EQ(d.op, Und) << std::hex << h;
        } else {
            ASSERT_NE(d.op, Und) << std::hex << h;
            // ARMv4T has no blx instruction. The halfwords from 0xE800 up, which later
            // architectures use for its second half, must not decode to it.
            ASSERT_NE(d.op, Blx) << std::hex << h;
        }
    }
}

// The bl pair from the two decoded halves lands where the pair points.
TEST(ThumbDecoderBl, PairTargetsSumToTheBranchDestination) {
    // The first half yields 0x07FFF104 and the second 0xFFC, which add up to 0x08000100. The
    // second half's own address plays no part in the sum, because its record holds only the low
    // offset.
    const DecodedInstruction hi = decode_thumb(0xF7FF, kRom + 0x100);
    const DecodedInstruction lo = decode_thumb(0xFFFE, kRom + 0x102);
    // Clearing bit 0 keeps the destination aligned to a halfword, as the hardware does when the
    // second half branches. Here the sum is already even, so the mask changes nothing.
    EXPECT_EQ((hi.target + lo.extra_imm) & ~1u, kRom + 0x100);
}

}  // namespace
}  // namespace armv4t
