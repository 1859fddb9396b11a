// The internal-resolution renderer on small VRAM fixtures: replication,
// completeness, sizing, the line hand-over, measured line motion, the
// surface caches and the sub-pixel composition of affine lines.
#include "gba/ppu/hd_renderer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "gba/ppu/gba_ppu.h"
#include "video_fixture.h"

namespace gba::test {
namespace {

int g_predicate_calls = 0;
int every_line(int /*bg*/, int /*line*/) {
    ++g_predicate_calls;
    return 1;
}
int bg2_below_line_80(int bg, int line) { return bg == 2 && line >= 80 ? 1 : 0; }

Rgb surface_at(const GbaHdRenderer& hd, uint32_t x, uint32_t y) {
    const uint8_t* p = hd.presented_surface() + (size_t{y} * hd.surface_width() + x) * 3;
    return {p[0], p[1], p[2]};
}

std::vector<uint8_t> native_row_of(uint32_t width, uint32_t row) {
    std::vector<uint8_t> px(size_t{width} * 3);
    for (uint32_t c = 0; c < width; ++c) {
        px[c * 3] = static_cast<uint8_t>(c);
        px[c * 3 + 1] = static_cast<uint8_t>(row);
        px[c * 3 + 2] = static_cast<uint8_t>(c ^ row);
    }
    return px;
}

void draw_native_frame(GbaHdRenderer& hd, uint32_t first_row, uint8_t tint) {
    hd.reset_line_state();
    for (uint32_t r = first_row; r < hd.view_height(); ++r) {
        std::vector<uint8_t> px = native_row_of(hd.view_width(), r);
        for (uint8_t& b : px) b = static_cast<uint8_t>(b ^ tint);
        hd.copy_native_line(r, px.data());
    }
    hd.end_frame();
}

TEST(HdRendererFrame, ScaleTwoReplicatesEveryNativePixelIntoATwoByTwoBlock) {
    GbaHdRenderer hd(2);
    hd.resize(240, 160);
    EXPECT_EQ(hd.surface_width(), 480u);
    EXPECT_EQ(hd.surface_height(), 320u);
    draw_native_frame(hd, 0, 0);
    ASSERT_TRUE(hd.surface_ready());
    EXPECT_EQ(hd.complete_frames, 1u);
    for (uint32_t y = 0; y < 160; y += 37) {
        const std::vector<uint8_t> px = native_row_of(240, y);
        for (uint32_t x = 0; x < 240; x += 13) {
            const Rgb want{px[x * 3], px[x * 3 + 1], px[x * 3 + 2]};
            for (uint32_t k = 0; k < 4; ++k) {
                EXPECT_EQ(surface_at(hd, 2 * x + (k & 1), 2 * y + (k >> 1)), want) << x << "," << y;
            }
        }
    }
}

TEST(HdRendererFrame, AFrameStartedAfterAStateLoadAtLine80KeepsThePreviousSurface) {
    GbaHdRenderer hd(2);
    hd.resize(240, 160);
    draw_native_frame(hd, 0, 0);
    const Rgb before = surface_at(hd, 300, 250);
    draw_native_frame(hd, 80, 0x55);  // rows 0..79 never drawn
    EXPECT_FALSE(hd.surface_ready());
    EXPECT_EQ(hd.complete_frames, 1u);
    EXPECT_EQ(surface_at(hd, 300, 250), before);
    draw_native_frame(hd, 0, 0x55);
    EXPECT_TRUE(hd.surface_ready());
    EXPECT_NE(surface_at(hd, 300, 250), before);
}

TEST(HdRendererFrame, RowsAreCountedOnceAndRowsBeyondTheViewIgnored) {
    GbaHdRenderer hd(3);
    hd.resize(240, 160);
    const std::vector<uint8_t> px = native_row_of(240, 0);
    hd.copy_native_line(5, px.data());
    hd.copy_native_line(5, px.data());
    hd.copy_native_line(160, px.data());
    EXPECT_EQ(hd.rows_done(), 1u);
}

TEST(HdRendererFrame, RefusesScalesAndViewsOutOfRangeAndKeepsItsSize) {
    for (uint32_t scale : {0u, 1u, 17u}) {
        try {
            GbaHdRenderer hd(scale);
            ADD_FAILURE() << scale;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "internal resolution must be from 1 through 16");
        }
    }
    GbaHdRenderer hd(2);
    hd.resize(320, 200);
    struct Case {
        uint32_t w, h;
    };
    for (Case c : {Case{1281, 864}, Case{239, 160}, Case{240, 159}, Case{240, 865}}) {
        try {
            hd.resize(c.w, c.h);
            ADD_FAILURE() << c.w << "x" << c.h;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "invalid high-resolution presentation dimensions");
        }
        EXPECT_EQ(hd.view_width(), 320u);
        EXPECT_EQ(hd.view_height(), 200u);
    }
}

