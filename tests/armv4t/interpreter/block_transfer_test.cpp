/*
 * Runs block loads and stores through the interpreter and checks which words move, where the base
 * register ends up, and what the step costs. Memory is first filled so that a loaded value names
 * the address it came from. Each test then sets registers, and the mode where it matters, executes
 * an encoded instruction, and inspects live registers, banked copies and memory. The program
 * counter carries over between instructions in a test, so a second one runs at a later address
 * unless the test resets it.
 */
#include "interpreter_fixture.h"

namespace armv4t::test {
namespace {

// Every word of 0x03000000-0x0300007F holds its own address.
class BlockTest : public InterpreterTest {
protected:
    // Overriding SetUp replaces the base version, so it has to be called explicitly. The fill
    // comes after it and covers 32 words, 0x03000000 to 0x0300007C.
    void SetUp() override {
        InterpreterTest::SetUp();
        for (uint32_t a = 0x03000000; a < 0x03000080; a += 4) bus.poke32(a, a);
    }
};

struct AddressingCase {
    const char* name;
    uint32_t word;  // ldm r0(!), {r1-r3}
    // Lowest address of the transfer, which is also the value r1 must receive.
    uint32_t first;
    uint32_t r0_after;
};

// The base is 0x03000010 and three registers take 12 bytes. Going up, the base ends at 0x1C and
// "ib" skips the first word, starting at 0x14. Going down, it ends at 0x04; "db" starts there, and
// "da" one word higher at 0x08. Without write-back r0 stays at 0x10.
const AddressingCase kAddressingCases[] = {
    {"ia", 0xE890000E, 0x03000010, 0x03000010},
    {"ia_writeback", 0xE8B0000E, 0x03000010, 0x0300001C},
    {"ib_writeback", 0xE9B0000E, 0x03000014, 0x0300001C},
    {"da_writeback", 0xE830000E, 0x03000008, 0x03000004},
    {"db_writeback", 0xE930000E, 0x03000004, 0x03000004},
};

class BlockAddressing : public BlockTest, public ::testing::WithParamInterface<AddressingCase> {};

// The lowest register takes the lowest address in both directions: the "da" row puts 0x03000008 in
// r1 and 0x03000010 in r3.
TEST_P(BlockAddressing, LoadsAscendingFromFirstAddress) {
    const AddressingCase& c = GetParam();
    // This base keeps all rows, up and down, inside the filled words.
    cpu.R[0] = 0x03000010;
    EXPECT_EQ(arm(c.word).result, ExecResult::Continue);
    EXPECT_EQ(cpu.R[1], c.first);
    EXPECT_EQ(cpu.R[2], c.first + 4);
    EXPECT_EQ(cpu.R[3], c.first + 8);
    EXPECT_EQ(cpu.R[0], c.r0_after);
}

INSTANTIATE_TEST_SUITE_P(Table, BlockAddressing, ::testing::ValuesIn(kAddressingCases), CaseName());

// A base register that is also in the list is stored with its old value only if it is the lowest
// register listed. Otherwise the written-back value is stored.
TEST_F(BlockTest, StoredBaseIsInitialWhenLowestElseFinal) {
    cpu.R[0] = 0x03000040;
    cpu.R[1] = 0x11;
    arm(0xE8A00003);  // stmia r0!, {r0, r1}
    EXPECT_EQ(bus.peek32(0x03000040), 0x03000040u);
    EXPECT_EQ(cpu.R[0], 0x03000048u);

    // Now r1 is the base and r0 comes before it in the list, so the second word holds 0x03000050 +
    // 8 = 0x03000058.
    cpu.R[0] = 0x22;
    cpu.R[1] = 0x03000050;
    arm(0xE8A10003);  // stmia r1!, {r0, r1}
    EXPECT_EQ(bus.peek32(0x03000050), 0x22u);
    EXPECT_EQ(bus.peek32(0x03000054), 0x03000058u);
    EXPECT_EQ(cpu.R[1], 0x03000058u);
}

TEST_F(BlockTest, LoadWithBaseInListKeepsLoadedBase) {
    cpu.R[0] = 0x03000020;
    arm(0xE8B00003);  // ldmia r0!, {r0, r1}
    // Write-back would have left 0x03000028. The loaded word equals the old base only because
    // memory there holds its own address.
    EXPECT_EQ(cpu.R[0], 0x03000020u);
    EXPECT_EQ(cpu.R[1], 0x03000024u);
}

TEST_F(BlockTest, EmptyListLoadsPcAndMovesBaseBy64) {
    // The odd value makes the clearing of bit 0 visible: 0x08000203 arrives as 0x08000202.
    bus.poke32(0x03000010, 0x08000203);
    cpu.R[0] = 0x03000010;
    const Step step = arm(0xE8B00000);  // ldmia r0!, {}
    EXPECT_EQ(step.result, ExecResult::Branch);
    EXPECT_EQ(cpu.R[15], 0x08000202u);
    EXPECT_EQ(cpu.R[0], 0x03000050u);
    // The base moves as if sixteen registers had been transferred, yet only one word is read.
    const auto reads = bus.of(Call::Read);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].address, 0x03000010u);
}

