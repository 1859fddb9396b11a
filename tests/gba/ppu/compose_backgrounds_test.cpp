// Text, affine and bitmap backgrounds of the native compositor, checked
// against colours worked out by hand from small VRAM fixtures.
#include <gtest/gtest.h>

#include <iterator>

#include "video_fixture.h"

namespace gba::test {
namespace {

constexpr uint16_t kBackdrop = 0x1234;
constexpr uint16_t kRed = 0x001F, kGreen = 0x03E0, kBlue = 0x7C00;

// Mode 0, BG0 enabled: 4-bit tiles at character base 0, map at screen block
// 31 (0xF800). Tile 1 is colour 3 on its left half and transparent on the
// right; map cell (0, 0) uses tile 1 with palette bank 2.
VideoState text_fixture() {
    VideoState s;
    s.dispcnt = 0x0100;
    s.reg16(0x08, 31 << 8);
    s.bg_colour(0, kBackdrop);
    s.bg_colour(2 * 16 + 3, kBlue);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 4; ++x) s.set_tile4_pixel(0, 1, x, y, 3);
    s.vram16(0xF800, 0x2001);
    return s;
}

TEST(TextBackground, TileAndPaletteBank) {
    const VideoState s = text_fixture();
    const NativeLine l = compose_native(s, 0);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(l.at(x), rgb_of(kBlue)) << x;
    for (int x = 4; x < 8; ++x) EXPECT_EQ(l.at(x), rgb_of(kBackdrop)) << x;
    // Cells (1, 0) onwards hold entry 0: tile 0 is empty.
    EXPECT_EQ(l.at(8), rgb_of(kBackdrop));
    EXPECT_EQ(rgb_of(kBlue), (Rgb{0, 0, 255}));
}

TEST(TextBackground, ScrollFlipAndWrap) {
    VideoState s = text_fixture();
    s.reg16(0x10, 2);  // HOFS 2: screen x shows map x + 2
    NativeLine l = compose_native(s, 0);
    EXPECT_EQ(l.at(0), rgb_of(kBlue));
    EXPECT_EQ(l.at(1), rgb_of(kBlue));
    EXPECT_EQ(l.at(2), rgb_of(kBackdrop));

    s.reg16(0x10, 0);
    s.vram16(0xF800, 0x2401);  // horizontal flip: colour on the right half
    l = compose_native(s, 3);
    EXPECT_EQ(l.at(3), rgb_of(kBackdrop));
    EXPECT_EQ(l.at(4), rgb_of(kBlue));

    // VOFS 8 brings map row 1 (empty) to line 0; VOFS 252 shows map row 0
    // at line 4 after wrapping past 256.
    s.vram16(0xF800, 0x2001);
    s.reg16(0x12, 8);
    EXPECT_EQ(compose_native(s, 0).at(0), rgb_of(kBackdrop));
    s.reg16(0x12, 256 - 4);
    EXPECT_EQ(compose_native(s, 4).at(0), rgb_of(kBlue));
}

TEST(TextBackground, EightBitTiles) {
    VideoState s;
    s.dispcnt = 0x0200;                          // BG1
    s.reg16(0x0A, 0x80 | (1 << 2) | (30 << 8));  // 256 colours, char base 0x4000, map 0xF000
    s.bg_colour(0, kBackdrop);
    s.bg_colour(0x42, kGreen);
    s.vram[0x4000 + 2 * 64 + 3 * 8 + 5] = 0x42;  // tile 2, row 3, column 5
    s.vram16(0xF000, 2);
    const NativeLine l = compose_native(s, 3);
    EXPECT_EQ(l.at(5), rgb_of(kGreen));
    EXPECT_EQ(l.at(4), rgb_of(kBackdrop));
}

// 8-bit tiles from character base 0xC000 reach past the end of VRAM from
// tile 768 on: those rows are transparent, never data read from elsewhere.
TEST(TextBackground, EightBitTilesPastTheEndOfVramAreTransparent) {
    struct Case {
        uint16_t tile;
        bool shown;
    };
    const Case cases[] = {{767, true}, {768, false}, {1023, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tile);
        VideoState s;
        s.dispcnt = 0x0100;
        s.reg16(0x08, 0x80 | (3 << 2) | (8 << 8));  // 256 colours, char base 0xC000, map 0x4000
        s.bg_colour(0, kBackdrop);
        s.bg_colour(0x42, kGreen);
        s.bg_colour(0x17, kRed);
        // The last tile in VRAM, and the first bytes VRAM begins with.
        for (uint32_t i = 0; i < 64; ++i) s.vram[0x17FC0 + i] = 0x42;
        for (uint32_t i = 0; i < 64; ++i) s.vram[i] = 0x17;
        for (uint32_t x = 0; x < 32; ++x) s.vram16(0x4000 + 2 * x, c.tile);
        const NativeLine l = compose_native(s, 2);
        for (int x = 0; x < 240; x += 37) {
            EXPECT_EQ(l.at(x), rgb_of(c.shown ? kGreen : kBackdrop)) << x;
        }
    }
}

TEST(TextBackground, PriorityAndBackgroundOrder) {
    VideoState s = text_fixture();
    s.dispcnt = 0x0300;            // BG0 and BG1
    s.reg16(0x0A, (30 << 8) | 1);  // BG1 priority 1, map 0xF000
    s.vram16(0xF000, 0x3001);      // BG1 uses bank 3
    s.bg_colour(3 * 16 + 3, kRed);
    EXPECT_EQ(compose_native(s, 0).at(0), rgb_of(kBlue));  // BG0 priority 0 in front
    s.reg16(0x08, (31 << 8) | 2);                          // BG0 priority 2 goes behind BG1
    EXPECT_EQ(compose_native(s, 0).at(0), rgb_of(kRed));
    s.reg16(0x08, (31 << 8) | 1);  // equal priority: the lower number wins
    EXPECT_EQ(compose_native(s, 0).at(0), rgb_of(kBlue));
}

// The front row is written sixteen columns at a time, as three wide stores
// where all sixteen show one palette entry. A line of one colour with a
// single other pixel, at every column in turn, must show that pixel where it
// is and nothing of it elsewhere (a uniformity test that misses a lane, or a
// pattern left from the last span, shows as a wrong column); spans of
// alternating colours make the pattern change at every span. The rows
// around the line stay unwritten.
TEST(TextBackground, FrontRowSpansOfOneEntry) {
    constexpr int kLine = 3;
    VideoState base;
    base.dispcnt = 0x1100;  // mode 0, BG0 and sprites
    base.reg16(0x08, 31 << 8);
    base.bg_colour(0, kBackdrop);
    base.bg_colour(1, kRed);
    base.bg_colour(2, kGreen);
    base.bg_colour(16 + 1, kBlue);  // bank 1
    base.obj_colour(1, bgr(31, 31, 0));
    // Tile 1 is colour 1 throughout; tiles 2 + j colour 2 and tiles 10 + j
    // transparent at column j of the line's tile row.
    base.fill_tile4(0, 1, 1);
    for (uint32_t j = 0; j < 8; ++j) {
        base.fill_tile4(0, 2 + j, 1);
        base.set_tile4_pixel(0, 2 + j, j, kLine, 2);
        base.fill_tile4(0, 10 + j, 1);
        base.set_tile4_pixel(0, 10 + j, j, kLine, 0);
    }
    // Sprite tile 1: one opaque texel, column 0 of the line's row.
    base.vram[0x10000 + 32 + kLine * 4] = 1;
    for (uint32_t cell = 0; cell < 32 * 32; ++cell) base.vram16(0xF800 + cell * 2, 0x0001);

    struct Case {
        const char* what;
        uint16_t odd;  // colour of the odd pixel
    };
    const Case cases[] = {
        {"another colour of the background", kGreen},
        {"a transparent pixel showing the backdrop", kBackdrop},
        {"a sprite texel", bgr(31, 31, 0)},
    };
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.what);
        for (int odd = 0; odd < 240; ++odd) {
            VideoState s = base;
            const uint32_t cell = 0xF800 + static_cast<uint32_t>(odd / 8) * 2;
            if (k == 0) s.vram16(cell, static_cast<uint16_t>(2 + odd % 8));
            if (k == 1) s.vram16(cell, static_cast<uint16_t>(10 + odd % 8));
            if (k == 2) s.sprite(0, 0, static_cast<uint16_t>(odd), 1);
            const NativeLine l = compose_native(s, kLine);
            for (int x = 0; x < 240; ++x) {
                ASSERT_EQ(l.at(x), rgb_of(x == odd ? c.odd : kRed)) << "odd " << odd << " x " << x;
            }
            for (size_t b = 0; b < 240 * 3; ++b) {
                ASSERT_EQ(l.frame[(kLine - 1) * 240 * 3 + b], 0xAA) << "row above, byte " << b;
                ASSERT_EQ(l.frame[(kLine + 1) * 240 * 3 + b], 0xAA) << "row below, byte " << b;
            }
        }
    }

    // Sixteen columns of bank 0, sixteen of bank 1, and so on.
    VideoState s = base;
    for (uint32_t cell = 0; cell < 32; ++cell)
        s.vram16(0xF800 + cell * 2, static_cast<uint16_t>(((cell / 2) & 1) << 12 | 1));
    const NativeLine l = compose_native(s, kLine);
    for (int x = 0; x < 240; ++x) EXPECT_EQ(l.at(x), rgb_of((x / 16) % 2 ? kBlue : kRed)) << x;
}