// Mode 1 with BG2 on: a 128-pixel affine map of 256-colour tiles at map
// base 16 (32 KB), tiles at 0; BG0 on as well.
struct AffineScene {
    VideoState s;
    AffineScene() {
        s.dispcnt = 0x0501;     // mode 1, BG0 and BG2
        s.reg16(0x0C, 0x1000);  // BG2CNT: map base 16, tile base 0, 128 x 128, no wrap
        s.bg2_identity(0, 0);
        for (uint32_t t = 1; t < 4; ++t) std::memset(&s.vram[t * 64], static_cast<int>(t), 64);
        for (uint32_t k = 0; k < 256; ++k) s.vram[0x8000 + k] = 1;
        s.bg_colour(0, bgr(0, 0, 8));
        s.bg_colour(1, bgr(31, 0, 0));
        s.bg_colour(2, bgr(0, 31, 0));
        s.bg_colour(3, bgr(0, 0, 31));
    }
    bool begin(GbaHdRenderer& hd, int32_t line, HdLinePredicate p = every_line) {
        return hd.begin_line(line, 0, 0, s.dispcnt, s.regs.data(), s.vram.data(), s.oam.data(),
                             s.palette.data(), p, false);
    }
};

uint64_t sample_key(uint64_t sample) { return sample >> 32; }

TEST(HdRendererLine, SamplesOfTheHighResolutionBackgroundAreDroppedOthersKept) {
    AffineScene a;
    GbaHdRenderer hd(2);
    hd.resize(240, 160);
    g_predicate_calls = 0;
    ASSERT_TRUE(a.begin(hd, 10));
    EXPECT_EQ(g_predicate_calls, 1);  // BG3 is not affine in mode 1
    EXPECT_EQ(hd.affine_mask(), 0x04);
    EXPECT_EQ(hd.affine_lines, 1u);
    const uint64_t backdrop = hd.layer_rows().front[7];
    hd.add_sample(7, 0x1234, 130, 2, 0, 0);
    EXPECT_EQ(hd.layer_rows().front[7], backdrop);
    hd.add_sample(7, 0x0042, 128, 0, 0, 0);
    EXPECT_EQ(sample_key(hd.layer_rows().front[7]), 128u);
    EXPECT_EQ(hd.layer_rows().front[7] & 0xFFFF, 0x0042u);
    EXPECT_EQ(hd.layer_rows().behind[7], backdrop);
}

TEST(HdRendererLine, ItTakesNoLineWithoutPredicateInForcedBlankOrBeyondLine159) {
    AffineScene a;
    GbaHdRenderer hd(2);
    hd.resize(240, 160);
    EXPECT_FALSE(a.begin(hd, 10, nullptr));
    EXPECT_FALSE(a.begin(hd, 160));
    EXPECT_FALSE(a.begin(hd, 10, bg2_below_line_80));
    a.s.dispcnt |= 0x80;
    EXPECT_FALSE(a.begin(hd, 90, bg2_below_line_80));
    a.s.dispcnt = 0x0500;  // mode 0: no affine background
    EXPECT_FALSE(a.begin(hd, 90, bg2_below_line_80));
    EXPECT_EQ(hd.affine_lines, 0u);
}

