// Finding the sound driver in synthetic cartridge images: the literal-pool
// pattern and the CRC fingerprint fallback, including forged windows at the
// image's edges.

#include "gba/apu/mp2k/mp2k_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using gba::find_mp2k_drivers;
using gba::Mp2kScanStats;

void put32(std::vector<uint8_t>& image, size_t off, uint32_t v) {
    std::memcpy(image.data() + off, &v, 4);
}

void pattern(std::vector<uint8_t>& image, size_t off, uint32_t routine) {
    put32(image, off, 0x03007FF0u);
    put32(image, off + 4, 0x68736D53u);
    put32(image, off + 8, routine);
    put32(image, off + 12, 0x04000006u);
    put32(image, off + 16, 848);
}

std::vector<Mp2kDriverMatch> scan(const std::vector<uint8_t>& image,
                                  Mp2kScanStats* stats = nullptr) {
    return find_mp2k_drivers(std::span<const uint8_t>(image.data(), image.size()), stats);
}

TEST(Mp2kPatternScan, TableOfImages) {
    struct Case {
        const char* what;
        std::vector<std::pair<size_t, uint32_t>> patterns;  // offset, routine
        std::vector<std::pair<uint64_t, uint32_t>> expected;
    };
    const std::vector<Case> cases = {
        {"an ARM routine in IWRAM at an aligned offset",
         {{0x40, 0x03001000u}},
         {{0x40, 0x03001000u}}},
        {"a Thumb routine in EWRAM", {{0x80, 0x02000101u}}, {{0x80, 0x02000101u}}},
        {"an unaligned offset is not looked at", {{0x42, 0x03001000u}}, {}},
        {"the same routine twice is listed once",
         {{0x40, 0x03001000u}, {0x100, 0x03001000u}},
         {{0x40, 0x03001000u}}},
        {"five distinct routines give the first four",
         {{0x40, 0x03001000u},
          {0x80, 0x03002000u},
          {0xC0, 0x03003000u},
          {0x100, 0x03004000u},
          {0x140, 0x03005000u}},
         {{0x40, 0x03001000u}, {0x80, 0x03002000u}, {0xC0, 0x03003000u}, {0x100, 0x03004000u}}},
        {"bit 1 set with bit 0 clear is refused", {{0x40, 0x03001002u}}, {}},
        {"bits 0 and 1 set is a Thumb routine", {{0x40, 0x03001003u}}, {{0x40, 0x03001003u}}},
        {"a routine outside RAM is refused", {{0x40, 0x08001000u}}, {}},
        {"the pattern as the image's last 20 bytes",
         {{0x200 - 20, 0x03001000u}},
         {{0x200 - 20, 0x03001000u}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> image(0x200);
        for (const auto& [off, routine] : c.patterns) pattern(image, off, routine);
        const auto found = scan(image);
        ASSERT_EQ(found.size(), c.expected.size());
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].sound_main_off, c.expected[i].first);
            EXPECT_EQ(found[i].sound_main_ram, c.expected[i].second);
        }
    }
}