// Text rows are read four tiles at a time from the map row's entries laid
// out again from the scrolled column on, without the flip work where no
// entry of the line flips and without the bank work where every entry of
// the line names bank 0. Every map cell holds its own tile (and bank),
// and every texel of a tile differs from its neighbours: at every
// horizontal scroll, on 256- and 512-wide maps (where the row crosses from
// one screen block into the next and wraps), with flips all over, on one
// cell alone (which the scroll moves through every place of the line) or
// nowhere, and 4-bit tiles with banks all over, on one cell alone or
// nowhere, in 4-bit and 8-bit tiles, each column must show the texel of its
// own map pixel; 8-bit tile rows past the end of VRAM show nothing.
TEST(TextBackground, TextRowsAtEveryScroll) {
    auto colour = [](uint32_t index) { return static_cast<uint16_t>((index * 2731) & 0x7FFF); };
    // For only_flip and only_bank: no cell at all.
    constexpr int32_t kNoCell = -2;
    struct Case {
        const char* what;
        uint32_t cells;     // map cells of a row
        int32_t only_flip;  // the one cell flipped both ways, -1: flips all over
        bool eight_bit;
        uint32_t char_block;     // character base / 0x4000
        uint32_t first_tile;     // tile of cell 0; cell c shows tile first_tile + c
        int32_t only_bank = -1;  // 4-bit: the one cell of bank 5, -1: cell c of bank c % 16
    };
    const Case cases[] = {
        {"4-bit, 256 wide, flips all over", 32, -1, false, 0, 1},
        {"4-bit, 512 wide, flips all over", 64, -1, false, 0, 1},
        {"4-bit, 256 wide, one flipped cell", 32, 21, false, 0, 1},
        {"4-bit, 512 wide, one flipped cell", 64, 37, false, 0, 1},
        {"4-bit, 256 wide, no flip, bank 0 throughout", 32, kNoCell, false, 0, 1, kNoCell},
        {"4-bit, 512 wide, flips all over, bank 0 throughout", 64, -1, false, 0, 1, kNoCell},
        // The one banked cell in the row's last vector of entries, and in
        // the second screen block of a wide row.
        {"4-bit, 256 wide, no flip, one banked cell", 32, kNoCell, false, 0, 1, 29},
        {"4-bit, 512 wide, no flip, one banked cell", 64, kNoCell, false, 0, 1, 45},
        {"4-bit, 256 wide, one flipped cell, one banked cell", 32, 21, false, 0, 1, 3},
        {"8-bit, 512 wide, flips all over", 64, -1, true, 0, 1},
        {"8-bit, 256 wide, one flipped cell", 32, 21, true, 1, 1},
        // Tiles 768 on of character base 3 lie past the end of VRAM.
        {"8-bit, rows past the end of VRAM", 64, -1, true, 3, 740},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto hflip = [&c](uint32_t cell) {
            return c.only_flip == -1 ? cell % 3 == 1 : cell == static_cast<uint32_t>(c.only_flip);
        };
        auto vflip = [&c](uint32_t cell) {
            return c.only_flip == -1 ? cell % 2 == 1 : cell == static_cast<uint32_t>(c.only_flip);
        };
        auto bank = [&c](uint32_t cell) -> uint32_t {
            if (c.only_bank == -1) return cell % 16;
            return cell == static_cast<uint32_t>(c.only_bank) ? 5 : 0;
        };
        const uint32_t char_base = c.char_block * 0x4000;
        // The palette index of texel (x, y) of cell `cell`'s tile, 0 past VRAM.
        auto texel = [&c, char_base, &bank](uint32_t cell, uint32_t x, uint32_t y) -> uint32_t {
            if (!c.eight_bit) return bank(cell) * 16 + (cell + x + y) % 15 + 1;
            if (char_base + (c.first_tile + cell) * 64 + y * 8 >= 0x18000) return 0;
            return (cell * 7 + x + y * 3) % 255 + 1;
        };
        VideoState s;
        s.dispcnt = 0x0100;
        s.reg16(0x08,
                static_cast<uint16_t>((30 << 8) | c.char_block << 2 | (c.eight_bit ? 0x80 : 0) |
                                      (c.cells == 64 ? 0x4000 : 0)));
        for (uint32_t i = 0; i < 256; ++i) s.bg_colour(i, colour(i));
        for (uint32_t cell = 0; cell < c.cells; ++cell) {
            const uint32_t tile = c.first_tile + cell;
            for (uint32_t y = 0; y < 8; ++y) {
                for (uint32_t x = 0; x < 8; ++x) {
                    const uint8_t value = static_cast<uint8_t>(texel(cell, x, y));
                    if (!c.eight_bit) {
                        s.set_tile4_pixel(char_base, tile, x, y, value & 15);
                    } else if (value != 0) {
                        s.vram[char_base + tile * 64 + y * 8 + x] = value;
                    }
                }
            }
            const uint16_t entry =
                static_cast<uint16_t>(tile | (hflip(cell) ? 0x400 : 0) | (vflip(cell) ? 0x800 : 0) |
                                      (c.eight_bit ? 0 : bank(cell) << 12));
            // Cell (cell, 0): screen block 30 holds cells 0-31, 31 the rest.
            s.vram16(0xF000 + (cell / 32) * 0x800 + (cell % 32) * 2, entry);
        }
        for (uint32_t hofs = 0; hofs < 8 * c.cells; ++hofs) {
            s.reg16(0x10, static_cast<uint16_t>(hofs));
            for (int32_t line : {2, 5}) {
                const NativeLine l = compose_native(s, line);
                for (uint32_t x = 0; x < 240; ++x) {
                    const uint32_t map_x = (hofs + x) % (8 * c.cells);
                    const uint32_t cell = map_x / 8;
                    const uint32_t tx = hflip(cell) ? 7 - map_x % 8 : map_x % 8;
                    const uint32_t ty = vflip(cell) ? 7 - line : line;
                    ASSERT_EQ(l.at(static_cast<int>(x)), rgb_of(colour(texel(cell, tx, ty))))
                        << "hofs " << hofs << " line " << line << " x " << x;
                }
            }
        }
    }
}