TEST(HdRendererLine, AWindowMaskWithoutEffectsClearsTheBackdropsFirstTarget) {
    AffineScene a;
    a.s.reg16(0x50, 0x0020);  // backdrop is a first target
    GbaHdRenderer hd(2);
    hd.resize(240, 160);
    ASSERT_TRUE(a.begin(hd, 0));
    EXPECT_NE(hd.layer_rows().front[3] & (1u << 19), 0u);
    hd.set_window_mask(3, 0x1F);
    EXPECT_EQ(hd.layer_rows().front[3] & (1u << 19), 0u);
    EXPECT_EQ(hd.layer_rows().mask[3], 0x1F);
    hd.set_window_mask(3, 0x3F);
    EXPECT_NE(hd.layer_rows().front[3] & (1u << 19), 0u);
}

TEST(HdRendererLine, ReferenceRewrittenEveryLineGivesMeasuredMotionAndBg2cntResetsIt) {
    AffineScene a;
    a.s.reg16(0x22, 16);   // PB
    a.s.reg16(0x26, 256);  // PD
    GbaHdRenderer hd(4);
    hd.resize(240, 160);
    struct Step {
        int32_t line;
        uint32_t bg2x;
        uint16_t pa;
        uint16_t bg2cnt;
        int64_t dx, dy, dpa;
    };
    // x = line * PB + BG2X; dx is this line's x minus the previous one.
    const Step steps[] = {
        {10, 1000, 256, 0x1000, 16, 256, 0},
        {11, 1300, 260, 0x1000, 316, 256, 4},
        {12, 1000, 260, 0x1000, -284, 256, 0},
        {13, 5000, 256, 0x1100, 16, 256, 0},  // new map base: PB, PD again
        {15, 9000, 256, 0x1100, 16, 256, 0},  // line 14 missing: no measurement
    };
    for (const Step& st : steps) {
        a.s.reg32(0x28, st.bg2x);
        a.s.reg16(0x20, st.pa);
        a.s.reg16(0x0C, st.bg2cnt);
        ASSERT_TRUE(a.begin(hd, st.line));
        const HdAffineLine& r = hd.current_line(0);
        EXPECT_EQ(r.x, st.line * 16 + int64_t{st.bg2x}) << st.line;
        EXPECT_EQ(r.dx, st.dx) << st.line;
        EXPECT_EQ(r.dy, st.dy) << st.line;
        EXPECT_EQ(r.dpa, st.dpa) << st.line;
    }
}

TEST(HdSurfaceCache, OneChangedCellReexpandsOneBlockAndANewMapBaseAll) {
    AffineScene a;
    AffineSurfaceCache cache;
    cache.update(0x1000, a.s.vram.data());
    EXPECT_EQ(cache.blocks_expanded, 256u);  // 16 x 16 cells
    EXPECT_EQ(cache.surface[0], 1);
    cache.update(0x1000, a.s.vram.data());
    EXPECT_EQ(cache.blocks_expanded, 256u);
    a.s.vram[0x8000 + 17] = 2;  // cell at tile column 1, tile row 1
    cache.update(0x1000, a.s.vram.data());
    EXPECT_EQ(cache.blocks_expanded, 257u);
    EXPECT_EQ(cache.surface[8 * 128 + 8], 2);
    EXPECT_EQ(cache.surface[8 * 128 + 7], 1);
    a.s.vram[3 * 64 + 5] = 9;  // tile 3 is used nowhere: nothing to redraw
    cache.update(0x1000, a.s.vram.data());
    EXPECT_EQ(cache.blocks_expanded, 257u);
    a.s.vram[1 * 64] = 2;  // tile 1 is used by 255 cells
    cache.update(0x1000, a.s.vram.data());
    EXPECT_EQ(cache.blocks_expanded, 512u);
    for (uint32_t k = 0; k < 256; ++k) a.s.vram[0x8800 + k] = 1;
    cache.update(0x1100, a.s.vram.data());
    EXPECT_EQ(cache.blocks_expanded, 768u);
}

