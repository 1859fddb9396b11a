// The two line compositors: the widened one, which serves every view with
// margins and consults the view settings, and the native 240 x 160 one.
#include <cstring>

#include "gba/ppu/compose_line.h"
#include "gba/ppu/gba_ppu.h"
#include "gba/ppu/hd_renderer.h"
#include "gba/ppu/kept_rows.h"
#include "gba/ppu/kept_sources_check.h"
#include "gba/ppu/sprite_oam.h"

namespace gba {
namespace {

// Fixed storage of one composition, reused by every call on the thread.
struct Scratch {
    LayerSample front[kMaxRowWidth];
    LayerSample behind[kMaxRowWidth];
    LayerSample capture[240];
    uint8_t mask[kMaxRowWidth];
    uint8_t blank[kMaxRowWidth];
    uint8_t index_rows[4 * kIndexRowBytes];
    uint8_t front_rank[kMaxRowWidth];
    uint16_t front_entry[kMaxRowWidth];
    uint16_t front_colour[kMaxRowWidth];
    uint8_t pair_rank[2][240];
    uint8_t pair_flags[2][240];
    uint16_t pair_entry[2][240];
};
thread_local Scratch t_scratch;

const PpuViewSettings kNoViewSettings{};

void attach_scratch(ComposeLine& ctx) {
    ctx.front = t_scratch.front;
    ctx.behind = t_scratch.behind;
    ctx.capture = t_scratch.capture;
    ctx.mask = t_scratch.mask;
    ctx.index_rows = t_scratch.index_rows;
}

using TextRenderer = void (*)(ComposeLine&, uint32_t, uint32_t, uint32_t);

// The backgrounds DISPCNT turns on and the line does not skip, bit n for BGn.
uint32_t enabled_backgrounds(const ComposeLine& ctx) {
    return (ctx.dispcnt >> 8) & ~ctx.skip_backgrounds & 0xF;
}

// Draws the line's backgrounds; the text backgrounds' rows are left fetched
// in ctx.text_rows, and with `affine_rows` the affine backgrounds' too.
// Without `text` they are the native compositor's.
void draw_backgrounds(ComposeLine& ctx, TextRenderer text, bool affine_rows = false) {
    if (ctx.backgrounds_fetched) return;
    const uint32_t mode = ctx.dispcnt & 7;
    const uint32_t enabled_bits = enabled_backgrounds(ctx);
    auto enabled = [&](uint32_t n) { return ((enabled_bits >> n) & 1) != 0; };
    auto draw_text = [&](uint32_t bits) {
        if (text == nullptr) {
            draw_native_text_backgrounds(ctx, enabled_bits & bits);
            return;
        }
        for (int n = 3; n >= 0; --n) {
            const uint32_t bg = static_cast<uint32_t>(n);
            if (((bits >> bg) & 1) != 0 && enabled(bg)) {
                text(ctx, bg, kRegBg0Cnt + 2 * bg, kRegBg0Hofs + 4 * bg);
            }
        }
    };
    auto draw_affine = [&](uint32_t n) {
        if (!ctx.in_range || !enabled(n)) return;
        if (affine_rows) {
            fetch_affine_background_row(ctx, n);
        } else {
            render_affine_background(ctx, n);
        }
    };
    switch (mode) {
        case 0:
            draw_text(0xF);
            break;
        case 1:
            draw_affine(2);
            draw_text(0x3);
            break;
        case 2:
            draw_affine(3);
            draw_affine(2);
            break;
        case 3:
        case 4:
        case 5:
            if (ctx.in_range && enabled(2)) render_bitmap_background(ctx, mode);
            break;
        default:
            break;
    }
}

void render_backgrounds(ComposeLine& ctx, TextRenderer text) {
    draw_backgrounds(ctx, text);
    insert_text_rows(ctx);
}

void fill_row(uint8_t* row, uint32_t width, uint8_t value) {
    std::memset(row, value, size_t{width} * 3);
}

ComposeLine begin_line(const PpuViewSettings& view, int32_t line, uint16_t dispcnt,
                       const uint8_t* regs, const uint8_t* vram, const uint8_t* oam,
                       const uint8_t* palette, uint32_t width) {
    ComposeLine ctx;
    ctx.view = &view;
    ctx.line = line;
    ctx.in_range = line >= 0 && line <= 159;
    ctx.dispcnt = dispcnt;
    ctx.regs = regs;
    ctx.vram = vram;
    ctx.oam = oam;
    ctx.palette = palette;
    ctx.width = width;
    return ctx;
}

// Register-derived state, shared by both compositors once the line is known
// to be drawn.
void prepare_layers(ComposeLine& ctx) {
    ctx.bldcnt = read16(ctx.regs, kRegBldCnt);
    // Most lines find every descriptor slot empty, told in line.
    ctx.affine_view = !hle_affine_slots_empty() && hle_affine_view_valid(hle_affine_view())
                          ? hle_affine_view()
                          : nullptr;
    const bool alpha_targets = ((ctx.bldcnt >> 6) & 3) == 1 && (ctx.bldcnt & 0x3F) != 0;
    const bool sprites = ((ctx.dispcnt >> 12) & 1) != 0;
    const bool margin_sprites = !ctx.native && ctx.view->margin_obj_line_hook != nullptr;
    // The native compositor without the affine view draws every sprite
    // where its box lies: only the line's own sprites can blend.
    const bool own_sprites = ctx.native && ctx.affine_view == nullptr && ctx.in_range;
    bool semi_transparent = false;
    if (sprites && !own_sprites) {
        semi_transparent = oam_has_semi_transparent(ctx.oam, ctx.video_writes);
    } else if (sprites && ctx.oam_decoded) {
        // OAM was brought up to date for this line already (backdrop_alone).
        semi_transparent = last_decoded_oam().semi_transparent_on[ctx.line];
    } else if (sprites) {
        semi_transparent = line_has_semi_transparent(ctx.oam, ctx.line, ctx.video_writes);
    }
    ctx.oam_decoded = sprites;
    ctx.need_behind = alpha_targets || margin_sprites || semi_transparent;
    // backdrop_alone may have attached them already.
    if (ctx.front == nullptr) attach_scratch(ctx);
}

// A native line of mode 0 without windows and with every affine descriptor
// slot empty has its text rows fetched first (no window can leave a
// background out, and nothing is captured). True when they show nothing, no
// sprite's box lies on the line and no effect can change the backdrop: the
// row is then the backdrop throughout, and nothing else of the line need be
// set up. Otherwise the fetched rows are left for the line's composition.
bool backdrop_alone(ComposeLine& ctx) {
    if ((ctx.dispcnt & 0xE007) != 0 || !hle_affine_slots_empty()) return false;
    ctx.bldcnt = read16(ctx.regs, kRegBldCnt);
    attach_scratch(ctx);
    // Mode 0 with no window: draw_backgrounds would only pick the text
    // backgrounds, so they are drawn here without its mode switch.
    draw_native_text_backgrounds(ctx, enabled_backgrounds(ctx));
    ctx.backgrounds_fetched = true;
    if (ctx.text_row_count != 0) return false;
    // As front_only_line: no alpha blend with a first target, no
    // brightening or darkening.
    const uint32_t effect = (ctx.bldcnt >> 6) & 3;
    if (effect != 0 && (ctx.bldcnt & 0x3F) != 0) {
        if (effect == 1 || (read16(ctx.regs, kRegBldY) & 31) != 0) return false;
    }
    if (((ctx.dispcnt >> 12) & 1) != 0) {
        const EntrySet& on_line = decoded_oam(ctx.oam, ctx.video_writes).covering[ctx.line];
        ctx.oam_decoded = true;
        if ((on_line.low | on_line.high) != 0) return false;
    }
    return true;
}

// Whether neither the affine surface nor the tile source is drawn.
bool no_surface_descriptors() {
    return hle_affine_slots_empty() ||
           (hle_affine_surface() == nullptr && !hle_tile_source_valid(hle_affine_tile_source()));
}

// Whether every column of a native line shows its front pixel's colour
// unchanged and all its layers have a front-only form: mode 0 (text
// backgrounds and plain sprites) or a bitmap mode, no behind samples kept, no brightening or
// darkening, and nothing of the affine descriptors drawn.
bool front_only_line(const ComposeLine& ctx) {
    const uint32_t effect = (ctx.bldcnt >> 6) & 3;
    const bool lit = (effect == 2 || effect == 3) && (read16(ctx.regs, kRegBldY) & 31) != 0 &&
                     (ctx.bldcnt & 0x3F) != 0;
    const uint32_t mode = ctx.dispcnt & 7;
    return (mode == 0 || (mode >= 3 && mode <= 5)) && !ctx.need_behind && !lit &&
           ctx.affine_view == nullptr && no_surface_descriptors();
}

// Whether a native line that is not front-only has a pair form: modes 0-2
// (text and affine backgrounds, plain sprites) with nothing of the affine
// descriptors drawn.
bool pair_line(const ComposeLine& ctx) {
    return (ctx.dispcnt & 7) <= 2 && ctx.affine_view == nullptr && no_surface_descriptors();
}

// A native line on pairs: the backgrounds' two front pixels per column,
// then the sprites among them, and the row with its effects.
void compose_pairs(ComposeLine& ctx, uint8_t* row) {
    Scratch& s = t_scratch;
    const PairRows rows{{s.pair_rank[0], s.pair_rank[1]},
                        {s.pair_flags[0], s.pair_flags[1]},
                        {s.pair_entry[0], s.pair_entry[1]}};
    draw_backgrounds(ctx, nullptr, true);
    pair_text_entries(ctx, rows);
    PairSprites sprites;
    if (lay_pair_sprites(ctx, &sprites)) put_pair_sprites(ctx, sprites, rows);
    resolve_pair_row(ctx, rows, row);
}

// A front-only native line: text pixels, then sprites, on ranks and
// palette entries, and the row from the palette. With `held` (the line's
// kept inputs in `kept`; `was_held` when they were held before this drawing) a line
// under no sprite's box is held with its text rows, and left as it is when
// drawn again from the same ones. Returns whether the row was left so.
bool compose_front_only(ComposeLine& ctx, uint8_t* row, KeptRows* kept, KeptLine* held,
                        bool was_held) {
    draw_backgrounds(ctx, nullptr);
    FrontSprites sprites;
    const bool laid = lay_front_sprites(ctx, &sprites);
    const uint32_t count = ctx.text_row_count;
    if (held != nullptr && !sprites.any_box && count <= kKeptTextRows) {
        KeptTextRow rows[kKeptTextRows];
        for (uint32_t k = 0; k < count; ++k) {
            const TextRow& r = ctx.text_rows[k];
            rows[k] = {r.bg, r.key, r.indices};
        }
        const uint64_t serial = held_palette_serial(kept->palette, ctx.palette, ctx.video_writes);
        if (was_held &&
            front_line_current(*held, ctx.dispcnt, ctx.regs, ctx.palette, serial, rows, count)) {
            held->front_held = true;
            ctx.text_row_count = 0;
            return true;
        }
        keep_front_line(*held, ctx.dispcnt, ctx.regs, ctx.palette, serial, rows, count);
    }
    put_front_row(ctx, laid ? &sprites : nullptr, row);
    return false;
}

}  // namespace

namespace {

// The widened composition; with `hd` the line's layers are left in the
// renderer's rows instead of being resolved into `out`.
void compose_widened(uint8_t* out, int32_t line, uint16_t dispcnt, const uint8_t* regs,
                     const uint8_t* vram, const uint8_t* oam, const uint8_t* palette,
                     uint32_t width, uint32_t left, uint32_t top, const HdLayerRows* hd) {
    if (width < 240 || width > kMaxRowWidth) return;
    const PpuViewSettings& view = ppu_view_settings();
    ComposeLine ctx = begin_line(view, line, dispcnt, regs, vram, oam, palette, width);
    uint32_t origin = left;
    if (view.native_origin_x >= 0) origin = static_cast<uint32_t>(view.native_origin_x);
    if (origin > width - 240) origin = width - 240;
    ctx.origin = static_cast<int32_t>(origin);
    uint8_t* row = hd != nullptr
                       ? nullptr
                       : out + (static_cast<int64_t>(top) + line) * static_cast<int64_t>(width) * 3;
    if (hd != nullptr && !ctx.in_range) return;

    const bool policy = view.layer_policy_hook != nullptr;
    if (!ctx.in_range && !(view.margin_content != 0 && policy && view.pillarbox == 0)) {
        fill_row(row, width, 0);
        return;
    }
    if ((dispcnt & 0x80) != 0) {
        if (row != nullptr) fill_row(row, width, 0xFF);
        return;
    }
    prepare_layers(ctx);
    if (hd != nullptr) {
        ctx.front = hd->front;
        ctx.behind = hd->behind;
        ctx.mask = hd->mask;
        ctx.skip_backgrounds = hd->skip_backgrounds;
        // The renderer's sub-pixels may blend with what lies behind.
        ctx.need_behind = true;
    }

    setup_windows(ctx);
    bool uniform = true;
    fill_window_masks(ctx, &uniform);
    reset_layer_rows(ctx);
    render_backgrounds(ctx, &GbaPpu::render_text_background);
    if (hle_affine_surface() == nullptr) render_tile_source_overlay(ctx);
    render_sprites(ctx);
    render_margin_sprites(ctx);

    // Margin columns drawn black.
    const bool any_background = (dispcnt & 0x0F00) != 0;
    const bool blacken_all =
        (!uniform && view.margin_content == 0) || (any_background && view.pillarbox != 0);
    uint8_t* blank = hd != nullptr ? hd->blank : t_scratch.blank;
    bool any_blank = false;
    for (int32_t c = 0; c < static_cast<int32_t>(width); ++c) {
        const int32_t x_rel = c - ctx.origin;
        bool black = false;
        if (ComposeLine::outside_native(x_rel)) {
            black = blacken_all || (any_background && view.blank_left_margin != 0 && x_rel < 0) ||
                    (any_background && view.blank_right_margin != 0 && x_rel >= 240);
        }
        blank[c] = black ? 1 : 0;
        any_blank = any_blank || black;
    }
    if (hd == nullptr) resolve_row(ctx, row, any_blank ? blank : nullptr);
}

}  // namespace

void compose_scanline(uint8_t* out, int32_t line, uint16_t dispcnt, const uint8_t* regs,
                      const uint8_t* vram, const uint8_t* oam, const uint8_t* palette,
                      uint32_t width, uint32_t left, uint32_t top) {
    compose_widened(out, line, dispcnt, regs, vram, oam, palette, width, left, top, nullptr);
}

void compose_scanline_layers(const HdLayerRows& rows, int32_t line, uint16_t dispcnt,
                             const uint8_t* regs, const uint8_t* vram, const uint8_t* oam,
                             const uint8_t* palette, uint32_t width, uint32_t left, uint32_t top) {
    compose_widened(nullptr, line, dispcnt, regs, vram, oam, palette, width, left, top, &rows);
}

static_assert(KeptSources::kBlocks == GbaPpu::kVramBlocks &&
              KeptSources::kBlockShift == GbaPpu::kVramBlockShift);

bool compose_native_scanline(uint8_t* out, int32_t line, uint16_t dispcnt, const uint8_t* regs,
                             const uint8_t* vram, const uint8_t* oam, const uint8_t* palette,
                             uint64_t video_writes, KeptRows* kept, const uint64_t* vram_writes) {
    if (line < 0 || line > 159) return false;
    if (kept != nullptr && front_line_left(*kept, line, dispcnt, regs, vram, oam, palette,
                                           video_writes, vram_writes)) {
        return true;
    }
    return draw_native_scanline(out, line, dispcnt, regs, vram, oam, palette, video_writes, kept,
                                vram_writes);
}

bool draw_native_scanline(uint8_t* out, int32_t line, uint16_t dispcnt, const uint8_t* regs,
                          const uint8_t* vram, const uint8_t* oam, const uint8_t* palette,
                          uint64_t video_writes, KeptRows* kept, const uint64_t* vram_writes) {
    uint8_t* row = out + static_cast<size_t>(line) * 240 * 3;
    KeptLine* held = nullptr;
    bool front_was_held = false;
    uint8_t presented_was_same = 0;
    if (kept != nullptr) {
        held = &kept->line[line];
        if (held->held) {
            const bool no_descriptors =
                hle_affine_slots_empty() ||
                (no_surface_descriptors() && !hle_affine_view_valid(hle_affine_view()));
            if (no_descriptors &&
                kept_line_current(*held, dispcnt, regs, vram, oam, palette, video_writes)) {
                return false;
            }
            held->held = false;
        }
        // A front-held line not left by front_line_left is told current
        // only once its text rows are fetched; whatever else draws the row
        // leaves it no longer held.
        front_was_held = held->front_held;
        held->front_held = false;
        presented_was_same = kept->presented_same[line];
        kept->presented_same[line] = 0;
    }
    if ((dispcnt & 0x80) != 0) {
        fill_row(row, 240, 0xFF);
        return false;
    }
    ComposeLine ctx = begin_line(kNoViewSettings, line, dispcnt, regs, vram, oam, palette, 240);
    ctx.native = true;
    ctx.video_writes = video_writes;
    const bool take_sources = held != nullptr && vram_writes != nullptr && video_writes != 0;
    if (backdrop_alone(ctx)) {
        put_backdrop_row(ctx, row);
        // Held as a front-only line of no text rows: with its sources
        // unchanged it is this row again.
        if (take_sources) {
            keep_front_line(*held, dispcnt, regs, palette,
                            held_palette_serial(kept->palette, palette, video_writes), nullptr, 0);
            if (held->front_held) take_line_sources(*held, line, dispcnt, regs, vram, vram_writes);
        }
        return false;
    }
    prepare_layers(ctx);
    ctx.capture_active = ctx.affine_view != nullptr && ctx.affine_view->capture_enable == 1;
    if (ctx.capture_active) {
        for (LayerSample& s : t_scratch.capture) s = kEmptySample;
    }

    setup_windows(ctx);
    bool uniform = true;
    fill_window_masks(ctx, &uniform);
    if (front_only_line(ctx)) {
        if ((dispcnt & 7) == 0) {
            const bool left = compose_front_only(ctx, row, kept, held, front_was_held);
            if (take_sources && held->front_held) {
                take_line_sources(*held, line, dispcnt, regs, vram, vram_writes);
            }
            if (left) {
                // The row is left as it was, so is the presented one.
                kept->presented_same[line] = presented_was_same;
                return true;
            }
        } else {
            const uint8_t* straight = compose_front_only_bitmap(
                ctx, t_scratch.front_rank, t_scratch.front_entry, t_scratch.front_colour, row);
            if (held != nullptr && straight != nullptr) {
                keep_line(*held, dispcnt, regs, vram, oam, palette, video_writes,
                          static_cast<uint32_t>(straight - vram));
            }
        }
        return false;
    }
    if (pair_line(ctx)) {
        compose_pairs(ctx, row);
        return false;
    }
    reset_layer_rows(ctx);
    render_backgrounds(ctx, nullptr);
    const uint16_t* surface = hle_affine_surface();
    if (surface != nullptr) {
        apply_affine_surface(ctx, surface);
    } else {
        render_tile_source_overlay(ctx);
    }
    render_sprites(ctx);
    resolve_row(ctx, row, nullptr);
    return false;
}

}  // namespace gba
