// The compositors' shortcuts against their general forms, whatever the
// video state. The native compositor and the widened one at native width
// fetch text rows a map row at a time (skipping blank ones), lay text rows
// and sprites on bytes before inserting their two front pixels (the native
// one also mode 4's bitmap rows, modes 3 and 5 on colours, and in modes 0-2
// the two front pixels of every column with their effect flags), and fetch
// affine backgrounds and sprites only over the columns inside their maps and
// pictures; the widened one with a text column hook that moves nothing,
// sprites clipped to the native columns (which at native width change no
// pixel) and affine smoothing asked for line by line (answered no) takes the
// general forms that read and insert every pixel on its own. All three must
// draw the same picture. Random states cover every mode, tile format, map
// size, window, effect and sprite kind together, so a shortcut that drops or
// misorders a layer shows as a differing pixel.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gba/ppu/affine_descriptors.h"
#include "gba/ppu/compose_line.h"
#include "video_fixture.h"

namespace gba::test {
namespace {

struct Random {
    uint32_t state;
    uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    uint32_t below(uint32_t n) { return next() % n; }
    bool chance(uint32_t percent) { return below(100) < percent; }
};

// What a random state leans towards: the cases a shortcut is most likely
// to get wrong are forced to appear often.
struct Leaning {
    const char* what;
    uint32_t modes;            // bit m: mode m may be chosen
    uint32_t window_percent;   // chance of each window being enabled
    uint32_t effect_mode;      // 0-3 fixed, 4 random
    uint32_t transparent_pct;  // share of texels left transparent
    uint32_t uniform_pct;      // share of map rows holding one entry throughout
    // No semi-transparent sprite: lines without effects then keep only
    // their front pixels.
    bool opaque_sprites = false;
    // Share of states whose background 2 shows the bitmap as a frame buffer
    // (unscaled, rows inside the bitmap), which the native compositor reads
    // straight from VRAM.
    uint32_t frame_buffer_pct = 0;
    // Share of states with the sprite layer off.
    uint32_t sprites_off_pct = 0;
    // Share of the one-entry map rows whose entry is 0, tile 0 of every
    // character base being transparent: map lines that show nothing.
    uint32_t blank_entry_pct = 0;
};

VideoState random_state(Random& r, const Leaning& l) {
    VideoState s;
    uint32_t mode;
    do {
        mode = r.below(6);
    } while (((l.modes >> mode) & 1) == 0);
    uint16_t dispcnt = static_cast<uint16_t>(mode | (r.next() & 0x0F00) | 0x1000);
    if (r.chance(50)) dispcnt |= 0x0040;  // 1-D sprite tiles
    if (r.chance(30)) dispcnt |= 0x0010;  // second bitmap page
    if (r.chance(l.window_percent)) dispcnt |= 0x2000;
    if (r.chance(l.window_percent)) dispcnt |= 0x4000;
    if (r.chance(l.window_percent)) dispcnt |= 0x8000;
    if (l.sprites_off_pct != 0 && r.chance(l.sprites_off_pct))
        dispcnt = static_cast<uint16_t>(dispcnt & ~0x1000u);
    s.dispcnt = dispcnt;

    for (uint32_t i = 0; i < s.vram.size(); ++i) {
        uint8_t b = static_cast<uint8_t>(r.next());
        if (r.chance(l.transparent_pct)) b = 0;
        if (r.chance(l.transparent_pct)) b &= 0xF0;
        s.vram[i] = b;
    }
    // Map rows of one entry, as blank areas of a map are; the entry names a
    // tile transparent all over or not.
    for (uint32_t row = 0; row < 0x10000; row += 64) {
        if (!r.chance(l.uniform_pct)) continue;
        uint16_t entry = static_cast<uint16_t>(r.next());
        if (r.chance(l.blank_entry_pct)) entry = 0;
        for (uint32_t i = 0; i < 64; i += 2) s.vram16(row + i, entry);
    }
    if (l.blank_entry_pct != 0) {
        for (uint32_t base = 0; base < 0x10000; base += 0x4000) {
            for (uint32_t i = 0; i < 64; i += 2) s.vram16(base + i, 0);
        }
    }
    for (uint32_t i = 0; i < 512; ++i) s.bg_colour(i, static_cast<uint16_t>(r.next()));
    for (uint32_t i = 0; i < 128; ++i) {
        uint16_t a0 = static_cast<uint16_t>(r.next());
        // Mostly drawn sprites of modes 0-2.
        if (r.chance(70)) a0 &= static_cast<uint16_t>(~0x0200);
        if (r.chance(70)) a0 &= static_cast<uint16_t>(~0x0800);
        if (l.opaque_sprites && ((a0 >> 10) & 3) == 1) a0 &= static_cast<uint16_t>(~0x0400);
        s.sprite(i, a0, static_cast<uint16_t>(r.next()), static_cast<uint16_t>(r.next()));
    }
    for (uint32_t g = 0; g < 32; ++g) {
        auto coefficient = [&r] { return static_cast<int16_t>(r.below(1024)) - 512; };
        s.affine_group(g, coefficient(), coefficient(), coefficient(), coefficient());
    }

    for (uint32_t bg = 0; bg < 4; ++bg) {
        // Mosaic off: neither compositor draws it.
        s.reg16(0x08 + 2 * bg, static_cast<uint16_t>(r.next() & ~0x40u));
        s.reg16(0x10 + 4 * bg, static_cast<uint16_t>(r.next()));
        s.reg16(0x12 + 4 * bg, static_cast<uint16_t>(r.next()));
    }
    for (uint32_t base : {0x20u, 0x30u}) {
        const bool identity = r.chance(40);
        for (uint32_t k = 0; k < 4; ++k) {
            const uint16_t v = identity ? ((k == 0 || k == 3) ? 256 : 0)
                                        : static_cast<uint16_t>(r.below(1024) - 512);
            s.reg16(base + 2 * k, v);
        }
        s.reg32(base + 8, r.next() & 0x0FFFFFFF);
        s.reg32(base + 12, r.next() & 0x0FFFFFFF);
        if (r.chance(50)) {
            s.reg32(base + 8, r.below(64 * 256));
            s.reg32(base + 12, r.below(64 * 256));
        }
    }
    if (l.frame_buffer_pct != 0 && r.chance(l.frame_buffer_pct)) {
        s.reg16(0x20, 256);
        // Each line a bitmap row further down, or every line the same row.
        s.reg16(0x22, static_cast<uint16_t>(r.below(2) * 256));
        s.reg16(0x24, 0);
        s.reg16(0x26, 256);
        s.reg32(0x28, r.below(256));  // a fraction of a pixel only
        s.reg32(0x2C, r.below(8) * 256);
    }
    for (uint32_t off = 0x40; off <= 0x4A; off += 2) s.reg16(off, static_cast<uint16_t>(r.next()));
    uint16_t bldcnt = static_cast<uint16_t>(r.next() & 0x3FFF);
    if (l.effect_mode < 4) bldcnt = static_cast<uint16_t>((bldcnt & ~0xC0u) | l.effect_mode << 6);
    s.reg16(0x50, bldcnt);
    s.reg16(0x52, static_cast<uint16_t>(r.next() & 0x1F1F));
    s.reg16(0x54, static_cast<uint16_t>(r.next() & 0x1F));
    return s;
}

std::string describe(const char* what, int32_t line, int x, Rgb got, Rgb want) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "%s, line %d column %d: %02x%02x%02x, general form %02x%02x%02x", what, line, x,
                  got.r, got.g, got.b, want.r, want.g, want.b);
    return text;
}