// Draws one taken line through the whole renderer: begin, the compositor's
// layers, end. Returns the colours of sub-row `sub` of output row 0.
struct DrawnLine {
    GbaHdRenderer hd;
    explicit DrawnLine(uint32_t scale) : hd(scale) { hd.resize(240, 160); }
    void draw(AffineScene& a, int32_t line, bool smoothing = false) {
        ASSERT_TRUE(hd.begin_line(line, 0, 0, a.s.dispcnt, a.s.regs.data(), a.s.vram.data(),
                                  a.s.oam.data(), a.s.palette.data(), every_line, smoothing));
        compose_scanline_layers(hd.layer_rows(), line, a.s.dispcnt, a.s.regs.data(),
                                a.s.vram.data(), a.s.oam.data(), a.s.palette.data(), 240, 0, 0);
        hd.end_line();
        for (int32_t r = 0; r < 160; ++r) {
            if (r == line) continue;
            const std::vector<uint8_t> px(240 * 3, 0);
            hd.copy_native_line(static_cast<uint32_t>(r), px.data());
        }
        hd.end_frame();
    }
    Rgb at(uint32_t x, uint32_t y) const { return surface_at(hd, x, y); }
};

TEST(HdAffineComposition, ASpriteInFrontOfBg2IsCoarseAndTakesNoSamples) {
    AffineScene a;
    a.s.dispcnt = 0x1401;  // mode 1, BG2 and sprites, 2D tiles
    // 8x8 sprite at (16, 0), 16 colours, tile 0 of OBJ VRAM all index 1.
    a.s.sprite(0, 0x0000, 16, 0x0000);
    a.s.fill_tile4(0x10000, 0, 1);
    a.s.obj_colour(1, bgr(31, 31, 0));
    DrawnLine d(2);
    d.draw(a, 0);
    ASSERT_TRUE(d.hd.surface_ready());
    EXPECT_EQ(d.hd.samples, (240u - 8u) * 4u);
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(d.at(32 + (k & 1), k >> 1), rgb_of(bgr(31, 31, 0)));
    EXPECT_EQ(d.at(0, 0), rgb_of(bgr(31, 0, 0)));
}

TEST(HdAffineComposition, WithWrapOffSubPixelsOutsideTheMapShowTheLayerBelow) {
    AffineScene a;
    a.s.dispcnt = 0x0401;                                       // BG2 only; backdrop behind
    a.s.reg32(0x28, static_cast<uint32_t>(-128) & 0x0FFFFFFF);  // X starts half a texel left
    DrawnLine d(2);
    d.draw(a, 0);
    EXPECT_EQ(d.at(0, 0), rgb_of(bgr(0, 0, 8)));   // X = -128: outside, backdrop
    EXPECT_EQ(d.at(1, 0), rgb_of(bgr(31, 0, 0)));  // X = 0: texel 0
    // Column 128 is X = 127.5 texels: sub-pixel 0 inside, sub-pixel 1 outside.
    EXPECT_EQ(d.at(2 * 128, 0), rgb_of(bgr(31, 0, 0)));
    EXPECT_EQ(d.at(2 * 128 + 1, 0), rgb_of(bgr(0, 0, 8)));
    a.s.reg16(0x0C, 0x3000);  // wrap on
    DrawnLine w(2);
    w.draw(a, 0);
    EXPECT_EQ(w.at(0, 0), rgb_of(bgr(31, 0, 0)));
}

TEST(HdAffineComposition, SmoothingMixesKnownTexelsByTheSubPixelFraction) {
    AffineScene a;
    a.s.dispcnt = 0x0401;
    a.s.reg16(0x0C, 0x3000);  // wrap on
    // Tile 1: texel columns alternate index 1 (red 0, blue 0) and 2.
    a.s.bg_colour(1, bgr(0, 0, 0));
    a.s.bg_colour(2, bgr(31, 0, 0));
    for (uint32_t r = 0; r < 8; ++r) {
        for (uint32_t c = 0; c < 8; ++c)
            a.s.vram[64 + r * 8 + c] = static_cast<uint8_t>(1 + (c & 1));
    }
    DrawnLine d(2);
    d.draw(a, 0, true);
    // Sub-pixel 1 of column 0 lies at X = 128: half of texel 0, half of 1.
    EXPECT_EQ(d.at(0, 0), rgb_of(bgr(0, 0, 0)));
    EXPECT_EQ(d.at(1, 0), rgb_of(bgr(16, 0, 0)));
    EXPECT_EQ(d.at(2, 0), rgb_of(bgr(31, 0, 0)));
    EXPECT_EQ(d.at(3, 0), rgb_of(bgr(16, 0, 0)));  // (31 * 0.5) rounded
    DrawnLine n(2);
    n.draw(a, 0, false);
    EXPECT_EQ(n.at(1, 0), rgb_of(bgr(0, 0, 0)));
}

