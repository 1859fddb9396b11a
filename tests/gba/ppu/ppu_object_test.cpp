// The PPU object: frame buffers, presentation, observer, drawing off, reset,
// margins and the affine reference points.
#include <gtest/gtest.h>

#include <cstring>

#include "gba/ppu/gba_ppu.h"
#include "gba/ppu/hd_renderer.h"
#include "video_fixture.h"

namespace gba::test {
namespace {

constexpr uint16_t kBackdrop = 0x7C00;  // blue: (0, 0, 255)

struct CountingObserver : GbaPpu::PresentationObserver {
    int scanlines = 0;
    int frames = 0;
    uint32_t last_line = 999;
    void on_scanline(GbaPpu&, uint32_t line, uint16_t, const uint8_t*, const uint8_t*,
                     const uint8_t*, const uint8_t*) override {
        ++scanlines;
        last_line = line;
    }
    void on_frame_complete() override { ++frames; }
    void on_state_restored() override {}
};

void render_frame_lines(GbaPpu& ppu, const VideoState& s) {
    for (uint32_t y = 0; y < 160; ++y) {
        ppu.render_line(y, s.dispcnt, s.regs.data(), s.vram.data(), s.oam.data(), s.palette.data());
    }
}

Rgb pixel(const uint8_t* frame, uint32_t width, uint32_t x, uint32_t y) {
    const uint8_t* p = frame + (size_t(y) * width + x) * 3;
    return {p[0], p[1], p[2]};
}

VideoState backdrop_state() {
    VideoState s;
    s.bg_colour(0, kBackdrop);
    return s;
}

TEST(PpuObject, EndFrameCopiesTheView) {
    GbaPpu ppu;
    const VideoState s = backdrop_state();
    render_frame_lines(ppu, s);
    EXPECT_FALSE(ppu.frame_ready());
    EXPECT_EQ(pixel(ppu.presented_frame(), 240, 0, 0), (Rgb{0, 0, 0}));
    ppu.end_frame();
    EXPECT_TRUE(ppu.frame_ready());
    EXPECT_EQ(std::memcmp(ppu.presented_frame(), ppu.frame_buffer(), 115200), 0);
    EXPECT_EQ(pixel(ppu.presented_frame(), 240, 239, 159), rgb_of(kBackdrop));
    // Nothing past the native view is copied.
    EXPECT_EQ(ppu.presented_frame()[115200], 0);

    // Left 40, right 40: 320 x 160 x 3 = 153,600 bytes.
    ppu.set_view_margins(40, 40, 0, 0);
    EXPECT_FALSE(ppu.frame_ready());
    render_frame_lines(ppu, s);
    ppu.end_frame();
    EXPECT_EQ(pixel(ppu.presented_frame(), 320, 319, 159), rgb_of(kBackdrop));
    EXPECT_EQ(ppu.presented_frame()[153600], 0);
}

TEST(PpuObject, DrawingOffKeepsObserverAndTiming) {
    GbaPpu ppu;
    CountingObserver observer;
    ppu.set_observer(&observer);
    ppu.set_frame_copy(false);
    const VideoState s = backdrop_state();
    render_frame_lines(ppu, s);
    ppu.end_frame();
    EXPECT_EQ(observer.scanlines, 160);
    EXPECT_EQ(observer.last_line, 159u);
    EXPECT_EQ(observer.frames, 1);
    EXPECT_TRUE(ppu.frame_ready());
    for (size_t i = 0; i < GbaPpu::kFrameBufferBytes; i += 997) {
        ASSERT_EQ(ppu.frame_buffer()[i], 0);
        ASSERT_EQ(ppu.presented_frame()[i], 0);
    }
    // The reference points still run.
    EXPECT_EQ(ppu.bg2_ref.x_latched, 1);
}

TEST(PpuObject, ResetFillsWhiteAndClearsTiming) {
    GbaPpu ppu;
    ppu.advance(5000, 0);
    ppu.end_frame();
    ppu.reset();
    EXPECT_EQ(ppu.line, 0u);
    EXPECT_EQ(ppu.dot, 0u);
    EXPECT_EQ(ppu.frame_count, 0u);
    EXPECT_FALSE(ppu.frame_ready());
    EXPECT_EQ(pixel(ppu.frame_buffer(), 240, 100, 100), (Rgb{255, 255, 255}));
    // A frame whose lines are never drawn reads white.
    const VideoState s = backdrop_state();
    ppu.render_line(0, 0, s.regs.data(), s.vram.data(), s.oam.data(), s.palette.data());
    ppu.end_frame();
    EXPECT_EQ(pixel(ppu.presented_frame(), 240, 0, 0), rgb_of(kBackdrop));
    EXPECT_EQ(pixel(ppu.presented_frame(), 240, 0, 1), (Rgb{255, 255, 255}));
}

TEST(PpuObject, MarginRowsAreComposedAtLineZero) {
    ViewSettingsGuard guard;
    GbaPpu ppu;
    ppu.set_view_margins(0, 0, 8, 8);
    ppu.reset();
    const VideoState s = backdrop_state();
    ppu.render_line(0, 0, s.regs.data(), s.vram.data(), s.oam.data(), s.palette.data());
    // Margin rows without margin content are black; line 0 is row 8.
    for (uint32_t row : {0u, 7u, 168u, 175u})
        EXPECT_EQ(pixel(ppu.frame_buffer(), 240, 5, row), (Rgb{0, 0, 0}));
    EXPECT_EQ(pixel(ppu.frame_buffer(), 240, 5, 8), rgb_of(kBackdrop));
    EXPECT_EQ(pixel(ppu.frame_buffer(), 240, 5, 9), (Rgb{255, 255, 255}));
    ppu.render_line(1, 0, s.regs.data(), s.vram.data(), s.oam.data(), s.palette.data());
    EXPECT_EQ(pixel(ppu.frame_buffer(), 240, 5, 9), rgb_of(kBackdrop));
    EXPECT_EQ(pixel(ppu.frame_buffer(), 240, 5, 10), (Rgb{255, 255, 255}));
}

TEST(PpuObject, ViewMarginsClamp) {
    GbaPpu ppu;
    ppu.set_view_margins(600, 0, 400, 0);
    EXPECT_EQ(ppu.margin_left(), 520u);
    EXPECT_EQ(ppu.margin_top(), 352u);
    EXPECT_EQ(ppu.view_width(), 760u);
    ppu.end_frame();
    ppu.set_view_margins(600, 0, 400, 0);  // same clamped values: no change
    EXPECT_TRUE(ppu.frame_ready());
    ppu.set_view_margins(520, 520, 352, 352);
    EXPECT_EQ(ppu.view_width(), 1280u);
    EXPECT_EQ(ppu.view_height(), 864u);
    EXPECT_FALSE(ppu.frame_ready());
}

// BG2 in mode 1 over the 128 x 128 map; the reference point is read back
// through the pixels and the internal state.
TEST(PpuObject, AffineReferenceLatchAndStep) {
    GbaPpu ppu;
    VideoState s;
    s.reg16(0x20, 256);
    s.reg16(0x22, 3 * 256);  // PB = 3
    s.reg16(0x26, 256);
    s.reg32(0x28, 10 * 256);
    const auto render = [&](uint32_t line) {
        ppu.render_line(line, s.dispcnt, s.regs.data(), s.vram.data(), s.oam.data(),
                        s.palette.data());
    };
    render(0);
    EXPECT_EQ(ppu.bg2_ref.internal_x, 13 * 256);  // stepped for line 1
    for (uint32_t y = 1; y <= 100; ++y) render(y);
    EXPECT_EQ(ppu.bg2_ref.internal_x, (10 + 3 * 101) * 256);
    // A register change without a noted write is not taken...
    s.reg32(0x28, 50 * 256);
    render(101);
    EXPECT_EQ(ppu.bg2_ref.internal_x, (10 + 3 * 102) * 256);
    // ...a noted write is, on the next line.
    ppu.note_affine_reference_write(2, false);
    render(102);
    EXPECT_EQ(ppu.bg2_ref.internal_x, (50 + 3) * 256);
    // A write noted for background 1 changes nothing.
    s.reg32(0x28, 0);
    ppu.note_affine_reference_write(1, false);
    render(103);
    EXPECT_EQ(ppu.bg2_ref.internal_x, (50 + 6) * 256);
}

// In a text mode past line 0 both points step together, yet a noted write
// of either half of either point is taken on the next line on its own: the
// other points and halves only step.
TEST(PpuObject, NotedReferenceWritesAreTakenPerPointAndHalf) {
    struct Case {
        uint32_t bg;
        bool is_y;
    };
    for (const Case c : {Case{2, false}, Case{2, true}, Case{3, false}, Case{3, true}}) {
        SCOPED_TRACE(testing::Message() << "BG" << c.bg << (c.is_y ? "Y" : "X"));
        GbaPpu ppu;
        VideoState s;
        // PB = 1 and PD = 2 for BG2, PB = 3 and PD = 4 for BG3; start 0.
        s.reg16(0x22, 1 * 256);
        s.reg16(0x26, 2 * 256);
        s.reg16(0x32, 3 * 256);
        s.reg16(0x36, 4 * 256);
        const auto render = [&](uint32_t line) {
            ppu.render_line(line, 0, s.regs.data(), s.vram.data(), s.oam.data(), s.palette.data());
        };
        for (uint32_t y = 0; y < 10; ++y) render(y);
        s.reg32((c.bg == 2 ? 0x28 : 0x38) + (c.is_y ? 4 : 0), 100 * 256);
        ppu.note_affine_reference_write(c.bg, c.is_y);
        render(10);
        // Stepped for line 11 from 0, or from the written 100 at line 10.
        const auto expect = [&](uint32_t bg, bool is_y, int32_t step) {
            return (c.bg == bg && c.is_y == is_y ? 100 + step : 11 * step) * 256;
        };
        EXPECT_EQ(ppu.bg2_ref.internal_x, expect(2, false, 1));
        EXPECT_EQ(ppu.bg2_ref.internal_y, expect(2, true, 2));
        EXPECT_EQ(ppu.bg3_ref.internal_x, expect(3, false, 3));
        EXPECT_EQ(ppu.bg3_ref.internal_y, expect(3, true, 4));
        render(11);
        EXPECT_EQ(ppu.bg3_ref.internal_y, expect(3, true, 4) + 4 * 256);
    }
}

TEST(PpuObject, AffineReferenceDrivesThePicture) {
    // Mode 1, BG2: texel column 20 of the map is red; identity matrix, PB = 1.
    GbaPpu ppu;
    VideoState s;
    s.dispcnt = 0x0401;
    s.reg16(0x0C, 8 << 8);
    s.bg_colour(5, 0x001F);
    for (int i = 0; i < 64; ++i) s.vram[64 + i] = (i % 8 == 4) ? 5 : 0;
    for (int i = 0; i < 16 * 16; ++i) s.vram[0x4000 + i] = 1;  // every cell tile 1
    s.reg16(0x20, 256);
    s.reg16(0x22, 256);
    s.reg16(0x26, 0);
    for (uint32_t y = 0; y < 3; ++y) {
        ppu.render_line(y, s.dispcnt, s.regs.data(), s.vram.data(), s.oam.data(), s.palette.data());
    }
    // Line y starts at texture x = y: texel column 4 shows at column 4 - y.
    EXPECT_EQ(pixel(ppu.frame_buffer(), 240, 4, 0), rgb_of(0x001F));
    EXPECT_EQ(pixel(ppu.frame_buffer(), 240, 3, 1), rgb_of(0x001F));
    EXPECT_EQ(pixel(ppu.frame_buffer(), 240, 2, 2), rgb_of(0x001F));
    // render_frame uses the registers alone and gives the same picture.
    std::vector<uint8_t> frame(115200);
    ppu.render_frame(frame.data(), s.dispcnt, s.regs.data(), s.vram.data(), s.oam.data(),
                     s.palette.data());
    EXPECT_EQ(std::memcmp(frame.data(), ppu.frame_buffer(), 3 * 720), 0);
}

TEST(PpuObject, AffineLinesAfterTextModeLinesStartFromTheSteppedReference) {
    // Lines 0-9 in mode 0 (no affine layer), then mode 1 with BG2 as above:
    // texel columns 4, 12, 20... are red. BG2X changes at line 5 without a
    // noted write, so line 10 still starts from line 0's point stepped ten
    // times (x = 10), not from the register (43 + 10).
    GbaPpu ppu;
    VideoState s;
    s.reg16(0x0C, 8 << 8);
    s.bg_colour(5, 0x001F);
    for (int i = 0; i < 64; ++i) s.vram[64 + i] = (i % 8 == 4) ? 5 : 0;
    for (int i = 0; i < 16 * 16; ++i) s.vram[0x4000 + i] = 1;
    s.reg16(0x20, 256);
    s.reg16(0x22, 256);
    s.reg16(0x26, 0);
    for (uint32_t y = 0; y < 13; ++y) {
        if (y == 5) s.reg32(0x28, 43 * 256);
        const uint16_t dispcnt = y < 10 ? 0x0000 : 0x0401;
        ppu.render_line(y, dispcnt, s.regs.data(), s.vram.data(), s.oam.data(), s.palette.data());
    }
    for (uint32_t y = 10; y < 13; ++y) {
        SCOPED_TRACE(y);
        // Texel column 12 + 8k shows at column 12 - y (+ 8k).
        EXPECT_EQ(pixel(ppu.frame_buffer(), 240, 12 - y, y), rgb_of(0x001F));
        EXPECT_NE(pixel(ppu.frame_buffer(), 240, 12 - y + 1, y), rgb_of(0x001F));
    }
}

TEST(PpuObject, RenderLineFromTakesOverReferences) {
    GbaPpu a, b;
    VideoState s;
    s.reg32(0x28, 7 * 256);
    a.render_line(0, 0, s.regs.data(), s.vram.data(), s.oam.data(), s.palette.data());
    s.reg32(0x28, 99 * 256);
    b.render_line_from(a, 1, 0, s.regs.data(), s.vram.data(), s.oam.data(), s.palette.data());
    EXPECT_EQ(b.bg2_ref.internal_x, 7 * 256);
}

// Each switch that takes the lines off the native compositor alone (an
// observer, drawing off, margins, a renderer of another size) takes hold at
// the next line after plain lines were drawn, and undone gives the plain
// drawing back at the next line.
TEST(PpuObject, DrawingSwitchesTakeHoldAtTheNextLine) {
    constexpr uint16_t kBefore = 0x001F, kOn = 0x03E0, kAfter = 0x7C00;
    struct Switch {
        const char* name;
        bool observes;  // the observer is what is switched on
        void (*on)(GbaPpu&, CountingObserver&);
        void (*off)(GbaPpu&);
        // Whether the frame drawn with the switch on shows it.
        bool (*shows)(const GbaPpu&, const CountingObserver&);
    };
    const Switch switches[] = {
        {"observer", true, [](GbaPpu& p, CountingObserver& o) { p.set_observer(&o); },
         [](GbaPpu& p) { p.set_observer(nullptr); },
         [](const GbaPpu&, const CountingObserver& o) { return o.scanlines == 160; }},
        {"drawing off", false, [](GbaPpu& p, CountingObserver&) { p.set_frame_copy(false); },
         [](GbaPpu& p) { p.set_frame_copy(true); },
         [](const GbaPpu& p, const CountingObserver&) {
             return pixel(p.frame_buffer(), 240, 0, 0) == Rgb{0, 0, 0};
         }},
        {"margins", false, [](GbaPpu& p, CountingObserver&) { p.set_view_margins(8, 8, 0, 0); },
         [](GbaPpu& p) { p.set_view_margins(0, 0, 0, 0); },
         [](const GbaPpu& p, const CountingObserver&) {
             return pixel(p.frame_buffer(), 256, 8, 0) == rgb_of(kOn) &&
                    pixel(p.frame_buffer(), 256, 247, 159) == rgb_of(kOn);
         }},
        {"internal resolution", false,
         [](GbaPpu& p, CountingObserver&) { p.set_internal_resolution(2, nullptr); },
         [](GbaPpu& p) { p.set_internal_resolution(1, nullptr); },
         [](const GbaPpu& p, const CountingObserver&) {
             return p.hd_renderer() != nullptr && p.hd_renderer()->rows_done() == 160;
         }},
    };
    for (const Switch& sw : switches) {
        SCOPED_TRACE(sw.name);
        GbaPpu ppu;
        CountingObserver observer;
        VideoState s;
        s.bg_colour(0, kBefore);
        render_frame_lines(ppu, s);
        ppu.end_frame();
        sw.on(ppu, observer);
        s.bg_colour(0, kOn);
        render_frame_lines(ppu, s);
        EXPECT_TRUE(sw.shows(ppu, observer));
        ppu.end_frame();
        sw.off(ppu);
        s.bg_colour(0, kAfter);
        render_frame_lines(ppu, s);
        ppu.end_frame();
        EXPECT_EQ(observer.scanlines, sw.observes ? 160 : 0);
        EXPECT_EQ(pixel(ppu.presented_frame(), 240, 0, 0), rgb_of(kAfter));
        EXPECT_EQ(pixel(ppu.presented_frame(), 240, 239, 159), rgb_of(kAfter));
    }
}

}  // namespace
}  // namespace gba::test
