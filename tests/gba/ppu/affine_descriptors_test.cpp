// Affine view validity and sprite transform, tile-source overlay, affine
// surface with background capture.
#include "gba/ppu/affine_descriptors.h"

#include <gtest/gtest.h>

#include "video_fixture.h"

namespace gba::test {
namespace {

// The source rectangle is 120 +/- 120 by 80 +/- 80, the whole screen, and its centre moves 40
// columns to the right. The other fields stay zero; a zero scale is valid here.
HleAffineView basic_view() {
    HleAffineView v{};
    v.version = 9;
    v.source_centre_x = 120;
    v.source_centre_y = 80;
    v.destination_centre_x = 160;
    v.destination_centre_y = 80;
    v.half_width = 120;
    v.half_height = 80;
    return v;
}

TEST(AffineView, Validity) {
    HleAffineView v = basic_view();
    EXPECT_TRUE(hle_affine_view_valid(&v));  // no capture fields: no rectangle needed
    EXPECT_FALSE(hle_affine_view_valid(nullptr));
    struct Case {
        const char* name;
        void (*change)(HleAffineView&);
    } cases[] = {
        {"version_8", [](HleAffineView& x) { x.version = 8; }},
        {"scale_100", [](HleAffineView& x) { x.scale = 100; }},
        {"scale_without_filter", [](HleAffineView& x) { x.scale = 200; }},
        {"flag5_without_flag2", [](HleAffineView& x) { x.flags = 0x20; }},
        {"flags_above_63", [](HleAffineView& x) { x.flags = 64; }},
        {"half_width_241", [](HleAffineView& x) { x.half_width = 241; }},
        {"reserved", [](HleAffineView& x) { x.reserved1 = 1; }},
        {"capture_without_enable", [](HleAffineView& x) { x.capture_backgrounds = 1; }},
        {"filter_without_range", [](HleAffineView& x) { x.flags = 4; }},
        {"range_past_1024",
         [](HleAffineView& x) {
             // The filter flag is set so that the range itself is what gets refused: 1000 + 25 =
             // 1025, one past the limit.
             x.flags = 4;
             x.range_a_start = 1000;
             x.range_a_count = 25;
         }},
    };
    // Each change is made to a fresh valid view, so no case inherits another's fault. Mapping a
    // sprite through a refused view must report status 0 as well.
    for (const Case& c : cases) {
        HleAffineView bad = basic_view();
        c.change(bad);
        EXPECT_FALSE(hle_affine_view_valid(&bad)) << c.name;
        int x = 100, y = 50;
        EXPECT_EQ(hle_affine_view_map_sprite(&bad, &x, &y, 8, 8, 0, true, 0).status, 0) << c.name;
    }
    // The largest range that fits, 0 + 1024, and a scale other than 256, which is accepted now
    // that flag 2 (value 4) is set.
    v.flags = 4;
    v.range_a_count = 1024;
    v.scale = 192;
    EXPECT_TRUE(hle_affine_view_valid(&v));
}

// Status 0 leaves the sprite alone, 1 means it was moved and 2 that it is hidden. Flags go by bit
// number: flag 2 is 4, flag 3 is 8, flag 5 is 0x20. The call rewrites x and y in place, so x is
// set again after a move.
TEST(AffineView, SpriteTransform) {
    HleAffineView v = basic_view();
    v.flags = 4;
    v.range_a_start = 0;
    v.range_a_count = 1024;
    v.scale = 192;
    // Selected regular sprite at x = 100: 160 + round(-20 * 192 / 256) = 145.
    int x = 100, y = 80;
    SpriteTransform t = hle_affine_view_map_sprite(&v, &x, &y, 8, 8, 5, true, 3);
    EXPECT_EQ(t.status, 1);
    EXPECT_EQ(t.scale, 192);
    EXPECT_EQ(x, 145);
    EXPECT_EQ(y, 80);
    // Affine sprites move with scale 256.
    x = 100;
    t = hle_affine_view_map_sprite(&v, &x, &y, 8, 8, 5, false, 3);
    EXPECT_EQ(t.scale, 256);
    EXPECT_EQ(x, 140);
    // Outside the rectangle: left alone.
    x = -50;
    y = 80;
    // The rectangle starts at column 0, and a sprite 8 wide at -50 ends before it.
    EXPECT_EQ(hle_affine_view_map_sprite(&v, &x, &y, 8, 8, 5, true, 3).status, 0);
    EXPECT_EQ(x, -50);
    // Flag 5 with every sprite selected hides nothing.
    v.flags = 4 | 0x20;
    x = 100;
    EXPECT_EQ(hle_affine_view_map_sprite(&v, &x, &y, 8, 8, 5, true, 3).status, 1);
    // Not selected, flag 5, OAM mask bit clear: hidden; bit set: kept.
    v.range_a_count = 1;
    // The range now holds 900 alone, so the sprite's 5 falls outside it.
    v.range_a_start = 900;
    x = 100;
    EXPECT_EQ(hle_affine_view_map_sprite(&v, &x, &y, 8, 8, 5, true, 70).status, 2);
    // The high mask word starts at OAM entry 64, which makes sprite 70 its bit 6.
    v.oam_mask_high = 1ull << (70 - 64);
    EXPECT_EQ(hle_affine_view_map_sprite(&v, &x, &y, 8, 8, 5, true, 70).status, 0);
    // Not selected, flag 3: only large sprites inside are hidden.
    v.flags = 4 | 8;
    EXPECT_EQ(hle_affine_view_map_sprite(&v, &x, &y, 8, 8, 5, true, 1).status, 0);
    EXPECT_EQ(hle_affine_view_map_sprite(&v, &x, &y, 32, 8, 5, true, 1).status, 2);
    // Negative offsets round half away from zero: -1 * 128 = -128 -> -1.
    v = basic_view();
    v.flags = 4;
    v.range_a_count = 1024;
    v.scale = 128;
    x = 119;
    hle_affine_view_map_sprite(&v, &x, &y, 8, 8, 0, true, 0);
    // Rounding half up would turn -0.5 into 0 and give 160 instead.
    EXPECT_EQ(x, 159);
}

// The descriptors are global to the compositor. Clearing them in a destructor also covers a test
// that leaves early on a failed ASSERT, so nothing leaks into the next test.
struct DescriptorGuard {
    ~DescriptorGuard() { clear_hle_affine_descriptors(); }
};

TEST(Descriptors, SurfaceReplacesBackgroundsUnderSprites) {
    DescriptorGuard guard;
    VideoState s;
    s.dispcnt = 0x1140;  // BG0 and sprites
    // The map at 0xF800 stays zero, so its cells all show tile 0, which is filled with colour 1:
    // BG0 is solid red.
    s.reg16(0x08, 31 << 8);
    s.fill_tile4(0, 0, 1);
    s.bg_colour(1, 0x001F);
    s.fill_tile4(0x10000, 1, 1);
    s.obj_colour(1, 0x03E0);
    s.sprite(0, 0, 0, 1);
    static uint16_t surface[240 * 160];
    for (uint16_t& c : surface) c = 0x7C00;
    set_hle_affine_surface(surface);
    NativeLine l = compose_native(s, 0);
    EXPECT_EQ(l.at(0), rgb_of(0x03E0));  // sprite over the surface
    EXPECT_EQ(l.at(8), rgb_of(0x7C00));  // surface instead of BG0

    // A capture region keeps BG0 where it covers.
    static HleAffineView view = basic_view();
    // Captured backgrounds without capture_enable make the view invalid, so the two are set
    // together.
    view.capture_backgrounds = 1;
    view.capture_enable = 1;
    view.capture_tile_x = 2;
    view.capture_tile_width = 1;
    view.capture_tile_height = 1;
    view.capture_screen_width = 240;
    view.capture_screen_height = 160;
    view.half_width = 0;  // keep the sprite where it is (outside the rectangle)
    view.half_height = 0;
    ASSERT_TRUE(hle_affine_view_valid(&view));
    set_hle_affine_view(&view);
    l = compose_native(s, 0);
    // One tile column at 2 covers pixels 2 * 8 = 16 to 23; 15 and 24 check both edges.
    EXPECT_EQ(l.at(15), rgb_of(0x7C00));
    EXPECT_EQ(l.at(16), rgb_of(0x001F));  // map tile column 2
    EXPECT_EQ(l.at(23), rgb_of(0x001F));
    EXPECT_EQ(l.at(24), rgb_of(0x7C00));
}

TEST(Descriptors, TileSourceOverlayBlends) {
    DescriptorGuard guard;
    VideoState s;
    s.bg_colour(0, bgr(0, 0, 16));
    static const uint16_t colours[2] = {bgr(16, 0, 0), bgr(16, 0, 0)};
    static const uint8_t alpha[2] = {8, 16};
    static HleTileSource src{};
    src.version = 1;
    src.colours = colours;
    src.alpha = alpha;
    src.x = 10;
    src.first_line = 4;
    src.width = 2;
    src.rows = 1;
    src.stride = 2;
    set_hle_affine_tile_source(&src);
    NativeLine l = compose_native(s, 4);
    // alpha 8: (16 * 8 + 0 * 8 + 8) >> 4 = 8 red, (0 + 16 * 8 + 8) >> 4 = 8 blue.
    EXPECT_EQ(l.at(10), rgb_of(bgr(8, 0, 8)));
    // Alpha 16 is fully opaque: (16 * 16 + 8) >> 4 = 16 red, and no blue is left.
    EXPECT_EQ(l.at(11), rgb_of(bgr(16, 0, 0)));
    EXPECT_EQ(l.at(12), rgb_of(bgr(0, 0, 16)));
    EXPECT_EQ(compose_native(s, 5).at(10), rgb_of(bgr(0, 0, 16)));
    // The change takes effect without another set call, so the setter keeps the pointer: the
    // source must stay alive until the descriptors are cleared, hence the static storage.
    src.stride = 65;  // invalid: not drawn
    EXPECT_EQ(compose_native(s, 4).at(10), rgb_of(bgr(0, 0, 16)));
}

}  // namespace
}  // namespace gba::test
