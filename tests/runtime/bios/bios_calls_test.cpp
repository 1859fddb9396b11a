// The register-only calls by table, then the calls that touch memory.
#include <cmath>
#include <cstdint>

#include "bios_fixture.h"
#include "runtime/bios/hle_calls.h"

namespace {

// One row of the register-only table: the call number, the two argument registers, then the values
// expected in R0, R1 and R3 and the cycles charged. R2 has no column because no call here may
// change it.
struct RegisterCase {
    const char* name;
    uint32_t swi;
    uint32_t r0, r1;
    uint32_t out_r0, out_r1, out_r3;
    uint64_t cycles;
};

// Wraps modulo 2^32, so u(-100) is 0xFFFFFF9C. The table needs it because a negative constant
// inside braces is a narrowing error for a uint32_t field.
constexpr uint32_t u(int32_t v) { return static_cast<uint32_t>(v); }

// Division rows expect the quotient in R0, the remainder in R1 and the quotient's magnitude in R3.
// Their charges fit 13 * n + 11, where n is the divisor's leading zeros minus the numerator's, at
// least 1, counted on the raw operands: 100 / 7 gives 29 - 25 = 4, hence 63, while -7 has none, so
// n is 1 and the charge 24. Arctangent rows measure angles with 0x10000 as a full turn.
const RegisterCase kRegisterCases[] = {
    {"div_100_by_7", 6, 100, 7, 14, 2, 14, 63},
    {"div_negative_by_7", 6, u(-100), 7, u(-14), u(-2), 14, 13 * 29 + 11},
    {"div_by_7_negative", 6, 100, u(-7), u(-14), 2, 14, 11 + 13},
    {"div_negative_by_zero", 6, u(-5), 0, 0xFFFFFFFF, u(-5), 1, 427},
    {"div_positive_by_zero", 6, 7, 0, 1, 7, 1, 13 * 3 + 11},
    {"div_zero_by_zero", 6, 0, 0, 1, 0, 1, 24},
    {"div_zero_numerator", 6, 0, 5, 0, 0, 0, 24},
    {"div_min_by_minus_one", 6, 0x80000000, u(-1), 0x80000000, 0, 0x80000000, 24},
    {"div_min_by_two", 6, 0x80000000, 2, 0xC0000000, 0, 0x40000000, 13 * 30 + 11},
    {"divarm_swaps_operands", 7, 7, 100, 14, 2, 14, 63},
    {"arctan_small", 9, 1, 0, 0, 0, 41721, 45},
    {"arctan_eighth_turn", 9, 0x4000, 0, 0x2000, u(-16384), 32768, 67},
    {"arctan_negative", 9, u(-0x4000), 0, u(-0x2000), u(-16384), 32768, 67},
    {"arctan_square_below_2_14", 9, 100, 0, 63, 0, 41721, 46},
    {"arctan_square_wraps", 9, 0x10000, 0, u(-23815), 0, 41721, 45},
    {"arctan2_diagonal", 10, 10, 10, 0x2000, u(-16384), 0x170, 67},
    {"arctan2_third_quadrant", 10, u(-10), u(-10), 0xA000, u(-16384), 0x170, 67},
    {"arctan2_fourth_quadrant", 10, 10, u(-10), 0xE000, u(-16384), 0x170, 67},
    {"arctan2_second_quadrant", 10, u(-10), 10, 0x6000, u(-16384), 0x170, 67},
    // (y << 14) / x overflows for this pair; the unused ratio must not trap.
    {"arctan2_overflowing_ratio", 10, u(-1), 0x20000, 0x4000, 0, 0x170, 45},
    {"arctan2_negative_x_axis", 10, u(-5), 0, 0x8000, 0, 0x170, 11},
    {"arctan2_positive_x_axis", 10, 5, 0, 0, 0, 0x170, 11},
    {"arctan2_positive_y_axis", 10, 0, 5, 0x4000, 5, 0x170, 11},
    {"arctan2_negative_y_axis", 10, 0, u(-5), 0xC000, u(-5), 0x170, 11},
    {"bios_checksum", 13, 0, 0, 0xBAAE187F, 1, 0x4000, 45},
};

class RegisterCalls : public HleBiosTest, public ::testing::WithParamInterface<RegisterCase> {};

// Loads markers into the registers around the arguments, so that a call writing more than its
// declared outputs shows up. R15 and CPSR are compared too: a served call must neither move the
// program counter nor disturb the flags.
TEST_P(RegisterCalls, ResultsAndCycles) {
    const RegisterCase& c = GetParam();
    set_args(c.r0, c.r1, 0x2222, 0x3333);
    g_cpu.R[4] = 0x4444;
    g_cpu.R[15] = 0x08000100;
    const uint32_t cpsr = g_cpu.cpsr;
    EXPECT_EQ(call(c.swi), c.cycles);
    EXPECT_EQ(g_cpu.R[0], c.out_r0);
    EXPECT_EQ(g_cpu.R[1], c.out_r1);
    EXPECT_EQ(g_cpu.R[2], 0x2222u) << "R2 is never an output";
    EXPECT_EQ(g_cpu.R[3], c.out_r3);
    EXPECT_EQ(g_cpu.R[4], 0x4444u);
    EXPECT_EQ(g_cpu.R[15], 0x08000100u);
    EXPECT_EQ(g_cpu.cpsr, cpsr);
}

// The row's name becomes part of the test name, so names must be unique within the table and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, RegisterCalls, ::testing::ValuesIn(kRegisterCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct SqrtCase {
    uint32_t x, root;
    uint64_t cycles;
};

