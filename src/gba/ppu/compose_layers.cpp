// Layer rows, affine and bitmap backgrounds, the tile-source overlay and the
// affine surface.
#include <emmintrin.h>

#include <cstring>

#include "gba/ppu/compose_line.h"

namespace gba {
namespace {}  // namespace

// Texture position of output column 0 of the line for background 2 or 3:
// X = BGxX + line * PB + (0 - origin) * PA, likewise Y (32-bit wrapping).
AffineStart affine_start(const ComposeLine& ctx, uint32_t bg) {
    // Both register blocks share one layout from their base: PA, PB, PC and PD as 16-bit halves at
    // offsets 0 to 6, then the reference point as two 32-bit words at 8 and 12.
    const uint32_t base = bg == 2 ? kRegBg2Pa : kRegBg3Pa;
    // The factors are signed with eight fraction bits, so 256 moves one texel per column and a
    // negative value mirrors the picture.
    const int32_t pa = static_cast<int16_t>(read16(ctx.regs, base + 0));
    const int32_t pb = static_cast<int16_t>(read16(ctx.regs, base + 2));
    const int32_t pc = static_cast<int16_t>(read16(ctx.regs, base + 4));
    const int32_t pd = static_cast<int16_t>(read16(ctx.regs, base + 6));
    const uint32_t ref_x = static_cast<uint32_t>(sign_extend28(read32(ctx.regs, base + 8)));
    const uint32_t ref_y = static_cast<uint32_t>(sign_extend28(read32(ctx.regs, base + 12)));
    const uint32_t line = static_cast<uint32_t>(ctx.line);
    // Column 0 lies `origin` columns left of the point the registers describe. With origin 40 and
    // PA 256, x starts at ref_x - 10240, which is 40 texels further left.
    const uint32_t back = static_cast<uint32_t>(-ctx.origin);
    AffineStart s;
    // The products and sums are formed as unsigned values, where overflow wraps by definition; in
    // signed arithmetic it would be undefined behaviour.
    s.x = static_cast<int32_t>(ref_x + line * static_cast<uint32_t>(pb) +
                               back * static_cast<uint32_t>(pa));
    s.y = static_cast<int32_t>(ref_y + line * static_cast<uint32_t>(pd) +
                               back * static_cast<uint32_t>(pc));
    s.pa = pa;
    s.pc = pc;
    return s;
}

namespace {

// Where an affine background's map and tiles lie in VRAM. `size` is the side in pixels and has to
// be a power of two, because wrapping masks with size - 1. affine_row takes the fields apart for
// its own loop, while the smoothing path goes through texel().
struct AffineMap {
    const uint8_t* vram;
    uint32_t size;
    bool wrap;
    uint32_t map_base;
    uint32_t tile_base;

