// Windows and colour special effects of the native compositor.
#include <gtest/gtest.h>

#include <ostream>

#include "video_fixture.h"

namespace gba::test {
namespace {

constexpr uint16_t kBackdrop = 0x0000;

// BG0 solid colour index 1 and BG1 solid colour index 2 everywhere (both
// from tile 0 of their own character blocks), BG0 in front.
VideoState two_layers(uint16_t c0, uint16_t c1) {
    VideoState s;
    s.dispcnt = 0x0300;
    s.reg16(0x08, 31 << 8);                   // BG0: char 0, map 0xF800, priority 0
    s.reg16(0x0A, (1 << 2) | (30 << 8) | 1);  // BG1: char 0x4000, map 0xF000, priority 1
    s.fill_tile4(0, 0, 1);
    s.fill_tile4(0x4000, 0, 2);
    s.bg_colour(0, kBackdrop);
    s.bg_colour(1, c0);
    s.bg_colour(2, c1);
    return s;
}

TEST(Windows, Win0InsideAndOutside) {
    VideoState s = two_layers(0x001F, 0x7C00);
    s.dispcnt |= 0x2000;            // WIN0
    s.reg16(0x40, (10 << 8) | 20);  // x 10..19
    s.reg16(0x44, (5 << 8) | 8);    // lines 5..7
    s.reg16(0x48, 0x0001);          // inside: BG0 only
    s.reg16(0x4A, 0x0002);          // outside: BG1 only
    NativeLine l = compose_native(s, 6);
    EXPECT_EQ(l.at(9), rgb_of(0x7C00));
    EXPECT_EQ(l.at(10), rgb_of(0x001F));
    EXPECT_EQ(l.at(19), rgb_of(0x001F));
    EXPECT_EQ(l.at(20), rgb_of(0x7C00));
    EXPECT_EQ(compose_native(s, 8).at(15), rgb_of(0x7C00));  // below the bottom edge
    EXPECT_EQ(compose_native(s, 4).at(15), rgb_of(0x7C00));
}

TEST(Windows, EdgeClamping) {
    VideoState s = two_layers(0x001F, 0x7C00);
    s.dispcnt |= 0x2000;
    s.reg16(0x48, 0x0001);
    s.reg16(0x4A, 0x0002);
    s.reg16(0x44, 160);  // all lines
    s.reg16(0x40, 0);    // left 0, right 0: covers nothing
    EXPECT_EQ(compose_native(s, 0).at(0), rgb_of(0x7C00));
    s.reg16(0x40, (200 << 8) | 250);  // right 250 taken as 240
    EXPECT_EQ(compose_native(s, 0).at(239), rgb_of(0x001F));
    EXPECT_EQ(compose_native(s, 0).at(199), rgb_of(0x7C00));
    // Bottom 20 below top 100: covers lines 100 to 159.
    s.reg16(0x40, 240);
    s.reg16(0x44, (100 << 8) | 20);
    EXPECT_EQ(compose_native(s, 99).at(0), rgb_of(0x7C00));
    EXPECT_EQ(compose_native(s, 100).at(0), rgb_of(0x001F));
    EXPECT_EQ(compose_native(s, 159).at(0), rgb_of(0x001F));
}

TEST(Windows, Win0BeforeWin1AndObjWindow) {
    VideoState s = two_layers(0x001F, 0x7C00);
    s.dispcnt |= 0xE000 | 0x1000 | 0x40;  // WIN0, WIN1, OBJ window, sprites, 1-D
    s.reg16(0x40, (0 << 8) | 8);          // WIN0 x 0..7
    s.reg16(0x42, (4 << 8) | 16);         // WIN1 x 4..15
    s.reg16(0x44, 160);
    s.reg16(0x46, 160);
    s.reg16(0x48, 0x0201);  // WIN0: BG0, WIN1: BG1
    s.reg16(0x4A, 0x0100);  // outside: nothing, OBJ window: BG0
    // OBJ-window sprite (object mode 2) over x 32..39, tile 1 solid.
    s.fill_tile4(0x10000, 1, 3);
    s.sprite(0, 0x0800, 32, 1);
    NativeLine l = compose_native(s, 0);
    EXPECT_EQ(l.at(5), rgb_of(0x001F));   // WIN0 wins where both cover
    EXPECT_EQ(l.at(10), rgb_of(0x7C00));  // WIN1
    EXPECT_EQ(l.at(20), rgb_of(kBackdrop));
    EXPECT_EQ(l.at(32), rgb_of(0x001F));  // OBJ window; the sprite itself is not drawn
    EXPECT_EQ(l.at(40), rgb_of(kBackdrop));
}

struct BlendCase {
    const char* name;
    uint16_t bldcnt, bldalpha, bldy;
    uint16_t front, behind;
    uint16_t expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const BlendCase& c, std::ostream* os) { *os << c.name; }

class Effects : public ::testing::TestWithParam<BlendCase> {};

// BG0 (front) over BG1 (behind), no windows.
TEST_P(Effects, ColourOfFrontPixel) {
    const BlendCase& c = GetParam();
    VideoState s = two_layers(c.front, c.behind);
    s.reg16(0x50, c.bldcnt);
    s.reg16(0x52, c.bldalpha);
    s.reg16(0x54, c.bldy);
    EXPECT_EQ(compose_native(s, 0).at(0), rgb_of(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Effects,
    ::testing::Values(
        // red 16 over red 8, eva 8 evb 8: (16*8 + 8*8 + 8) >> 4 = 12.
        BlendCase{"alpha_average", 0x0241, 0x0808, 0, bgr(16, 0, 0), bgr(8, 0, 0), bgr(12, 0, 0)},
        // Rounded up from .5: (3*8 + 0*8 + 8) >> 4 = 2.
        BlendCase{"alpha_rounds_half_up", 0x0241, 0x0808, 0, bgr(3, 0, 0), bgr(0, 0, 0),
                  bgr(2, 0, 0)},
        // eva 16 evb 16 saturates at 31.
        BlendCase{"alpha_saturates", 0x0241, 0x1010, 0, bgr(20, 20, 20), bgr(20, 20, 20),
                  bgr(31, 31, 31)},
        // eva 31 counts as 16.
        BlendCase{"alpha_coefficients_clamped", 0x0241, 0x001F, 0, bgr(10, 5, 1), bgr(31, 31, 31),
                  bgr(10, 5, 1)},
        // BG1 not a second target: no blend.
        BlendCase{"alpha_needs_second_target", 0x0041, 0x0808, 0, bgr(16, 0, 0), bgr(8, 0, 0),
                  bgr(16, 0, 0)},
        // BG0 not a first target: no blend.
        BlendCase{"alpha_needs_first_target", 0x0240, 0x0808, 0, bgr(16, 0, 0), bgr(8, 0, 0),
                  bgr(16, 0, 0)},
        // Green uses bit 15 as its lowest bit: g6 = 1 and 2: (8 + 16 + 8) >> 4 = 2, halved to 1.
        BlendCase{"alpha_green_bit15", 0x0241, 0x0808, 0, 0x8000, 0x0020, bgr(0, 1, 0)},
        BlendCase{"alpha_green_without_bit15", 0x0241, 0x0808, 0, 0x0000, 0x0020, bgr(0, 0, 0)},
        // Brighten: 10 + ((21 * 8 + 8) >> 4) = 21; green g6 0: (63*8+8)>>4 = 32 -> 16.
        BlendCase{"brighten_half", 0x0081, 0, 8, bgr(10, 0, 31), 0, bgr(21, 16, 31)},
        // BLDY 31 counts as 16: white.
        BlendCase{"brighten_full", 0x0081, 0, 31, bgr(3, 7, 9), 0, bgr(31, 31, 31)},
        // Darken: 20 - ((20 * 8 + 7) >> 4) = 10; green g6 40 - 20 = 20 -> 10.
        BlendCase{"darken_half", 0x00C1, 0, 8, bgr(20, 20, 1), 0, bgr(10, 10, 1)},
        BlendCase{"darken_needs_first_target", 0x00C2, 0, 16, bgr(20, 20, 20), 0, bgr(20, 20, 20)},
        BlendCase{"brighten_evy_zero", 0x0081, 0, 0, bgr(20, 20, 20), 0, bgr(20, 20, 20)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Effects, BackdropAsSecondTargetAndWindowEffectBit) {
    VideoState s = two_layers(bgr(16, 0, 0), 0);
    s.dispcnt = 0x0100;  // only BG0, over the backdrop
    s.bg_colour(0, bgr(0, 0, 16));
    s.reg16(0x50, 0x2041);  // BG0 first, backdrop second, alpha
    s.reg16(0x52, 0x0808);
    EXPECT_EQ(compose_native(s, 0).at(0), rgb_of(bgr(8, 0, 8)));
    // A window whose effect bit is clear turns the effect off there.
    s.dispcnt |= 0x2000;
    s.reg16(0x40, 8);
    s.reg16(0x44, 160);
    s.reg16(0x48, 0x0001);  // inside: BG0, no effects
    s.reg16(0x4A, 0x0021);  // outside: BG0 and effects
    const NativeLine l = compose_native(s, 0);
    EXPECT_EQ(l.at(0), rgb_of(bgr(16, 0, 0)));
    EXPECT_EQ(l.at(8), rgb_of(bgr(8, 0, 8)));
}

// A sprite over BG1 (second target). Sprite colour red 16, BG1 red 8.
VideoState sprite_over_bg1(uint16_t attr0) {
    VideoState s = two_layers(0, bgr(8, 0, 0));
    s.dispcnt = 0x1240;  // BG1 and sprites
    s.fill_tile4(0x10000, 1, 1);
    s.obj_colour(1, bgr(16, 0, 0));
    s.sprite(0, attr0, 0, 1);
    return s;
}

TEST(Effects, SemiTransparentSpriteBlendsInAnyMode) {
    VideoState s = sprite_over_bg1(0x0400);  // object mode 1
    s.reg16(0x50, 0x0200);                   // BG1 second target, no effect mode
    s.reg16(0x52, 0x0010);                   // eva 16, evb 0: unchanged
    EXPECT_EQ(compose_native(s, 0).at(0), rgb_of(bgr(16, 0, 0)));
    s.reg16(0x52, 0x0808);
    EXPECT_EQ(compose_native(s, 0).at(0), rgb_of(bgr(12, 0, 0)));
    // Without a second target below, a semi-transparent sprite takes the
    // brightness effect of the mode.
    s.reg16(0x50, 0x00C0);
    s.reg16(0x54, 16);
    EXPECT_EQ(compose_native(s, 0).at(0), rgb_of(0));
}

TEST(Effects, ObjFirstTargetBitSelectsNormalSprites) {
    VideoState s = sprite_over_bg1(0x0000);  // normal sprite
    s.reg16(0x54, 16);
    s.reg16(0x50, 0x00C0);  // darken, OBJ not selected: unchanged
    EXPECT_EQ(compose_native(s, 0).at(0), rgb_of(bgr(16, 0, 0)));
    s.reg16(0x50, 0x00D0);  // darken with OBJ as first target: black
    EXPECT_EQ(compose_native(s, 0).at(0), rgb_of(0));
    s.reg16(0x50, 0x0250);  // alpha with OBJ first, BG1 second
    s.reg16(0x52, 0x0808);
    EXPECT_EQ(compose_native(s, 0).at(0), rgb_of(bgr(12, 0, 0)));
    s.reg16(0x50, 0x0090);  // brighten, OBJ first: a normal sprite is not alpha blended
    s.reg16(0x54, 8);
    EXPECT_EQ(compose_native(s, 0).at(0), rgb_of(bgr(16 + ((15 * 8 + 8) >> 4), 16, 16)));
}

}  // namespace
}  // namespace gba::test
