// The overlay implementations without a window: SdlOverlay on SDL's software
// renderer over a surface, ImGuiOverlay on a headless ImGui frame.
#include <SDL.h>
#include <gtest/gtest.h>

#include <memory>

#include "runtime/host/host_overlays.h"
#include "runtime/host/host_window_impl.h"
#include "runtime/host/imgui_compat.h"

namespace gbaostrel::host {
namespace {

// Drawing lands in a small in-memory surface that starts fully transparent, so a test finds out
// what was painted by looking for non-zero alpha. The colours drawn must therefore be opaque
// enough to leave some alpha.
class SoftwareCanvas : public ::testing::Test {
protected:
    void SetUp() override {
        // RGBA32 names a byte order in memory, not an order within a 32-bit integer, so the alpha
        // byte sits at offset 3 on either endianness, where alpha() reads it.
        surface_ = SDL_CreateRGBSurfaceWithFormat(0, kSize, kSize, 32, SDL_PIXELFORMAT_RGBA32);
        ASSERT_NE(surface_, nullptr) << SDL_GetError();
        renderer_ = SDL_CreateSoftwareRenderer(surface_);
        ASSERT_NE(renderer_, nullptr) << SDL_GetError();
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 0);
        SDL_RenderClear(renderer_);
        impl_ = std::make_unique<HostWindow::Impl>();
        impl_->logged_drawable_w = impl_->logged_drawable_h = kSize;
        // The view is 96 by 64 window pixels for 240 by 160 logical units, a scale of 0.4 on both
        // axes.
        impl_->layout = {0, 0, kSize, kSize * 2 / 3, 0};
        impl_->logical_w = 240;
        impl_->logical_h = 160;
    }
    void TearDown() override {
        // The renderer draws into the surface, so it goes first. The null checks matter because
        // TearDown still runs after a failed ASSERT in SetUp.
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (surface_) SDL_FreeSurface(surface_);
    }
    uint8_t alpha(int x, int y) const {
        // Rows are stepped by pitch, in bytes, because a surface may pad its rows beyond width
        // times 4.
        const auto* row = static_cast<const uint8_t*>(surface_->pixels) + y * surface_->pitch;
        return row[x * 4 + 3];
    }
    int painted_in_column(int x) const {
        int n = 0;
        for (int y = 0; y < kSize; ++y) n += alpha(x, y) != 0;
        return n;
    }