    // Palette index of the texel at (tx, ty), 0 when transparent or outside.
    uint32_t texel(int32_t tx, int32_t ty) const {
        // As unsigned values, negative coordinates become huge, so without wrapping the single
        // comparison with `size` rejects both sides of the map.
        uint32_t ux = static_cast<uint32_t>(tx);
        uint32_t uy = static_cast<uint32_t>(ty);
        if (wrap) {
            ux &= size - 1;
            uy &= size - 1;
        } else if (ux >= size || uy >= size) {
            return 0;
        }
        // The map holds one byte per 8x8 tile, size / 8 to a row. For size 256 and texel (20, 9)
        // this is entry 1 * 32 + 2 = 34, and the texel inside that tile is 1 * 8 + 4 = 12.
        const uint32_t map_addr = map_base + (uy >> 3) * (size / 8) + (ux >> 3);
        if (map_addr >= kVramBytes) return 0;
        const uint32_t addr = tile_base + vram[map_addr] * 64u + (uy & 7) * 8 + (ux & 7);
        return addr < kVramBytes ? vram[addr] : 0;
    }
};

// One line of an affine background without smoothing: each column's texel
// becomes a sample, transparent and windowed-out columns the sample that
// changes nothing, so the loop has no branch. Without wrapping the columns
// whose position lies inside the map are found once, and only they are
// fetched. Map and tile addresses stay inside VRAM for every BGxCNT (map
// base at most 0xF800 plus 0x4000 map bytes, tile base at most 0xC000 plus
// 256 tiles of 64 bytes).
template <bool kBehind, bool kMaskAll, bool kWrap>
void affine_row(ComposeLine& ctx, const AffineMap& map, AffineStart pos, uint32_t bg, int32_t key) {
    const uint8_t* vram = ctx.vram;
    const uint8_t* palette = ctx.palette;
    const uint8_t* mask = ctx.mask;
    LayerSample* front = ctx.front;
    LayerSample* behind = ctx.behind;
    const uint32_t size_mask = map.size - 1;
    // Turns the multiplication by tiles per row into a shift: a 256-pixel map has 32 tiles to a
    // row, so the shift is 5.
    const uint32_t map_shift = static_cast<uint32_t>(__builtin_ctz(map.size / 8));
    const uint32_t map_base = map.map_base, tile_base = map.tile_base;
    // Two ready-made heads, one for columns whose mask has bit 5 set and one for those where it is
    // clear. The loop then only chooses between them instead of building a head per column.
    const LayerSample head_first = background_head(ctx, bg, key, 0x3F);
    const LayerSample head_plain = background_head(ctx, bg, key, 0x1F);
    uint32_t begin = 0, end = ctx.width;
    if constexpr (!kWrap) {
        // The positions never wrap around 32 bits: a 28-bit reference point
        // moved by at most 1280 steps of 16 bits.
        const int64_t size = int64_t{map.size} * 256;
        const int32_t n = static_cast<int32_t>(ctx.width);
        // A column is inside the map only if both of its coordinates are, so the range to draw is
        // the overlap of the two spans: the later begin and the earlier end.
        const ColumnSpan in_x = inside_span(pos.x, pos.pa, 0, size, n);
        const ColumnSpan in_y = inside_span(pos.y, pos.pc, 0, size, n);
        begin = static_cast<uint32_t>(in_x.begin > in_y.begin ? in_x.begin : in_y.begin);
        end = static_cast<uint32_t>(in_x.end < in_y.end ? in_x.end : in_y.end);
        // The spans do not overlap, so no column of this line touches the map and the rows stay as
        // they are.
        if (begin >= end) return;
        // Moves the position on to the first drawn column in one go; the loop below steps it only
        // from `begin`.
        pos.x = step(pos.x, static_cast<int32_t>(static_cast<uint32_t>(pos.pa) * begin));
        pos.y = step(pos.y, static_cast<int32_t>(static_cast<uint32_t>(pos.pc) * begin));
    }
    for (uint32_t c = begin; c < end; ++c) {
        // The shift rounds towards minus infinity, so x = -1 gives texel -1, which the mask turns
        // into the last column of the map. Without wrapping the position is already inside and the
        // mask changes nothing.
        const uint32_t mx = static_cast<uint32_t>(pos.x >> 8) & size_mask;
        const uint32_t my = static_cast<uint32_t>(pos.y >> 8) & size_mask;
        pos.x = step(pos.x, pos.pa);
        pos.y = step(pos.y, pos.pc);
        const uint32_t tile = vram[map_base + ((my >> 3) << map_shift) + (mx >> 3)];
        uint32_t index = vram[tile_base + tile * 64u + (my & 7) * 8 + (mx & 7)];
        LayerSample head = head_first;
        if constexpr (!kMaskAll) {
            const uint8_t m = mask[c];
            // A windowed-out column is treated as transparent: its index becomes 0, and the
            // `hidden` bits below do the rest.
            index = ((m >> bg) & 1) != 0 ? index : 0;
            head = ((m >> 5) & 1) != 0 ? head_first : head_plain;
        }
        // Transparent: every bit set, the sample behind all others.
        const LayerSample hidden = LayerSample{0} - LayerSample{index == 0};
        // `hidden` is 0 - 1, all ones, for index 0 and plain 0 otherwise. Entry 0 of the palette
        // is still read for a transparent column, but the OR with all ones swallows it.
        insert_into<kBehind>(front[c], behind[c], head | load16(palette + index * 2) | hidden);
    }
}

using AffineRowFn = void (*)(ComposeLine&, const AffineMap&, AffineStart, uint32_t, int32_t);

// The table order has to follow the template arguments, with `behind` as bit 2, `mask_all` as bit
// 1 and `wrap` as bit 0. Behind and wrap without mask_all give 5, which is affine_row<true, false,
// true>.
AffineRowFn pick_affine_row(bool behind, bool mask_all, bool wrap) {
    static constexpr AffineRowFn kRows[8] = {
        affine_row<false, false, false>, affine_row<false, false, true>,
        affine_row<false, true, false>,  affine_row<false, true, true>,
        affine_row<true, false, false>,  affine_row<true, false, true>,
        affine_row<true, true, false>,   affine_row<true, true, true>,
    };
    return kRows[(behind ? 4 : 0) | (mask_all ? 2 : 0) | (wrap ? 1 : 0)];
}

// One line of a bitmap background (modes 3, 4 and 5) through the affine
// transform of background 2: each column's pixel becomes a sample, columns
// outside the bitmap or windowed out the sample that changes nothing, so the
// loop has no branch. In mode 4 palette index 0 is transparent; the direct
// colours of modes 3 and 5 are all opaque.
template <uint32_t kMode, bool kBehind, bool kMaskAll>
void bitmap_row(ComposeLine& ctx, AffineStart pos, uint32_t page, int32_t key) {
    // Mode 5 has a smaller bitmap than the other two, and mode 4 stores one palette index per
    // pixel where modes 3 and 5 store a 16-bit colour.
    constexpr uint32_t kWidth = kMode == 5 ? 160 : 240;
    constexpr uint32_t kHeight = kMode == 5 ? 128 : 160;
    constexpr uint32_t kPixelBytes = kMode == 4 ? 1 : 2;
    const uint8_t* vram = ctx.vram;
    const uint8_t* palette = ctx.palette;
    const uint8_t* mask = ctx.mask;
    LayerSample* front = ctx.front;
    LayerSample* behind = ctx.behind;
    const LayerSample head_first = background_head(ctx, 2, key, 0x3F);
    const LayerSample head_plain = background_head(ctx, 2, key, 0x1F);
    const uint32_t width = ctx.width;
    // Unscaled and unrotated with the whole row inside the bitmap (the usual
    // frame buffer): column c shows pixel px + c of one bitmap row.
    const int64_t px0 = pos.x >> 8;
    // A row above the bitmap turns into a huge unsigned value and fails the kHeight test. px0
    // stays a signed 64-bit value, so adding the width to it cannot wrap.
    const uint32_t py0 = static_cast<uint32_t>(pos.y >> 8);
    // The whole row is checked against the bitmap and the end of VRAM once, so the loop inside
    // needs no test per column. The range tests come first, which keeps the address sum from
    // wrapping. In mode 5 a 240-column line never qualifies, as the bitmap is 160 wide.
    if (pos.pa == 256 && pos.pc == 0 && px0 >= 0 && px0 + width <= kWidth && py0 < kHeight &&
        page + (py0 * kWidth + static_cast<uint32_t>(px0) + width) * kPixelBytes <= kVramBytes) {
        const uint8_t* source =
            vram + page + (py0 * kWidth + static_cast<uint32_t>(px0)) * kPixelBytes;
        for (uint32_t c = 0; c < width; ++c) {
            bool shown = true;
            LayerSample head = head_first;
            if constexpr (!kMaskAll) {
                const uint8_t m = mask[c];
                shown = ((m >> 2) & 1) != 0;
                head = ((m >> 5) & 1) != 0 ? head_first : head_plain;
            }
            LayerSample sample;
            if constexpr (kMode == 4) {
                // Window and transparency meet in one value here: a hidden column reads as index
                // 0, exactly like a transparent pixel.
                const uint32_t index = shown ? source[c] : 0;
                sample = index != 0 ? head | load16(palette + index * 2) : kNoSample;
            } else {
                sample = shown ? head | load16(source + 2 * c) : kNoSample;
            }
            insert_into<kBehind>(front[c], behind[c], sample);
        }
        return;
    }
    for (uint32_t c = 0; c < width; ++c) {
        const uint32_t px = static_cast<uint32_t>(pos.x >> 8);
        const uint32_t py = static_cast<uint32_t>(pos.y >> 8);
        pos.x = step(pos.x, pos.pa);
        pos.y = step(pos.y, pos.pc);
        // For a position outside the bitmap this may wrap to a meaningless number. It counts only
        // together with the px and py tests in `shown`.
        const uint32_t addr = page + (py * kWidth + px) * kPixelBytes;
        bool shown = px < kWidth && py < kHeight && addr + kPixelBytes <= kVramBytes;
        LayerSample head = head_first;
        if constexpr (!kMaskAll) {
            const uint8_t m = mask[c];
            shown = shown && ((m >> 2) & 1) != 0;
            head = ((m >> 5) & 1) != 0 ? head_first : head_plain;
        }
        // Columns that are not shown get offset 0, so `at` is within VRAM for every column.
        const uint32_t at = shown ? addr : 0;
        LayerSample sample;
        if constexpr (kMode == 4) {
            const uint32_t index = shown ? vram[at] : 0;
            sample = index != 0 ? head | load16(palette + index * 2) : kNoSample;
        } else {
            sample = shown ? head | load16(vram + at) : kNoSample;
        }
        insert_into<kBehind>(front[c], behind[c], sample);
    }
}

using BitmapRowFn = void (*)(ComposeLine&, AffineStart, uint32_t, int32_t);

// The table is ordered with `behind` as bit 1 and `mask_all` as bit 0, matching the order of the
// last two template arguments.
template <uint32_t kMode>
BitmapRowFn pick_bitmap_row_of(bool behind, bool mask_all) {
    static constexpr BitmapRowFn kRows[4] = {
        bitmap_row<kMode, false, false>,
        bitmap_row<kMode, false, true>,
        bitmap_row<kMode, true, false>,
        bitmap_row<kMode, true, true>,
    };
    return kRows[(behind ? 2 : 0) | (mask_all ? 1 : 0)];
}

// Modes other than 4 and 5 get the mode 3 row, so the caller has to pass a bitmap mode.
BitmapRowFn pick_bitmap_row(uint32_t mode, bool behind, bool mask_all) {
    if (mode == 4) return pick_bitmap_row_of<4>(behind, mask_all);
    if (mode == 5) return pick_bitmap_row_of<5>(behind, mask_all);
    return pick_bitmap_row_of<3>(behind, mask_all);
}

// Blends four neighbouring 15-bit colours, with fx and fy from 0 to 255 as the distance towards
// the right and lower neighbours. The four weights add up to 65536. Bit 15 of the inputs is
// ignored and comes out as 0.
uint16_t mix_bilinear(uint16_t c00, uint16_t c10, uint16_t c01, uint16_t c11, uint32_t fx,
                      uint32_t fy) {
    const uint32_t w00 = (256 - fx) * (256 - fy), w10 = fx * (256 - fy);
    const uint32_t w01 = (256 - fx) * fy, w11 = fx * fy;
    uint16_t out = 0;
    for (uint32_t shift = 0; shift <= 10; shift += 5) {
        // Adding 0x8000 rounds to nearest before the shift. With fx 128 and fy 0, channel values
        // 10 and 21 give 10 * 32768 + 21 * 32768 + 32768 = 1048576, which is 16 after the shift. A
        // channel cannot exceed 31, since the weights only average.
        const uint32_t v = ((c00 >> shift) & 31) * w00 + ((c10 >> shift) & 31) * w10 +
                           ((c01 >> shift) & 31) * w01 + ((c11 >> shift) & 31) * w11 + 0x8000;
        out = static_cast<uint16_t>(out | ((v >> 16) & 31) << shift);
    }
    return out;
}

}  // namespace

// Fills n samples with v, two per 16-byte store, four stores a round.
void fill_samples(LayerSample* p, uint32_t n, LayerSample v) {
    using Pair = LayerSample __attribute__((vector_size(16)));
    const Pair pair = {v, v};
    uint32_t c = 0;
    // For n = 11 this runs one round of eight, then one pair follows and one single sample. memcpy
    // puts no alignment demand on `p`.
    for (; c + 8 <= n; c += 8) {
        std::memcpy(p + c, &pair, sizeof pair);
        std::memcpy(p + c + 2, &pair, sizeof pair);
        std::memcpy(p + c + 4, &pair, sizeof pair);
        std::memcpy(p + c + 6, &pair, sizeof pair);
    }
    for (; c + 2 <= n; c += 2) std::memcpy(p + c, &pair, sizeof pair);
    if (c < n) p[c] = v;
}

// Starts the line's sample rows afresh with the backdrop in front. It overwrites `front` in every
// column, so it has to run before any layer inserts its samples. `behind` is cleared only when
// need_behind is set and otherwise keeps its old contents.
void reset_layer_rows(ComposeLine& ctx) {
    // Bit 13 of BLDCNT makes the backdrop a second blend target; bit 5, tested further down, makes
    // it a first target.
    const uint32_t second = (ctx.bldcnt >> 13) & 1;
    const LayerSample colour = bg_colour(ctx, 0);
    const LayerSample backdrop = sample_head(kBackdropKey, 5, 0, second, 0) | colour;
    const LayerSample backdrop_target = backdrop | kSampleFirst;
    LayerSample* front = ctx.front;
    LayerSample* behind = ctx.behind;
    const uint8_t* mask = ctx.mask;
    const uint32_t width = ctx.width;
    if (ctx.need_behind) {
        fill_samples(behind, width, kEmptySample);
    }
    if (((ctx.bldcnt >> 5) & 1) == 0 || (ctx.mask_any & 0x20) == 0) {
        // No column can make the backdrop a first target: one sample fits all.
        fill_samples(front, width, backdrop);
        return;
    }
    if (ctx.mask_all) {
        fill_samples(front, width, backdrop_target);
        return;
    }
    // The window differs between columns, so whether the backdrop counts as a first target is
    // decided from each column's mask bit 5.
    for (uint32_t c = 0; c < width; ++c) {
        front[c] = ((mask[c] >> 5) & 1) != 0 ? backdrop_target : backdrop;
    }
}

// Draws one line of background 2 or 3 into the sample rows. The usual way is one of the affine_row
// variants; only when the view asks for smoothing through its line hook does the slower loop per
// pixel run.
void render_affine_background(ComposeLine& ctx, uint32_t bg) {
    const uint16_t cnt = read16(ctx.regs, kRegBg0Cnt + 2 * bg);
    // Unpacks BGxCNT: size in bits 14-15, wrapping in bit 13, map base in bits 8-12 in steps of 2
    // KB, tile base in bits 2-3 in steps of 16 KB. A value of 0x6A08 means 256 pixels, wrapping,
    // map at 0x5000 and tiles at 0x8000.
    AffineMap map{ctx.vram, 128u << ((cnt >> 14) & 3), ((cnt >> 13) & 1) != 0,
                  ((cnt >> 8) & 31) * 0x800u, ((cnt >> 2) & 3) * 0x4000u};
    // Priority outweighs the background number, which only settles ties: priority 1 gives 386 for
    // background 2 and 387 for background 3, and smaller keys lie further in front.
    const int32_t key = (cnt & 3) * 256 + 128 + static_cast<int32_t>(bg);

    // With smoothing asked for line by line, every line of the background
    // is drawn a pixel at a time, smoothed or not as the hook answers.
    const bool per_pixel =
        !ctx.native && ctx.view->affine_smoothing != 0 && ctx.view->affine_line_hook != nullptr;
    // The hook is asked before the window test below, so it also hears of lines on which the
    // background is windowed out. Returning earlier would leave those calls out.
    const bool smooth =
        per_pixel && ctx.view->affine_line_hook(static_cast<int>(bg), ctx.line) != 0;
    if (((ctx.mask_any >> bg) & 1) == 0) return;  // windowed out of the whole line

    AffineStart pos = affine_start(ctx, bg);
    if (!per_pixel) {
        AffineRowFn fn = pick_affine_row(ctx.need_behind, ctx.mask_all, map.wrap);
        fn(ctx, map, pos, bg, key);
        return;
    }
    // The position is stepped in the loop header so that the `continue`s for windowed-out and
    // transparent columns still advance it.
    for (uint32_t c = 0; c < ctx.width;
         ++c, pos.x = step(pos.x, pos.pa), pos.y = step(pos.y, pos.pc)) {
        if (((ctx.mask[c] >> bg) & 1) == 0) continue;
        const int32_t tx = pos.x >> 8;
        const int32_t ty = pos.y >> 8;
        const uint32_t t00 = map.texel(tx, ty);
        if (t00 == 0) continue;
        uint16_t colour = bg_colour(ctx, t00);
        if (smooth) {
            // Without wrapping, the last column and row of the map have no neighbour to the right
            // or below. Their neighbours count as transparent, and the pixel keeps its own colour.
            const bool edge = !map.wrap && (static_cast<uint32_t>(tx) + 1 >= map.size ||
                                            static_cast<uint32_t>(ty) + 1 >= map.size);
            const uint32_t t10 = edge ? 0 : map.texel(tx + 1, ty);
            const uint32_t t01 = edge ? 0 : map.texel(tx, ty + 1);
            const uint32_t t11 = edge ? 0 : map.texel(tx + 1, ty + 1);
            // Blending needs all four texels opaque. A transparent neighbour has no colour of its
            // own, and mixing in palette entry 0 would put a fringe around shapes.
            if (t10 != 0 && t01 != 0 && t11 != 0) {
                // The low eight bits are the distance from the texel found by the shift, also for
                // negative positions: x = -64 gives texel -1 and fraction 192.
                colour = mix_bilinear(colour, bg_colour(ctx, t10), bg_colour(ctx, t01),
                                      bg_colour(ctx, t11), static_cast<uint32_t>(pos.x) & 0xFF,
                                      static_cast<uint32_t>(pos.y) & 0xFF);
            }
        }
        insert_background(ctx, static_cast<int32_t>(c), bg, colour, key);
    }
}

void render_bitmap_background(ComposeLine& ctx, uint32_t mode) {
    // Bitmap modes draw as background 2, whose control register lies 4 bytes after that of
    // background 0; the 130 in the key is likewise 128 + 2.
    const uint16_t cnt = read16(ctx.regs, kRegBg0Cnt + 4);
    const int32_t key = (cnt & 3) * 256 + 130;
    // Bit 4 of DISPCNT picks the second page in modes 4 and 5. Mode 3 ignores it, because its
    // single frame takes 240 * 160 * 2 = 76800 bytes and runs past 0xA000.
    const uint32_t page = (mode != 3 && ((ctx.dispcnt >> 4) & 1) != 0) ? 0xA000 : 0;
    if (((ctx.mask_any >> 2) & 1) == 0) return;  // windowed out of the whole line

    const AffineStart pos = affine_start(ctx, 2);
    pick_bitmap_row(mode, ctx.need_behind, ctx.mask_all)(ctx, pos, page, key);
}

// Blends a rectangle of colours with per-pixel alpha over whatever is in front by now. The layers
// meant to lie under it must therefore have been drawn before the call.
void render_tile_source_overlay(ComposeLine& ctx) {
    const HleTileSource* src = hle_affine_tile_source();
    if (!hle_tile_source_valid(src)) return;
    const int32_t j = ctx.line - src->first_line;
    if (j < 0 || j >= src->rows) return;
    for (int32_t k = 0; k < src->width; ++k) {
        // The source's x counts from the same column as `origin`, so the sum is the output column;
        // parts that fall off either end of the line are skipped one by one.
        const int32_t c = ctx.origin + src->x + k;
        if (c < 0 || c >= static_cast<int32_t>(ctx.width)) continue;
        if (((ctx.mask[c] >> 2) & 1) == 0) continue;
        const uint32_t index = static_cast<uint32_t>(j) * src->stride + static_cast<uint32_t>(k);
        const uint32_t a = src->alpha[index];
        // Alpha runs from 1 to 16, where 16 replaces the old colour entirely. Larger values have
        // to be kept out, since 16 - a would wrap around.
        if (a < 1 || a > 16) continue;
        const uint16_t fresh = src->colours[index];
        const uint16_t old = sample_colour(ctx.front[c]);
        // A weighted mean in sixteenths, rounded by the 8: new 20 over old 10 at alpha 4 gives (80
        // + 120 + 8) >> 4 = 13.
        auto mix = [a](uint32_t n, uint32_t o, uint32_t limit) {
            const uint32_t v = (n * a + o * (16 - a) + 8) >> 4;
            return v > limit ? limit : v;
        };
        const uint32_t r = mix(fresh & 31, old & 31, 31);
        const uint32_t b = mix((fresh >> 10) & 31, (old >> 10) & 31, 31);
        // Green is mixed in six bits with bit 15 of the colour as its lowest: green 10 with bit 15
        // set counts as 21. The result goes back to five bits when the sample is built.
        const uint32_t g6 =
            mix(((fresh >> 5) & 31) * 2 + (fresh >> 15), ((old >> 5) & 31) * 2 + (old >> 15), 63);
        // The old front sample moves behind before it is overwritten, so the overlay has the
        // picture beneath it as its blending partner. What was behind until now is dropped.
        ctx.behind[c] = ctx.front[c];
        ctx.front[c] = background_sample(
            ctx, 2, static_cast<uint16_t>(r | (g6 >> 1) << 5 | b << 10), kOverlayKey, ctx.mask[c]);
    }
}

// Replaces the line's samples with row ctx.line of a surface 240 pixels wide. It writes columns 0
// to 239 without looking at ctx.width or the origin, so the rows must hold at least 240 columns
// and the line must not be negative.
void apply_affine_surface(ComposeLine& ctx, const uint16_t* surface) {
    for (int32_t x = 0; x < 240; ++x) {
        // A valid captured sample takes precedence over the surface's pixel in its column.
        if (ctx.capture_active && sample_valid(ctx.capture[x])) {
            ctx.front[x] = ctx.capture[x];
        } else {
            ctx.front[x] =
                background_sample(ctx, 2, surface[ctx.line * 240 + x], kOverlayKey, ctx.mask[x]);
        }
        // Nothing earlier is left beneath the surface, so no older layer can take part in a blend
        // with it.
        ctx.behind[x] = kEmptySample;
    }
}

}  // namespace gba

