/*
 * These tests pin the behaviour of LcdColorTable: which profile names parse, what build leaves in
 * the rgb and packed tables, and which bytes the pixel functions write. A table is built once from
 * settings and a packing, then read either straight from its rgb bytes or through pack_rgb24 and
 * apply_rgb24. The raw profile keeps no rgb table and passes pixels through. For the other
 * profiles, 8-bit channels are cut to 5 bits to find an entry, and a packed table must give the
 * same pixels as the rgb table it shortcuts.
 */
#include "gba/ppu/lcd_color.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Red sits in the lowest five bits of the index and each entry takes three bytes, so (31, 1, 16)
// is 31 + 32 + 16384 = 16447, at byte 49341. Arguments must stay within 0 to 31, or they spill
// into the next channel. A raw table must not be passed, as its rgb pointer is null.
const uint8_t* entry(const LcdColorTable& t, uint32_t r5, uint32_t g5, uint32_t b5) {
    return t.rgb.get() + (r5 | g5 << 5 | b5 << 10) * 3;
}

TEST(LcdColor, ParseProfileNames) {
    LcdProfile p = kLcdProfileClassic;
    EXPECT_TRUE(parse_lcd_profile("unlit", 5, &p));
    EXPECT_EQ(p, kLcdProfileUnlit);
    EXPECT_TRUE(parse_lcd_profile("raw", 3, &p));
    EXPECT_EQ(p, kLcdProfileRaw);
    // Set to a value that differs from the last parsed one, so that a failed parse which still
    // writes its output shows up.
    p = kLcdProfileBacklit;
    // One name each for wrong case, trailing text, a cut-off name and zero length: a match has to
    // be exact.
    for (const char* bad : {"Unlit", "raw ", "classi", ""}) {
        EXPECT_FALSE(parse_lcd_profile(bad, std::char_traits<char>::length(bad), &p)) << bad;
        EXPECT_EQ(p, kLcdProfileBacklit);
    }
    EXPECT_TRUE(parse_lcd_profile("frontlitX", 8, &p));  // length counts, not the terminator
    EXPECT_EQ(p, kLcdProfileFrontlit);
}

TEST(LcdColor, RawPacksDirectly) {
    LcdColorTable t;
    t.build(LcdColorSettings{kLcdProfileRaw, -1.0, 0}, kLcdPackingArgb8888);
    EXPECT_TRUE(t.raw);
    EXPECT_EQ(t.rgb, nullptr);
    // None of these bytes has its low three bits clear except by chance of value, so a pass
    // through a 5-bit table would not be expected to return them whole; raw has to keep all eight
    // bits.
    const uint8_t px[3] = {0x12, 0x34, 0x56};
    uint32_t out = 0;
    LcdColorTable::pack_rgb24(t, px, &out, 1, 1, false);
    EXPECT_EQ(out, 0xFF123456u);
    // With the last argument true red moves to the low byte and blue to bits 16 to 23, while alpha
    // stays 0xFF on top.
    LcdColorTable::pack_rgb24(t, px, &out, 1, 1, true);
    EXPECT_EQ(out, 0xFF563412u);
    uint8_t copy[3] = {};
    LcdColorTable::apply_rgb24(t, px, copy, 1, 1);
    EXPECT_EQ(copy[2], 0x56);
}

TEST(LcdColor, ClassicWhite) {
    LcdColorTable t;
    t.build(LcdColorSettings{kLcdProfileClassic, -1.0, 0}, kLcdPackingNone);
    const uint8_t* w = entry(t, 31, 31, 31);
    EXPECT_EQ(w[0], 252);
    EXPECT_EQ(w[1], 238);
    EXPECT_EQ(w[2], 242);
    // Without a packing only the rgb table is built.
    EXPECT_EQ(t.packed, nullptr);
}

// Black maps to the black lift through the sRGB curve: unlit 0.055 gives
// 1.055 * 0.055^(1/2.4) - 0.055 = 0.2601 -> 66; frontlit 0.03 -> 48; backlit
// 0.002 is on the linear part: 12.92 * 0.002 * 255 + 0.5 = 7.09 -> 7.
TEST(LcdColor, BlackLiftPerProfile) {
    struct Case {
        LcdProfile profile;
        uint8_t black;
    } cases[] = {{kLcdProfileUnlit, 66}, {kLcdProfileFrontlit, 48}, {kLcdProfileBacklit, 7}};
    for (const Case& c : cases) {
        LcdColorTable t;
        t.build(LcdColorSettings{c.profile, -1.0, 0}, kLcdPackingNone);
        const uint8_t* b = entry(t, 0, 0, 0);
        EXPECT_EQ(b[0], c.black) << c.profile;
        EXPECT_EQ(b[1], c.black) << c.profile;
        EXPECT_EQ(b[2], c.black) << c.profile;
    }
}

