#include "gba/ppu/sprite_fetch.h"

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <vector>

namespace gba::sprite_fetch {
namespace {

constexpr uint16_t kOn = kDispcntSprites;             // mode 0, sprites on
constexpr uint16_t kFree = kOn | kDispcntHBlankFree;  // and H-blank kept free
constexpr uint16_t kBitmap = kOn | 3;                 // mode 3

// --- the work of one line -------------------------------------------------

constexpr uint16_t kHidden = 0x200;  // attribute 0: not affine, bit 9 hides
constexpr uint16_t kAffine = 0x100;
constexpr uint16_t kDouble = 0x200;

struct Entry {
    uint16_t attr0;
    uint16_t attr1;
};

// OAM with every entry hidden but the given ones, from entry 0 on.
std::array<uint8_t, 1024> oam_with(const std::vector<Entry>& entries) {
    std::array<uint8_t, 1024> oam{};
    for (uint32_t i = 0; i < 128; ++i) oam[i * 8 + 1] = kHidden >> 8;
    uint32_t i = 0;
    for (const Entry& e : entries) {
        oam[i * 8] = e.attr0 & 0xFF;
        oam[i * 8 + 1] = static_cast<uint8_t>(e.attr0 >> 8);
        oam[i * 8 + 2] = e.attr1 & 0xFF;
        oam[i * 8 + 3] = static_cast<uint8_t>(e.attr1 >> 8);
        ++i;
    }
    return oam;
}

struct WorkCase {
    const char* name;
    std::vector<Entry> entries;
    uint32_t line;
    uint32_t cycles;
};

void PrintTo(const WorkCase& c, std::ostream* os) { *os << c.name; }

class SpriteLineWork : public ::testing::TestWithParam<WorkCase> {};

TEST_P(SpriteLineWork, CountsEntriesAndTheSpritesDrawnOnTheLine) {
    const WorkCase& c = GetParam();
    const std::array<uint8_t, 1024> oam = oam_with(c.entries);
    EXPECT_EQ(line_work(oam.data(), c.line), c.cycles);
}

// 128 entries of 2 cycles each before any sprite is drawn.
constexpr uint32_t kScan = 256;

INSTANTIATE_TEST_SUITE_P(
    Oam, SpriteLineWork,
    ::testing::Values(
        WorkCase{"nothing_drawn", {}, 10, kScan},
        // A regular 8x8 sprite at Y 10: its third attribute and 8 pixels on
        // lines 10 to 17, nothing on line 18.
        WorkCase{"regular_first_line", {{10, 0}}, 10, kScan + 1 + 8},
        WorkCase{"regular_last_line", {{10, 0}}, 17, kScan + 1 + 8},
        WorkCase{"regular_below", {{10, 0}}, 18, kScan},
        WorkCase{"regular_above", {{10, 0}}, 9, kScan},
        // Shape 1, size 3: 64 wide, 32 tall.
        WorkCase{"wide", {{0x4000 | 20, 0xC000}}, 51, kScan + 1 + 64},
        WorkCase{"two_sprites", {{10, 0}, {12, 0x4000}}, 12, kScan + (1 + 8) + (1 + 16)},
        // Affine 16x16: parameters, set-up and 2 cycles a pixel.
        WorkCase{"affine", {{kAffine | 30, 0x4000}}, 30, kScan + 1 + 4 + 10 + 2 * 16},
        // Double size: a 32x32 box, drawn on 32 lines.
        WorkCase{"affine_double", {{kAffine | kDouble | 30, 0x4000}}, 61,
                 kScan + 1 + 4 + 10 + 2 * 32},
        WorkCase{"affine_double_below", {{kAffine | kDouble | 30, 0x4000}}, 62, kScan},
        // Object mode 3 and shape 3 are never drawn.
        WorkCase{"mode_3", {{0x0C00 | 10, 0}}, 10, kScan},
        WorkCase{"shape_3", {{0xC000 | 10, 0}}, 10, kScan},
        // Y wraps at 256: a 16-line sprite at Y 250 is drawn on lines 0-9.
        WorkCase{"wraps_to_top", {{0x8000 | 250, 0}}, 9, kScan + 1 + 8},
        WorkCase{"wraps_ends", {{0x8000 | 250, 0}}, 10, kScan}));

TEST(SpriteLineWork, ZeroedOamDrawsEveryEntryOnItsFirstLines) {
    // All 128 entries are 8x8 sprites at Y 0: more work than a line holds.
    const std::array<uint8_t, 1024> oam{};
    EXPECT_EQ(line_work(oam.data(), 7), 128u * (2 + 1 + 8));
    EXPECT_EQ(line_work(oam.data(), 8), kScan);
}

// --- the window -------------------------------------------------------------

struct WindowCase {
    const char* name;
    uint16_t dispcnt;
    uint32_t line;
    uint32_t cycle;
    uint32_t work;  // cycles the line being read for needs
    bool fetching;
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class SpriteFetchWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(SpriteFetchWindow, TellsWhetherTheSpriteUnitReads) {
    const WindowCase& c = GetParam();
    const auto work = [&c](uint32_t, uint32_t) { return c.work; };
    EXPECT_EQ(fetching(c.dispcnt, c.line, c.cycle, work), c.fetching);
}

constexpr uint32_t kAll = 5000;  // more than a line holds

INSTANTIATE_TEST_SUITE_P(
    Lines, SpriteFetchWindow,
    ::testing::Values(
        // Without H-blank free: the reads for line y + 1 begin at cycle 40
        // of line y and last the work of line y + 1.
        WindowCase{"first_cycle", kOn, 16, 40, 300, true},
        WindowCase{"last_of_work", kOn, 16, 339, 300, true},
        WindowCase{"after_work", kOn, 16, 340, 300, false},
        WindowCase{"line_end", kOn, 16, 1231, kAll, true},
        // Work left at the end runs into the next line up to cycle 39 (the
        // timing cartridge's last read), where the next line's reads begin.
        WindowCase{"last_in_next_line", kOn, 159, 39, kAll, true},
        WindowCase{"stops_at_cycle_40", kOn, 159, 40, kAll, false},
        WindowCase{"no_tail_when_done", kOn, 17, 39, 1231, false},
        WindowCase{"tail_of_work", kOn, 17, 7, 1200, true},
        WindowCase{"tail_end_of_work", kOn, 17, 8, 1200, false},
        // With H-blank free: from cycle 46, stopped at cycle 1000.
        WindowCase{"free_before_first", kFree, 16, 45, kAll, false},
        WindowCase{"free_first", kFree, 16, 46, 300, true},
        WindowCase{"free_after_work", kFree, 16, 346, 300, false},
        WindowCase{"free_last", kFree, 16, 999, kAll, true},
        WindowCase{"free_stops", kFree, 16, 1000, kAll, false},
        WindowCase{"free_no_tail", kFree, 17, 10, kAll, false},
        // Sprites off, or forced blank: no reads.
        WindowCase{"sprites_off", 0, 16, 100, kAll, false},
        WindowCase{"forced_blank", kOn | kDispcntForcedBlank, 16, 100, kAll, false},
        // Only visible lines are drawn: line 0's reads come in line 227 and
        // end in line 0; line 159's end in 159, and nothing is read for 160.
        WindowCase{"for_line_0", kOn, 227, 500, kAll, true},
        WindowCase{"line_0_tail", kOn, 0, 20, kAll, true},
        WindowCase{"none_for_line_160", kOn, 159, 500, kAll, false},
        WindowCase{"no_tail_in_160", kOn, 160, 20, kAll, false},
        WindowCase{"vblank", kOn, 200, 500, kAll, false}));

TEST(SpriteFetchWindow, AsksForTheWorkOfTheLineBeingReadFor) {
    struct Asked {
        uint32_t frames_ahead;
        uint32_t line;
    };
    Asked asked{99, 999};
    const auto work = [&asked](uint32_t frames_ahead, uint32_t line) {
        asked = Asked{frames_ahead, line};
        return kAll;
    };
    EXPECT_TRUE(fetching(kOn, 16, 500, work));
    EXPECT_EQ(asked.frames_ahead, 0u);
    EXPECT_EQ(asked.line, 17u);
    EXPECT_TRUE(fetching(kOn, 16, 20, work));  // the tail of line 16's reads
    EXPECT_EQ(asked.line, 16u);
    // Line 227 reads for line 0 of the next frame.
    EXPECT_TRUE(fetching(kOn, 227, 500, work));
    EXPECT_EQ(asked.frames_ahead, 1u);
    EXPECT_EQ(asked.line, 0u);
}

// --- the wait of an access --------------------------------------------------

struct StallCase {
    const char* name;
    uint16_t dispcnt;
    uint32_t line;
    uint64_t cycle;
    uint32_t region;
    uint32_t offset;
    uint32_t stall;
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class SpriteFetchStall : public ::testing::TestWithParam<StallCase> {};

TEST_P(SpriteFetchStall, CostsObjectMemoryAccessesOneCycle) {
    const StallCase& c = GetParam();
    // Every line needs 400 cycles, but line 0 of the next frame a whole line.
    const auto work = [](uint32_t frames_ahead, uint32_t line) {
        return frames_ahead == 1 && line == 0 ? kAll : 400u;
    };
    EXPECT_EQ(stall(c.dispcnt, c.line, c.cycle, c.region, c.offset, work), c.stall);
}

INSTANTIATE_TEST_SUITE_P(
    Accesses, SpriteFetchStall,
    ::testing::Values(StallCase{"object_vram", kOn, 16, 300, 0x06, 0x10000, 1},
                      StallCase{"oam", kOn, 16, 300, 0x07, 0x3FE, 1},
                      StallCase{"background_vram", kOn, 16, 300, 0x06, 0xFFFF, 0},
                      StallCase{"palette", kOn, 16, 300, 0x05, 0x10000, 0},
                      // The bitmap modes keep VRAM up to 0x13FFF for the bitmap.
                      StallCase{"bitmap_vram", kBitmap, 16, 300, 0x06, 0x13FFF, 0},
                      StallCase{"bitmap_object_vram", kBitmap, 16, 300, 0x06, 0x14000, 1},
                      StallCase{"after_the_work", kOn, 16, 440, 0x07, 0, 0},
                      // Cycles not yet given to the devices may pass the line's
                      // end: the access is placed in the line they reach.
                      StallCase{"past_line_end", kOn, 16, 1232 + 439, 0x06, 0x14000, 1},
                      StallCase{"past_line_end_after_work", kOn, 16, 1232 + 440, 0x06,
                                0x14000, 0},
                      // Into the next frame: the tail of line 0's reads, whose
                      // work is that of the next frame's line 0.
                      StallCase{"past_frame_end", kOn, 227, 1232 + 20, 0x07, 0, 1},
                      StallCase{"frame_end_to_line_0", kOn, 226, 1232 + 1000, 0x07, 0, 1}));

}  // namespace
}  // namespace gba::sprite_fetch