namespace gba {

namespace {

// Palette indices of columns [begin, end) of an affine line on a map of
// 1 << kSizeLog2 pixels a side, wrapping, from texture position `pos`; the
// OR of them.
template <uint32_t kSizeLog2>
uint32_t affine_indices(const uint8_t* vram, uint32_t map_base, uint32_t tile_base, AffineStart pos,
                        int32_t begin, int32_t end, uint8_t* idx) {
    constexpr uint32_t kSizeMask = (1u << kSizeLog2) - 1;
    constexpr uint32_t kMapShift = kSizeLog2 - 3;
    const uint8_t* map = vram + map_base;
    const uint8_t* tiles = vram + tile_base;
    uint32_t any = 0;
    int32_t c = begin;
    // Four columns at a time: their positions in lanes, each lane worked
    // out to its map offset << 6 | its texel's offset in the tile, then the
    // two fetches of each column.
    auto lanes = [](int32_t v, int32_t by) {
        // The four lanes hold the positions of columns c to c + 3, lowest lane first. The sums are
        // unsigned so that they wrap as the scalar steps do.
        const uint32_t u = static_cast<uint32_t>(v), s = static_cast<uint32_t>(by);
        return _mm_set_epi32(static_cast<int>(u + 3 * s), static_cast<int>(u + 2 * s),
                             static_cast<int>(u + s), static_cast<int>(u));
    };
    __m128i xs = lanes(pos.x, pos.pa), ys = lanes(pos.y, pos.pc);
    const __m128i x_step = _mm_set1_epi32(static_cast<int>(4u * static_cast<uint32_t>(pos.pa)));
    const __m128i y_step = _mm_set1_epi32(static_cast<int>(4u * static_cast<uint32_t>(pos.pc)));
    const __m128i size_mask = _mm_set1_epi32(static_cast<int>(kSizeMask));
    const __m128i seven = _mm_set1_epi32(7);
    for (; c + 4 <= end; c += 4, xs = _mm_add_epi32(xs, x_step), ys = _mm_add_epi32(ys, y_step)) {
        // The arithmetic shift keeps the sign, so negative positions wrap into the map just as in
        // the scalar loop below.
        const __m128i mx = _mm_and_si128(_mm_srai_epi32(xs, 8), size_mask);
        const __m128i my = _mm_and_si128(_mm_srai_epi32(ys, 8), size_mask);
        const __m128i map_offset =
            _mm_add_epi32(_mm_slli_epi32(_mm_srli_epi32(my, 3), static_cast<int>(kMapShift)),
                          _mm_srli_epi32(mx, 3));
        const __m128i texel_offset =
            _mm_or_si128(_mm_slli_epi32(_mm_and_si128(my, seven), 3), _mm_and_si128(mx, seven));
        // The texel's offset in its tile needs six bits, 0 to 63, so both numbers fit in one lane.
        // On a 256-pixel map, texel (20, 9) packs to 34 * 64 + 12 = 2188, and fetch() takes it
        // apart again.
        const __m128i lane = _mm_or_si128(_mm_slli_epi32(map_offset, 6), texel_offset);
        const uint64_t low = static_cast<uint64_t>(_mm_cvtsi128_si64(lane));
        const uint64_t high =
            static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(lane, lane)));
        auto fetch = [&](uint32_t v) { return tiles[map[v >> 6] * 64u + (v & 63)]; };
        const uint8_t i0 = fetch(static_cast<uint32_t>(low));
        const uint8_t i1 = fetch(static_cast<uint32_t>(low >> 32));
        const uint8_t i2 = fetch(static_cast<uint32_t>(high));
        const uint8_t i3 = fetch(static_cast<uint32_t>(high >> 32));
        idx[c] = i0;
        idx[c + 1] = i1;
        idx[c + 2] = i2;
        idx[c + 3] = i3;
        any |= i0 | i1 | i2 | i3;
    }
    // Lane 0 holds the position of column c, also when the loop above never ran, so the last one
    // to three columns carry on from there.
    pos.x = _mm_cvtsi128_si32(xs);
    pos.y = _mm_cvtsi128_si32(ys);
    for (; c < end; ++c) {
        const uint32_t mx = static_cast<uint32_t>(pos.x >> 8) & kSizeMask;
        const uint32_t my = static_cast<uint32_t>(pos.y >> 8) & kSizeMask;
        pos.x = step(pos.x, pos.pa);
        pos.y = step(pos.y, pos.pc);
        const uint32_t tile = map[((my >> 3) << kMapShift) + (mx >> 3)];
        const uint8_t index = tiles[tile * 64u + (my & 7) * 8 + (mx & 7)];
        idx[c] = index;
        any |= index;
    }
    return any;
}

}  // namespace