TEST_F(HleBiosTest, SqrtResultsAndCycles) {
    const SqrtCase cases[] = {
        {0, 0, 53}, {1, 1, 34}, {2, 1, 67}, {100, 10, 200}, {0xFFFFFFFF, 65535, 552},
    };
    for (const SqrtCase& c : cases) {
        set_args(c.x, 0x1111, 0x2222, 0x3333);
        EXPECT_EQ(call(8), c.cycles) << c.x;
        EXPECT_EQ(g_cpu.R[0], c.root) << c.x;
        EXPECT_EQ(g_cpu.R[1], 0x1111u);
        EXPECT_EQ(g_cpu.R[3], 0x3333u);
    }
}

// Calls the routine directly, without hle_swi, and checks the defining inequality instead of
// stored results.
TEST_F(HleBiosTest, SqrtIsTheFloorOfTheRoot) {
    auto check = [](uint32_t x) {
        g_cpu.R[0] = x;
        gbaostrel::hle::sqrt_call();
        // Held in 64 bits because for r = 65535 the square of r + 1 is 2^32, which would wrap to 0
        // in 32 bits.
        const uint64_t r = g_cpu.R[0];
        return r * r <= x && (r + 1) * (r + 1) > x;
    };
    for (uint32_t x = 0; x < (1u << 20); ++x) ASSERT_TRUE(check(x)) << x;
    // Continues where the exhaustive loop stops, 1024 * 1024 being 1 << 20. Beyond that only the
    // neighbours of each square are tried, since the root can change nowhere else. 65535 is the
    // last k whose square fits in 32 bits.
    for (uint64_t k = 1024; k <= 65535; ++k) {
        const uint32_t sq = static_cast<uint32_t>(k * k);
        ASSERT_TRUE(check(sq - 1) && check(sq) && check(sq + 1)) << k;
    }
    ASSERT_TRUE(check(0xFFFFFFFF));
}

// The same input as the arctan_eighth_turn row, showing where its registers come from: the result
// goes to R0, a to R1 and w to R3.
TEST_F(HleBiosTest, HleArctanReportsItsIntermediates) {
    int32_t a = 0, w = 0;
    uint32_t cycles = 0;
    EXPECT_EQ(hle_arctan(0x4000, &a, &w, &cycles), 0x2000);
    EXPECT_EQ(a, -16384);
    EXPECT_EQ(w, 32768);
    EXPECT_EQ(cycles, 67u);
}