// The scan looks at four words at a time: a pattern in any lane of a block
// behind lone first words, across blocks or at the image's end is found at
// its own offset, the list in order, and a first word whose pattern would
// run past the image is no match.
TEST(Mp2kPatternScan, BlocksAndTailOfImagesOfManySizes) {
    struct Case {
        const char* what;
        size_t size;
        std::vector<size_t> lone_first_words;
        std::vector<std::pair<size_t, uint32_t>> patterns;  // offset, routine
        std::vector<std::pair<uint64_t, uint32_t>> expected;
    };
    const std::vector<Case> cases = {
        {"a block's first lane", 0x200, {0xFC}, {{0x100, 0x03001000u}}, {{0x100, 0x03001000u}}},
        {"its second lane", 0x200, {0x100}, {{0x104, 0x03001000u}}, {{0x104, 0x03001000u}}},
        {"its third lane", 0x200, {0x104}, {{0x108, 0x03001000u}}, {{0x108, 0x03001000u}}},
        {"its last lane",
         0x200,
         {0x100, 0x104, 0x108},
         {{0x10C, 0x03001000u}},
         {{0x10C, 0x03001000u}}},
        {"a block's first word and the next block's last",
         0x200,
         {},
         {{0x11C, 0x03002000u}, {0x100, 0x03001000u}},
         {{0x100, 0x03001000u}, {0x11C, 0x03002000u}}},
        {"the fourth match in a block's second lane ends the list",
         0x200,
         {},
         {{0x40, 0x03001000u},
          {0x60, 0x03002000u},
          {0x80, 0x03003000u},
          {0xA4, 0x03004000u},
          {0xC8, 0x03005000u}},
         {{0x40, 0x03001000u}, {0x60, 0x03002000u}, {0x80, 0x03003000u}, {0xA4, 0x03004000u}}},
        {"the last 20 bytes where the size is not a multiple of 16",
         0x1FC,
         {},
         {{0x1FC - 20, 0x03001000u}},
         {{0x1FC - 20, 0x03001000u}}},
        {"the image's last 20 bytes, from the last whole block on",
         0x20C,
         {0x1F0},
         {{0x1F8, 0x03001000u}},
         {{0x1F8, 0x03001000u}}},
        {"an image of 20 bytes", 20, {}, {{0, 0x03001000u}}, {{0, 0x03001000u}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> image(c.size);
        for (const size_t off : c.lone_first_words) put32(image, off, 0x03007FF0u);
        for (const auto& [off, routine] : c.patterns) pattern(image, off, routine);
        const auto found = scan(image);
        ASSERT_EQ(found.size(), c.expected.size());
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].sound_main_off, c.expected[i].first);
            EXPECT_EQ(found[i].sound_main_ram, c.expected[i].second);
        }
    }
    // The pattern's first 16 bytes as an image's last 16: its last word would
    // lie past the end, in a block the scan reads whole.
    for (size_t size : {size_t{0x200}, size_t{16}}) {
        std::vector<uint8_t> image(size + 4);
        pattern(image, size - 16, 0x03001000u);
        image.resize(size);
        EXPECT_TRUE(scan(image).empty()) << size;
    }
}

TEST(Mp2kPatternScan, ShortAndEmptyImages) {
    Mp2kScanStats stats;
    for (size_t size : {0u, 3u, 19u, 51u}) {
        std::vector<uint8_t> image(size, 0xAB);
        EXPECT_TRUE(scan(image, &stats).empty());
    }
    EXPECT_EQ(stats.crc_windows, 0u) << "51 bytes or fewer compute no CRC";
    EXPECT_TRUE(find_mp2k_drivers({}).empty());
}

// The fingerprint register is affine over GF(2) in the last four bytes of the
// window, so they can be solved for any wanted register.
void forge_window(std::vector<uint8_t>& image, size_t i, uint32_t routine) {
    for (size_t k = 0; k < 44; ++k) image[i + k] = static_cast<uint8_t>(k * 37 + 11);
    auto reg_with = [&](uint32_t tail) {
        std::memcpy(image.data() + i + 44, &tail, 4);
        return gba::mp2k_fingerprint_register(image.data() + i);
    };
    const uint32_t base = reg_with(0);
    uint32_t column[32];
    for (int b = 0; b < 32; ++b) column[b] = reg_with(1u << b) ^ base;
    // Solve sum(x_b * column[b]) = target ^ base by elimination.

    uint64_t aug[32];
    const uint32_t rhs = gba::kMp2kFingerprint ^ base;
    for (int r = 0; r < 32; ++r) {
        uint64_t row = 0;
        for (int b = 0; b < 32; ++b) row |= uint64_t{(column[b] >> r) & 1u} << b;
        aug[r] = row | (uint64_t{(rhs >> r) & 1u} << 32);
    }

    for (int c = 0, r = 0; c < 32; ++c, ++r) {
        int p = r;
        while (p < 32 && !((aug[p] >> c) & 1)) ++p;
        ASSERT_LT(p, 32) << "the window's tail does not reach every register";
        std::swap(aug[p], aug[r]);
        for (int k = 0; k < 32; ++k)
            if (k != r && ((aug[k] >> c) & 1)) aug[k] ^= aug[r];
    }
    uint32_t tail = 0;
    for (int b = 0; b < 32; ++b) tail |= static_cast<uint32_t>((aug[b] >> 32) & 1) << b;
    ASSERT_EQ(reg_with(tail), gba::kMp2kFingerprint);
    if (i + 120 <= image.size()) put32(image, i + 116, routine);
}

