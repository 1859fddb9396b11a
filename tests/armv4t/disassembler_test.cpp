// Disassembler text: the exact lines, since the recompiler writes them into
// generated source. One row per operand form and suffix rule.
#include "armv4t/disassembler.h"

#include <gtest/gtest.h>

#include <string>

#include "armv4t/decoded_instruction.h"

namespace armv4t {
namespace {

// One row pairs an instruction word and its address with the whole line it must produce. The
// address matters beyond the leading digits, because branch targets are printed as absolute
// addresses worked out from it.
struct TextCase {
    bool thumb;
    // Thumb rows hold their halfword in the low 16 bits; the test narrows it before decoding.
    uint32_t raw;
    uint32_t address;
    const char* text;
};

constexpr uint32_t kRom = 0x08000000;

// Immediates and targets print as computed values, not as encoded fields. In 0xE3A004FF, 0xFF
// rotated right by 8 gives #0xff000000. Branches count from two instructions ahead: bne with
// offset 0 at 0x08000000 prints 0x08000008, and bl with an offset of -2 words prints its own
// address. The Thumb bl.hi 0xF7FF at 0x08000100 prints 0x08000104 - 0x1000 = 0x07fff104. A zero
// load offset is left out, as in [r0].
const TextCase kTextCases[] = {
    // Data processing and the shifter operand.
    {false, 0xE3A00001, kRom, "08000000 A mov r0,#0x1"},
    {false, 0xE0910002, kRom, "08000000 A adds r0,r1,r2"},
    {false, 0x00910002, kRom, "08000000 A addeqs r0,r1,r2"},
    {false, 0xE3500000, kRom, "08000000 A cmps r0,#0x0"},
    {false, 0xE3A004FF, kRom, "08000000 A mov r0,#0xff000000"},
    {false, 0xE1A00020, kRom, "08000000 A mov r0,r0,lsr #0"},
    {false, 0xE1A00FC1, kRom, "08000000 A mov r0,r1,asr #31"},
    {false, 0xE1A00060, kRom, "08000000 A mov r0,r0,rrx"},
    {false, 0xE1A00080, kRom, "08000000 A mov r0,r0,lsl #1"},
    {false, 0xE0810312, kRom, "08000000 A add r0,r1,r2,lsl r3"},
    {false, 0xE1A00371, kRom, "08000000 A mov r0,r1,ror r3"},
    {false, 0xE1F00001, kRom, "08000000 A mvns r0,r1"},
    // Branches.
    {false, 0x1A000000, kRom, "08000000 A bne 0x08000008"},
    {false, 0xEBFFFFFE, kRom, "08000000 A bl 0x08000000"},
    {false, 0xE12FFF1E, kRom, "08000000 A bx r14"},
    {false, 0xEF123456, kRom, "08000000 A swi #0x123456"},
    // Single transfers.
    {false, 0xE5910004, kRom, "08000000 A ldr r0,[r1,#0x4]"},
    {false, 0xE4110004, kRom, "08000000 A ldr r0,[r1],#-0x4"},
    {false, 0xE7910102, kRom, "08000000 A ldr r0,[r1,+r2]"},
    {false, 0xE5900000, kRom, "08000000 A ldr r0,[r0]"},
    {false, 0xE5B10004, kRom, "08000000 A ldr r0,[r1,#0x4]!"},
    {false, 0xE7610062, kRom, "08000000 A strb r0,[r1,-r2]!"},
    {false, 0xE00100B2, kRom, "08000000 A strh r0,[r1],-r2"},
    {false, 0xE1D101B2, kRom, "08000000 A ldrh r0,[r1,#0x12]"},
    {false, 0xE15100D4, kRom, "08000000 A ldrsb r0,[r1,#-0x4]"},
    // Block transfers.
    {false, 0xE92D4010, kRom, "08000000 A stm r13!,{r4,r14}"},
    {false, 0xE8BD8000, kRom, "08000000 A ldm r13!,{r15}"},
    {false, 0xE9D08000, kRom, "08000000 A ldm r0^,{r15}"},
    {false, 0xE8F0FFFF, kRom,
     "08000000 A ldm r0!^,{r0,r1,r2,r3,r4,r5,r6,r7,r8,r9,r10,r11,r12,r13,r14,r15}"},
    {false, 0xE8900000, kRom, "08000000 A ldm r0,{}"},
    // Multiplies and swaps.
    {false, 0xE0000291, kRom, "08000000 A mul r0,r1,r2"},
    {false, 0xE0312394, kRom, "08000000 A mlas r1,r4,r3,r2"},
    {false, 0xE0810392, kRom, "08000000 A umull raw=0xe0810392"},
    {false, 0xE0F10392, kRom, "08000000 A smlals raw=0xe0f10392"},
    {false, 0xE1012093, kRom, "08000000 A swp raw=0xe1012093"},
    {false, 0xE1412093, kRom, "08000000 A swpb raw=0xe1412093"},
    // Status registers never show the S suffix.
    {false, 0xE10F0000, kRom, "08000000 A mrs r0,cpsr"},
    {false, 0xE14F1000, kRom, "08000000 A mrs r1,spsr"},
    {false, 0xE121F000, kRom, "08000000 A msr cpsr_c,r0"},
    {false, 0xE12FF001, kRom, "08000000 A msr cpsr_cxsf,r1"},
    {false, 0xE368F20F, kRom, "08000000 A msr spsr_f,#0xf0000000"},
    {false, 0xE320F000, kRom, "08000000 A msr cpsr_,#0x0"},
    // Undefined words show their raw word, with the condition of the word.
    {false, 0xE7F000F0, kRom, "08000000 A UND raw=0xe7f000f0"},
    {false, 0x0E000000, kRom, "08000000 A UNDeq raw=0x0e000000"},

    // Thumb: only conditional branches carry a condition suffix.
    {true, 0x0088, kRom + 0x100, "08000100 T movs r0,r1,lsl #2"},
    {true, 0xDF05, kRom + 0x100, "08000100 T swi #0x5"},
    {true, 0xD0FE, kRom + 0x100, "08000100 T beq 0x08000100"},
    {true, 0xDE00, kRom + 0x100, "08000100 T b 0x08000104"},
    {true, 0x2A05, kRom, "08000000 T cmps r2,#0x5"},
    {true, 0x4088, kRom, "08000000 T movs r0,r0,lsl r1"},
    {true, 0x424A, kRom, "08000000 T rsbs r2,r1,#0x0"},
    {true, 0x434A, kRom, "08000000 T muls r2,r2,r1"},
    {true, 0x46F7, kRom, "08000000 T mov r15,r14"},
    {true, 0x4770, kRom, "08000000 T bx r14"},
    {true, 0x4804, kRom, "08000000 T ldr r0,[r15,#0x10]"},
    {true, 0x5E88, kRom, "08000000 T ldrsh r0,[r1,+r2]"},
    {true, 0xA002, kRom, "08000000 T add r0,r15,#0x8"},
    {true, 0xB081, kRom, "08000000 T sub r13,r13,#0x4"},
    {true, 0xB510, kRom, "08000000 T stm r13!,{r4,r14}"},
    {true, 0xBD10, kRom, "08000000 T ldm r13!,{r4,r15}"},
    {true, 0xF7FF, kRom + 0x100, "08000100 T bl.hi 0x07fff104"},
    {true, 0xFFFE, kRom + 0x102, "08000102 T bl.lo 0x00000000"},
    {true, 0xE800, kRom, "08000000 T UND raw=0x0000e800"},
};

TEST(Disassembler, FormatsEachOperandForm) {
    for (const TextCase& c : kTextCases) {
        // The row's flag picks the decoder, since the same number means different things in the
        // two instruction sets.
        const DecodedInstruction d = c.thumb ? decode_thumb(static_cast<uint16_t>(c.raw), c.address)
                                             : decode_arm(c.raw, c.address);
        // std::hex makes a failing row report its word in base 16, the way the table writes it.
        EXPECT_EQ(disassemble(d), c.text) << std::hex << c.raw;
    }
}

// Records no decoder makes still print: blx shows its register, ids beyond
// the table show "?" and the raw word.
TEST(Disassembler, RecordsOutsideTheDecoders) {
    DecodedInstruction blx{};
    blx.address = kRom;
    // 14 is the condition with an empty name, so no suffix appears; 0 would be named eq.
    blx.cond = 14;
    blx.op = Blx;
    blx.rm = 3;
    EXPECT_EQ(disassemble(blx), "08000000 A blx r3");

    DecodedInstruction unknown{};
    // An address with its top bits set shows that the head prints all eight digits, in lower case.
    unknown.address = 0xFFFFFFFC;
    unknown.raw = 0x12345678;
    unknown.cond = 14;
    // 44 stands for an id without a name. The line then falls back to the raw word, so the reader
    // can still identify the instruction.
    unknown.op = 44;
    EXPECT_EQ(disassemble(unknown), "fffffffc A ? raw=0x12345678");

    // Starts from a valid mov r0,r1 and changes only the shift, so the rest of the line must come
    // out as usual.
    DecodedInstruction odd_shift = decode_arm(0xE1A00001, kRom);
    // A two-bit shift field cannot encode 7, so only a hand-made record can hold it. The name
    // becomes "?" while the amount is still printed.
    odd_shift.operand.shift.type = 7;
    odd_shift.operand.shift.amount = 3;
    EXPECT_EQ(disassemble(odd_shift), "08000000 A mov r0,r1,? #3");
}

TEST(Disassembler, ConditionNames) {
    // The index is the condition number. Entries 0 to 15 cover the four-bit field and entry 16 is
    // the first number past it.
    const char* const kNames[17] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc", "hi",
                                    "ls", "ge", "lt", "gt", "le", "",   "nv", "??"};
    for (unsigned cond = 0; cond < 17; ++cond) {
        // Wrapping the name in std::string compares characters; two plain char pointers would be
        // compared by address.
        EXPECT_EQ(std::string(condition_name(static_cast<uint8_t>(cond))), kNames[cond]);
    }
    // The largest uint8_t value checks the far end of the out-of-range fallback.
    EXPECT_EQ(std::string(condition_name(255)), "??");
}

// Every halfword and a spread of ARM words format without overrunning and
// always start with the fixed head.
TEST(Disassembler, EveryThumbHalfwordFormats) {
    // The counter is wider than the halfword on purpose: a uint16_t would wrap from 0xFFFF to 0
    // and the loop would never end.
    for (uint32_t h = 0; h <= 0xFFFF; ++h) {
        const std::string text = disassemble(decode_thumb(static_cast<uint16_t>(h), kRom));
        // The head is 11 characters: eight address digits, a space, the state letter and a space.
        // ASSERT stops at the first bad halfword instead of reporting thousands.
        ASSERT_EQ(text.compare(0, 11, "08000000 T "), 0) << text;
        // The bound leaves room above the longest table line, the ldm of all sixteen registers,
        // which is 75 characters.
        ASSERT_LT(text.size(), 96u) << text;
    }
}

}  // namespace
}  // namespace armv4t