// The base drops by 64, from 0x60 to 0x20. The decrement-before form stores the program counter at
// 0x20; decrement-after stores it one word higher, at 0x24. The value is the instruction's address
// plus 12.
TEST_F(BlockTest, EmptyListStoreAddresses) {
    cpu.R[0] = 0x03000060;
    arm(0xE9200000);  // stmdb r0!, {}
    EXPECT_EQ(bus.peek32(0x03000020), 0x0800000Cu);
    EXPECT_EQ(cpu.R[0], 0x03000020u);

    // The first store wrote the base back, so it is set again.
    cpu.R[0] = 0x03000060;
    arm(0xE8200000);  // stmda r0!, {} at 0x08000004
    EXPECT_EQ(bus.peek32(0x03000024), 0x08000010u);
    EXPECT_EQ(cpu.R[0], 0x03000020u);
}

TEST_F(BlockTest, StorePcIsAddressPlus12) {
    cpu.R[0] = 0x03000000;
    arm(0xE8808000);  // stmia r0, {pc}
    EXPECT_EQ(bus.peek32(0x03000000), 0x0800000Cu);
}

TEST_F(BlockTest, ThumbPushAndPop) {
    enter_thumb();
    cpu.R[15] = 0x08000102;
    cpu.R[13] = 0x03000070;
    cpu.R[4] = 0x44;
    cpu.R[14] = 0x08000301;
    // Push lowers sp by 8, from 0x70 to 0x68, and puts the lower register at the lower address.
    thumb(0xB510);  // push {r4, lr}
    EXPECT_EQ(cpu.R[13], 0x03000068u);
    EXPECT_EQ(bus.peek32(0x03000068), 0x44u);
    EXPECT_EQ(bus.peek32(0x0300006C), 0x08000301u);

    // Cleared so that the 0x44 seen later can only come from the stack.
    cpu.R[4] = 0;
    const Step step = thumb(0xBD10);  // pop {r4, pc}
    EXPECT_EQ(step.result, ExecResult::Branch);
    EXPECT_EQ(cpu.R[4], 0x44u);
    // Bit 0 of the popped 0x08000301 is dropped and the processor stays in Thumb state.
    EXPECT_EQ(cpu.R[15], 0x08000300u);
    EXPECT_EQ(cpu.thumb, 1);
    EXPECT_EQ(cpu.R[13], 0x03000070u);
}

TEST_F(BlockTest, ThumbStoreOfPcUsesAlignedAddress) {
    DecodedInstruction insn = decode_thumb(0xC001, 0x08000102);  // stmia r0!, {r0}
    // A Thumb stmia has room only for r0 to r7 in its list, so the decoded record is patched by
    // hand. The stored value is 0x08000102 aligned down to 0x08000100, plus 8.
    insn.block.register_list = 0x8000;                           // as if it listed pc
    enter_thumb();
    cpu.R[0] = 0x03000000;
    run(insn);
    EXPECT_EQ(bus.peek32(0x03000000), 0x08000108u);
}

TEST_F(BlockTest, UserBankStoreInIrqModeReadsUserRegisters) {
    set_mode(kModeIrq);
    cpu.R[0] = 0x03000000;
    // The live R13 and R14 belong to IRQ mode, while slot 0 holds the User pair. Different values
    // show which set was stored.
    cpu.R[13] = 0x03007FA0;
    cpu.R[14] = 0x0800BEEF;
    cpu.banked_sp[0] = 0x03007F00;
    cpu.banked_lr[0] = 0x08001234;
    arm(0xE8C06000);  // stmia r0, {sp, lr}^
    EXPECT_EQ(bus.peek32(0x03000000), 0x03007F00u);
    EXPECT_EQ(bus.peek32(0x03000004), 0x08001234u);
}