// Map rows that repeat their tiles: with one tile throughout, two or three
// in turn, empty cells among them (the line's first eight columns among
// them at HOFS 0), the same tile in two banks in turn, and empty cells over
// a second background, at every scroll each column must show the texel of
// its own map pixel (or the one behind, or the backdrop).
TEST(TextBackground, RepeatedTilesAtEveryScroll) {
    auto colour = [](uint32_t index) {
        return static_cast<uint16_t>((index * 2731 + 99) & 0x7FFF);
    };
    struct Case {
        const char* what;
        uint32_t period;     // cell c shows tile 1 + c % period
        uint32_t gap;        // cells c % gap == 0 are empty (tile 0); 0: none
        bool banks_in_turn;  // bank 1 + c % 2, else bank 3 throughout
        bool behind;         // BG1 behind, tile 4 in every cell of bank 6
    };
    const Case cases[] = {
        {"one tile throughout", 1, 0, false, false},
        {"two tiles in turn", 2, 0, false, false},
        {"three tiles in turn, every fifth cell empty", 3, 5, false, false},
        {"one tile, two banks in turn", 1, 0, true, false},
        {"one tile, every fourth cell empty, a background behind", 1, 4, false, true},
    };
    // Texel (x, y) of tiles 1-4: no tile row is one index throughout; tile 2
    // is transparent on column 6.
    auto texel = [](uint32_t tile, uint32_t x, uint32_t y) -> uint32_t {
        if (tile == 0 || (tile == 2 && x == 6)) return 0;
        return (tile * 3 + x * 5 + y) % 15 + 1;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto tile_of = [&c](uint32_t cell) -> uint32_t {
            return c.gap != 0 && cell % c.gap == 0 ? 0 : 1 + cell % c.period;
        };
        auto bank_of = [&c](uint32_t cell) -> uint32_t {
            return c.banks_in_turn ? 1 + cell % 2 : 3;
        };
        VideoState s;
        s.dispcnt = c.behind ? 0x0300 : 0x0100;
        s.reg16(0x08, 30 << 8);      // BG0: map at screen block 30, priority 0
        s.reg16(0x0A, 29 << 8 | 1);  // BG1: map at screen block 29, priority 1
        for (uint32_t i = 0; i < 256; ++i) s.bg_colour(i, colour(i));
        for (uint32_t tile = 1; tile <= 4; ++tile) {
            for (uint32_t y = 0; y < 8; ++y) {
                for (uint32_t x = 0; x < 8; ++x) {
                    s.set_tile4_pixel(0, tile, x, y, static_cast<uint8_t>(texel(tile, x, y)));
                }
            }
        }
        for (uint32_t cell = 0; cell < 32; ++cell) {
            s.vram16(0xF000 + cell * 2, static_cast<uint16_t>(tile_of(cell) | bank_of(cell) << 12));
            s.vram16(0xE800 + cell * 2, static_cast<uint16_t>(4 | 6 << 12));
        }
        for (uint32_t hofs = 0; hofs < 256; ++hofs) {
            s.reg16(0x10, static_cast<uint16_t>(hofs));
            for (int32_t line : {2, 5}) {
                const NativeLine l = compose_native(s, line);
                const auto y = static_cast<uint32_t>(line);
                for (uint32_t x = 0; x < 240; ++x) {
                    const uint32_t map_x = (hofs + x) % 256;
                    const uint32_t cell = map_x / 8;
                    const uint32_t front = texel(tile_of(cell), map_x % 8, y);
                    uint32_t index = front != 0 ? bank_of(cell) * 16 + front : 0;
                    if (index == 0 && c.behind) index = 6 * 16 + texel(4, x % 8, y);
                    ASSERT_EQ(l.at(static_cast<int>(x)), rgb_of(colour(index)))
                        << "hofs " << hofs << " line " << line << " x " << x;
                }
            }
        }
    }
}

