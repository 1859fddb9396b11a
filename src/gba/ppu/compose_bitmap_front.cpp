// Bitmap-mode lines (modes 3, 4 and 5) composed from their front pixels
// alone. Mode 4's pixels are background palette indices, so its row takes
// the text rows' byte path: the bitmap row (or, through a transform, the
// indices fetched column by column) competes as the only text row. Modes 3
// and 5 hold direct colours: each column keeps its colour, or the backdrop's
// where the bitmap shows nothing, and a sprite texel in front replaces it.
#include <cstring>

#include "gba/ppu/compose_line.h"

namespace gba {
namespace {

template <uint32_t kMode>
struct BitmapShape {
    static constexpr uint32_t kWidth = kMode == 5 ? 160 : 240;
    static constexpr uint32_t kHeight = kMode == 5 ? 128 : 160;
    static constexpr uint32_t kPixelBytes = kMode == 4 ? 1 : 2;
};

// The VRAM bytes of columns [0, width) when the line shows one bitmap row
// unscaled and unrotated and the whole row lies inside the bitmap (the usual
// frame buffer), else null.
template <uint32_t kMode>
const uint8_t* straight_row(const ComposeLine& ctx, AffineStart pos, uint32_t page) {
    using Shape = BitmapShape<kMode>;
    const int64_t px0 = pos.x >> 8;
    const uint32_t py0 = static_cast<uint32_t>(pos.y >> 8);
    if (pos.pa != 256 || pos.pc != 0 || px0 < 0 || px0 + ctx.width > Shape::kWidth ||
        py0 >= Shape::kHeight) {
        return nullptr;
    }
    const uint32_t at =
        page + (py0 * Shape::kWidth + static_cast<uint32_t>(px0)) * Shape::kPixelBytes;
    if (at + ctx.width * Shape::kPixelBytes > kVramBytes) return nullptr;
    return ctx.vram + at;
}

// The VRAM address of each column's pixel through the transform, or
// kOutside where the column lies outside the bitmap.
constexpr uint32_t kOutside = ~uint32_t{0};
template <uint32_t kMode, typename Take>
void each_transformed_pixel(const ComposeLine& ctx, AffineStart pos, uint32_t page, Take take) {
    using Shape = BitmapShape<kMode>;
    for (uint32_t c = 0; c < ctx.width; ++c) {
        const uint32_t px = static_cast<uint32_t>(pos.x >> 8);
        const uint32_t py = static_cast<uint32_t>(pos.y >> 8);
        pos.x = step(pos.x, pos.pa);
        pos.y = step(pos.y, pos.pc);
        const uint32_t addr = page + (py * Shape::kWidth + px) * Shape::kPixelBytes;
        const bool inside =
            px < Shape::kWidth && py < Shape::kHeight && addr + Shape::kPixelBytes <= kVramBytes;
        take(c, inside ? addr : kOutside);
    }
}

// Mode 4: the ranks and palette entries of the bitmap's pixels.
void mode4_entries(ComposeLine& ctx, AffineStart pos, uint32_t page, int32_t key, uint8_t* rank,
                   uint16_t* entry) {
    const uint8_t* indices = straight_row<4>(ctx, pos, page);
    if (indices == nullptr) {
        uint8_t* fetched = ctx.index_rows + 8;
        each_transformed_pixel<4>(ctx, pos, page, [&](uint32_t c, uint32_t addr) {
            fetched[c] = addr != kOutside ? ctx.vram[addr] : 0;
        });
        indices = fetched;
    }
    TextRow& row = ctx.text_rows[0];
    row = TextRow{};
    row.indices = indices;
    row.bg = 2;
    row.key = key;
    row.end = static_cast<int32_t>(ctx.width);
    ctx.text_row_count = 1;
    front_text_entries(ctx, rank, entry);
}

// Modes 3 and 5: each column's colour and rank; no palette entry yet.
template <uint32_t kMode>
void direct_colours(const ComposeLine& ctx, AffineStart pos, uint32_t page, int32_t key,
                    uint8_t* rank, uint16_t* entry, uint16_t* colour) {
    const uint16_t backdrop = load16(ctx.palette);
    const uint8_t shown_rank = front_rank_of_key(key);
    const uint8_t* mask = ctx.mask;
    auto put = [&](uint32_t c, bool inside, uint16_t pixel) {
        const bool shown = inside && ((mask[c] >> 2) & 1) != 0;
        colour[c] = shown ? pixel : backdrop;
        rank[c] = shown ? shown_rank : kFrontRankNone;
        entry[c] = 0;
    };
    const uint8_t* source = straight_row<kMode>(ctx, pos, page);
    if (source != nullptr) {
        for (uint32_t c = 0; c < ctx.width; ++c) put(c, true, load16(source + 2 * c));
        return;
    }
    each_transformed_pixel<kMode>(ctx, pos, page, [&](uint32_t c, uint32_t addr) {
        const bool inside = addr != kOutside;
        put(c, inside, inside ? load16(ctx.vram + addr) : 0);
    });
}

}  // namespace

const uint8_t* compose_front_only_bitmap(ComposeLine& ctx, uint8_t* rank, uint16_t* entry,
                                         uint16_t* colour, uint8_t* row) {
    const uint32_t mode = ctx.dispcnt & 7;
    const uint16_t cnt = read16(ctx.regs, kRegBg0Cnt + 4);
    const int32_t key = (cnt & 3) * 256 + 130;
    const uint32_t page = (mode != 3 && ((ctx.dispcnt >> 4) & 1) != 0) ? 0xA000 : 0;
    const bool drawn = ((ctx.dispcnt >> 10) & 1) != 0 && ((ctx.mask_any >> 2) & 1) != 0;
    AffineStart pos = affine_start(ctx, 2);
    if (!drawn) {
        // Nothing of the bitmap shows: a transform that leaves every column
        // outside it draws the same.
        pos = AffineStart{0, 1 << 30, 0, 0};
    }
    FrontSprites sprites;
    const bool any_sprite = lay_front_sprites(ctx, &sprites);
    if (mode == 4) {
        // The whole row shown as it lies in VRAM: index 0 is transparent and
        // palette entry 0 the backdrop, so each column is its index's entry.
        const uint8_t* straight = drawn ? straight_row<4>(ctx, pos, page) : nullptr;
        if (!any_sprite && straight != nullptr && ctx.mask_all) {
            put_palette_indices(row, straight, ctx.palette, ctx.video_writes, ctx.width);
            return straight;
        }
        if (drawn) {
            mode4_entries(ctx, pos, page, key, rank, entry);
        } else {
            ctx.text_row_count = 0;
            front_text_entries(ctx, rank, entry);
        }
        if (any_sprite) put_front_sprites(ctx, sprites, rank, entry);
        put_palette_entries(row, entry, ctx.palette, ctx.video_writes, ctx.width);
        return nullptr;
    }
    if (mode == 5) {
        direct_colours<5>(ctx, pos, page, key, rank, entry, colour);
    } else {
        direct_colours<3>(ctx, pos, page, key, rank, entry, colour);
    }
    if (any_sprite) {
        put_front_sprites(ctx, sprites, rank, entry);
        // Sprite entries are 0x100 and up; 0 marks the bitmap's or backdrop's colour.
        for (uint32_t c = 0; c < ctx.width; ++c) {
            if (entry[c] != 0) colour[c] = load16(ctx.palette + entry[c] * 2u);
        }
    }
    put_colour_row(row, colour, ctx.width);
    return nullptr;
}

}  // namespace gba
