// Text (tiled) backgrounds of both compositors: the fast path over the
// native columns or the whole line, and the widened compositor's slow path
// that asks the view hooks.
#include "gba/ppu/compose_line.h"
#include "gba/ppu/gba_ppu.h"

namespace gba {
namespace {

struct TextBackground {
    uint32_t bg;
    int32_t key;
    uint32_t char_base;
    uint32_t screen_base;
    bool eight_bit;
    uint32_t width;   // 256 or 512
    uint32_t height;  // 256 or 512
    uint32_t hofs;
    uint32_t vofs;
};

TextBackground decode(const ComposeLine& ctx, uint32_t bg, uint32_t control_offset,
                      uint32_t scroll_offset) {
    const uint16_t cnt = read16(ctx.regs, control_offset);
    TextBackground t;
    t.bg = bg;
    t.key = (cnt & 3) * 256 + 128 + static_cast<int32_t>(bg);
    t.char_base = ((cnt >> 2) & 3) * 0x4000u;
    t.eight_bit = ((cnt >> 7) & 1) != 0;
    t.screen_base = ((cnt >> 8) & 31) * 0x800u;
    t.width = ((cnt >> 14) & 1) != 0 ? 512 : 256;
    t.height = ((cnt >> 15) & 1) != 0 ? 512 : 256;
    t.hofs = read16(ctx.regs, scroll_offset) & 0x1FF;
    t.vofs = read16(ctx.regs, scroll_offset + 2) & 0x1FF;
    return t;
}

// Map entry of map pixel (tx, ty), both already reduced to the map size.
uint16_t map_entry(const ComposeLine& ctx, const TextBackground& t, uint32_t tx, uint32_t ty) {
    const uint32_t block = (ty >> 8) * (t.width / 256) + (tx >> 8);
    const uint32_t addr =
        t.screen_base + 2 * (block * 1024 + ((ty >> 3) & 31) * 32 + ((tx >> 3) & 31));
    return read16(ctx.vram, addr);
}

// Background palette index of pixel (tx, ty) of the tile named by `entry`;
// 0 is transparent.
// Always inlined: it runs for every text-background pixel.
[[gnu::always_inline]] inline uint32_t tile_pixel(const ComposeLine& ctx, const TextBackground& t,
                                                  uint16_t entry, uint32_t tx, uint32_t ty) {
    uint32_t row = ty & 7;
    uint32_t col = tx & 7;
    if ((entry >> 11) & 1) row = 7 - row;
    if ((entry >> 10) & 1) col = 7 - col;
    const uint32_t tile = entry & 0x3FF;
    if (t.eight_bit) {
        const uint32_t addr = t.char_base + tile * 64 + row * 8 + col;
        return addr > kVramBytes - 1 ? 0 : ctx.vram[addr];
    }
    const uint32_t addr = t.char_base + tile * 32 + row * 4 + col / 2;
    if (addr > kVramBytes - 1) return 0;
    const uint32_t nibble = (col & 1) != 0 ? ctx.vram[addr] >> 4 : ctx.vram[addr] & 15;
    return nibble == 0 ? 0 : (entry >> 12) * 16 + nibble;
}

// Columns [begin, end) of the line, map column hofs + x - origin, drawn
// where the window allows (or outside the native columns with margin
// content). Returns nothing; `capture` (may be null) receives the pixels
// that lie in the affine view's capture region.
void draw_fast_span(ComposeLine& ctx, const TextBackground& t, int32_t begin, int32_t end,
                    bool margin_content, const HleAffineView* capture) {
    const uint32_t ty = (t.vofs + static_cast<uint32_t>(ctx.line)) & (t.height - 1);
    uint32_t cached_cell = ~0u;
    uint16_t entry = 0;
    for (int32_t x = begin; x < end; ++x) {
        const bool forced = margin_content && ComposeLine::outside_native(x - ctx.origin);
        if (!forced && ((ctx.mask[x] >> t.bg) & 1) == 0) continue;
        const uint32_t tx = (t.hofs + static_cast<uint32_t>(x - ctx.origin)) & (t.width - 1);
        if ((tx >> 3) != cached_cell) {
            cached_cell = tx >> 3;
            entry = map_entry(ctx, t, tx, ty);
        }
        const uint32_t index = tile_pixel(ctx, t, entry, tx, ty);
        if (index == 0) continue;
        const uint16_t colour = bg_colour(ctx, index);
        insert_background(ctx, x, t.bg, colour, t.key);
        if (capture != nullptr && (tx >> 3) >= capture->capture_tile_x &&
            (tx >> 3) < uint32_t{capture->capture_tile_x} + capture->capture_tile_width &&
            (ty >> 3) >= capture->capture_tile_y &&
            (ty >> 3) < uint32_t{capture->capture_tile_y} + capture->capture_tile_height &&
            x >= capture->capture_screen_x &&
            x < int32_t{capture->capture_screen_x} + capture->capture_screen_width &&
            ctx.line >= capture->capture_screen_y &&
            ctx.line < int32_t{capture->capture_screen_y} + capture->capture_screen_height) {
            ctx.capture[x] = background_sample(ctx, t.bg, colour, t.key, ctx.mask[x]);
        }
    }
}

}  // namespace

void GbaPpu::render_text_background_native(ComposeLine& ctx, uint32_t bg, uint32_t control_offset,
                                           uint32_t scroll_offset) {
    const TextBackground t = decode(ctx, bg, control_offset, scroll_offset);
    const HleAffineView* capture = nullptr;
    if (ctx.capture_active && ((ctx.affine_view->capture_backgrounds >> bg) & 1) != 0) {
        capture = ctx.affine_view;
    }
    draw_fast_span(ctx, t, 0, 240, false, capture);
}

void GbaPpu::render_text_background(ComposeLine& ctx, uint32_t bg, uint32_t control_offset,
                                    uint32_t scroll_offset) {
    const PpuViewSettings& view = *ctx.view;
    const TextBackground t = decode(ctx, bg, control_offset, scroll_offset);
    const int32_t width = static_cast<int32_t>(ctx.width);
    const bool margin_content = view.margin_content != 0;
    const bool remap = view.text_remap_hook != nullptr && ((view.text_remap_mask >> bg) & 1) != 0;
    const bool column =
        view.text_column_hook != nullptr && ((view.text_column_mask >> bg) & 1) != 0;
    const bool policy = view.layer_policy_hook != nullptr;

    int32_t fast_begin = 0;
    int32_t fast_end = 0;
    if (ctx.in_range && !remap && !column) {
        fast_begin = policy ? ctx.origin : 0;
        fast_end = policy ? (width < ctx.origin + 240 ? width : ctx.origin + 240) : width;
        draw_fast_span(ctx, t, fast_begin, fast_end, margin_content, nullptr);
    }

    for (int32_t x = 0; x < width; ++x) {
        if (x >= fast_begin && x < fast_end) continue;
        const int32_t x_rel = x - ctx.origin;
        const bool outside = ComposeLine::outside_native(x_rel);
        int m = x_rel;
        int l = ctx.line;
        bool remapped = false;
        const bool forced = margin_content && (!ctx.in_range || outside);
        if (remap) {
            int out_x = m, out_y = l;
            const int answer =
                view.text_remap_hook(static_cast<int>(bg), x_rel, ctx.line, &out_x, &out_y);
            if (answer < 0) continue;
            if (answer > 0) {
                m = out_x;
                l = out_y;
                remapped = true;
            }
        }
        if (((ctx.mask[x] >> bg) & 1) == 0 && !remapped && !forced) continue;

        bool window_at_source = remapped;
        if (column && !remapped) {
            int out_col = m;
            const int answer = view.text_column_hook(static_cast<int>(bg), x, ctx.line, &out_col);
            if (answer < 0) continue;
            if (answer > 0) m = out_col;
            window_at_source = outside;
        }
        uint8_t source_mask = 0x3F;
        bool source_unknown = false;
        if (window_at_source && m >= 0 && m <= 239) {
            source_mask = source_window_mask(ctx, m, l, &source_unknown);
            if (source_unknown || ((source_mask >> bg) & 1) == 0) continue;
        }

        const uint32_t tx = (t.hofs + static_cast<uint32_t>(m)) & (t.width - 1);
        const uint32_t ty = (t.vofs + static_cast<uint32_t>(l)) & (t.height - 1);
        uint16_t entry = map_entry(ctx, t, tx, ty);
        if (policy && (l < 0 || l > 159 || m < 0 || m > 239)) {
            uint16_t out_entry = entry;
            const int answer = view.layer_policy_hook(static_cast<int>(bg), m, l, &out_entry);
            if (answer == 1) {
                entry = out_entry;
            } else if (answer != 2) {
                continue;
            }
        }
        const uint32_t index = tile_pixel(ctx, t, entry, tx, ty);
        if (index == 0) continue;

        LayerSample s = background_sample(ctx, bg, bg_colour(ctx, index), t.key, ctx.mask[x]);
        if (remapped) {
            bool unknown = false;
            const uint8_t at_source = source_window_mask(ctx, m, l, &unknown);
            s.first_target = (!unknown && ((at_source >> 5) & 1) != 0) ? (ctx.bldcnt >> bg) & 1 : 0;
        }
        insert_at(ctx, x, s);
    }
}

}  // namespace gba