TEST(TextBackground, MosaicIsNotApplied) {
    VideoState s = text_fixture();
    const NativeLine plain = compose_native(s, 1);
    s.reg16(0x08, (31 << 8) | 0x40);  // BG0 mosaic bit
    s.reg16(0x4C, 0x0F0F);            // MOSAIC 16 x 16
    const NativeLine mosaic = compose_native(s, 1);
    EXPECT_EQ(plain.frame, mosaic.frame);
}

TEST(Compose, ForcedBlankAndEmptyModes) {
    VideoState s = text_fixture();
    s.dispcnt = 0x0180;
    NativeLine l = compose_native(s, 5);
    for (int x = 0; x < 240; ++x) ASSERT_EQ(l.at(x), (Rgb{255, 255, 255}));
    s.dispcnt = 0x0F06;  // mode 6: no background at all
    l = compose_native(s, 5);
    EXPECT_EQ(l.at(0), rgb_of(kBackdrop));
    s.dispcnt = 0;  // mode 0, nothing enabled
    EXPECT_EQ(compose_native(s, 0).at(0), rgb_of(kBackdrop));
}

// Mode 2, BG2 128 x 128, map at screen block 8 (0x4000), tiles at 0: map
// cell (0, 0) is tile 1, solid index 5; every other cell is tile 0 (empty)
// except cell (15, 0), tile 2, solid index 6.
VideoState affine_fixture() {
    VideoState s;
    s.dispcnt = 0x0402;
    s.reg16(0x0C, 8 << 8);
    s.bg_colour(0, kBackdrop);
    s.bg_colour(5, kRed);
    s.bg_colour(6, kGreen);
    for (int i = 0; i < 64; ++i) s.vram[64 + i] = 5;
    for (int i = 0; i < 64; ++i) s.vram[128 + i] = 6;
    s.vram[0x4000] = 1;
    s.vram[0x4000 + 15] = 2;
    s.bg2_identity(0, 0);
    return s;
}

