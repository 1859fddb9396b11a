// The widened compositor: margins, extended lines, pillarbox and the hooks.
#include <gtest/gtest.h>

#include "video_fixture.h"

namespace gba::test {
namespace {

constexpr uint16_t kBackdrop = 0x1234, kBlue = 0x7C00, kRed = 0x001F;

// BG0 on a 512-wide map: map cell (0, 0) of block 0 and cell (0, 0) of
// block 1 (map x 256..263) carry two different solid tiles.
VideoState wide_text_fixture() {
    VideoState s;
    s.dispcnt = 0x0100;
    s.reg16(0x08, (28 << 8) | (1 << 14));  // map 0xE000, 512 x 256
    s.bg_colour(0, kBackdrop);
    s.fill_tile4(0, 1, 1);
    s.fill_tile4(0, 2, 2);
    s.bg_colour(1, kBlue);
    s.bg_colour(2, kRed);
    s.vram16(0xE000, 1);
    s.vram16(0xE000 + 0x800, 2);  // block 1
    return s;
}

TEST(WidenedView, TextBackgroundContinuesIntoMargins) {
    ViewSettingsGuard guard;
    const VideoState s = wide_text_fixture();
    // Width 320, native screen at column 40: column c shows map x c - 40.
    const WideRow r = compose_wide(s, 0, 320, 40, 0);
    EXPECT_EQ(r.at(40), rgb_of(kBlue));  // map x 0
    EXPECT_EQ(r.at(48), rgb_of(kBackdrop));
    EXPECT_EQ(r.at(296), rgb_of(kRed));     // map x 256: the hidden block, right margin
    EXPECT_EQ(r.at(0), rgb_of(kBackdrop));  // map x -40 = 472
}

TEST(WidenedView, LayerPolicyHookControlsMargins) {
    ViewSettingsGuard guard;
    const VideoState s = wide_text_fixture();
    ppu_view_settings().layer_policy_hook = [](int, int, int, uint16_t*) { return 0; };
    WideRow r = compose_wide(s, 0, 320, 40, 0);
    EXPECT_EQ(r.at(40), rgb_of(kBlue));
    EXPECT_EQ(r.at(296), rgb_of(kBackdrop));
    // Answer 1 supplies a map entry of its own.
    ppu_view_settings().layer_policy_hook = [](int, int, int, uint16_t* entry) {
        *entry = 1;
        return 1;
    };
    r = compose_wide(s, 0, 320, 40, 0);
    EXPECT_EQ(r.at(296), rgb_of(kBlue));
    EXPECT_EQ(r.at(0), rgb_of(kBlue));
}

TEST(WidenedView, ExtendedLinesAndPillarbox) {
    ViewSettingsGuard guard;
    const VideoState s = wide_text_fixture();
    // Line -1 and line 160 without margin content are black.
    for (int32_t line : {-1, 160}) {
        const WideRow r = compose_wide(s, line, 320, 40, 8);
        for (int c = 0; c < 320; ++c) ASSERT_EQ(r.at(c), (Rgb{0, 0, 0})) << line << " " << c;
    }
    // With margin content and a policy hook, line -1 shows the text background.
    ppu_view_settings().margin_content = 1;
    ppu_view_settings().layer_policy_hook = [](int, int, int, uint16_t*) { return 2; };
    VideoState up = s;
    up.reg16(0x12, 1);  // VOFS 1: line -1 samples map row 0
    EXPECT_EQ(compose_wide(up, -1, 320, 40, 8).at(40), rgb_of(kBlue));
    ppu_view_settings().pillarbox = 1;
    EXPECT_EQ(compose_wide(up, -1, 320, 40, 8).at(40), (Rgb{0, 0, 0}));

    // Pillarbox on a native line blacks the margins while a background is on,
    // not when only the backdrop is shown.
    ppu_view_settings() = PpuViewSettings{};
    ppu_view_settings().pillarbox = 1;
    WideRow r = compose_wide(s, 0, 320, 40, 0);
    EXPECT_EQ(r.at(39), (Rgb{0, 0, 0}));
    EXPECT_EQ(r.at(280), (Rgb{0, 0, 0}));
    EXPECT_EQ(r.at(40), rgb_of(kBlue));
    VideoState backdrop_only = s;
    backdrop_only.dispcnt = 0;
    r = compose_wide(backdrop_only, 0, 320, 40, 0);
    EXPECT_EQ(r.at(0), rgb_of(kBackdrop));
    EXPECT_EQ(r.at(319), rgb_of(kBackdrop));

    ppu_view_settings() = PpuViewSettings{};
    ppu_view_settings().blank_right_margin = 1;
    r = compose_wide(s, 0, 320, 40, 0);
    EXPECT_EQ(r.at(0), rgb_of(kBackdrop));
    EXPECT_EQ(r.at(296), (Rgb{0, 0, 0}));
}

TEST(WidenedView, ForcedBlankIsWhiteAcrossMargins) {
    ViewSettingsGuard guard;
    VideoState s = wide_text_fixture();
    s.dispcnt = 0x0080;
    const WideRow r = compose_wide(s, 3, 400, 80, 0);
    for (int c = 0; c < 400; ++c) ASSERT_EQ(r.at(c), (Rgb{255, 255, 255}));
}

const MarginSpritePixel kMarginPixels[4] = {
    {kRed, 0, 0, 0}, {0x8000, 0, 0, 0}, {kRed, 4, 0, 0}, {kRed, 0, 0, 0}};

TEST(WidenedView, MarginSpriteLines) {
    ViewSettingsGuard guard;
    VideoState s;
    s.dispcnt = 0x1000;
    s.bg_colour(0, kBackdrop);
    static int s_x0 = -2;
    static int s_count = 4;
    ppu_view_settings().margin_obj_line_hook = [](int, int* x0, int* count) {
        *x0 = s_x0;
        *count = s_count;
        return kMarginPixels;
    };
    // Entries for x_rel -2 (drawn), -1 (transparent), 0 and 1 (native
    // columns of a native line: never drawn).
    WideRow r = compose_wide(s, 0, 320, 40, 0);
    EXPECT_EQ(r.at(38), rgb_of(kRed));
    EXPECT_EQ(r.at(39), rgb_of(kBackdrop));
    EXPECT_EQ(r.at(41), rgb_of(kBackdrop));
    for (int bad : {0, 1281}) {
        s_count = bad;
        EXPECT_EQ(compose_wide(s, 0, 320, 40, 0).at(38), rgb_of(kBackdrop)) << bad;
    }
    s_count = 4;
}

TEST(WidenedView, ObjHooksMoveSpritesIntoMargins) {
    ViewSettingsGuard guard;
    VideoState s;
    s.dispcnt = 0x1040;
    s.bg_colour(0, kBackdrop);
    s.fill_tile4(0x10000, 1, 1);
    s.obj_colour(1, kRed);
    s.sprite(0, 0, 0, 1);
    ppu_view_settings().obj_x_hook = [](int, uint16_t, uint16_t, uint16_t, int* x) {
        *x = -30;
        return 1;
    };
    WideRow r = compose_wide(s, 0, 320, 40, 0);
    EXPECT_EQ(r.at(10), rgb_of(kRed));
    EXPECT_EQ(r.at(40), rgb_of(kBackdrop));
    ppu_view_settings().clip_objs_to_native = 1;
    EXPECT_EQ(compose_wide(s, 0, 320, 40, 0).at(10), rgb_of(kBackdrop));

    // A y hook draws the sprite on an extended line when margins have content.
    ppu_view_settings() = PpuViewSettings{};
    ppu_view_settings().margin_content = 1;
    ppu_view_settings().layer_policy_hook = [](int, int, int, uint16_t*) { return 0; };
    ppu_view_settings().obj_y_hook = [](int, uint16_t, uint16_t, uint16_t, int* y) {
        *y = -4;
        return 1;
    };
    r = compose_wide(s, -2, 320, 40, 8);
    EXPECT_EQ(r.at(40), rgb_of(kRed));
    EXPECT_EQ(r.at(48), rgb_of(kBackdrop));
}

TEST(WidenedView, MatchesNativeCompositorWithoutMargins) {
    ViewSettingsGuard guard;
    VideoState s = wide_text_fixture();
    s.dispcnt = 0x1100 | 0x40;
    s.fill_tile4(0x10000, 1, 1);
    s.obj_colour(1, kRed);
    s.sprite(0, 2, 100, 1 | 0x0400);
    s.reg16(0x50, 0x0141);
    s.reg16(0x52, 0x0A06);
    for (int32_t line : {0, 5, 159}) {
        const NativeLine n = compose_native(s, line);
        const WideRow w = compose_wide(s, line, 240, 0, 0);
        for (int x = 0; x < 240; ++x) ASSERT_EQ(n.at(x), w.at(x)) << line << " " << x;
    }
}

}  // namespace
}  // namespace gba::test