TEST(Mp2kFingerprint, ForgedWindows) {
    struct Case {
        const char* what;
        size_t size;
        size_t window;  // where the forged window starts
        uint32_t routine;
        bool found;
    };
    const std::vector<Case> cases = {
        {"at the start", 0x400, 0, 0x03001001u, true},
        {"in the middle, at an even offset", 0x400, 0x1F2, 0x02000200u, true},
        {"with a routine outside RAM", 0x400, 0x100, 0x08000200u, false},
        {"as the image's last window: its routine word would be past the end", 0x400, 0x400 - 52,
         0x03001001u, false},
        {"the last window whose routine word fits", 0x400, 0x400 - 120, 0x03001001u, true},
        {"the last window whose routine word fits, one window past the last pair", 0x402,
         0x402 - 120, 0x03001001u, true},
        {"an odd offset is not looked at", 0x400, 0x101, 0x03001001u, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The image is exactly as long as the case says, so a read past it is a
        // read past the vector (caught by the address sanitizer build).
        std::vector<uint8_t> image(c.size, 0);
        forge_window(image, c.window, c.routine);
        const auto found = scan(image);
        if (!c.found) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].sound_main_off, c.window);
        EXPECT_EQ(found[0].sound_main_ram, c.routine);
    }
}

// The sliding register must equal the window's register computed afresh at
// every even offset: a window forged anywhere in busy bytes is found there.
// An image of `size` busy bytes (`spread` picks their sequence) with one
// window forged at `window`: the scan finds it there, as the last window it
// computes.
void expect_busy_window_found(size_t size, unsigned spread, size_t window) {
    SCOPED_TRACE(window);
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 2654435761u >> spread);
    forge_window(image, window, 0x03001001u);
    Mp2kScanStats stats;
    const auto found = scan(image, &stats);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].sound_main_off, window);
    EXPECT_EQ(stats.crc_windows, window / 2 + 1);
}

TEST(Mp2kFingerprint, ForgedWindowInBusyBytesAtManyOffsets) {
    for (size_t window = 0; window <= 0x300; window += 0x2E)
        expect_busy_window_found(0x400, 11, window);
}

// A long scan changes from byte steps to steps by byte pairs after its first
// windows: a window forged on either side of the change, at the change, and
// as the image's last (one past the last pair of steps) is found there.
TEST(Mp2kFingerprint, ForgedWindowAroundTheChangeOfSteps) {
    const size_t change = 2 * gba::kMp2kByteStepWindows;
    const size_t size = change + 0x402;
    for (const size_t window :
         {change - 4, change - 2, change, change + 2, change + 4, change + 6, size - 120})
        expect_busy_window_found(size, 13, window);
}

// The scan ends at the first window with the driver's register, whichever
// of the two windows a step takes that is.
TEST(Mp2kFingerprint, FirstOfTwoWindowsIsTheAnswer) {
    for (const size_t first : {size_t{0x100}, size_t{0x102}}) {
        SCOPED_TRACE(first);
        std::vector<uint8_t> image(0x400);
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 131 + 7);
        forge_window(image, 0x200, 0x03002001u);
        forge_window(image, first, 0x03001001u);
        Mp2kScanStats stats;
        const auto found = scan(image, &stats);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].sound_main_off, first);
        EXPECT_EQ(found[0].sound_main_ram, 0x03001001u);
        EXPECT_EQ(stats.crc_windows, first / 2 + 1);
    }
}

TEST(Mp2kFingerprint, PatternWinsOverFingerprint) {
    std::vector<uint8_t> image(0x400, 0);
    forge_window(image, 0x100, 0x03002001u);
    pattern(image, 0x300, 0x03001000u);
    const auto found = scan(image);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].sound_main_ram, 0x03001000u);
}

}  // namespace