TEST(AffineBackground, IdentityWrapAndClip) {
    VideoState s = affine_fixture();
    NativeLine l = compose_native(s, 0);
    EXPECT_EQ(l.at(0), rgb_of(kRed));
    EXPECT_EQ(l.at(7), rgb_of(kRed));
    EXPECT_EQ(l.at(8), rgb_of(kBackdrop));
    EXPECT_EQ(l.at(120), rgb_of(kGreen));
    EXPECT_EQ(l.at(127), rgb_of(kGreen));
    EXPECT_EQ(l.at(128), rgb_of(kBackdrop));  // past the map without wrap
    EXPECT_EQ(compose_native(s, 8).at(0), rgb_of(kBackdrop));

    s.reg16(0x0C, (8 << 8) | (1 << 13));  // wrap
    l = compose_native(s, 0);
    EXPECT_EQ(l.at(128), rgb_of(kRed));
    EXPECT_EQ(l.at(135), rgb_of(kRed));

    // Reference point X = -4: columns 0..3 are at negative texture x.
    s.reg16(0x0C, 8 << 8);
    s.bg2_identity(-4, 0);
    l = compose_native(s, 0);
    EXPECT_EQ(l.at(3), rgb_of(kBackdrop));
    EXPECT_EQ(l.at(4), rgb_of(kRed));
}