// The first pixel of a line where a shortcut differs from the general
// forms, or an empty string.
std::string first_difference(const VideoState& s, int32_t line) {
    PpuViewSettings& view = ppu_view_settings();
    view = PpuViewSettings{};
    view.text_column_hook = [](int, int, int, int*) { return 0; };
    view.clip_objs_to_native = 1;
    view.affine_smoothing = 1;
    view.affine_line_hook = [](int, int) { return 0; };
    const WideRow general = compose_wide(s, line, 240, 0, 0);
    view = PpuViewSettings{};
    const NativeLine native = compose_native(s, line);
    const WideRow wide = compose_wide(s, line, 240, 0, 0);
    for (int x = 0; x < 240; ++x) {
        const Rgb want = general.at(x);
        if (!(native.at(x) == want)) return describe("native", line, x, native.at(x), want);
        if (!(wide.at(x) == want)) return describe("widened", line, x, wide.at(x), want);
    }
    return {};
}

TEST(CompositorShortcuts, DrawWhatTheGeneralFormsDraw) {
    const Leaning leanings[] = {
        {"every mode, anything goes", 0x3F, 30, 4, 30, 10},
        {"text backgrounds, no windows, no effects", 0x01, 0, 0, 40, 10},
        {"text backgrounds, alpha blending", 0x03, 0, 1, 40, 10},
        {"text backgrounds, windows and brightening", 0x03, 60, 2, 40, 10},
        {"affine backgrounds, windows, darkening", 0x06, 50, 3, 30, 0},
        {"bitmap modes, effects", 0x38, 30, 4, 30, 0},
        {"mostly transparent layers", 0x07, 30, 4, 90, 10},
        {"mostly blank map rows", 0x03, 20, 4, 60, 80},
        {"text backgrounds, opaque sprites, windows, no effects", 0x01, 50, 0, 40, 10, true},
        {"text backgrounds, opaque sprites, any effect", 0x01, 20, 4, 40, 10, true},
        {"opaque sprites over mostly transparent layers", 0x01, 30, 4, 90, 30, true},
        {"bitmap modes, opaque sprites or none, windows, no effects", 0x38, 50, 0, 30, 0, true, 50,
         40},
        {"bitmap modes, opaque sprites or none, any effect", 0x38, 20, 4, 30, 0, true, 50, 40},
        {"mode 4 frame buffers without sprites or windows", 0x10, 0, 0, 30, 0, true, 100, 100},
        {"bitmap modes, opaque sprites over mostly transparent pixels", 0x38, 30, 0, 90, 0, true,
         50},
        // Lines that keep behind pixels are layered on bytes two pixels a
        // column, text and affine rows alike.
        {"text and affine backgrounds, windows, alpha blending", 0x07, 60, 1, 40, 10},
        {"text and affine backgrounds, windows, any effect, mostly transparent", 0x07, 60, 4, 80,
         10},
        // Lines of mode 0 without windows whose text rows show nothing are
        // found out before their layers are set up: the backdrop alone,
        // unless a sprite or an effect changes it.
        {"text backgrounds, no windows, mostly empty lines, any effect", 0x01, 0, 4, 40, 90, false,
         0, 70, 80},
    };
    ViewSettingsGuard guard;
    clear_hle_affine_descriptors();
    Random r{0x9E3779B9u};
    for (const Leaning& l : leanings) {
        SCOPED_TRACE(l.what);
        for (int round = 0; round < 24; ++round) {
            const VideoState s = random_state(r, l);
            for (int32_t line = 0; line < 160; line += 3) {
                const std::string difference = first_difference(s, line);
                ASSERT_EQ(difference, "")
                    << "round " << round << ", dispcnt " << std::hex << s.dispcnt;
            }
        }
    }
}