namespace gba::test {
namespace {

TEST(WidenedView, TextRemapHookAndWindowAtSource) {
    ViewSettingsGuard guard;
    VideoState s = wide_text_fixture();
    // Every margin pixel samples native column 2 (map x 2: blue) of its line.
    ppu_view_settings().text_remap_hook = [](int, int x_rel, int line, int* x, int* y) {
        if (x_rel >= 0 && x_rel < 240) return 0;
        *x = 2;
        *y = line;
        return 1;
    };
    WideRow r = compose_wide(s, 0, 320, 40, 0);
    EXPECT_EQ(r.at(0), rgb_of(kBlue));
    EXPECT_EQ(r.at(300), rgb_of(kBlue));
    EXPECT_EQ(r.at(48), rgb_of(kBackdrop));  // native columns unchanged
    // WIN0 over native columns 0..7 hides BG0 there; the remapped margin
    // pixels take the window at their source and vanish too.
    s.dispcnt |= 0x2000;
    s.reg16(0x40, 8);
    s.reg16(0x44, 160);
    s.reg16(0x48, 0x0000);
    s.reg16(0x4A, 0x003F);
    r = compose_wide(s, 0, 320, 40, 0);
    EXPECT_EQ(r.at(0), rgb_of(kBackdrop));
    EXPECT_EQ(r.at(42), rgb_of(kBackdrop));
    // A negative answer makes the pixel transparent.
    ppu_view_settings().text_remap_hook = [](int, int, int, int*, int*) { return -1; };
    s.dispcnt &= ~0x2000;
    EXPECT_EQ(compose_wide(s, 0, 320, 40, 0).at(40), rgb_of(kBackdrop));
}

TEST(WidenedView, TextColumnHook) {
    ViewSettingsGuard guard;
    const VideoState s = wide_text_fixture();
    ppu_view_settings().text_column_hook = [](int, int x, int, int* col) {
        *col = x % 8;  // every column repeats map columns 0..7
        return 1;
    };
    ppu_view_settings().text_column_mask = 1;
    const WideRow r = compose_wide(s, 0, 320, 40, 0);
    EXPECT_EQ(r.at(296), rgb_of(kBlue));
    EXPECT_EQ(r.at(7), rgb_of(kBlue));
}

TEST(WidenedView, AffineSmoothingThroughLineHook) {
    ViewSettingsGuard guard;
    // Mode 2, BG2 128 x 128 with wrap; tile 0 alternates index 1 (red 0) and
    // index 2 (red 16) by column. The start point lies half a texel in.
    VideoState s;
    s.dispcnt = 0x0402;
    s.reg16(0x0C, (8 << 8) | (1 << 13));
    for (int i = 0; i < 64; ++i) s.vram[i] = (i % 2 == 0) ? 1 : 2;
    s.bg_colour(1, bgr(0, 0, 0));
    s.bg_colour(2, bgr(16, 0, 0));
    s.bg2_identity(0, 0);
    s.reg32(0x28, 0x80);
    EXPECT_EQ(compose_wide(s, 0, 240, 0, 0).at(0), rgb_of(bgr(0, 0, 0)));
    ppu_view_settings().affine_smoothing = 1;
    ppu_view_settings().affine_line_hook = [](int bg, int) { return bg == 2 ? 1 : 0; };
    // (0 * 128 * 256 + 16 * 128 * 256 + 0x8000) >> 16 = 8.
    EXPECT_EQ(compose_wide(s, 0, 240, 0, 0).at(0), rgb_of(bgr(8, 0, 0)));
    EXPECT_EQ(compose_wide(s, 0, 240, 0, 0).at(1), rgb_of(bgr(8, 0, 0)));
    // The native compositor never smooths.
    EXPECT_EQ(compose_native(s, 0).at(0), rgb_of(bgr(0, 0, 0)));
}

}  // namespace
}  // namespace gba::test