// Fetches an affine line as a row of palette indices in the next text row slot, in the form
// FrontLayers reads, instead of inserting samples. The window is tested here only for the line as
// a whole; single columns are left to whoever layers the rows.
void fetch_affine_background_row(ComposeLine& ctx, uint32_t bg) {
    if (((ctx.mask_any >> bg) & 1) == 0) return;  // windowed out of the whole line
    const uint16_t cnt = read16(ctx.regs, kRegBg0Cnt + 2 * bg);
    const uint32_t size_code = (cnt >> 14) & 3;
    const uint32_t size = 128u << size_code;
    const bool wrap = ((cnt >> 13) & 1) != 0;
    const uint32_t map_base = ((cnt >> 8) & 31) * 0x800u, tile_base = ((cnt >> 2) & 3) * 0x4000u;
    // The buffer belongs to the slot numbered text_row_count, which is not claimed until the
    // counter goes up. After an early return the next background reuses both.
    uint8_t* idx = ctx.index_rows + ctx.text_row_count * kIndexRowBytes + 8;
    const int32_t width = static_cast<int32_t>(ctx.width);
    AffineStart pos = affine_start(ctx, bg);
    int32_t begin = 0, end = width;
    if (!wrap) {
        // As affine_row: only the columns inside the map are fetched.
        const int64_t extent = int64_t{size} * 256;
        const ColumnSpan in_x = inside_span(pos.x, pos.pa, 0, extent, width);
        const ColumnSpan in_y = inside_span(pos.y, pos.pc, 0, extent, width);
        begin = in_x.begin > in_y.begin ? in_x.begin : in_y.begin;
        end = in_x.end < in_y.end ? in_x.end : in_y.end;
        if (begin >= end) return;
        pos.x = step(pos.x, static_cast<int32_t>(static_cast<uint32_t>(pos.pa) * begin));
        pos.y = step(pos.y, static_cast<int32_t>(static_cast<uint32_t>(pos.pc) * begin));
        // The row is read across the full width, so columns outside the map must hold index 0,
        // transparent, rather than leftovers. With width 240 and columns 16 to 143 inside, 16
        // bytes are cleared on the left and 96 on the right.
        std::memset(idx, 0, static_cast<size_t>(begin));
        std::memset(idx + end, 0, static_cast<size_t>(width - end));
    }
    // Inside the map the wrapping form fetches the same texels.
    using Fetch =
        uint32_t (*)(const uint8_t*, uint32_t, uint32_t, AffineStart, int32_t, int32_t, uint8_t*);
    // Entry n handles maps of 128 << n pixels, so the size code from BGxCNT selects the instance
    // directly.
    static constexpr Fetch kFetch[4] = {affine_indices<7>, affine_indices<8>, affine_indices<9>,
                                        affine_indices<10>};
    // The OR of the indices is 0 only if every fetched texel is transparent. Such a row would show
    // nothing, so it takes up no slot.
    if (kFetch[size_code](ctx.vram, map_base, tile_base, pos, begin, end, idx) == 0) return;
    TextRow& row = ctx.text_rows[ctx.text_row_count];
    ++ctx.text_row_count;
    // Clears what an earlier use left in the slot, so that fields not set below start from their
    // defaults.
    row = TextRow{};
    row.indices = idx;
    row.bg = bg;
    // The same formula as in render_affine_background, so a background sorts alike whichever way
    // it is drawn.
    row.key = (cnt & 3) * 256 + 128 + static_cast<int32_t>(bg);
    row.head_first = background_head(ctx, bg, row.key, 0x3F);
    row.begin = 0;
    row.end = width;
}

}  // namespace gba