TEST(AffineBackground, ScaleAndLineStep) {
    VideoState s = affine_fixture();
    s.reg16(0x20, 128);  // PA = 0.5: each texel covers two columns
    NativeLine l = compose_native(s, 0);
    EXPECT_EQ(l.at(15), rgb_of(kRed));
    EXPECT_EQ(l.at(16), rgb_of(kBackdrop));
    // PB = 1.0 on line 5 shifts the start 5 texels: X = 0 + 5 * 256.
    s.reg16(0x20, 256);
    s.reg16(0x22, 256);
    l = compose_native(s, 5);
    EXPECT_EQ(l.at(2), rgb_of(kRed));
    EXPECT_EQ(l.at(3), rgb_of(kBackdrop));
}

TEST(BitmapModes, Mode3DirectColour) {
    VideoState s;
    s.dispcnt = 0x0403;
    s.bg2_identity(0, 0);
    s.vram16((10 * 240 + 7) * 2, kGreen | 0x8000);
    s.bg_colour(0, kBackdrop);
    const NativeLine l = compose_native(s, 10);
    EXPECT_EQ(l.at(7), rgb_of(kGreen));
    EXPECT_EQ(l.at(8), rgb_of(0));  // direct colour 0 is black, not transparent
}

TEST(BitmapModes, Mode4PaletteAndPageFlip) {
    VideoState s;
    s.dispcnt = 0x0404;
    s.bg2_identity(0, 0);
    s.bg_colour(0, kBackdrop);
    s.bg_colour(9, kRed);
    s.bg_colour(10, kBlue);
    s.vram[3 * 240 + 20] = 9;
    s.vram[0xA000 + 3 * 240 + 20] = 10;
    EXPECT_EQ(compose_native(s, 3).at(20), rgb_of(kRed));
    EXPECT_EQ(compose_native(s, 3).at(21), rgb_of(kBackdrop));  // index 0 transparent
    s.dispcnt |= 0x10;
    EXPECT_EQ(compose_native(s, 3).at(20), rgb_of(kBlue));
}

