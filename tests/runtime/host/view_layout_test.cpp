/*
 * Pins down with tables of numbers how a picture is placed in a drawable, shrunk for upload and
 * prescaled, and how large an adaptive view becomes. The functions are called directly, so no
 * window or renderer is needed. The first group covers placement and pixel reduction, the second
 * the view's size and its margins around the native 240 x 160.
 */
#include "runtime/host/view_layout.h"

#include <gtest/gtest.h>

#include <vector>

namespace gbaostrel::host {
namespace {

// dw and dh are the drawable's size, lw and lh the logical picture's. The expected values run x,
// y, w, h, scale. In these cases scale is nonzero only for an exact whole multiple outside
// SdlLogical, which reports 0 even at 960 x 640.
struct LayoutCase {
    const char* what;
    LayoutMode mode;
    int dw, dh, lw, lh;
    bool hint;
    int top_inset;
    ViewLayout expected;
};

// The hint replaces vertical centring with top_inset, in ResizeDriven mode and where there is
// height to spare. A 500 x 1000 drawable gives a picture 333 high, centred at y = 333; the hint
// moves it to 40, and an inset of 900 is held to 1000 - 333 = 667 so that the picture stays
// inside.
TEST(ViewLayout, ModesAndHint) {
    // In 1920 x 1080 the native picture scales by min(8, 6.75), giving 1620 x 1080 at x = 150. The
    // widened cases grow in steps of the reduced ratio 71:40: 27 steps give 1917 x 1080, and the 3
    // spare columns put x at 1. A 70 x 40 drawable can't hold even one step, so the result is
    // empty.
    const LayoutCase cases[] = {
        {"native letterbox 1080p",
         LayoutMode::SdlLogical,
         1920,
         1080,
         240,
         160,
         false,
         0,
         {150, 0, 1620, 1080, 0}},
        {"native exact ratio",
         LayoutMode::SdlLogical,
         960,
         640,
         240,
         160,
         false,
         0,
         {0, 0, 960, 640, 0}},
        {"native tall",
         LayoutMode::SdlLogical,
         480,
         1000,
         240,
         160,
         false,
         0,
         {0, 340, 480, 320, 0}},
        {"native empty drawable",
         LayoutMode::SdlLogical,
         0,
         640,
         240,
         160,
         false,
         0,
         {0, 0, 0, 0, 0}},
        {"widened 284 in 1080p",
         LayoutMode::WholeRatio,
         1920,
         1080,
         284,
         160,
         false,
         0,
         {1, 0, 1917, 1080, 0}},
        {"widened exact multiple",
         LayoutMode::WholeRatio,
         1136,
         640,
         284,
         160,
         false,
         0,
         {0, 0, 1136, 640, 4}},
        {"widened too small", LayoutMode::WholeRatio, 70, 40, 284, 160, false, 0, {0, 0, 0, 0, 0}},
        {"resize wide window",
         LayoutMode::ResizeDriven,
         1000,
         500,
         240,
         160,
         false,
         0,
         {125, 0, 750, 500, 0}},
        {"resize exact 4x",
         LayoutMode::ResizeDriven,
         960,
         640,
         240,
         160,
         false,
         0,
         {0, 0, 960, 640, 4}},
        {"resize tall window",
         LayoutMode::ResizeDriven,
         500,
         1000,
         240,
         160,
         false,
         0,
         {0, 333, 500, 333, 0}},
        {"resize hint moves up",
         LayoutMode::ResizeDriven,
         500,
         1000,
         240,
         160,
         true,
         40,
         {0, 40, 500, 333, 0}},
        {"hint clamps to bottom",
         LayoutMode::ResizeDriven,
         500,
         1000,
         240,
         160,
         true,
         900,
         {0, 667, 500, 333, 0}},
        {"hint ignored when wide",
         LayoutMode::ResizeDriven,
         1000,
         500,
         240,
         160,
         true,
         40,
         {125, 0, 750, 500, 0}},
        {"hint ignored by SDL",
         LayoutMode::SdlLogical,
         480,
         1000,
         240,
         160,
         true,
         40,
         {0, 340, 480, 320, 0}},
        {"resize empty logical",
         LayoutMode::ResizeDriven,
         500,
         1000,
         0,
         160,
         false,
         0,
         {0, 0, 0, 0, 0}},
    };
    for (const LayoutCase& c : cases) {
        const ViewLayout got =
            compute_view_layout(c.mode, c.dw, c.dh, c.lw, c.lh, c.hint, c.top_inset);
        EXPECT_EQ(got.x, c.expected.x) << c.what;
        EXPECT_EQ(got.y, c.expected.y) << c.what;
        EXPECT_EQ(got.w, c.expected.w) << c.what;
        EXPECT_EQ(got.h, c.expected.h) << c.what;
        EXPECT_EQ(got.scale, c.expected.scale) << c.what;
    }
}

TEST(ViewLayout, UploadSizeHalvesUnderTheRendererLimit) {
    // Both sides are halved together until both fit, so 864 shrinks to 432 although it was already
    // below 1024. A side never drops below 1: while 4000 is halved down to 1, the 3 stops at 1
    // instead of reaching 0.
    const struct {
        int w, h, max_w, max_h, uw, uh;
    } cases[] = {
        {1280, 864, 1024, 1024, 640, 432},
        {240, 160, 0, 0, 240, 160},  // no limit reported
        {240, 160, 4096, 4096, 240, 160},
        {7, 3000, 1024, 1024, 1, 750},  // 7 -> 3 -> 1, 3000 -> 1500 -> 750
        {4000, 3, 2, 2, 1, 1},
    };
    for (const auto& c : cases) {
        int uw = 0, uh = 0;
        fit_upload_size(c.w, c.h, c.max_w, c.max_h, &uw, &uh);
        EXPECT_EQ(uw, c.uw) << c.w << "x" << c.h;
        EXPECT_EQ(uh, c.uh) << c.w << "x" << c.h;
    }
}

TEST(ViewLayout, DecimationTakesNearestSourcePixels) {
    // 4x2 source, each pixel's red byte is its index; halve to 2x1.
    std::vector<uint8_t> source(4 * 2 * 3, 0);
    for (int i = 0; i < 8; ++i) source[static_cast<size_t>(i) * 3] = static_cast<uint8_t>(i);
    // Filled with 0xFF so that a pixel left unwritten can't pass for the expected 0.
    std::vector<uint8_t> out(2 * 1 * 3, 0xFF);
    decimate_rgb24(source.data(), 4, 2, out.data(), 2, 1);
    EXPECT_EQ(out[0], 0);
    // Output x = 1 maps to source x = 2. Averaging the block of pixels 2, 3, 6 and 7 would give
    // about 4 instead.
    EXPECT_EQ(out[3], 2);
}

TEST(ViewLayout, SharpPrescale) {
    const ViewLayout resize{0, 0, 1000, 667, 0};
    // 1000 / 240 and 667 / 160 are both about 4.17, so the whole factor is 4.
    EXPECT_EQ(sharp_prescale(resize, 240, 160, 240, 160), 4);
    const ViewLayout exact{0, 0, 960, 640, 4};
    EXPECT_EQ(sharp_prescale(exact, 240, 160, 240, 160), 0);   // already an exact multiple
    EXPECT_EQ(sharp_prescale(resize, 480, 320, 240, 160), 0);  // a scaled surface is not prescaled
    const ViewLayout small{0, 0, 400, 300, 0};
    EXPECT_EQ(sharp_prescale(small, 240, 160, 240, 160), 0);  // factor 1
}

}  // namespace
}  // namespace gbaostrel::host

