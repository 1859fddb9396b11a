// Sprites of the native compositor: regular, flipped, affine, priorities,
// tile mapping, the end of VRAM and the OBJ window's row.
#include <gtest/gtest.h>

#include <array>

#include "video_fixture.h"

namespace gba::test {
namespace {

constexpr uint16_t kBackdrop = 0x1234;
constexpr uint16_t kRed = 0x001F, kGreen = 0x03E0, kBlue = 0x7C00, kWhite = 0x7FFF;

// Sprites on (DISPCNT bit 12), one-dimensional mapping. OBJ tile 0 has
// colour 1 in its left column only; tile 1 is solid colour 2. OBJ palette
// bank 1: colour 1 red, colour 2 green.
VideoState sprite_fixture() {
    VideoState s;
    s.dispcnt = 0x1040;
    s.bg_colour(0, kBackdrop);
    for (uint32_t y = 0; y < 8; ++y) s.set_tile4_pixel(0x10000, 0, 0, y, 1);
    s.fill_tile4(0x10000, 1, 2);
    s.obj_colour(16 + 1, kRed);
    s.obj_colour(16 + 2, kGreen);
    return s;
}

TEST(Sprites, RegularEightByEight) {
    VideoState s = sprite_fixture();
    s.sprite(0, 20, 10, 0x1000 | 1);  // y 20, x 10, tile 1, bank 1
    EXPECT_EQ(compose_native(s, 19).at(10), rgb_of(kBackdrop));
    for (int line : {20, 27}) {
        const NativeLine l = compose_native(s, line);
        EXPECT_EQ(l.at(9), rgb_of(kBackdrop));
        EXPECT_EQ(l.at(10), rgb_of(kGreen));
        EXPECT_EQ(l.at(17), rgb_of(kGreen));
        EXPECT_EQ(l.at(18), rgb_of(kBackdrop));
    }
    EXPECT_EQ(compose_native(s, 28).at(10), rgb_of(kBackdrop));
}

TEST(Sprites, NegativePositionsAndHidden) {
    VideoState s = sprite_fixture();
    s.sprite(0, 250, 0x1FC, 0x1000 | 1);  // y 250 = -6, x 0x1FC = -4
    NativeLine l = compose_native(s, 1);
    EXPECT_EQ(l.at(3), rgb_of(kGreen));
    EXPECT_EQ(l.at(4), rgb_of(kBackdrop));
    EXPECT_EQ(compose_native(s, 2).at(0), rgb_of(kBackdrop));
    s.sprite(0, 0x0200 | 20, 10, 0x1000 | 1);  // disabled (bit 9 without bit 8)
    EXPECT_EQ(compose_native(s, 20).at(10), rgb_of(kBackdrop));
}

TEST(Sprites, HorizontalFlip) {
    VideoState s = sprite_fixture();
    s.sprite(0, 0, 0, 0x1000);  // tile 0: colour in column 0
    EXPECT_EQ(compose_native(s, 0).at(0), rgb_of(kRed));
    EXPECT_EQ(compose_native(s, 0).at(7), rgb_of(kBackdrop));
    s.sprite(0, 0, 0x1000, 0x1000);  // attr1 bit 12
    EXPECT_EQ(compose_native(s, 0).at(0), rgb_of(kBackdrop));
    EXPECT_EQ(compose_native(s, 0).at(7), rgb_of(kRed));
}

TEST(Sprites, TileMappingOneAndTwoDimensional) {
    VideoState s = sprite_fixture();
    // 16 x 8 sprite (shape 1, size 0) from tile 0: the right half is the next
    // tile with 1-D mapping, tile 0 + 1 in both mappings for a horizontal step.
    s.sprite(0, 0x4000, 0, 0x1000);
    NativeLine l = compose_native(s, 0);
    EXPECT_EQ(l.at(0), rgb_of(kRed));
    EXPECT_EQ(l.at(8), rgb_of(kGreen));
    // 8 x 16 sprite (shape 2): the lower half is tile 1 with 1-D mapping,
    // tile 32 with 2-D mapping.
    s.sprite(0, 0x8000, 0, 0x1000);
    EXPECT_EQ(compose_native(s, 8).at(1), rgb_of(kGreen));
    s.dispcnt = 0x1000;
    EXPECT_EQ(compose_native(s, 8).at(1), rgb_of(kBackdrop));
    s.fill_tile4(0x10000, 32, 2);
    EXPECT_EQ(compose_native(s, 8).at(1), rgb_of(kGreen));
}

TEST(Sprites, PriorityAgainstBackgroundsAndEachOther) {
    VideoState s = sprite_fixture();
    s.dispcnt |= 0x0100;           // BG0: solid colour index 1 everywhere (tile 0 solid)
    s.reg16(0x08, (31 << 8) | 1);  // BG0 priority 1
    s.fill_tile4(0, 0, 1);
    s.bg_colour(1, kBlue);
    s.sprite(5, 0, 0, 0x1000 | 1 | (1 << 10));  // priority 1: in front of BG0 priority 1
    EXPECT_EQ(compose_native(s, 0).at(0), rgb_of(kGreen));
    s.sprite(5, 0, 0, 0x1000 | 1 | (2 << 10));  // priority 2: behind
    EXPECT_EQ(compose_native(s, 0).at(0), rgb_of(kBlue));

    // Two overlapping sprites of equal priority: the lower OAM index wins.
    s.dispcnt &= ~0x0100;
    s.obj_colour(32 + 2, kWhite);
    s.sprite(5, 0, 0, 0x1000 | 1);
    s.sprite(9, 0, 4, 0x2000 | 1);  // bank 2, white, overlaps columns 4..7
    NativeLine l = compose_native(s, 0);
    EXPECT_EQ(l.at(4), rgb_of(kGreen));
    EXPECT_EQ(l.at(8), rgb_of(kWhite));
    s.sprite(9, 0, 4, 0x2000 | 1);
    s.sprite(5, 0, 0, 0x1000 | 1 | (1 << 10));  // lower index but lower priority
    EXPECT_EQ(compose_native(s, 0).at(4), rgb_of(kWhite));
}

// Without backgrounds a line's row is the backdrop but where sprite texels
// lie, and only the eight-column halves of stretches holding some are
// written over it, so each must end where its half ends. Solid sprites 8 or
// 16 wide end inside a stretch, on its end or on the row's end, fill one
// stretch whole or its first half alone, or lie stretches apart: every
// column must show the sprite or the backdrop (whose red is not 0).
TEST(Sprites, SpritesOverTheBackdropAloneEndWithTheirStretch) {
    struct Case {
        const char* what;
        std::array<int32_t, 2> x;  // left columns; -1: no sprite
        bool wide;                 // 16 x 8 instead of 8 x 8
    };
    const Case cases[] = {
        {"ends inside a stretch", {4, -1}, false},
        {"ends on a stretch's end", {8, -1}, false},
        {"fills a stretch's first half alone", {16, -1}, false},
        {"ends the row", {232, -1}, false},
        {"fills one stretch", {16, -1}, true},
        {"two sprites stretches apart", {40, 88}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VideoState s = sprite_fixture();
        s.fill_tile4(0x10000, 2, 2);  // the right half of a wide sprite from tile 1
        for (uint32_t i = 0; i < 2; ++i) {
            if (c.x[i] < 0) continue;
            s.sprite(i, static_cast<uint16_t>(30 | (c.wide ? 0x4000 : 0)),
                     static_cast<uint16_t>(c.x[i]), 0x1000 | 1);
        }
        const NativeLine l = compose_native(s, 33);
        const int32_t width = c.wide ? 16 : 8;
        for (int32_t x = 0; x < 240; ++x) {
            bool on = false;
            for (const int32_t left : c.x) on = on || (left >= 0 && x >= left && x < left + width);
            ASSERT_EQ(l.at(x), rgb_of(on ? kGreen : kBackdrop)) << "x " << x;
        }
    }
}

// Only the stretches that the laid sprites' boxes reach are drawn with
// sprites, over the backdrop alone or over a text row of one tile
// throughout. Solid boxes reaching left of the row or past its end, a
// double-size affine box (twice the picture's width, the picture magnified
// to fill it) and two boxes far apart, the later OAM entry left of the
// other: every column of a box must show the sprite, every other the
// backdrop or its own text texel.
TEST(Sprites, SpritesShowTheirWholeBoxes) {
    struct Box {
        uint16_t attr0, attr1;
        int32_t left, width;
    };
    struct Case {
        const char* what;
        std::array<Box, 2> boxes;
        uint32_t count;
    };
    const Case cases[] = {
        {"reaches left of the row", {{{30, 0x1FC, -4, 8}}}, 1},
        {"reaches past the row's end", {{{30, 236, 236, 8}}}, 1},
        {"double-size affine box", {{{0x0300 | 30, 8, 8, 16}}}, 1},
        {"two boxes far apart", {{{30, 200, 200, 8}, {30, 20, 20, 8}}}, 2},
    };
    auto colour = [](uint32_t index) {
        return static_cast<uint16_t>((index * 2731 + 99) & 0x7FFF);
    };
    for (const bool text : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (text ? " over text" : ""));
            VideoState s = sprite_fixture();
            s.affine_group(0, 128, 0, 0, 128);
            if (text) {
                s.dispcnt = 0x1140;
                s.reg16(0x08, 30 << 8 | 1);  // BG0 behind the sprites (priority 0)
                for (uint32_t i = 1; i < 16; ++i) s.bg_colour(i, colour(i));
                for (uint32_t x = 0; x < 8; ++x) {
                    s.set_tile4_pixel(0, 1, x, 33 % 8, static_cast<uint8_t>(x * 2 + 1));
                }
                // Map row 4 holds line 33.
                for (uint32_t cell = 0; cell < 32; ++cell) {
                    s.vram16(0xF000 + (4 * 32 + cell) * 2, 1);
                }
            }
            for (uint32_t i = 0; i < c.count; ++i) {
                s.sprite(i, c.boxes[i].attr0, c.boxes[i].attr1, 0x1000 | 1);
            }
            const NativeLine l = compose_native(s, 33);
            for (int32_t x = 0; x < 240; ++x) {
                bool on = false;
                for (uint32_t i = 0; i < c.count; ++i) {
                    const Box& b = c.boxes[i];
                    on = on || (x >= b.left && x < b.left + b.width);
                }
                const uint16_t under =
                    text ? colour(static_cast<uint32_t>(x % 8) * 2 + 1) : kBackdrop;
                ASSERT_EQ(l.at(x), rgb_of(on ? kGreen : under)) << "x " << x;
            }
        }
    }
}

// A text row of one tile throughout under solid sprites in front of it:
// stretches of the row without a sprite texel repeat the text before them,
// but never a sprite's columns. Sprites end a stretch's second half, fill
// its first half, or lie stretches apart; every column must show the
// sprite or its own text texel.
TEST(Sprites, SpritesOverRepeatedTextTiles) {
    auto colour = [](uint32_t index) {
        return static_cast<uint16_t>((index * 2731 + 99) & 0x7FFF);
    };
    const std::array<int32_t, 2> cases[] = {{24, -1}, {16, -1}, {100, 136}, {-1, -1}};
    for (const std::array<int32_t, 2>& xs : cases) {
        SCOPED_TRACE(testing::Message() << "sprites at " << xs[0] << ", " << xs[1]);
        VideoState s = sprite_fixture();
        s.dispcnt = 0x1140;
        s.reg16(0x08, 30 << 8 | 1);  // BG0 behind the sprites (priority 0)
        for (uint32_t i = 1; i < 16; ++i) s.bg_colour(i, colour(i));
        for (uint32_t x = 0; x < 8; ++x) {
            s.set_tile4_pixel(0, 1, x, 33 % 8, static_cast<uint8_t>(x * 2 + 1));
        }
        // Map row 4 holds line 33.
        for (uint32_t cell = 0; cell < 32; ++cell) s.vram16(0xF000 + (4 * 32 + cell) * 2, 1);
        for (uint32_t i = 0; i < 2; ++i) {
            if (xs[i] >= 0) s.sprite(i, 30, static_cast<uint16_t>(xs[i]), 0x1000 | 1);
        }
        const NativeLine l = compose_native(s, 33);
        for (int32_t x = 0; x < 240; ++x) {
            bool on = false;
            for (const int32_t left : xs) on = on || (left >= 0 && x >= left && x < left + 8);
            const uint16_t text = colour(static_cast<uint32_t>(x % 8) * 2 + 1);
            ASSERT_EQ(l.at(x), rgb_of(on ? kGreen : text)) << "x " << x;
        }
    }
}

TEST(Sprites, AffineDoubleSizeMagnified) {
    VideoState s = sprite_fixture();
    // Affine 8 x 8 sprite, double size (box 16 x 16) at (0, 0), matrix group 0
    // with PA = PD = 0.5: texel (u, v) = (4 + (i - 8) / 2, 4 + (r - 8) / 2),
    // so the sprite's 8 x 8 picture fills the whole box twice as large.
    s.sprite(0, 0x0300, 0, 0x1000);  // bit 8 affine, bit 9 double size
    s.affine_group(0, 128, 0, 0, 128);
    NativeLine l = compose_native(s, 0);
    // Column 0 of the picture (colour 1) covers box columns 0 and 1.
    EXPECT_EQ(l.at(0), rgb_of(kRed));
    EXPECT_EQ(l.at(1), rgb_of(kRed));
    EXPECT_EQ(l.at(2), rgb_of(kBackdrop));
    EXPECT_EQ(compose_native(s, 15).at(1), rgb_of(kRed));
    EXPECT_EQ(compose_native(s, 16).at(1), rgb_of(kBackdrop));

    // Without double size, identity matrix: drawn 1:1.
    s.sprite(0, 0x0100, 0, 0x1000);
    s.affine_group(0, 256, 0, 0, 256);
    l = compose_native(s, 3);
    EXPECT_EQ(l.at(0), rgb_of(kRed));
    EXPECT_EQ(l.at(7), rgb_of(kBackdrop));
    // attr1 bits 9-13 choose the matrix: group 1 with PA = 2.0 shows
    // texels 0, 2, 4, 6 on the left half (u from -8 in steps of 2, from the
    // centre 4) and nothing past the picture.
    s.sprite(0, 0x0100, 1 << 9, 0x1000);
    s.affine_group(1, 512, 0, 0, 256);
    l = compose_native(s, 3);
    EXPECT_EQ(l.at(2), rgb_of(kRed));  // i = 2: u = -8 + 4 -> texel 0
    EXPECT_EQ(l.at(0), rgb_of(kBackdrop));
}

TEST(Sprites, BitmapModesSkipLowTilesAndVramEnd) {
    VideoState s = sprite_fixture();
    s.dispcnt = 0x1043;  // mode 3
    s.bg2_identity(0, 0);
    s.sprite(0, 0, 0, 0x1000 | 1);
    EXPECT_EQ(compose_native(s, 0).at(1), rgb_of(kBackdrop));  // tile below 512: no sprite
    s.fill_tile4(0x10000, 512, 2);
    s.sprite(0, 0, 0, 0x1000 | 512);
    EXPECT_EQ(compose_native(s, 0).at(1), rgb_of(kGreen));
    // A 64 x 64 4-bit sprite from tile 1016 with 1-D mapping: row 0 reaches
    // units 1016..1023 (inside VRAM); row 8 needs units from 1024 on, which lie
    // past 0x18000 and draw nothing.
    s.dispcnt = 0x1040;
    for (uint32_t t = 1016; t < 1024; ++t) s.fill_tile4(0x10000, t, 2);
    s.sprite(0, 0, 0xC000, 0x1000 | 1016);
    EXPECT_EQ(compose_native(s, 0).at(0), rgb_of(kGreen));
    EXPECT_EQ(compose_native(s, 8).at(0), rgb_of(kBackdrop));
}

// The OBJ window's row for one OBJ-window sprite against a column-by-column
// walk of the sprite's box: each column's texture position from the matrix
// (a regular sprite's from its flips), its texel read straight from VRAM
// (1-D mapping). The OBJ tiles hold a
// pattern with many transparent texels, and bytes already set in the row
// must stay set.
TEST(Sprites, ObjWindowRowFollowsEveryColumnOfTheBox) {
    struct Case {
        const char* what;
        uint16_t attr0_flags;  // affine, double size, 8-bit, shape (y added)
        uint16_t attr1;        // size, matrix group, x
        int16_t pa, pb, pc, pd;
        int32_t y, line;
    };
    const Case cases[] = {
        {"affine 32x32 rotated", 0x0100, 0x8000 | 100, 181, -181, 181, 181, 40, 55},
        {"affine double size, left edge", 0x0300, 0x8000 | 0x1F0, 200, 60, -50, 190, 30, 70},
        {"affine double size, right edge", 0x0300, 0x4000 | 215, -300, 20, 10, 250, 90, 100},
        {"affine 8-bit, magnified", 0x2100, 0x8000 | 37, 90, 0, 0, 90, 10, 30},
        {"affine 8-bit wide, shrunk", 0x6300, 0xC000 | 3, 700, -90, 40, 300, 0, 40},
        {"affine mirrored steps", 0x0100, 0x8000 | 60, -256, 0, 0, -256, 50, 81},
        {"affine below the screen", 0x0300, 0x8000 | 120, 256, 0, 0, 256, 150, 180},
        {"affine above the top", 0x0100, 0xC000 | 8, 256, 64, 0, 256, 200, 5},
        {"regular 16x16", 0x0000, 0x4000 | 0x1FA, 0, 0, 0, 0, 20, 27},
        {"regular 32x16 flipped, right edge", 0x4000, 0x8000 | 0x3000 | 220, 0, 0, 0, 0, 60, 66},
        {"regular 8-bit 16x32 flipped, left edge", 0xA000, 0x8000 | 0x1000 | 0x1F5, 0, 0, 0, 0, 100,
         129},
        {"regular 64x64 across the screen", 0x0000, 0xC000 | 0x2000 | 200, 0, 0, 0, 0, 0, 63},
    };
    VideoState s;
    uint32_t seed = 12345;
    for (uint32_t a = 0x10000; a < 0x18000; ++a) {
        seed = seed * 1664525u + 1013904223u;
        const uint8_t lo = (seed >> 20) % 3 == 0 ? 0 : (seed >> 12) & 15;
        const uint8_t hi = (seed >> 26) % 3 == 0 ? 0 : (seed >> 16) & 15;
        s.vram[a] = static_cast<uint8_t>(lo | hi << 4);
    }
    constexpr uint8_t kObjWidths[3][4] = {{8, 16, 32, 64}, {16, 32, 32, 64}, {8, 8, 16, 32}};
    constexpr uint8_t kObjHeights[3][4] = {{8, 16, 32, 64}, {8, 8, 16, 32}, {16, 32, 32, 64}};
    const uint16_t dispcnt = 0x9040;  // sprites, OBJ window, 1-D mapping
    const uint32_t tile = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s.sprite(3, static_cast<uint16_t>(c.attr0_flags | 0x0800 | (c.y & 0xFF)),
                 static_cast<uint16_t>(c.attr1 | 2 << 9), tile);
        s.affine_group(2, c.pa, c.pb, c.pc, c.pd);
        std::array<uint8_t, 240> row{};
        for (uint32_t x = 0; x < 240; x += 7) row[x] = 1;
        std::array<uint8_t, 240> expected = row;
        render_obj_window_line(row.data(), c.line, dispcnt, s.vram.data(), s.oam.data());

        const uint32_t shape = c.attr0_flags >> 14, size = c.attr1 >> 14;
        const int32_t w = kObjWidths[shape][size], h = kObjHeights[shape][size];
        const bool affine = (c.attr0_flags & 0x0100) != 0;
        const bool twice = affine && (c.attr0_flags & 0x0200) != 0;
        const bool eight_bit = (c.attr0_flags & 0x2000) != 0;
        const int32_t bw = twice ? 2 * w : w, bh = twice ? 2 * h : h;
        const int32_t top = c.y > 159 ? c.y - 256 : c.y;
        const int32_t left = (c.attr1 & 0x100) != 0 ? (c.attr1 & 0x1FF) - 512 : c.attr1 & 0x1FF;
        const int32_t r = c.line - top;
        for (int32_t i = 0; i < bw && r >= 0 && r < bh; ++i) {
            int32_t tx = i, ty = r;
            if (!affine && (c.attr1 & 0x1000) != 0) tx = w - 1 - i;
            if (!affine && (c.attr1 & 0x2000) != 0) ty = h - 1 - r;
            if (affine) {
                tx = ((c.pa * (i - bw / 2) + c.pb * (r - bh / 2)) >> 8) + w / 2;
                ty = ((c.pc * (i - bw / 2) + c.pd * (r - bh / 2)) >> 8) + h / 2;
                if (tx < 0 || tx >= w || ty < 0 || ty >= h) continue;
            }
            const uint32_t cell = static_cast<uint32_t>((ty / 8) * (w / 8) + tx / 8);
            uint32_t texel;
            if (eight_bit) {
                texel = s.vram[0x10000 + (tile + cell * 2) * 32 + (ty % 8) * 8 + tx % 8];
            } else {
                const uint8_t b = s.vram[0x10000 + (tile + cell) * 32 + (ty % 8) * 4 + tx % 8 / 2];
                texel = (tx & 1) != 0 ? b >> 4 : b & 15;
            }
            const int32_t x = left + i;
            if (texel != 0 && x >= 0 && x < 240) expected[x] = 1;
        }
        int opened = 0;
        for (int32_t x = 0; x < 240; ++x) {
            opened += expected[x] != 0 && x % 7 != 0;
            EXPECT_EQ(row[x], expected[x]) << "column " << x;
        }
        EXPECT_GT(opened, 0);  // the case reaches the screen
    }
}

}  // namespace
}  // namespace gba::test
