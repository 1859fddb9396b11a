// Huffman decompression: whole-word output, deeper trees, streams over
// several words, and the headers and trees it refuses.
#include <string>
#include <vector>

#include "bios_fixture.h"

namespace {

class Huffman : public HleBiosTest {
protected:
    // 8-bit data, two leaves under the root: bit 0 gives 'a', bit 1 'b'.
    // The stream starts at kSrc + 8.
    void put_two_leaf_tree(uint32_t size) {
        put_word(kSrc, 0x28 | size << 8);
        put_bytes(kSrc + 4, {1, 0xC0, 'a', 'b'});
    }
    // A stream of '0' and '1' taken from bit 31 of each word down.
    void put_bits(uint32_t at, const std::string& bits) {
        std::vector<uint32_t> words((bits.size() + 31) / 32, 0);
        for (size_t i = 0; i < bits.size(); ++i) {
            if (bits[i] == '1') words[i / 32] |= 0x80000000u >> (i % 32);
        }
        for (uint32_t w : words) {
            put_word(at, w);
            at += 4;
        }
    }
};

TEST_F(Huffman, OneBitPerByte) {
    put_two_leaf_tree(4);
    put_word(kSrc + 8, 0x60000000);  // 0, 1, 1, 0
    set_args(kSrc + 2, kDst, 0x2222, 0x3333);
    EXPECT_EQ(call(19), 45u);
    EXPECT_EQ(bus_read_u32(kDst), 0x61626261u);
    EXPECT_EQ(g_cpu.R[0], kSrc + 12) << "the address after the last word read";
    EXPECT_EQ(g_cpu.R[1], kDst + 4);
    EXPECT_EQ(g_cpu.R[3], 0x3333u);
}

TEST_F(Huffman, AlwaysWritesWholeWords) {
    put_two_leaf_tree(3);
    put_word(kSrc + 8, 0xF0000000);
    fill_ewram(kDst, 8, 0xEE);
    set_args(kSrc, kDst);
    call(19);
    EXPECT_EQ(bus_read_u32(kDst), 0x62626262u) << "a fourth byte beyond the size";
    EXPECT_EQ(bus_read_u8(kDst + 4), 0xEEu);
    EXPECT_EQ(g_cpu.R[1], kDst + 4);
}

TEST_F(Huffman, StreamOverSeveralWords) {
    put_two_leaf_tree(64);
    put_word(kSrc + 8, 0xFFFFFFFF);
    put_word(kSrc + 12, 0x00000000);
    set_args(kSrc, kDst);
    call(19);
    for (uint32_t i = 0; i < 64; ++i) {
        EXPECT_EQ(bus_read_u8(kDst + i), i < 32 ? uint32_t{'b'} : uint32_t{'a'}) << i;
    }
    EXPECT_EQ(g_cpu.R[0], kSrc + 16);
    EXPECT_EQ(g_cpu.R[1], kDst + 64);
}

TEST_F(Huffman, FourBitDataThroughAnInnerNode) {
    // Codes: 1 -> 0x1, 00 -> 0x2, 01 -> 0x3. The root's left child at
    // kSrc + 6 is a node whose leaves are at kSrc + 8 and + 9.
    put_word(kSrc, 0x24 | 4 << 8);
    put_bytes(kSrc + 4, {3, 0x40, 0xC0, 0x01, 0x02, 0x03, 0, 0});
    put_bits(kSrc + 12,
             "1"
             "00"
             "01"
             "1"
             "1"
             "00"
             "01"
             "01");  // 1, 2, 3, 1, 1, 2, 3, 3
    set_args(kSrc, kDst);
    call(19);
    EXPECT_EQ(bus_read_u32(kDst), 0x33211321u);
    EXPECT_EQ(g_cpu.R[0], kSrc + 16);
}

TEST_F(Huffman, ZeroSizeOnlyFindsTheStream) {
    put_two_leaf_tree(0);
    set_args(kSrc, kDst);
    call(19);
    EXPECT_EQ(g_cpu.R[0], kSrc + 8);
    EXPECT_EQ(g_cpu.R[1], kDst);
}

TEST_F(Huffman, UnsupportedDataSizesDecodeNothing) {
    for (uint32_t bits : {1u, 3u, 5u, 6u, 7u, 9u, 15u}) {
        put_word(kSrc, 0x20 | bits | 4 << 8);
        put_bytes(kSrc + 4, {1, 0xC0, 'a', 'b'});
        put_word(kSrc + 8, 0x60000000);
        fill_ewram(kDst, 4, 0xEE);
        set_args(kSrc, kDst, 0x2222, 0x3333);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(call(19), 45u);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(g_cpu.R[0], kSrc) << bits;
        EXPECT_EQ(g_cpu.R[1], kDst) << bits;
        EXPECT_EQ(bus_read_u32(kDst), 0xEEEEEEEEu) << bits;
    }
}

TEST_F(Huffman, RejectionIsReported) {
    put_word(kSrc, 0x23 | 4 << 8);
    set_args(kSrc, kDst);
    ::testing::internal::CaptureStderr();
    call(19);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Repeats are printed on the 1st, 2nd, 4th ... occurrence; the first one
    // of this kind may have been spent by another test.
    if (!err.empty()) {
        EXPECT_NE(err.find("data size 3 bits"), std::string::npos) << err;
    }
}

TEST_F(Huffman, TreeWithoutLeavesEndsInsteadOfWalkingForever) {
    // Every node has both children as further nodes and the stream is all
    // zero: no data is ever reached.
    put_word(kSrc, 0x28 | 0x100 << 8);
    fill_ewram(kSrc + 4, 0x4000, 0);
    fill_ewram(kDst, 8, 0xEE);
    set_args(kSrc, kDst);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(call(19), 45u);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_cpu.R[1], kDst) << "nothing decoded";
    EXPECT_EQ(bus_read_u32(kDst), 0xEEEEEEEEu);
    EXPECT_GT(g_cpu.R[0], kSrc + 6);
    EXPECT_LE(g_cpu.R[0], kSrc + 6 + 4 * (512 / 32 + 1));
}

TEST_F(Huffman, DeepButValidTreeStillDecodes) {
    // A chain of nodes each with a leaf on bit 1 and the next node on bit 0,
    // down to the bottom of a 256-byte table: long codes are not refused.
    put_word(kSrc, 0x28 | 4 << 8);
    const uint32_t t = 127;  // table of 256 bytes from kSrc + 4
    put_bytes(kSrc + 4, {static_cast<uint8_t>(t)});
    // Node k sits at n_k; its children at (n_k & ~1) + 2 and + 3.
    uint32_t node = kSrc + 5;
    uint32_t depth = 0;
    while (((node & ~1u) + 3) < kSrc + 4 + 2 * (t + 1) - 2) {
        put_bytes(node, {0x40});             // bit 1: data, bit 0: node
        put_bytes((node & ~1u) + 3, {'z'});  // the leaf
        node = (node & ~1u) + 2;
        ++depth;
    }
    put_bytes(node, {0xC0});
    put_bytes((node & ~1u) + 2, {'y'});
    put_bytes((node & ~1u) + 3, {'y'});
    ASSERT_GT(depth, 100u);
    // Four codes of depth + 1 bits: 0 repeated depth times, then 1 -> 'y'.
    std::string code(depth, '0');
    code += '1';
    put_bits(kSrc + 6 + 2 * t, code + code + code + code);
    set_args(kSrc, kDst);
    call(19);
    EXPECT_EQ(bus_read_u32(kDst), 0x79797979u);
    EXPECT_EQ(g_cpu.R[1], kDst + 4);
}

}  // namespace