// The row writer converts eight columns at a time and the rest one by one:
// every colour, at every column position and with bit 15 set or clear, must
// reach the row as its channel expansion, through the front-colour path and
// through the one that works out effects, at row widths that leave a
// remainder. The frame holds exactly the rows written, so a writer running
// past the row's end shows under the address sanitizer.
TEST(CompositorShortcuts, EveryColourReachesTheRowAsItsExpansion) {
    ViewSettingsGuard guard;
    clear_hle_affine_descriptors();
    VideoState s;
    s.dispcnt = 0x0403;  // mode 3, BG2
    s.bg2_identity(0, 0);
    constexpr uint16_t kBackdrop = 0x2D6B;
    s.bg_colour(0, kBackdrop);
    auto colour_at = [](int32_t x, int32_t line) {
        const uint32_t n = static_cast<uint32_t>(line * 240 + x);
        return static_cast<uint16_t>(((n * 7) & 0x7FFF) | ((n >> 1) & 1) << 15);
    };
    for (int32_t line = 0; line < 160; ++line) {
        for (int32_t x = 0; x < 240; ++x)
            s.vram16(static_cast<uint32_t>(line * 240 + x) * 2, colour_at(x, line));
    }
    struct Case {
        const char* what;
        uint16_t bldcnt;
    };
    // Alpha blending with a first target that is not shown keeps the behind
    // samples but blends nothing.
    for (const Case& c : {Case{"front colours", 0}, Case{"effects worked out", 0x0041}}) {
        SCOPED_TRACE(c.what);
        s.reg16(0x50, c.bldcnt);
        for (int32_t line = 0; line < 160; ++line) {
            const NativeLine native = compose_native(s, line);
            for (int x = 0; x < 240; ++x) {
                ASSERT_EQ(native.at(x), rgb_of(colour_at(x, line)))
                    << "line " << line << " x " << x;
            }
        }
        for (uint32_t width : {241u, 243u, 245u, 251u, 253u}) {
            const uint32_t left = (width - 240) / 2;
            for (int32_t line = 0; line < 160; line += 7) {
                const WideRow wide = compose_wide(s, line, width, left, 0);
                for (int c = 0; c < static_cast<int>(width); ++c) {
                    const int x = c - static_cast<int>(left);
                    const Rgb want =
                        x >= 0 && x < 240 ? rgb_of(colour_at(x, line)) : rgb_of(kBackdrop);
                    ASSERT_EQ(wide.at(c), want)
                        << "width " << width << " line " << line << " column " << c;
                }
            }
        }
    }
}