    static constexpr int kSize = 96;
    SDL_Surface* surface_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    std::unique_ptr<HostWindow::Impl> impl_;
};

TEST_F(SoftwareCanvas, MappingAndDegenerateLayout) {
    SdlOverlay overlay(impl_.get(), renderer_, 77);
    float x = -1, y = -1;
    // View units scale by 96/240 and 64/160, so 120 becomes 48 and 80 becomes 32.
    overlay.to_window(false, 120, 80, &x, &y);
    EXPECT_FLOAT_EQ(x, 48.0f);
    EXPECT_FLOAT_EQ(y, 32.0f);
    overlay.to_window(false, 1, 1, nullptr, nullptr);  // null outputs are not written
    EXPECT_EQ(overlay.now_ms(), 77u);

    // With any of these sizes at zero there is no usable scale, and the mapping must give 0
    // instead of dividing.
    struct Case {
        const char* what;
        ViewLayout layout;
        int logical_w;
    };
    const Case cases[] = {
        {"zero layout width", {0, 0, 0, 64, 0}, 240},
        {"zero layout height", {0, 0, 96, 0, 0}, 240},
        {"zero logical width", {0, 0, 96, 64, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        impl_->layout = c.layout;
        impl_->logical_w = c.logical_w;
        // x and y still hold 48 and 32, or 50 and 60 from the previous case, so reading zeros
        // proves that the outputs were written.
        overlay.to_window(false, 50, 60, &x, &y);
        EXPECT_EQ(x, 0.0f);
        EXPECT_EQ(y, 0.0f);
        overlay.to_window(true, 50, 60, &x, &y);  // window pixels are unaffected
        EXPECT_EQ(x, 50.0f);
        EXPECT_EQ(y, 60.0f);
    }
}

TEST_F(SoftwareCanvas, ThinLinesDrawOnePixelAndZeroLengthNothing) {
    SdlOverlay overlay(impl_.get(), renderer_, 0);
    // A width of 0.2 is widened to one pixel, and the centre at y = 20.5 puts it in row 20.
    overlay.draw_line(0xFFFFFFFFu, true, 10, 20.5f, 60, 20.5f, 0.2f);
    EXPECT_EQ(painted_in_column(30), 1);
    EXPECT_NE(alpha(30, 20), 0);
    // Column 70 lies beyond the first line's end at x = 60, so paint found there could only come
    // from this call.
    overlay.draw_line(0xFFFFFFFFu, true, 70, 70, 70, 70, 5.0f);
    EXPECT_EQ(painted_in_column(70), 0);
    // Two points: one segment, no join circle.
    const HostOverlayPoint two[] = {{80, 10}, {80, 50}};
    // From y = 10 to y = 50 is exactly 40 rows. A round join or cap of this width would reach past
    // the ends and raise the count.
    overlay.draw_polyline(two, 2, 0xFFFFFFFFu, true, 3.0f);
    EXPECT_EQ(painted_in_column(80), 40);
    overlay.draw_polyline(two, 1, 0xFFFFFFFFu, true, 3.0f);  // too few points
    EXPECT_EQ(overlay.measure_text("abc", true, 12).width, 0.0f);
    EXPECT_FALSE(overlay.supports_text());
}

// The table covers small, middle and large radii, so both the limits and the values between them
// are pinned. A quarter arc of radius 100 expects 25, while a negative sweep falls back to the
// minimum of 8 and a huge radius stops at 96.
TEST(OverlaySegments, CountsOfRoundShapes) {
    struct Case {
        const char* what;
        int got;
        int expected;
    };
    const Case cases[] = {
        {"fill r 5", fill_circle_segments(5), 12},
        {"fill r 40", fill_circle_segments(40), 32},
        {"fill r 200", fill_circle_segments(200), 64},
        {"circle r 3", circle_segments(3), 8},
        {"circle r 50.9", circle_segments(50.9f), 50},
        {"circle r 500", circle_segments(500), 96},
        {"arc quarter of r 100", arc_segments(100, 0, 0.25f), 25},
        {"arc backwards", arc_segments(100, 0.25f, 0), 8},
        {"arc of a huge radius", arc_segments(1e9f, 0, 1), 96},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

class HeadlessImGui : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // A null name keeps ImGui from reading or writing a settings file, so runs do not
        // influence one another.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(480, 320);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        // Fetching the pixels builds the font atlas, which NewFrame needs when no rendering
        // backend does it. The pixels themselves are not used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        // The frame stays open for the whole test body, since draw lists and fonts are used inside
        // it, and TearDown ends it.
        ImGui::NewFrame();
        impl_ = std::make_unique<HostWindow::Impl>();
        impl_->layout = {0, 0, 480, 320, 2};
        impl_->logical_w = 240;
        impl_->logical_h = 160;
    }
    void TearDown() override {
        ImGui::EndFrame();
        ImGui::DestroyContext(context_);
    }
    ImGuiContext* context_ = nullptr;
    std::unique_ptr<HostWindow::Impl> impl_;
};

TEST_F(HeadlessImGui, TextIsMeasuredAndPlacedInBothSpaces) {
    ImDrawList* list = ImGui::GetBackgroundDrawList();
    ImGuiOverlay overlay(impl_.get(), list, 0);
    EXPECT_TRUE(overlay.supports_text());
    // Size 10 in view space is 20 window pixels at the layout's scale of 2, so one reference
    // measurement at 20 serves both spaces.
    const ImVec2 at20 = ImGui::GetFont()->CalcTextSizeA(20, FLT_MAX, 0, "SELECT");
    const HostOverlayTextSize view = overlay.measure_text("SELECT", false, 10);
    EXPECT_FLOAT_EQ(view.width, at20.x / 2);  // view units
    EXPECT_FLOAT_EQ(view.height, at20.y);     // window pixels
    const HostOverlayTextSize window = overlay.measure_text("SELECT", true, 20);
    EXPECT_FLOAT_EQ(window.width, at20.x);
    EXPECT_EQ(overlay.measure_text("", true, 20).width, 0.0f);

    // Text that draws nothing must leave the vertex count of the shared list unchanged.
    const int before = list->VtxBuffer.Size;
    overlay.draw_text(0xFFFFFFFFu, nullptr, 0, true, 0, 0, 12);
    overlay.draw_text(0xFFFFFFFFu, "", 0, true, 0, 0, 12);
    EXPECT_EQ(list->VtxBuffer.Size, before);
    overlay.draw_text(0xFFFFFFFFu, "A", 2, true, 100, 50, 20);
    ASSERT_GT(list->VtxBuffer.Size, before);
    // Right-aligned: every glyph vertex lies left of x = 100.
    for (int i = before; i < list->VtxBuffer.Size; ++i) {
        EXPECT_LE(list->VtxBuffer[i].pos.x, 100.5f);
    }
    // Points left in the list's path would be joined to the next shape drawn on the same list.
    overlay.draw_arc(0xFFFFFFFFu, false, 120, 80, 10, 0.2f, 0, 0.25f);
    EXPECT_EQ(list->_Path.Size, 0);  // the path is cleared again
}

}  // namespace
}  // namespace gbaostrel::host