TEST(BitmapModes, Mode5SmallFrameAndPages) {
    VideoState s;
    s.dispcnt = 0x0405;
    s.bg2_identity(0, 0);
    s.bg_colour(0, kBackdrop);
    s.vram16((2 * 160 + 159) * 2, kRed);
    s.vram16(0xA000 + (2 * 160 + 159) * 2, kBlue);
    NativeLine l = compose_native(s, 2);
    EXPECT_EQ(l.at(159), rgb_of(kRed));
    EXPECT_EQ(l.at(160), rgb_of(kBackdrop));  // outside the 160-wide bitmap
    EXPECT_EQ(compose_native(s, 128).at(0), rgb_of(kBackdrop));
    s.dispcnt |= 0x10;
    EXPECT_EQ(compose_native(s, 2).at(159), rgb_of(kBlue));
}

// A frame buffer shown unscaled is read a bitmap row at a time; the windows
// still decide per column whether BG2 shows and whether it is brightened:
// outside both windows it is (to white, EVY 16), WIN0 hides it (the
// backdrop, not brightened), WIN1 shows it plain. Both frame-buffer modes,
// both pages, and a reference point that starts the picture rows lower.
TEST(BitmapModes, FrameBufferRowsFollowTheWindows) {
    struct Case {
        const char* what;
        uint16_t mode_bits;  // mode and page
        int32_t y;           // bitmap row shown on line 0
    };
    const Case cases[] = {
        {"mode 3", 0x0003, 0},
        {"mode 3, rows moved", 0x0003, 37},
        {"mode 4", 0x0004, 0},
        {"mode 4, second page", 0x0014, 5},
    };
    constexpr int32_t kLine = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VideoState s;
        s.dispcnt = static_cast<uint16_t>(c.mode_bits | 0x0400 | 0x6000);  // BG2, WIN0, WIN1
        s.bg2_identity(0, c.y);
        s.bg_colour(0, kBackdrop);
        const bool mode4 = (c.mode_bits & 7) == 4;
        const uint32_t page = (c.mode_bits & 0x10) != 0 ? 0xA000 : 0;
        const uint32_t row = static_cast<uint32_t>(kLine + c.y);
        auto pixel_colour = [](int x) {
            return static_cast<uint16_t>((x * 0x0421 + 0x0C63) & 0x7FFF);
        };
        for (int x = 0; x < 240; ++x) {
            if (mode4) {
                s.vram[page + row * 240 + static_cast<uint32_t>(x)] = static_cast<uint8_t>(x + 1);
                s.bg_colour(static_cast<uint32_t>(x + 1), pixel_colour(x));
            } else {
                s.vram16((row * 240 + static_cast<uint32_t>(x)) * 2, pixel_colour(x));
            }
        }
        s.reg16(0x40, (40 << 8) | 100);   // WIN0: x 40-99
        s.reg16(0x42, (150 << 8) | 200);  // WIN1: x 150-199
        s.reg16(0x44, 160);
        s.reg16(0x46, 160);
        s.reg16(0x48, 0x04 << 8);  // WIN0 nothing, WIN1 BG2 without effects
        s.reg16(0x4A, 0x24);       // outside: BG2 and effects
        s.reg16(0x50, 0x0084);     // brighten BG2
        s.reg16(0x54, 16);
        const NativeLine l = compose_native(s, kLine);
        for (int x = 0; x < 240; ++x) {
            const uint16_t want =
                x >= 40 && x < 100 ? kBackdrop : (x >= 150 && x < 200 ? pixel_colour(x) : 0x7FFF);
            EXPECT_EQ(l.at(x), rgb_of(want)) << "x " << x;
        }
    }
}

}  // namespace
}  // namespace gba::test