// A row's effects are worked out eight columns at a time: every column must
// come out as the one-pair form works it out, for every effect mode, any
// coefficients (those above 16 included), samples of every layer with any
// flags over valid or empty samples, with and without black columns, at
// widths that leave a remainder.
TEST(CompositorShortcuts, RowEffectsMatchTheOnePairForm) {
    Random r{0x2F6B1C3Du};
    std::array<uint8_t, 1024> regs{};
    std::vector<LayerSample> front(kMaxRowWidth), behind(kMaxRowWidth);
    std::vector<uint8_t> blank(kMaxRowWidth);
    auto random_sample = [&r](bool may_be_empty) {
        if (may_be_empty && r.chance(20)) return kEmptySample;
        const uint32_t layer = r.below(6);
        const int32_t key = static_cast<int32_t>(r.below(0x1000));
        return sample_head(key, layer, r.below(2), r.below(2), layer == 4 ? r.below(2) : 0) |
               static_cast<uint16_t>(r.next());
    };
    for (int round = 0; round < 200; ++round) {
        const uint32_t width = round % 3 == 0 ? 240 : 240 + r.below(40);
        const uint16_t bldcnt = static_cast<uint16_t>(r.next() & 0x3FFF);
        const uint16_t alpha = static_cast<uint16_t>(r.next() & 0x1F1F);
        const uint16_t bldy = static_cast<uint16_t>(round % 4 == 0 ? 0 : r.next() & 0x1F);
        VideoState::put16(regs.data(), kRegBldAlpha, alpha);
        VideoState::put16(regs.data(), kRegBldY, bldy);
        for (uint32_t c = 0; c < width; ++c) {
            front[c] = random_sample(false);
            behind[c] = random_sample(true);
            blank[c] = r.chance(10) ? 1 : 0;
        }
        ComposeLine ctx;
        ctx.regs = regs.data();
        ctx.bldcnt = bldcnt;
        ctx.width = width;
        ctx.front = front.data();
        ctx.behind = behind.data();
        ctx.need_behind = true;
        const EffectParams params = effect_params(bldcnt, alpha, bldy);
        for (const bool with_blank : {false, true}) {
            std::vector<uint8_t> row(size_t{width} * 3, 0xAA);
            resolve_row(ctx, row.data(), with_blank ? blank.data() : nullptr);
            for (uint32_t c = 0; c < width; ++c) {
                const uint32_t want = with_blank && blank[c] != 0
                                          ? 0
                                          : colour_rgb24(resolve_pair(front[c], behind[c], params));
                const uint32_t got = uint32_t{row[c * 3]} | uint32_t{row[c * 3 + 1]} << 8 |
                                     uint32_t{row[c * 3 + 2]} << 16;
                ASSERT_EQ(got, want)
                    << "round " << round << " mode " << params.mode << " column " << c << " front "
                    << std::hex << front[c] << " behind " << behind[c];
            }
        }
    }
}

}  // namespace
}  // namespace gba::test