// A return of 0 means the call was not served, so it must leave the CPU state and the cycle count
// untouched. hle_swi is used directly because call() expects a return of 1.
TEST_F(HleBiosTest, DeclinedCallsChangeNothing) {
    for (uint32_t swi : {0u, 1u, 2u, 3u, 4u, 5u, 26u, 27u, 28u, 29u, 30u, 32u, 0xFFu, 0x10000u}) {
        set_args(1, 2, 3, 4);
        const GuestCpuState before = g_cpu;
        const uint64_t cycles = g_runtime_cycles;
        EXPECT_EQ(hle_swi(swi), 0) << swi;
        EXPECT_EQ(std::memcmp(&before, &g_cpu, sizeof g_cpu), 0) << swi;
        EXPECT_EQ(g_runtime_cycles, cycles) << swi;
    }
}

// CpuSet and CpuFastSet: units, count field, fill and charge.
struct CopyCase {
    const char* name;
    uint32_t swi;
    // The count is in the low bits, bit 24 selects a fill and bit 26 selects words for call 11.
    uint32_t control;
    uint32_t bytes_written;
    bool fill;
    uint64_t cycles;
};

// The charges fit 10 + 2 per unit, whatever the unit's size: five halfwords cost 20 and nine words
// 28. Call 12 is expected to copy exactly three words for a count of 3, with no rounding up to a
// block.
const CopyCase kCopyCases[] = {
    {"halfwords", 11, 3, 6, false, 16},
    {"count_excludes_bit_21", 11, 0x200002, 4, false, 14},
    {"words", 11, (1u << 26) | 3, 12, false, 16},
    {"halfword_fill", 11, (1u << 24) | 5, 10, true, 20},
    {"word_fill", 11, (1u << 26) | (1u << 24) | 2, 8, true, 14},
    {"nothing", 11, 0, 0, false, 10},
    {"fast_words_unrounded", 12, 3, 12, false, 16},
    {"fast_ignores_unit_bit", 12, (1u << 26) | 3, 12, false, 16},
    {"fast_fill", 12, (1u << 24) | 9, 36, true, 28},
};

class CopyCalls : public HleBiosTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(CopyCalls, WritesExactlyTheUnits) {
    const CopyCase& c = GetParam();
    // The source bytes run from 0x10 to 0x4F, so none can be mistaken for the 0xEE that marks
    // untouched destination bytes.
    for (uint32_t i = 0; i < 64; ++i) put_bytes(kSrc + i, {static_cast<uint8_t>(0x10 + i)});
    fill_ewram(kDst, 64, 0xEE);
    set_args(kSrc, kDst, c.control, 0x3333);
    EXPECT_EQ(call(c.swi), c.cycles);
    const uint32_t unit = (c.swi == 12 || (c.control & (1u << 26))) ? 4 : 2;
    for (uint32_t i = 0; i < 64; ++i) {
        // A fill repeats the first unit: in halfword_fill, byte 3 is 0x10 + 3 % 2 = 0x11, and byte
        // 10 is past the end and stays 0xEE.
        const uint32_t expected = i >= c.bytes_written ? 0xEE : 0x10 + (c.fill ? i % unit : i);
        EXPECT_EQ(bus_read_u8(kDst + i), expected) << "byte " << i;
    }
    EXPECT_EQ(g_cpu.R[0], kSrc);
    EXPECT_EQ(g_cpu.R[1], kDst);
    EXPECT_EQ(g_cpu.R[2], c.control);
}