TEST(HdPpu, ScaleIsCheckedAndAFailedChangeKeepsTheRenderer) {
    GbaPpu ppu;
    EXPECT_THROW(ppu.set_internal_resolution(17, every_line), std::invalid_argument);
    EXPECT_EQ(ppu.hd_renderer(), nullptr);
    ppu.set_internal_resolution(1, every_line);
    EXPECT_EQ(ppu.hd_renderer(), nullptr);
    ppu.set_internal_resolution(2, every_line);
    const GbaHdRenderer* first = ppu.hd_renderer();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->view_width(), 240u);
    ppu.set_internal_resolution(2, every_line);
    EXPECT_EQ(ppu.hd_renderer(), first);
    EXPECT_THROW(ppu.set_internal_resolution(0, every_line), std::invalid_argument);
    EXPECT_EQ(ppu.hd_renderer(), first);
    ppu.set_internal_resolution(1, nullptr);
    EXPECT_EQ(ppu.hd_renderer(), nullptr);
}

// Mode 1 frame through the PPU: BG2 taken from line 80 on; rows above are
// the 2 x 2 enlargement of the native frame.
TEST(HdPpu, UntakenRowsEnlargeTheNativeFrameAndTakenRowsAreCounted) {
    AffineScene a;
    a.s.dispcnt = 0x0401;
    a.s.reg16(0x0C, 0x3000);
    GbaPpu ppu;
    ppu.set_internal_resolution(2, bg2_below_line_80);
    for (uint32_t y = 0; y < 160; ++y) {
        ppu.render_line(y, a.s.dispcnt, a.s.regs.data(), a.s.vram.data(), a.s.oam.data(),
                        a.s.palette.data());
    }
    ppu.end_frame();
    const GbaHdRenderer& hd = *ppu.hd_renderer();
    ASSERT_TRUE(hd.surface_ready());
    EXPECT_EQ(hd.affine_lines, 80u);
    EXPECT_GT(hd.samples, 0u);
    for (uint32_t y = 0; y < 160; y += 9) {
        for (uint32_t x = 0; x < 240; x += 7) {
            const uint8_t* p = ppu.presented_frame() + (y * 240 + x) * 3;
            const Rgb native{p[0], p[1], p[2]};
            // The identity mapping samples the same texel in every sub-pixel.
            EXPECT_EQ(surface_at(hd, 2 * x + 1, 2 * y + 1), native) << x << "," << y;
        }
    }
    // A state load or a margin change drops the surface until a whole frame.
    ppu.set_view_margins(8, 8, 0, 0);
    EXPECT_FALSE(ppu.hd_renderer()->surface_ready());
}

// In a child with 1 GiB of address space: 16x of a 1,280 x 864 view needs
// two surfaces of about 850 MB each.
int sixteen_times_without_memory() {
    GbaPpu ppu;
    ppu.set_view_margins(520, 520, 352, 352);
    ppu.set_internal_resolution(2, every_line);
    const rlimit limit{size_t{1} << 30, size_t{1} << 30};
    setrlimit(RLIMIT_AS, &limit);
    bool refused = false;
    try {
        ppu.set_internal_resolution(16, every_line);
    } catch (const std::bad_alloc&) {
        refused = true;
    }
    const bool kept = ppu.hd_renderer() != nullptr && ppu.hd_renderer()->scale() == 2;
    return refused && kept ? 0 : 1;
}

TEST(HdPpuDeathTest, SixteenTimesAWideViewWithoutTheMemoryKeepsTheScale) {
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer's shadow memory does not fit an address-space
    // limit, and its allocator aborts instead of throwing.
    GTEST_SKIP() << "address-space limits do not apply under the address sanitizer";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(sixteen_times_without_memory()), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace gba::test
