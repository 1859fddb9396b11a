// Windows 0 and 1, the OBJ window and the outside window: which layers and
// effects each output column of a line allows.
#include <emmintrin.h>

#include <cstring>

#include "gba/ppu/compose_line.h"

namespace gba {
namespace {

// Vertical extent of a window: top = bits 8-15, bottom = bits 0-7; a bottom
// edge above 160 or below the top edge is taken as 160.
bool window_covers_line(uint16_t v, int32_t line) {
    const int32_t top = v >> 8;
    int32_t bottom = v & 0xFF;
    if (bottom < top || bottom > 160) bottom = 160;
    return line >= 0 && line <= 159 && top <= line && line < bottom;
}

// Only the right edge is corrected, so left can still end up beyond it: edges 250 and 245 give 250
// and 240, an empty window. Code that uses right - left as a length must first check left < right.
void horizontal_extent(uint16_t h, uint32_t* left, uint32_t* right) {
    *left = h >> 8;
    *right = h & 0xFF;
    if (*right > 240 || *right < *left) *right = 240;
}

bool inside(int32_t x, uint32_t left, uint32_t right) {
    return x >= static_cast<int32_t>(left) && x < static_cast<int32_t>(right);
}

// The first window that holds the column decides alone, in the order WIN0, WIN1, OBJ window,
// outside; masks are not combined. fill_window_masks must keep the same order.
uint8_t mask_for(const ComposeLine& ctx, int32_t x, bool win0, bool win1, bool obj_hit) {
    const WindowLine& w = ctx.windows;
    if (!w.any) return 0x3F;
    if (win0 && inside(x, w.win0_left, w.win0_right)) return w.win0_mask;
    if (win1 && inside(x, w.win1_left, w.win1_right)) return w.win1_mask;
    if (obj_hit) return w.obj_mask;
    return w.outside_mask;
}

}  // namespace

void setup_windows(ComposeLine& ctx) {
    WindowLine& w = ctx.windows;
    // Starts from a fresh WindowLine, so the early return below leaves no extents or masks from
    // another line.
    w = WindowLine{};
    w.win0_enabled = (ctx.dispcnt >> 13) & 1;
    w.win1_enabled = (ctx.dispcnt >> 14) & 1;
    w.obj_enabled = (ctx.dispcnt >> 15) & 1;
    w.any = w.win0_enabled || w.win1_enabled || w.obj_enabled;
    // Without a window every column allows everything; nothing else of
    // the line's windows is looked at.
    ctx.obj_window_row_present = false;
    if (!w.any) return;
    w.win0_on_line = w.win0_enabled && window_covers_line(read16(ctx.regs, kRegWin0V), ctx.line);
    w.win1_on_line = w.win1_enabled && window_covers_line(read16(ctx.regs, kRegWin1V), ctx.line);
    horizontal_extent(read16(ctx.regs, kRegWin0H), &w.win0_left, &w.win0_right);
    horizontal_extent(read16(ctx.regs, kRegWin1H), &w.win1_left, &w.win1_right);
    const uint16_t winin = read16(ctx.regs, kRegWinIn);
    const uint16_t winout = read16(ctx.regs, kRegWinOut);
    // Each register holds two six-bit masks, one in each byte: WININ = 0x1F3F gives WIN0 0x3F and
    // WIN1 0x1F.
    w.win0_mask = winin & 0x3F;
    w.win1_mask = (winin >> 8) & 0x3F;
    w.outside_mask = winout & 0x3F;
    w.obj_mask = (winout >> 8) & 0x3F;

    ctx.obj_window_row_present = ctx.in_range && w.obj_enabled;
    if (ctx.obj_window_row_present) {
        // Any nonzero byte counts as a sprite mark, so marks of an earlier line must be cleared
        // before this line's are drawn.
        for (uint8_t& b : ctx.obj_window_row) b = 0;
        render_obj_window_line(ctx.obj_window_row, ctx.line, ctx.dispcnt, ctx.vram, ctx.oam,
                               ctx.video_writes);
    }
}

uint8_t native_window_mask(const ComposeLine& ctx, int32_t x) {
    // The range tests come before the index, since x may be a margin column outside the 240-entry
    // row.
    const bool obj_hit =
        ctx.obj_window_row_present && x >= 0 && x < 240 && ctx.obj_window_row[x] != 0;
    return mask_for(ctx, x, ctx.windows.win0_on_line, ctx.windows.win1_on_line, obj_hit);
}

uint8_t source_window_mask(const ComposeLine& ctx, int32_t m, int32_t l, bool* skip) {
    *skip = false;
    if (l == ctx.line) return native_window_mask(ctx, m);
    const WindowLine& w = ctx.windows;
    // The OBJ window row exists only for ctx.line, so for another line the answer is unknown. The
    // caller has to test *skip before using the result, because 0 is also a valid mask.
    if (w.obj_enabled) {
        *skip = true;
        return 0;
    }
    const bool win0 = w.win0_enabled && window_covers_line(read16(ctx.regs, kRegWin0V), l);
    const bool win1 = w.win1_enabled && window_covers_line(read16(ctx.regs, kRegWin1V), l);
    return mask_for(ctx, m, win0, win1, false);
}

// Needs setup_windows to have run for this line. The native columns are filled first, because the
// margins' mask may depend on them.
void fill_window_masks(ComposeLine& ctx, bool* uniform) {
    const PpuViewSettings& view = *ctx.view;
    const bool policy = view.layer_policy_hook != nullptr;
    const int32_t width = static_cast<int32_t>(ctx.width);
    const int32_t first_native = ctx.origin;
    const int32_t end_native = ctx.origin + 240;
    if (!ctx.windows.any) {
        // Without windows every column allows every layer and effect.
        std::memset(ctx.mask + first_native, 0x3F, 240);
    } else {
        // Painted from the lowest window up: outside, the OBJ window, WIN1,
        // WIN0, each over the columns it covers.
        const WindowLine& w = ctx.windows;
        uint8_t* native = ctx.mask + first_native;
        if (ctx.obj_window_row_present) {
            // Sixteen columns at a time: the OBJ window's mask where a
            // sprite texel marks the column, the outside mask elsewhere.
            const __m128i obj = _mm_set1_epi8(static_cast<char>(w.obj_mask));
            const __m128i outside = _mm_set1_epi8(static_cast<char>(w.outside_mask));
            const __m128i zero = _mm_setzero_si128();
            for (int32_t x = 0; x < 240; x += 16) {
                const __m128i marks =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(ctx.obj_window_row + x));
                // The compare gives 0xFF where a column has no mark, which selects the outside
                // mask there and the OBJ mask elsewhere. 240 is 15 times 16, so no tail is left.
                const __m128i unmarked = _mm_cmpeq_epi8(marks, zero);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(native + x),
                                 _mm_or_si128(_mm_and_si128(unmarked, outside),
                                              _mm_andnot_si128(unmarked, obj)));
            }
        } else {
            std::memset(native, w.outside_mask, 240);
        }
        // Without the left < right test, the unsigned difference of an empty extent would wrap to
        // a huge memset length.
        if (w.win1_on_line && w.win1_left < w.win1_right) {
            std::memset(native + w.win1_left, w.win1_mask, w.win1_right - w.win1_left);
        }
        if (w.win0_on_line && w.win0_left < w.win0_right) {
            std::memset(native + w.win0_left, w.win0_mask, w.win0_right - w.win0_left);
        }
    }

    *uniform = true;
    uint8_t uniform_mask = 0x3F;
    // The columns are compared only when a policy hook is set; otherwise *uniform stays true even
    // if windows make the masks differ.
    if (ctx.windows.any && policy) {
        uniform_mask = ctx.mask[first_native];
        for (int32_t c = first_native + 1; c < end_native; ++c) {
            if (ctx.mask[c] != uniform_mask) {
                *uniform = false;
                break;
            }
        }
    }

    uint8_t margin_mask;
    if (!policy) {
        margin_mask = ctx.windows.any ? ctx.windows.outside_mask : 0x3F;
    } else if (view.margin_content != 0) {
        margin_mask = ctx.windows.any ? ctx.windows.outside_mask : 0x3F;
    } else {
        // Margins follow the native columns only if those all share one mask; otherwise they allow
        // nothing.
        margin_mask = *uniform ? uniform_mask : 0;
    }
    for (int32_t c = 0; c < first_native; ++c) ctx.mask[c] = margin_mask;
    for (int32_t c = end_native; c < width; ++c) ctx.mask[c] = margin_mask;

    if (!ctx.windows.any && margin_mask == 0x3F) {
        ctx.mask_all = true;
        ctx.mask_any = 0x3F;
        return;
    }
    // Eight columns at a time; the tail overlaps columns already seen.
    uint64_t all = ~uint64_t{0};
    uint64_t any = 0;
    for (int32_t c = 0; c < width; c += 8) {
        uint64_t eight;
        // With width 250 the last step reads columns 242 to 249. Seeing a column twice changes
        // neither the AND nor the OR, but width must be at least 8.
        std::memcpy(&eight, ctx.mask + (c + 8 <= width ? c : width - 8), 8);
        all &= eight;
        any |= eight;
    }
    // Shifts of 32, 16 and 8 fold all eight bytes into the lowest one. The higher bytes keep
    // partial results, hence the 0x3F masking below.
    for (int shift = 32; shift >= 8; shift /= 2) {
        all &= all >> shift;
        any |= any >> shift;
    }
    ctx.mask_all = (all & 0x3F) == 0x3F;
    ctx.mask_any = static_cast<uint8_t>(any & 0x3F);
}

}  // namespace gba