#include "runtime/host/view_geometry.h"

namespace gbaostrel::host {
namespace {

TEST(AdaptiveView, SizeFollowsTheDrawable) {
    // At 1920 x 1080 a height of 160 gives 160 * 1920 / 1080 = 284 columns. A drawable narrower
    // than 3:2 keeps 240 columns and gains rows up to the cap. With density, 20 px/mm times 0.3 mm
    // makes 6 px per dot, so 1920 x 1080 becomes 320 x 180; at 3.78 px/mm the 480 cap decides
    // instead, and 1080 / 4 gives 270 rows.
    const struct {
        const char* what;
        AdaptiveViewInputs in;
        uint32_t width, height;
    } cases[] = {
        {"1080p, widest 480", {1920, 1080, 480, 160}, 284, 160},
        {"square window, height capped at 160", {1000, 1000, 480, 160}, 240, 160},
        {"square window grows taller", {1000, 1000, 480, 400}, 240, 240},
        {"tall window capped at the view height", {500, 1000, 480, 400}, 240, 400},
        {"exactly 3:2", {960, 640, 480, 400}, 240, 160},
        {"no adaptive width: stays 240 wide", {1920, 1080, 240, 400}, 240, 160},
        {"very wide window at the cap", {4000, 500, 480, 160}, 480, 160},
        {"unknown drawable", {0, 1080, 480, 400}, 240, 160},
        {"density on 1080p", {1920, 1080, 480, 320, true, 3.78f, 0.3f, 1.0f}, 480, 270},
        {"density floor keeps native", {240, 160, 480, 320, true, 3.78f, 0.3f, 1.0f}, 240, 160},
        {"density from a sharp display",
         {1920, 1080, 1280, 864, true, 20.0f, 0.3f, 1.0f},
         320,
         180},
    };
    for (const auto& c : cases) {
        const ViewSize size = adaptive_view_size(c.in);
        EXPECT_EQ(size.width, c.width) << c.what;
        EXPECT_EQ(size.height, c.height) << c.what;
    }
}

TEST(AdaptiveView, MarginsGiveLeftAndTopTheSmallerHalf) {
    const ViewMargins even = split_view_margins(284, 160);
    EXPECT_EQ(even.left, 22u);
    EXPECT_EQ(even.right, 22u);
    // 291 - 240 leaves 51 columns, split 25 and 26; 171 - 160 leaves 11 rows, split 5 and 6.
    const ViewMargins odd = split_view_margins(291, 171);
    EXPECT_EQ(odd.left, 25u);
    EXPECT_EQ(odd.right, 26u);
    EXPECT_EQ(odd.top, 5u);
    EXPECT_EQ(odd.bottom, 6u);
    const ViewMargins native = split_view_margins(240, 160);
    EXPECT_EQ(native.left + native.right + native.top + native.bottom, 0u);
}

}  // namespace
}  // namespace gbaostrel::host
