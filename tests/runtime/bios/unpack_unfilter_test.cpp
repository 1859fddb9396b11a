// BitUnPack and the three difference unfilters.
#include "bios_fixture.h"

namespace {

// Checks BitUnPack (call 16) and the difference unfilters (calls 22 to 24), largely through tables
// of cases. For BitUnPack, the source, an information block and a preset target are written before
// the call, whose result is compared word by word. The unfilter tests share a second fixture that
// writes header and data together and sets the arguments. In both halves the 0xEE fill behind the
// expected output shows where writing stopped.
class BitUnpack : public HleBiosTest {
protected:
    static constexpr uint32_t kInfo = kSrc + 0x100;
    void put_info(uint16_t length, uint8_t src_width, uint8_t dst_width, uint32_t offset) {
        // The block holds the source length in bytes as a little-endian halfword, then the two
        // widths in bits, then the offset word. Bit 31 of that word asks for the offset to be
        // added to zero units as well.
        put_bytes(kInfo, {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                          src_width, dst_width});
        put_word(kInfo + 4, offset);
    }
};

struct UnpackCase {
    const char* name;
    uint8_t src_width, dst_width;
    uint32_t offset;
    std::initializer_list<uint8_t> source;
    std::initializer_list<uint32_t> words;
};

class BitUnpackCases : public BitUnpack, public ::testing::WithParamInterface<UnpackCase> {};

TEST_P(BitUnpackCases, WidensEveryUnit) {
    const UnpackCase& c = GetParam();
    put_bytes(kSrc, c.source);
    put_info(static_cast<uint16_t>(c.source.size()), c.src_width, c.dst_width, c.offset);
    fill_ewram(kDst, 64, 0xEE);
    set_args(kSrc, kDst, kInfo, 0x3333);
    EXPECT_EQ(call(16), 45u);
    uint32_t at = kDst;
    for (uint32_t w : c.words) {
        EXPECT_EQ(bus_read_u32(at), w) << std::hex << at;
        at += 4;
    }
    // After the expected words the target must still hold the fill, so `at` serves both as the end
    // of the output and as the expected R1.
    EXPECT_EQ(bus_read_u32(at), 0xEEEEEEEEu) << "an unfinished word is dropped";
    EXPECT_EQ(g_cpu.R[0], kSrc + static_cast<uint32_t>(c.source.size()));
    EXPECT_EQ(g_cpu.R[1], at);
    EXPECT_EQ(g_cpu.R[2], kInfo);
}

// Units are taken from the lowest bits up and fill each target word from the bottom. 0xA5 in
// one-bit units reads 1, 0, 1, 0, 0, 1, 0, 1, so widening to 8 bits gives 0x00010001 and
// 0x01000100. With offset 5 the ones become 6 and the zeros stay 0, unless bit 31 is set, which
// turns them into 5. In the last case six units make one full word of four, and units 5 and 6 are
// lost.
const UnpackCase kUnpackCases[] = {
    // 0xF + 0xF = 0x1E in every 4-bit field, each carry spilling upward.
    {"carry_spills_into_the_next_field", 4, 4, 0x0F, {0xFF, 0xFF, 0xFF, 0xFF}, {0xFFFFFFFE}},
    {"one_to_eight", 1, 8, 0, {0xA5}, {0x00010001, 0x01000100}},
    {"offset_skips_zero_units", 1, 8, 5, {0xA5}, {0x00060006, 0x06000600}},
    {"offset_on_zero_units_too", 1, 8, 0x80000005, {0xA5}, {0x05060506, 0x06050605}},
    {"two_to_sixteen", 2, 16, 0, {0xE4}, {0x00010000, 0x00030002}},
    {"eight_to_thirty_two_wraps", 8, 32, 0x7FFFFFFF, {0x80, 0x00}, {0x8000007F, 0}},
    {"half_word_dropped", 4, 8, 0, {0x21, 0x43, 0x65}, {0x04030201}},
};

INSTANTIATE_TEST_SUITE_P(Table, BitUnpackCases, ::testing::ValuesIn(kUnpackCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BitUnpack, RejectedWidthsAndZeroLengthChangeNothing) {
    struct Case {
        uint16_t length;
        uint8_t src_width, dst_width;
    };
    // Three bad source widths, then three bad target widths; the last case has valid widths and
    // fails only on its zero length.
    const Case cases[] = {{4, 3, 8}, {4, 16, 32}, {4, 0, 8}, {4, 8, 64},
                          {4, 8, 0}, {4, 4, 12},  {0, 4, 8}};
    put_bytes(kSrc, {0x12, 0x34, 0x56, 0x78});
    for (const Case& c : cases) {
        put_info(c.length, c.src_width, c.dst_width, 0);
        fill_ewram(kDst, 16, 0xEE);
        set_args(kSrc, kDst, kInfo, 0x3333);
        ::testing::internal::CaptureStderr();
        // A rejected call costs the same 45 cycles as one that does the work.
        EXPECT_EQ(call(16), 45u);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(g_cpu.R[0], kSrc);
        EXPECT_EQ(g_cpu.R[1], kDst);
        EXPECT_EQ(bus_read_u32(kDst), 0xEEEEEEEEu)
            << int{c.src_width} << " -> " << int{c.dst_width};
    }
}

// Unfilters: the header may sit at an unaligned R0 (its low bits are
// cleared); the data follows it.
class Unfilter : public HleBiosTest {
protected:
    void put_data(uint32_t size, std::initializer_list<uint8_t> data) {
        put_word(kSrc, 0x80 | size << 8);
        put_bytes(kSrc + 4, data);
        fill_ewram(kDst, 16, 0xEE);
        // The argument points 3 bytes past the header, so every unfilter test also relies on the
        // low bits being cleared.
        set_args(kSrc + 3, kDst, 0x2222, 0x3333);
    }
};

struct UnfilterCase {
    const char* name;
    uint32_t swi;
    uint32_t size;
    std::initializer_list<uint8_t> data;
    std::initializer_list<uint8_t> output;  // followed by untouched memory
};

// The first element is copied and each later one is added to the running sum. In bytes 1, 3, 6 is
// followed by 6 + 0xFF = 0x105, kept as 5. In halfwords 0x8000 + 0x8001 = 0x10001 is kept as 1.
// The trailing 9 would overwrite the fill if one element too many were decoded.
const UnfilterCase kUnfilterCases[] = {
    {"bytes_wrap_at_8_bits", 22, 4, {1, 2, 3, 0xFF, 9}, {1, 3, 6, 5}},
    // An odd size reads the whole last pair.
    {"bytes_to_halfwords", 23, 3, {1, 2, 3, 4, 9}, {1, 3, 6, 10}},
    {"halfwords_wrap_at_16_bits", 24, 3, {0x00, 0x80, 0x01, 0x80, 9, 0}, {0x00, 0x80, 0x01, 0x00}},
};

class UnfilterCases : public Unfilter, public ::testing::WithParamInterface<UnfilterCase> {};

TEST_P(UnfilterCases, RunningSums) {
    const UnfilterCase& c = GetParam();
    put_data(c.size, c.data);
    EXPECT_EQ(call(c.swi), 45u);
    uint32_t at = kDst;
    for (uint8_t b : c.output) EXPECT_EQ(bus_read_u8(at++), b) << at - 1 - kDst;
    EXPECT_EQ(bus_read_u8(at), 0xEEu);
    // R0 and R1 advance by the bytes really written, so an odd size of 3 moves both by 4 in the
    // halfword cases.
    const uint32_t length = static_cast<uint32_t>(c.output.size());
    EXPECT_EQ(g_cpu.R[0], kSrc + 4 + length);
    EXPECT_EQ(g_cpu.R[1], kDst + length);
    EXPECT_EQ(g_cpu.R[3], 0x3333u);
}

INSTANTIATE_TEST_SUITE_P(Table, UnfilterCases, ::testing::ValuesIn(kUnfilterCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Even the first element, which needs no sum, must not be copied; only the 4-byte header is
// consumed.
TEST_F(Unfilter, ZeroSizeWritesNothing) {
    for (uint32_t swi : {22u, 23u, 24u}) {
        put_data(0, {1, 2});
        call(swi);
        EXPECT_EQ(g_cpu.R[0], kSrc + 4) << swi;
        EXPECT_EQ(g_cpu.R[1], kDst) << swi;
        EXPECT_EQ(bus_read_u32(kDst), 0xEEEEEEEEu) << swi;
    }
}

}  // namespace
