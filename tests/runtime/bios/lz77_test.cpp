// LZ77 in both output forms: literals, back-references, the halfword
// pairing of the video-memory form and the cost of every token.
#include "bios_fixture.h"

namespace {

// Checks LZ77 decompression in its byte form (call 17) and halfword form (call 18) against small
// streams built by hand. A test writes a header and tokens at kSrc, often presets the target so
// that stray writes show, loads the argument registers and makes the call. It then compares the
// output, the end pointers in R0 and R1, and the cycle cost. The stream and arguments must be in
// place first, because the call works on guest memory and g_cpu.
class Lz77 : public HleBiosTest {
protected:
    // Header of `size` bytes, then a literal 'A' and a block of 5 at distance 1.
    void put_a_then_run(uint32_t size, std::initializer_list<uint8_t> tail = {}) {
        put_word(kSrc, 0x10 | size << 8);
        // Flag bits are taken from bit 7 down, so 0x40 means a literal, then a block. The block's
        // 0x20 0x00 gives length 2 + 3 = 5 and distance 0 + 1 = 1. The remaining flag bits are
        // zero, so bytes in `tail` are read as literals.
        put_bytes(kSrc + 4, {0x40, 'A', 0x20, 0x00});
        put_bytes(kSrc + 8, tail);
    }
    uint32_t vram_half(uint32_t offset) { return bus_read_u16(kVram + offset); }
};

TEST_F(Lz77, ByteFormRepeatsWhatItHasJustWritten) {
    put_a_then_run(6);
    fill_ewram(kDst, 16, 0xEE);
    set_args(kSrc, kDst, 0x2222, 0x3333);
    // 20 for the call, 14 for the flag byte, 32 for the literal and 82 for a block of 5.
    EXPECT_EQ(call(17), 20u + 14 + 32 + 82);
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(bus_read_u8(kDst + i), uint32_t{'A'}) << i;
    EXPECT_EQ(bus_read_u8(kDst + 6), 0xEEu);
    EXPECT_EQ(g_cpu.R[0], kSrc + 8);
    EXPECT_EQ(g_cpu.R[1], kDst + 6);
    EXPECT_EQ(g_cpu.R[2], 0x2222u);
    EXPECT_EQ(g_cpu.R[3], 0u);
}

TEST_F(Lz77, HalfwordFormReadsMemoryNotTheHeldByte) {
    put_a_then_run(6);
    set_args(kSrc, kVram);
    EXPECT_EQ(call(18), 20u + 14 + 32 + 74 + 28);
    EXPECT_EQ(vram_half(0), 0x0041u) << "the held 'A' was not in memory for the copy";
    EXPECT_EQ(vram_half(2), 0u);
    EXPECT_EQ(vram_half(4), 0u);
    EXPECT_EQ(g_cpu.R[1], kVram + 6);
}

// The size is compared between tokens, not inside a block: 1 of 3 bytes is done when the block
// starts, and its 5 bytes bring the output to 6.
TEST_F(Lz77, BlockIsCopiedWholePastTheSize) {
    put_a_then_run(3);
    fill_ewram(kDst, 16, 0xEE);
    set_args(kSrc, kDst);
    call(17);
    EXPECT_EQ(g_cpu.R[1], kDst + 6);
    EXPECT_EQ(bus_read_u8(kDst + 5), uint32_t{'A'});
    EXPECT_EQ(bus_read_u8(kDst + 6), 0xEEu);
}

TEST_F(Lz77, HalfwordFormNeverWritesAFinalOddByte) {
    put_a_then_run(7, {'B'});
    bus_write_u16(kVram + 6, 0x7777);
    set_args(kSrc, kVram);
    EXPECT_EQ(call(18), 20u + 14 + 32 + 74 + 28 + 32);
    EXPECT_EQ(vram_half(6), 0x7777u) << "'B' stays held";
    EXPECT_EQ(g_cpu.R[0], kSrc + 9);
    EXPECT_EQ(g_cpu.R[1], kVram + 7) << "the held byte counts as produced";
}

TEST_F(Lz77, DistancesAndFlagReloads) {
    // "ABC", a block of 6 at distance 3, then nine literals over two flag bytes.
    put_word(kSrc, 0x10 | 18 << 8);
    // Flag 0x10 makes only the fourth token a block: three literals, 0x30 0x02 for length 6 at
    // distance 3, then four literals. The second flag byte, 0x00, covers the last five, giving 3 +
    // 6 + 4 + 5 = 18 bytes.
    put_bytes(kSrc + 4,
              {0x10, 'A', 'B', 'C', 0x30, 0x02, 'a', 'b', 'c', 'd', 0x00, 'e', 'f', 'g', 'h', 'i'});
    set_args(kSrc, kDst);
    EXPECT_EQ(call(17), 20u + 14 + 3 * 32 + (62 + 30) + 4 * 32 + 14 + 5 * 32);
    const char* expected = "ABCABCABCabcdefghi";
    for (uint32_t i = 0; i < 18; ++i) {
        EXPECT_EQ(bus_read_u8(kDst + i), static_cast<uint8_t>(expected[i])) << i;
    }
    EXPECT_EQ(g_cpu.R[0], kSrc + 20);
}

struct BlockCost {
    int mode;
    uint8_t length_code;  // length - 3
    uint64_t cycles;
};

class Lz77BlockCost : public Lz77, public ::testing::WithParamInterface<BlockCost> {};

TEST_P(Lz77BlockCost, GrowsWithTheLength) {
    const BlockCost& c = GetParam();
    const uint32_t length = c.length_code + 3u;
    // The size is the literal plus the block, so decoding ends exactly with the block.
    put_word(kSrc, 0x10 | (1 + length) << 8);
    put_bytes(kSrc + 4, {0x40, 'A', static_cast<uint8_t>(c.length_code << 4), 0x00});
    set_args(kSrc, c.mode == 1 ? kDst : kVram);
    EXPECT_EQ(call(c.mode == 1 ? 17 : 18), c.cycles);
    EXPECT_EQ(g_cpu.R[1], (c.mode == 1 ? kDst : kVram) + 1 + length);
}

// 66 is the call, flag byte and literal (20 + 14 + 32). From length 3 to 18 the block grows by 150
// cycles in the byte form, 10 a byte, and by 210 in the halfword form, 14 a byte.
INSTANTIATE_TEST_SUITE_P(Table, Lz77BlockCost,
                         ::testing::Values(BlockCost{1, 0, 66 + 62}, BlockCost{1, 15, 66 + 212},
                                           BlockCost{2, 0, 66 + 74}, BlockCost{2, 15, 66 + 284}));

TEST_F(Lz77, HleEntryReturnsTheCostWithoutCharging) {
    put_a_then_run(6);
    set_args(kSrc, kDst);
    const uint64_t start = g_runtime_cycles;
    EXPECT_EQ(hle_lz77_uncomp(1), 148u);
    EXPECT_EQ(g_runtime_cycles, start);
}

TEST_F(Lz77, UnalignedSourceIsReadAsGiven) {
    put_word(kSrc + 1, 0x10 | 2 << 8);
    put_bytes(kSrc + 5, {0x00, 'x', 'y'});
    set_args(kSrc + 1, kDst);
    call(17);
    EXPECT_EQ(bus_read_u16(kDst), uint32_t{'x'} | uint32_t{'y'} << 8);
    EXPECT_EQ(g_cpu.R[0], kSrc + 8);
}

}  // namespace
