/*
 * Checks the on-screen pad's layout and hit testing, then the menu's frame and colours, as plain
 * calculations without a window. landscape() supplies the base input that the pad tests use or
 * alter, and the hit table relies on the positions which the first layout test expects.
 */
#include "runtime/host/touch_pad.h"

#include <gtest/gtest.h>

#include "runtime/host/runtime_menu_style.h"

namespace gbaostrel::host {
namespace {

// 1920 x 1080 at 4 px/mm, the 3:2 picture filling the height at x = 150.
TouchPadInputs landscape() {
    TouchPadInputs in;
    in.px_per_mm = 4;
    in.drawable_w = 1920;
    in.drawable_h = 1080;
    in.layout_x = 150;
    in.layout_w = 1620;
    in.layout_h = 1080;
    return in;
}

TEST(TouchPadLayoutTest, LandscapeGutters) {
    const TouchPadLayout p = touch_pad_layout(landscape());
    // 46 px is 11.5 mm at 4 px/mm. The left gutter is 150 px wide, so the D-pad centres at 75; the
    // right one starts at 1770, so A and B sit 29.9 px either side of 1845.
    EXPECT_FLOAT_EQ(p.dpad_arm, 46.0f);
    EXPECT_FLOAT_EQ(p.dpad_x, 75.0f);
    EXPECT_FLOAT_EQ(p.dpad_y, 994.0f);
    EXPECT_FLOAT_EQ(p.a_x, 1845.0f + 29.9f);
    EXPECT_FLOAT_EQ(p.a_y, 994.0f - 23.4f);
    EXPECT_FLOAT_EQ(p.b_x, 1845.0f - 29.9f);
    EXPECT_FLOAT_EQ(p.l_rect.x, 16.0f);
    EXPECT_FLOAT_EQ(p.r_rect.x, 1920.0f - 16.0f - 72.0f);
    EXPECT_FLOAT_EQ(p.select_rect.x, 960.0f - 44.0f - 12.0f);
    EXPECT_FLOAT_EQ(p.start_rect.x, 972.0f);
    // Default toggle place: bottom right, 3 mm in.
    EXPECT_FLOAT_EQ(p.toggle_rect.x, 1920.0f - 12.0f - 32.0f);
    EXPECT_FLOAT_EQ(p.toggle_rect.w, 32.0f);
}

TEST(TouchPadLayoutTest, NarrowGuttersAndPortrait) {
    TouchPadInputs in = landscape();
    in.layout_x = 0;
    in.layout_w = 1920;
    const TouchPadLayout wide = touch_pad_layout(in);
    // Without gutters the controls overlap the picture, 16 px (4 mm) in from the drawable's edges:
    // 16 + 46 = 62 for the D-pad.
    EXPECT_FLOAT_EQ(wide.dpad_x, 16.0f + 46.0f);
    EXPECT_FLOAT_EQ(wide.a_x, 1920.0f - 16.0f - 55.9f + 29.9f);

    TouchPadInputs portrait;
    portrait.px_per_mm = 10;
    portrait.drawable_w = 1080;
    portrait.drawable_h = 2400;
    portrait.layout_w = 1080;
    portrait.layout_h = 720;
    // In the sum below, 168 is the free height under the picture, (2400 - 720) / 10 mm, and 108 is
    // the drawable's width in mm.
    const TouchPadLayout p = touch_pad_layout(portrait);
    // s = min(168 / 50, 108 / 63.95 capped at 1) = 1
    EXPECT_FLOAT_EQ(p.dpad_arm, 115.0f);
    EXPECT_FLOAT_EQ(p.l_rect.y, 720.0f);
    EXPECT_FLOAT_EQ(p.a_x, 1080.0f - 40.0f - 65.0f);
}

TEST(TouchPadLayoutTest, CustomToggleStaysInsideTheSafeArea) {
    TouchPadInputs in = landscape();
    // The left edge is inset by 100 px, so a toggle asked for at fraction 0 must start at 100, not
    // 0. At fraction 1 its bottom edge, not its top, meets 1080.
    in.insets[0] = 100;
    in.toggle_custom = true;
    in.toggle_x = 0.0f;
    in.toggle_y = 1.0f;
    const TouchPadLayout p = touch_pad_layout(in);
    EXPECT_FLOAT_EQ(p.toggle_rect.x, 100.0f);
    EXPECT_FLOAT_EQ(p.toggle_rect.y + p.toggle_rect.h, 1080.0f);
}

TEST(TouchPadHitTest, Table) {
    const TouchPadLayout p = touch_pad_layout(landscape());
    struct Case {
        const char* what;
        float x, y;
        uint16_t keys;
    };
    // The D-pad centre is (75, 994). Equal offsets of 20 px on both axes resolve to the vertical
    // arm, and SELECT still answers 7 px left of its edge at 904.
    const Case cases[] = {
        {"dead zone", 75 + 8, 994, 0},
        {"right arm", 75 + 30, 994 + 5, kPadRight},
        {"left arm", 75 - 30, 994, kPadLeft},
        {"up arm", 75, 994 - 30, kPadUp},
        {"diagonal is vertical", 75 + 20, 994 + 20, kPadDown},
        {"past the reach", 75 + 63, 994, 0},
        {"A centre", 1874.9f, 970.6f, kPadA},
        {"B centre", 1815.1f, 1017.4f, kPadB},
        {"SELECT with slack", 904 - 7, 1080 - 16 - 9, kPadSelect},
        {"L", 20, 20, kPadL},
        {"nothing", 960, 500, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(touch_pad_hit_test(p, c.x, c.y, 4), c.keys) << c.what;
}

TEST(RuntimeMenuFrameTest, GeometryTable) {
    struct Case {
        const char* what;
        float w, h;
        bool touch;
        float window_w, window_h, row;
        bool two_panes;
    };
    // Desktop frames leave 48 px in total on an axis, with the width ending at 780 on the large
    // one. Touch frames leave 5 % of the height, 54 px at 1080, but 40 px at 480, where 5 % would
    // be just 24.
    const Case cases[] = {
        {"desktop 1280x720", 1280, 720, false, 780, 672, 44, true},
        {"desktop 600x400", 600, 400, false, 552, 352, 44, false},
        {"touch 2400x1080", 2400, 1080, true, 2346, 1026, 92, true},
        {"touch small", 800, 480, true, 760, 440, 92, false},
        {"touch 4k", 3840, 2160, true, 3732, 2052, 124, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 0.5882353 is 150 / 255, hence the backdrop alpha of 150 in every row.
        const RuntimeMenuFrame f = runtime_menu_frame(c.w, c.h, c.touch, 0.5882353f);
        EXPECT_FLOAT_EQ(f.window_w, c.window_w);
        EXPECT_FLOAT_EQ(f.window_h, c.window_h);
        EXPECT_FLOAT_EQ(f.row_height, c.row);
        EXPECT_EQ(f.two_panes, c.two_panes);
        EXPECT_EQ(f.backdrop_alpha, 150);
    }
    EXPECT_EQ(runtime_menu_frame(100, 100, false, 0).backdrop_alpha, 0);
    EXPECT_FLOAT_EQ(runtime_menu_style("GBA-sp").colours[10].b, 0.945f);
    EXPECT_FLOAT_EQ(runtime_menu_style("nes").colours[10].b, 1.0f);
    EXPECT_FLOAT_EQ(runtime_menu_style(nullptr).colours[0].r, 0.039f);
}

}  // namespace
}  // namespace gbaostrel::host