namespace gba::test {
namespace {

// Lines where only front pixels count are written through the RGB24 of the
// palette entries, kept from the palette RAM they were worked out from: a
// palette write between two lines of the same state must reach the second,
// for the backdrop, background and sprite entries at both ends of the
// palette, and leave the other entries' pixels alone.
TEST(CompositorShortcuts, PaletteWritesBetweenLinesShow) {
    ViewSettingsGuard guard;
    clear_hle_affine_descriptors();
    VideoState s;
    s.dispcnt = 0x1140;                // BG0, sprites, 1-D sprite tiles
    s.reg16(0x08, 31 << 8);            // BG0: map in screen block 31, tiles at 0
    s.fill_tile4(0, 0, 3);             // tile 0: index 3; tile 1 transparent
    s.vram16(0xF800 + 2 * 2, 1);       // x 16-23: the backdrop
    s.vram16(0xF800 + 2 * 3, 0xF000);  // x 24-31: bank 15, entry 0xF3
    s.fill_tile4(0x10000, 0, 5);
    for (uint32_t i = 2; i < 128; ++i) s.sprite(i, 0x0200, 0, 0);  // hidden
    s.sprite(0, 0, 0, 0);                                          // x 0-7: entry 256 + 5
    s.sprite(1, 0, 32, 0xF000);                                    // x 32-39: entry 256 + 0xF5
    struct Case {
        const char* what;
        uint32_t entry;  // 0-511
        int x;
    };
    const Case cases[] = {
        {"backdrop", 0, 16},
        {"background entry", 3, 8},
        {"background entry, last bank", 0xF3, 24},
        {"sprite entry", 256 + 5, 0},
        {"sprite entry, last bank", 256 + 0xF5, 32},
    };
    uint16_t colour = 0x1234;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (uint32_t e = 0; e < 512; ++e) VideoState::put16(s.palette.data(), e * 2, 0x0421);
        const NativeLine before = compose_native(s, 0);
        ASSERT_EQ(before.at(c.x), rgb_of(0x0421));
        colour = static_cast<uint16_t>((colour * 5 + 0x0357) & 0x7FFF);
        VideoState::put16(s.palette.data(), c.entry * 2, colour);
        const NativeLine after = compose_native(s, 0);
        for (int x = 0; x < 40; ++x) {
            const bool changed = x >= c.x && x < c.x + 8;
            EXPECT_EQ(after.at(x), rgb_of(changed ? colour : 0x0421)) << "x " << x;
        }
    }
}

// A mode-4 frame-buffer row brings only the background half of the palette
// up to date: a sprite colour written meanwhile must still show on the next
// row that uses sprite entries, and a background colour on the next bitmap
// row.
TEST(CompositorShortcuts, PaletteHalvesStayCurrentAcrossRowKinds) {
    ViewSettingsGuard guard;
    clear_hle_affine_descriptors();
    VideoState text;
    text.dispcnt = 0x1140;  // BG0, sprites, 1-D sprite tiles
    text.reg16(0x08, 31 << 8);
    text.vram16(0xF800, 1);  // map entry 0 names tile 1, which is transparent
    text.fill_tile4(0x10000, 0, 5);
    for (uint32_t i = 1; i < 128; ++i) text.sprite(i, 0x0200, 0, 0);  // hidden
    text.sprite(0, 0, 0, 0);                                          // x 0-7: entry 256 + 5
    VideoState bitmap;
    bitmap.dispcnt = 0x0404;  // mode 4, BG2, no sprites
    bitmap.bg2_identity(0, 0);
    for (uint32_t x = 0; x < 240; ++x) bitmap.vram[x] = 3;
    for (VideoState* s : {&text, &bitmap}) {
        for (uint32_t e = 0; e < 512; ++e) VideoState::put16(s->palette.data(), e * 2, 0x0421);
    }
    ASSERT_EQ(compose_native(text, 0).at(0), rgb_of(0x0421));
    ASSERT_EQ(compose_native(bitmap, 0).at(0), rgb_of(0x0421));
    for (VideoState* s : {&text, &bitmap}) {
        VideoState::put16(s->palette.data(), (256 + 5) * 2, 0x7C1F);
        VideoState::put16(s->palette.data(), 3 * 2, 0x03E0);
    }
    EXPECT_EQ(compose_native(bitmap, 0).at(100), rgb_of(0x03E0));
    EXPECT_EQ(compose_native(text, 0).at(0), rgb_of(0x7C1F));
    EXPECT_EQ(compose_native(bitmap, 0).at(100), rgb_of(0x03E0));
}

// Given a write generation the copies of palette RAM and OAM are compared
// only when it moved since they were taken from the same memory. A row that
// brings only the background half up to date must not let a later row
// take the sprite half as current at its generation; another state's
// memory at an equal generation, and generation 0, are compared.
TEST(CompositorShortcuts, CopiesFollowTheWriteGeneration) {
    ViewSettingsGuard guard;
    clear_hle_affine_descriptors();
    VideoState s;
    s.reg16(0x08, 31 << 8);                            // BG0: map in screen block 31, tiles at 0
    s.vram16(0xF800, 1);                               // map entry 0 names tile 1
    s.bg2_identity(0, 0);                              // mode 4's frame: row 0 is VRAM 0-239
    for (uint32_t x = 0; x < 240; ++x) s.vram[x] = 3;  // tile 1 too: index 3
    s.fill_tile4(0x10000, 0, 5);
    for (uint32_t i = 1; i < 128; ++i) s.sprite(i, 0x0200, 0, 0);  // hidden
    s.sprite(0, 0, 0, 0);                                          // x 0-7: entry 256 + 5
    for (uint32_t e = 0; e < 512; ++e) VideoState::put16(s.palette.data(), e * 2, 0x0421);
    constexpr uint16_t kText = 0x1140, kBitmap = 0x0404;  // BG0 and sprites; mode 4, BG2
    auto line = [&s](uint16_t dispcnt, uint64_t writes) {
        s.dispcnt = dispcnt;
        return compose_native(s, 0, writes);
    };
    const uint64_t base = uint64_t{0x5A} << 40;
    ASSERT_EQ(line(kText, base + 1).at(0), rgb_of(0x0421));
    VideoState::put16(s.palette.data(), (256 + 5) * 2, 0x7C1F);
    VideoState::put16(s.palette.data(), 3 * 2, 0x03E0);
    EXPECT_EQ(line(kBitmap, base + 2).at(100), rgb_of(0x03E0));
    EXPECT_EQ(line(kText, base + 2).at(0), rgb_of(0x7C1F));
    EXPECT_EQ(line(kText, base + 2).at(100), rgb_of(0x03E0));

    VideoState other = s;
    VideoState::put16(other.palette.data(), (256 + 5) * 2, 0x001F);
    other.sprite(0, 0, 16, 0);  // x 16-23
    other.dispcnt = kText;
    EXPECT_EQ(compose_native(other, 0, base + 2).at(16), rgb_of(0x001F));
    EXPECT_EQ(line(kText, base + 2).at(0), rgb_of(0x7C1F));

    VideoState::put16(s.palette.data(), (256 + 5) * 2, 0x3DEF);
    s.sprite(0, 0, 8, 0);  // x 8-15
    EXPECT_EQ(line(kText, 0).at(8), rgb_of(0x3DEF));
    EXPECT_EQ(line(kText, 0).at(0), rgb_of(0x03E0));
}

}  // namespace
}  // namespace gba::test