TEST(LcdColor, ColorimetricWhiteAndStrength) {
    // White: linear 0.91 (unlit) per channel; the source and output share
    // the white point, so M maps (0.91, 0.91, 0.91) to itself:
    // v = 0.91 * 0.945 + 0.055 = 0.91495 -> 1.055 * v^(1/2.4) - 0.055 = 0.9613 -> 245.
    LcdColorTable t;
    t.build(LcdColorSettings{kLcdProfileUnlit, -1.0, 0}, kLcdPackingNone);
    const uint8_t* w = entry(t, 31, 31, 31);
    EXPECT_NEAR(w[0], 245, 1);
    EXPECT_NEAR(w[1], 245, 1);
    EXPECT_NEAR(w[2], 245, 1);
    // A stronger gamma darkens mid grey.
    LcdColorTable weak, strong;
    weak.build(LcdColorSettings{kLcdProfileUnlit, 0.0, 0}, kLcdPackingNone);
    strong.build(LcdColorSettings{kLcdProfileUnlit, 5.0, 0}, kLcdPackingNone);
    // Only green is compared, at level 16 of 31, where a change of exponent has room to show.
    EXPECT_GT(entry(weak, 16, 16, 16)[1], entry(strong, 16, 16, 16)[1]);
    // Backlit ignores the strength.
    LcdColorTable b1, b2;
    b1.build(LcdColorSettings{kLcdProfileBacklit, 0.0, 0}, kLcdPackingNone);
    b2.build(LcdColorSettings{kLcdProfileBacklit, 1.0, 0}, kLcdPackingNone);
    EXPECT_EQ(std::memcmp(b1.rgb.get(), b2.rgb.get(), LcdColorTable::kEntries * 3), 0);
}

TEST(LcdColor, PackedTableMatchesRgbTable) {
    LcdColorTable packed, plain;
    packed.build(LcdColorSettings{kLcdProfileFrontlit, -1.0, 0}, kLcdPackingAbgr8888);
    plain.build(LcdColorSettings{kLcdProfileFrontlit, -1.0, 0}, kLcdPackingNone);
    // An assertion rather than an expectation: with no packed table the comparison below would run
    // the rgb path twice and prove nothing.
    ASSERT_NE(packed.packed, nullptr);
    EXPECT_EQ(packed.packing, uint32_t{kLcdPackingAbgr8888});
    // The first pixel reduces to (31, 1, 16) and the second to (2, 4, 6), so swapped channels
    // would pick other entries.
    const uint8_t frame[6] = {0xF8, 0x08, 0x80, 0x10, 0x20, 0x30};
    uint32_t a[2], b[2], argb[2];
    // The flag agrees with the packing the table was built for, so this call can use the packed
    // entries, while the next one has only rgb entries to work from.
    LcdColorTable::pack_rgb24(packed, frame, a, 2, 1, true);
    LcdColorTable::pack_rgb24(plain, frame, b, 2, 1, true);
    EXPECT_EQ(a[0], b[0]);
    EXPECT_EQ(a[1], b[1]);
    const uint8_t* e = entry(plain, 0xF8 >> 3, 0x08 >> 3, 0x80 >> 3);
    EXPECT_EQ(b[0], 0xFF000000u | uint32_t{e[2]} << 16 | uint32_t{e[1]} << 8 | e[0]);
    // Asking for the other format goes through the rgb table.
    LcdColorTable::pack_rgb24(packed, frame, argb, 2, 1, false);
    EXPECT_EQ(argb[0], 0xFF000000u | uint32_t{e[0]} << 16 | uint32_t{e[1]} << 8 | e[2]);
    uint8_t corrected[6];
    LcdColorTable::apply_rgb24(plain, frame, corrected, 2, 1);
    EXPECT_EQ(corrected[0], e[0]);
    EXPECT_EQ(corrected[2], e[2]);
}

}  // namespace
