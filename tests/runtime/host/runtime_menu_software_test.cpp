// The software menu renderer on small pixel buffers.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "runtime/host/runtime_menu.h"
#include "runtime/host/runtime_menu_font.h"

namespace {

struct MenuDeleter {
    void operator()(RuntimeMenu* menu) const { runtime_menu_destroy(menu); }
};

int fake_get(void*, const RuntimeMenuItem*, int* value) {
    *value = 1;
    return 1;
}

class SoftwareMenu : public ::testing::Test {
protected:
    void SetUp() override {
        RuntimeMenuDesc desc{};
        desc.catalog = kCatalogAudioEnabled | kCatalogAudioVolume | kCatalogQuit;
        desc.get = fake_get;
        desc.system = "gba";
        menu_.reset(runtime_menu_create(&desc));
        ASSERT_TRUE(menu_);
    }
    uint32_t at(int x, int y) const { return pixels_[static_cast<size_t>(y) * kW + x]; }

    static constexpr int kW = 320;
    static constexpr int kH = 224;
    std::vector<uint32_t> pixels_ = std::vector<uint32_t>(kW * kH, 0xFFFFFFFFu);
    std::unique_ptr<RuntimeMenu, MenuDeleter> menu_;
};

TEST_F(SoftwareMenu, NothingToDrawOrNowhereToDrawIt) {
    const std::vector<uint32_t> before = pixels_;
    runtime_menu_draw_text(menu_.get(), pixels_.data(), kW, kH, kW * 4);  // closed, no toast
    runtime_menu_open(menu_.get());
    runtime_menu_draw_text(menu_.get(), nullptr, kW, kH, kW * 4);
    runtime_menu_draw_text(menu_.get(), pixels_.data(), 0, kH, kW * 4);
    runtime_menu_draw_text(menu_.get(), pixels_.data(), kW, kH, kW * 4 - 1);
    runtime_menu_draw_text(nullptr, pixels_.data(), kW, kH, kW * 4);
    EXPECT_EQ(pixels_, before);
}

TEST_F(SoftwareMenu, OpenMenuDarkensFramesAndCountsTheNoticeDown) {
    runtime_menu_open(menu_.get());
    runtime_menu_show_notice(menu_.get(), "Saved");
    runtime_menu_draw_text(menu_.get(), pixels_.data(), kW, kH, kW * 4);
    // Outside the panel (244 wide, centred): white behind black at alpha 130.
    EXPECT_EQ(at(2, 100), 0xFF7D7D7Du);
    // The panel's border is the GBA accent colour.
    EXPECT_EQ(at((kW - 244) / 2, 100), 0xFF766CF0u);
    EXPECT_EQ(at(160, 6), 0xFF766CF0u);
    EXPECT_EQ(menu_->notice_frames, 179);
    // Every pixel keeps an opaque alpha.
    for (uint32_t p : pixels_) ASSERT_EQ(p >> 24, 0xFFu);
}

TEST_F(SoftwareMenu, ClosedMenuDrawsOnlyTheToast) {
    runtime_menu_set_toast(menu_.get(), "Title", "line one\nline two");
    runtime_menu_draw_text(menu_.get(), pixels_.data(), kW, kH, kW * 4);
    // Three lines: 9 per line plus 6 high, 4 below the top; the border is accent.
    EXPECT_EQ(at(160, 4), 0xFF766CF0u);
    EXPECT_EQ(at(160, 4 + 33 - 1), 0xFF766CF0u);
    EXPECT_EQ(at(160, 4 + 33), 0xFFFFFFFFu);
    EXPECT_EQ(at(2, 100), 0xFFFFFFFFu);  // nothing darkened
}

TEST(MenuFont, GlyphsAndFallback) {
    EXPECT_EQ(gbaostrel::host::menu_glyph(' '), 0u);
    EXPECT_EQ(gbaostrel::host::menu_glyph('a'), gbaostrel::host::menu_glyph('A'));
    // 'I': a bar of three columns at the top, row 0 in the lowest bits.
    EXPECT_EQ(gbaostrel::host::menu_glyph('I') & 0x1F, 0x0Eu);
    EXPECT_EQ(gbaostrel::host::menu_glyph('~'), gbaostrel::host::menu_glyph('\x01'));
    EXPECT_NE(gbaostrel::host::menu_glyph('~'), gbaostrel::host::menu_glyph('?'));
}

}  // namespace
