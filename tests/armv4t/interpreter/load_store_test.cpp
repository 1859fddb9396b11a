/*
 * Decodes and executes single load, store and swap instructions, then checks the registers and the
 * data accesses the bus recorded. Two tables, one of loads and one of stores, feed parameterized
 * tests that set r1 and r2, run one word and expect exactly one access; separate tests cover base
 * and destination overlap, R15, swaps and Thumb. The expected values rest on the memory words and
 * the R15 that SetUp leaves before each test.
 */
#include "interpreter_fixture.h"

namespace armv4t::test {
namespace {

// Memory used by every case: 0x11223344 at 0x03000000, 0x8899AABB at 0x03000004.
class LoadStoreTest : public InterpreterTest {
protected:
    // The base SetUp places R15 at 0x08000000, which the pc-relative load and the stored pc value
    // count from.
    void SetUp() override {
        InterpreterTest::SetUp();
        bus.poke32(0x03000000, 0x11223344);
        // Words are little-endian: the bytes from 0x03000004 up are BB, AA, 99, 88, so a byte load
        // at 0x03000005 gives 0xAA.
        bus.poke32(0x03000004, 0x8899AABB);
    }
};

struct LoadCase {
    const char* name;
    uint32_t word;  // loads into r0, base r1, register offset r2
    uint32_t r1, r2;
    uint32_t flags_in;
    uint32_t r0;        // loaded value
    uint32_t r1_after;  // base after writeback
    // The address as the bus sees it, which differs from the computed one where the access is
    // aligned.
    uint32_t access_address;
    uint32_t access_width;
};

// A misaligned word load reads the aligned word and rotates it right by 8 per byte of
// misalignment: offset 2 turns 0x11223344 into 0x33441122. Address sums wrap at 32 bits: rrx of 8
// with C set is 0x80000004, and adding 0x83000000 gives 0x03000004. Rows at 0x0E000000 and up load
// zero, so they pin the address but not a rotation.
const LoadCase kLoadCases[] = {
    {"ldr aligned", 0xE5910000, 0x03000000, 0, 0, 0x11223344, 0x03000000, 0x03000000, 4},
    {"ldr misaligned by 1 rotates 8", 0xE5910000, 0x03000001, 0, 0, 0x44112233, 0x03000001,
     0x03000000, 4},
    {"ldr misaligned by 2 rotates 16", 0xE5910000, 0x03000002, 0, 0, 0x33441122, 0x03000002,
     0x03000000, 4},
    {"ldr pre-indexed writeback", 0xE5B10004, 0x03000000, 0, 0, 0x8899AABB, 0x03000004, 0x03000004,
     4},
    {"ldr post-indexed", 0xE4910004, 0x03000000, 0, 0, 0x11223344, 0x03000004, 0x03000000, 4},
    {"ldr minus scaled register", 0xE7110102, 0x03000008, 1, 0, 0x8899AABB, 0x03000008, 0x03000004,
     4},
    {"ldr register lsr 32 is zero", 0xE7910022, 0x03000004, 0xFFFFFFFF, 0, 0x8899AABB, 0x03000004,
     0x03000004, 4},
    {"ldr register asr 32 is sign", 0xE7910042, 0x03000005, 0x80000000, 0, 0x8899AABB, 0x03000005,
     0x03000004, 4},
    {"ldr register rrx uses C", 0xE7910062, 0x83000000, 8, kC, 0x8899AABB, 0x83000000, 0x03000004,
     4},
    {"ldrb", 0xE5D10001, 0x03000004, 0, 0, 0xAA, 0x03000004, 0x03000005, 1},
    {"ldrh even", 0xE1D100B0, 0x03000004, 0, 0, 0xAABB, 0x03000004, 0x03000004, 2},
    {"ldrh odd rotates the halfword", 0xE1D100B0, 0x03000005, 0, 0, 0xBB0000AA, 0x03000005,
     0x03000004, 2},
    {"ldrh pre-indexed down writeback", 0xE17100B2, 0x03000006, 0, 0, 0xAABB, 0x03000004,
     0x03000004, 2},
    {"ldrsh even", 0xE1D100F0, 0x03000004, 0, 0, 0xFFFFAABB, 0x03000004, 0x03000004, 2},
    {"ldrsh odd loads the byte", 0xE1D100F0, 0x03000005, 0, 0, 0xFFFFFFAA, 0x03000005, 0x03000005,
     1},
    {"ldrsb", 0xE1D100D0, 0x03000007, 0, 0, 0xFFFFFF88, 0x03000007, 0x03000007, 1},
    {"ldrh at an odd save address keeps it", 0xE1D100B0, 0x0E000001, 0, 0, 0, 0x0E000001,
     0x0E000001, 2},
    {"ldr at an unaligned save address keeps it", 0xE5910000, 0x0E000003, 0, 0, 0, 0x0E000003,
     0x0E000003, 4},
};

// Each row runs on a new fixture, so no row sees another's registers or memory.
class Loads : public LoadStoreTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(Loads, ValueWritebackAndAccess) {
    const LoadCase& c = GetParam();
    cpu.R[1] = c.r1;
    cpu.R[2] = c.r2;
    set_flags(c.flags_in);
    const Step step = arm(c.word);
    EXPECT_EQ(step.result, ExecResult::Continue);
    EXPECT_EQ(cpu.R[0], c.r0);
    EXPECT_EQ(cpu.R[1], c.r1_after);
    EXPECT_EQ(flags(), c.flags_in);  // register offsets set no carry
    const auto accesses = bus.data_accesses();
    // ASSERT stops the test here on a wrong count, before the element is indexed.
    ASSERT_EQ(accesses.size(), 1u);
    EXPECT_EQ(accesses[0].call, Call::Read);
    EXPECT_EQ(accesses[0].address, c.access_address);
    EXPECT_EQ(accesses[0].width, c.access_width);
}

// CaseName replaces everything but letters and digits with underscores, so row names must still
// differ after that.
INSTANTIATE_TEST_SUITE_P(Table, Loads, ::testing::ValuesIn(kLoadCases), CaseName());

struct StoreCase {
    const char* name;
    uint32_t word;  // stores r0, base r1, register offset r2
    uint32_t r0, r1, r2;
    uint32_t r1_after;
    uint32_t address, width, value;
};

// Stores align the address but neither rotate the data nor align the base register. Post-indexing
// accesses the old base: 0x03000010 is written, then r1 drops by 4 to 0x0300000C.
const StoreCase kStoreCases[] = {
    {"str aligns the address", 0xE5810000, 0xDEADBEEF, 0x03000003, 0, 0x03000003, 0x03000000, 4,
     0xDEADBEEF},
    {"strb keeps the address", 0xE5C10000, 0x12345678, 0x03000003, 0, 0x03000003, 0x03000003, 1,
     0x78},
    {"strh aligns to the halfword", 0xE1C100B0, 0x12345678, 0x03000003, 0, 0x03000003, 0x03000002,
     2, 0x5678},
    {"strh post-indexed down", 0xE00100B2, 0x1234, 0x03000010, 4, 0x0300000C, 0x03000010, 2,
     0x1234},
    {"str pc stores address plus 12", 0xE581F000, 0, 0x03000000, 0, 0x03000000, 0x03000000, 4,
     0x0800000C},
    // The 8-bit save bus picks the byte lane from the low address bits.
    {"strh at an odd save address keeps it", 0xE1C100B0, 0x12345678, 0x0E000003, 0, 0x0E000003,
     0x0E000003, 2, 0x5678},
    {"str at an unaligned save address keeps it", 0xE5810000, 0xDEADBEEF, 0x0F000002, 0, 0x0F000002,
     0x0F000002, 4, 0xDEADBEEF},
};

class Stores : public LoadStoreTest, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(Stores, AccessAndWriteback) {
    const StoreCase& c = GetParam();
    cpu.R[0] = c.r0;
    cpu.R[1] = c.r1;
    cpu.R[2] = c.r2;
    EXPECT_EQ(arm(c.word).result, ExecResult::Continue);
    EXPECT_EQ(cpu.R[1], c.r1_after);
    const auto accesses = bus.data_accesses();
    ASSERT_EQ(accesses.size(), 1u);
    EXPECT_EQ(accesses[0], (BusEvent{Call::Write, c.address, c.width, c.value, false, false}));
}

INSTANTIATE_TEST_SUITE_P(Table, Stores, ::testing::ValuesIn(kStoreCases), CaseName());

// Writeback alone would leave 0x03000004 in r0; the loaded value must win.
TEST_F(LoadStoreTest, LoadIntoBaseKeepsTheLoadedValue) {
    cpu.R[0] = 0x03000000;
    arm(0xE4900004);  // ldr r0, [r0], #4
    EXPECT_EQ(cpu.R[0], 0x11223344u);
}

// Memory receives the base from before the writeback.
TEST_F(LoadStoreTest, StoreOfBaseWritesBack) {
    cpu.R[0] = 0x03000000;
    arm(0xE4800004);  // str r0, [r0], #4
    EXPECT_EQ(bus.peek32(0x03000000), 0x03000000u);
    EXPECT_EQ(cpu.R[0], 0x03000004u);
}

// The low two bits of the loaded 0x08000407 are dropped. The five cycles are three for a load and
// two to refill the pipeline.
TEST_F(LoadStoreTest, LoadIntoPcBranchesAligned) {
    bus.poke32(0x03000000, 0x08000407);
    cpu.R[1] = 0x03000000;
    const Step step = arm(0xE591F000);  // ldr pc, [r1]
    EXPECT_EQ(step.result, ExecResult::Branch);
    EXPECT_EQ(cpu.R[15], 0x08000404u);
    EXPECT_EQ(step.cycles, 5u);
}

TEST_F(LoadStoreTest, PcRelativeLoads) {
    // ARM code reads pc as its own address plus 8, so the load address is 0x08000000 + 8 + 4.
    bus.poke32(0x0800000C, 0xCAFEF00D);
    arm(0xE59F0004);  // ldr r0, [pc, #4] at 0x08000000
    EXPECT_EQ(cpu.R[0], 0xCAFEF00Du);

    // thumb() only picks the decoder; the state bit has to be set separately.
    enter_thumb();
    // An address that is not word-aligned makes the rounding visible: without it the load would
    // come from 0x0800010A.
    cpu.R[15] = 0x08000102;
    bus.poke32(0x08000108, 0x01020304);
    thumb(0x4801);  // ldr r0, [pc, #4]: (0x08000106 & ~3) + 4
    EXPECT_EQ(cpu.R[0], 0x01020304u);
}

// Only the value put in r0 is rotated; the bus sees the plain aligned word, and the stored word
// goes out unrotated.
TEST_F(LoadStoreTest, SwapReadsRotatedThenWrites) {
    cpu.R[1] = 0x03000001;
    cpu.R[2] = 0xCAFEBABE;
    arm(0xE1010092);  // swp r0, r2, [r1]
    EXPECT_EQ(cpu.R[0], 0x44112233u);
    const auto accesses = bus.data_accesses();
    ASSERT_EQ(accesses.size(), 2u);
    EXPECT_EQ(accesses[0], (BusEvent{Call::Read, 0x03000000, 4, 0x11223344, false, false}));
    EXPECT_EQ(accesses[1], (BusEvent{Call::Write, 0x03000000, 4, 0xCAFEBABE, false, false}));
}

// The source must be read before the destination is written, or memory would get its own old value
// back.
TEST_F(LoadStoreTest, SwapSameRegisterGetsTheOldMemory) {
    cpu.R[0] = 0x55;
    cpu.R[1] = 0x03000004;
    arm(0xE1010090);  // swp r0, r0, [r1]
    EXPECT_EQ(cpu.R[0], 0x8899AABBu);
    EXPECT_EQ(bus.peek32(0x03000004), 0x55u);
}

// Just the low byte of 0x1FF is stored, replacing the AA in 0x8899AABB and leaving its neighbours
// alone.
TEST_F(LoadStoreTest, SwapByte) {
    cpu.R[1] = 0x03000005;
    cpu.R[2] = 0x1FF;
    arm(0xE1410092);  // swpb r0, r2, [r1]
    EXPECT_EQ(cpu.R[0], 0xAAu);
    EXPECT_EQ(bus.peek32(0x03000004), 0x8899FFBBu);
}

// The offset field holds 1 and counts halfwords, so the upper half of 0x11223344 is replaced.
TEST_F(LoadStoreTest, ThumbStoreOfHalfwordImmediateOffset) {
    enter_thumb();
    cpu.R[0] = 0xBEEF;
    cpu.R[1] = 0x03000000;
    thumb(0x8048);  // strh r0, [r1, #2]
    EXPECT_EQ(bus.peek32(0x03000000), 0xBEEF3344u);
}

}  // namespace
}  // namespace armv4t::test