TEST_F(BlockTest, UserBankLoadWritesUserRegisters) {
    set_mode(kModeIrq);
    cpu.R[0] = 0x03000010;
    cpu.R[13] = 0x03007FA0;
    arm(0xE8D06000);  // ldmia r0, {sp, lr}^
    EXPECT_EQ(cpu.banked_sp[0], 0x03000010u);
    EXPECT_EQ(cpu.banked_lr[0], 0x03000014u);
    EXPECT_EQ(cpu.R[13], 0x03007FA0u);

    // FIQ mode has its own r8 to r12, so the User copies sit in usr_r8_r12, where index 0 is r8.
    // R0 still holds 0x03000010, as neither load writes the base back.
    set_mode(kModeFiq);
    cpu.R[8] = 0x88;
    cpu.R[15] = 0x08000000;
    arm(0xE8D00300);  // ldmia r0, {r8, r9}^
    EXPECT_EQ(cpu.usr_r8_r12[0], 0x03000010u);
    EXPECT_EQ(cpu.usr_r8_r12[1], 0x03000014u);
    EXPECT_EQ(cpu.R[8], 0x88u);

    set_mode(kModeSystem);
    arm(0xE8D06000);  // in System mode the user registers are the live ones
    EXPECT_EQ(cpu.R[13], 0x03000010u);
}

TEST_F(BlockTest, ExceptionReturnWritesBaseBackInTheExceptionMode) {
    set_mode(kModeIrq);
    cpu.R[13] = 0x03000030;
    cpu.banked_sp[0] = 0x03007F00;
    // With pc in the list, the caret form restores the CPSR from this word.
    cpu.spsr[2] = 0x20 | kModeSystem;  // back to Thumb code in System mode
    bus.poke32(0x03000034, 0x08000445);
    // The base must be written back to the IRQ stack pointer: 0x30 + 8 = 0x38 ends in
    // banked_sp[2]. Writing it to R13 after the mode change would destroy the System stack pointer
    // instead.
    const Step step = arm(0xE8FD8001);  // ldmia sp!, {r0, pc}^
    EXPECT_EQ(step.result, ExecResult::PsrRestored);
    EXPECT_EQ(cpu.R[0], 0x03000030u);
    EXPECT_EQ(cpu.mode(), kModeSystem);
    EXPECT_EQ(cpu.thumb, 1);
    EXPECT_EQ(cpu.R[15], 0x08000444u);
    EXPECT_EQ(cpu.R[13], 0x03007F00u);         // the System stack is untouched
    EXPECT_EQ(cpu.banked_sp[2], 0x03000038u);  // the IRQ stack popped
}

// The same instruction word as in the exception return, but System mode has no saved status. It
// therefore loads r0 and pc and reports Branch, not PsrRestored.
TEST_F(BlockTest, LoadPcWithUserBankInSystemModeIsPlainBranch) {
    cpu.R[13] = 0x03000030;
    const Step step = arm(0xE8FD8001);
    EXPECT_EQ(step.result, ExecResult::Branch);
    EXPECT_EQ(cpu.R[15], 0x03000034u);
    EXPECT_EQ(cpu.R[13], 0x03000038u);
}

// Four words cost 6 cycles to load and 5 to store. The bus is asked about each word in turn, and
// only the first access is non-sequential.
TEST_F(BlockTest, CyclesAndSequentialQueries) {
    cpu.R[0] = 0x03000000;
    EXPECT_EQ(arm(0xE890000F).cycles, 6u);  // ldmia r0, {r0-r3}
    const auto queries = bus.of(Call::MemCycles);
    ASSERT_EQ(queries.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(queries[i].address, 0x03000000u + 4 * i);
        EXPECT_EQ(queries[i].width, 4u);
        EXPECT_EQ(queries[i].sequential, i != 0);
    }
    // The load replaced r0 as well, so the base is set explicitly for the store.
    cpu.R[0] = 0x03000000;
    EXPECT_EQ(arm(0xE880000F).cycles, 5u);  // stmia r0, {r0-r3}
}

}  // namespace
}  // namespace armv4t::test
