#include "gba/ppu/sprite_fetch.h"

#include <gtest/gtest.h>

#include <ostream>

namespace gba::sprite_fetch {
namespace {

constexpr uint16_t kOn = kDispcntSprites;             // mode 0, sprites on
constexpr uint16_t kFree = kOn | kDispcntHBlankFree;  // and H-blank kept free
constexpr uint16_t kBitmap = kOn | 3;                 // mode 3

struct WindowCase {
    const char* name;
    uint16_t dispcnt;
    uint32_t line;
    uint32_t cycle;
    bool fetching;
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class SpriteFetchWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(SpriteFetchWindow, TellsWhetherTheSpriteUnitReads) {
    const WindowCase& c = GetParam();
    EXPECT_EQ(fetching(c.dispcnt, c.line, c.cycle), c.fetching);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SpriteFetchWindow,
    ::testing::Values(
        // Without H-blank free: the reads for line y + 1 run from cycle 62
        // of line y to cycle 39 of line y + 1 (the timing cartridge's last
        // read), with a gap of 22 cycles before the next line's reads.
        WindowCase{"first_cycle", kOn, 16, 62, true},
        WindowCase{"before_first", kOn, 16, 61, false}, WindowCase{"line_end", kOn, 16, 1231, true},
        WindowCase{"last_in_next_line", kOn, 17, 39, true},
        WindowCase{"gap_after_last", kOn, 17, 40, false}, WindowCase{"gap_end", kOn, 17, 61, false},
        // With H-blank free: cycles 46 to 999 of line y, none in H-blank.
        WindowCase{"free_first", kFree, 16, 46, true},
        WindowCase{"free_before_first", kFree, 16, 45, false},
        WindowCase{"free_last", kFree, 16, 999, true},
        WindowCase{"free_after_last", kFree, 16, 1000, false},
        WindowCase{"free_line_start", kFree, 17, 10, false},
        // Sprites off, or forced blank: no reads.
        WindowCase{"sprites_off", 0, 16, 500, false},
        WindowCase{"forced_blank", kOn | kDispcntForcedBlank, 16, 500, false},
        // Only visible lines are drawn: line 0's reads come in line 227 and
        // end in line 0; line 159's end in 159, and nothing is read for 160.
        WindowCase{"for_line_0", kOn, 227, 500, true}, WindowCase{"line_0_tail", kOn, 0, 20, true},
        WindowCase{"line_159_tail", kOn, 159, 20, true},
        WindowCase{"none_for_line_160", kOn, 159, 500, false},
        WindowCase{"no_tail_in_160", kOn, 160, 20, false},
        WindowCase{"vblank", kOn, 200, 500, false}));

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
    EXPECT_EQ(stall(c.dispcnt, c.line, c.cycle, c.region, c.offset), c.stall);
}

INSTANTIATE_TEST_SUITE_P(
    Accesses, SpriteFetchStall,
    ::testing::Values(StallCase{"object_vram", kOn, 16, 500, 0x06, 0x10000, 1},
                      StallCase{"oam", kOn, 16, 500, 0x07, 0x3FE, 1},
                      StallCase{"background_vram", kOn, 16, 500, 0x06, 0xFFFF, 0},
                      StallCase{"palette", kOn, 16, 500, 0x05, 0x10000, 0},
                      // The bitmap modes keep VRAM up to 0x13FFF for the bitmap.
                      StallCase{"bitmap_vram", kBitmap, 16, 500, 0x06, 0x13FFF, 0},
                      StallCase{"bitmap_object_vram", kBitmap, 16, 500, 0x06, 0x14000, 1},
                      StallCase{"outside_window", kOn, 17, 50, 0x07, 0, 0},
                      // Cycles not yet given to the devices may pass the line's
                      // end: the access is placed in the line they reach.
                      StallCase{"past_line_end", kOn, 16, 1232 + 39, 0x06, 0x14000, 1},
                      StallCase{"past_line_end_gap", kOn, 16, 1232 + 40, 0x06, 0x14000, 0},
                      StallCase{"past_frame_end", kOn, 227, 1232 + 20, 0x07, 0, 1}));

}  // namespace
}  // namespace gba::sprite_fetch