INSTANTIATE_TEST_SUITE_P(Table, CopyCalls, ::testing::ValuesIn(kCopyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The picture unit skips comparing palette RAM and OAM with its copies
// while the bus's write generation stands: the BIOS copies into them must
// move it (they store through the bus as the CPU does).
TEST_F(HleBiosTest, CopiesIntoPaletteAndOamMoveTheVideoWriteGeneration) {
    struct Case {
        uint32_t swi, dst;
    };
    for (const Case c :
         {Case{11, 0x05000000}, Case{12, 0x05000000}, Case{11, 0x07000000}, Case{12, 0x07000000}}) {
        SCOPED_TRACE(testing::Message() << "SWI " << c.swi << " to " << std::hex << c.dst);
        put_word(kSrc, 0x12345678);
        const uint64_t before = bus().video_writes;
        // A single word, the smallest transfer both calls can make, must already move the
        // generation.
        set_args(kSrc, c.dst, (1u << 26) | 1);
        call(c.swi);
        EXPECT_EQ(bus_read_u32(c.dst), 0x12345678u);
        EXPECT_NE(bus().video_writes, before);
    }
}

// BgAffineSet: source records of 20 bytes, destination records of 16.
class AffineCalls : public HleBiosTest {
protected:
    void put_half(uint32_t addr, uint32_t v) {
        put_bytes(addr, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
    }
    // The origin is in 1/256 units, the centre in whole units and the scales in 1/256 units. The
    // fields fill 18 bytes; the last two of the 20-byte record are left alone.
    void put_bg_source(uint32_t at, int32_t ox, int32_t oy, int16_t cx, int16_t cy, int16_t sx,
                       int16_t sy, uint16_t angle) {
        put_word(at, static_cast<uint32_t>(ox));
        put_word(at + 4, static_cast<uint32_t>(oy));
        put_half(at + 8, static_cast<uint16_t>(cx));
        put_half(at + 10, static_cast<uint16_t>(cy));
        put_half(at + 12, static_cast<uint16_t>(sx));
        put_half(at + 14, static_cast<uint16_t>(sy));
        put_half(at + 16, angle);
    }
};

TEST_F(AffineCalls, BgAffineSetScalesRotatesAndPlacesTheOrigin) {
    // Entry 0: scale 2 by 1/2, no rotation, centre (8, 4), origin (16, 8).
    put_bg_source(kSrc, 16 << 8, 8 << 8, 8, 4, 0x200, 0x80, 0);
    // Entry 1: unit scale, a quarter turn (0x40 of 0x100 in the high byte).
    put_bg_source(kSrc + 20, 0, 0, 0, 0, 0x100, 0x100, 0x4000);
    fill_ewram(kDst, 48, 0xEE);
    set_args(kSrc, kDst, 2, 0x3333);
    // Each entry costs 60 cycles on top of a fixed 10.
    EXPECT_EQ(call(14), 2u * 60 + 10);
    EXPECT_EQ(bus_read_u16(kDst + 0), 512u);
    EXPECT_EQ(bus_read_u16(kDst + 2), 0u);
    EXPECT_EQ(bus_read_u16(kDst + 4), 0u);
    EXPECT_EQ(bus_read_u16(kDst + 6), 128u);
    // The written origin is the source origin less the transformed centre: 16 - 8 * 2 = 0 for x,
    // and 8 - 4 / 2 = 6, stored as 1536, for y.
    EXPECT_EQ(bus_read_u32(kDst + 8), u((16 - 8 * 2) * 256));
    EXPECT_EQ(bus_read_u32(kDst + 12), u((8 - 4 / 2) * 256));
    EXPECT_EQ(bus_read_u16(kDst + 16), 0u) << "cos of a quarter turn truncates to 0";
    EXPECT_EQ(bus_read_u16(kDst + 18), 0xFF00u) << "-sin";
    EXPECT_EQ(bus_read_u16(kDst + 20), 0x0100u);
    EXPECT_EQ(bus_read_u16(kDst + 22), 0u);
    EXPECT_EQ(bus_read_u8(kDst + 32), 0xEEu) << "two entries only";
    EXPECT_EQ(g_cpu.R[0], kSrc);
    EXPECT_EQ(g_cpu.R[1], kDst);
    EXPECT_EQ(g_cpu.R[2], 2u);
}

TEST_F(AffineCalls, OriginBeyondThe32BitRangeGivesTheMostNegativeWord) {
    // x comes to 0x7FFFFFFF + 0x8000 * 0x7FFF = 0xBFFF7FFF, too large for a signed word. Plain
    // wrapping would store that value, whereas the test demands 0x80000000.
    put_bg_source(kSrc, 0x7FFFFFFF, 0, -0x8000, 0, 0x7FFF, 0x100, 0);
    set_args(kSrc, kDst, 1, 0);
    call(14);
    EXPECT_EQ(bus_read_u32(kDst + 8), 0x80000000u);
    EXPECT_EQ(bus_read_u32(kDst + 12), 0u);
}

TEST_F(AffineCalls, NoEntriesForZeroOrNegativeCounts) {
    fill_ewram(kDst, 16, 0xEE);
    // The count is signed, so 0xFFFFFFFF is -1 rather than a huge loop. Only the fixed 10 cycles
    // are charged.
    for (uint32_t count : {0u, 0xFFFFFFFFu, 0x80000000u}) {
        set_args(kSrc, kDst, count, 8);
        EXPECT_EQ(call(14), 10u) << count;
        EXPECT_EQ(call(15), 10u) << count;
        EXPECT_EQ(bus_read_u32(kDst), 0xEEEEEEEEu);
    }
}

TEST_F(AffineCalls, ObjAffineSetWritesAtTheStride) {
    put_half(kSrc + 0, 0x100);  // entry 0: unit scale, a half turn
    put_half(kSrc + 2, 0x100);
    put_half(kSrc + 4, 0x8000);
    put_half(kSrc + 8, 0x300);  // entry 1: scale 3 by 1/4, no rotation
    put_half(kSrc + 10, 0x40);
    put_half(kSrc + 12, 0);
    fill_ewram(kDst, 64, 0xEE);
    // R3 is the distance in bytes between successive parameters. With 8, the four of entry 0 land
    // at offsets 0, 8, 16 and 24, and entry 1 carries on at 32.
    set_args(kSrc, kDst, 2, 8);
    EXPECT_EQ(call(15), 2u * 40 + 10);
    // A half turn negates both diagonal terms, so 0x100 becomes 0xFF00.
    const uint16_t expected[] = {0xFF00, 0, 0, 0xFF00, 0x300, 0, 0, 0x40};
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(bus_read_u16(kDst + 8 * i), expected[i]) << "parameter " << i;
        EXPECT_EQ(bus_read_u16(kDst + 8 * i + 2), 0xEEEEu) << "between parameters " << i;
    }
    EXPECT_EQ(g_cpu.R[3], 8u);
}

// Any nonzero argument selects the level 0x200, as 7 shows. Clearing first makes the second read
// prove that the call set it.
TEST_F(HleBiosTest, SoundBiasSetsOrClearsTheLevel) {
    set_args(0, 0);
    EXPECT_EQ(call(25), 45u);
    EXPECT_EQ(bus_read_u16(0x04000088), 0x0000u);
    set_args(7, 0);
    EXPECT_EQ(call(25), 45u);
    EXPECT_EQ(bus_read_u16(0x04000088), 0x0200u);
}

TEST_F(HleBiosTest, MidiKeyToFreqScalesByOctaves) {
    put_word(kSrc + 4, 44100);
    struct Case {
        uint32_t key, fine, freq;
    };
    // The results follow the word at offset 4 divided by 2^((180 - key - fine / 256) / 12),
    // truncated. Key 168 with fine 128 is 11.5 semitones down: 44100 / 1.943 gives 22696. Key 0 is
    // 15 octaves down: 44100 / 32768 gives 1.
    const Case cases[] = {
        {180, 0, 44100}, {168, 0, 22050}, {192, 0, 88200}, {168, 128, 22696}, {0, 0, 1},
    };
    for (const Case& c : cases) {
        set_args(kSrc, c.key, c.fine, 0x3333);
        EXPECT_EQ(call(31), 45u);
        EXPECT_EQ(g_cpu.R[0], c.freq) << c.key << " " << c.fine;
    }
    // Taken as unsigned, this key makes the power of two underflow to 0, which is where the
    // infinite quotient comes from.
    set_args(kSrc, 0xFFFFFFFF, 0);
    EXPECT_EQ(call(31), 45u);
    EXPECT_EQ(g_cpu.R[0], 0u) << "an infinite quotient has no value";
}

}  // namespace
