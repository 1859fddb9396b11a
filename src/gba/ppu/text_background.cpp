// Text (tiled) backgrounds of both compositors: the fast path over the
// native columns or the whole line, and the widened compositor's slow path
// that asks the view hooks.
#include <emmintrin.h>

#include <cstring>
#include <utility>

#include "gba/ppu/compose_line.h"
#include "gba/ppu/gba_ppu.h"
#include "gba/ppu/text_map.h"
#include "gba/ppu/text_row_fetch.h"

namespace gba {
namespace {

// Map entry of map pixel (tx, ty), both already reduced to the map size.
inline uint16_t map_entry(const ComposeLine& ctx, const TextBackground& t, uint32_t tx,
                          uint32_t ty) {
    const uint32_t block = (ty >> 8) * (t.width / 256) + (tx >> 8);
    const uint32_t addr =
        t.screen_base + 2 * (block * 1024 + ((ty >> 3) & 31) * 32 + ((tx >> 3) & 31));
    return load16(ctx.vram + addr);
}

// Lanes of `take` where `keep_lanes` is clear, of `keep` where it is set.
[[gnu::always_inline]] inline __m128i select_lanes(__m128i keep_lanes, __m128i keep, __m128i take) {
    return _mm_or_si128(_mm_and_si128(keep_lanes, keep), _mm_andnot_si128(keep_lanes, take));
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

// Whether map pixel (tx, ty) at column x is kept as the capture sample.
bool in_capture(const ComposeLine& ctx, const HleAffineView* capture, uint32_t tx, uint32_t ty,
                int32_t x) {
    return (tx >> 3) >= capture->capture_tile_x &&
           (tx >> 3) < uint32_t{capture->capture_tile_x} + capture->capture_tile_width &&
           (ty >> 3) >= capture->capture_tile_y &&
           (ty >> 3) < uint32_t{capture->capture_tile_y} + capture->capture_tile_height &&
           x >= capture->capture_screen_x &&
           x < int32_t{capture->capture_screen_x} + capture->capture_screen_width &&
           ctx.line >= capture->capture_screen_y &&
           ctx.line < int32_t{capture->capture_screen_y} + capture->capture_screen_height;
}

// Inserts the pixels of the N text rows, all over the same columns
// [begin, end), a column at a time with its two samples held in registers:
// where the window allows (or outside the native columns with margin
// content), and without branches on the pixels: a transparent or
// windowed-out pixel becomes a sample no column keeps.
template <bool kBehind, bool kOpen, int N>
void insert_rows(ComposeLine& ctx, const TextRow* rows, int32_t begin, int32_t end,
                 bool margin_content) {
    // The samples carry their palette index in place of the colour while
    // they compete; only the two kept look their colour up.
    constexpr LayerSample kIndexed = kSampleIndexed;
    const uint8_t* idx[N];
    LayerSample heads[N];
    uint32_t bits[N];
    for (int k = 0; k < N; ++k) {
        idx[k] = rows[k].indices;
        heads[k] = rows[k].head_first | kIndexed;
        bits[k] = 1u << rows[k].bg;
    }
    LayerSample* front = ctx.front;
    LayerSample* behind = ctx.behind;
    const uint8_t* mask = ctx.mask;
    const uint8_t* palette = ctx.palette;
    const uint32_t forced_outside = margin_content ? 0x0F : 0;
    const int32_t origin = ctx.origin;
    auto colour = [palette](LayerSample s) {
        const LayerSample looked_up =
            (s & ~(kIndexed | 0xFFFF)) | load16(palette + (static_cast<uint32_t>(s) & 0xFF) * 2);
        return (s & kIndexed) != 0 ? looked_up : s;
    };
    for (int32_t x = begin; x < end; x += 8) {
        uint64_t any = 0;
#pragma GCC unroll 4
        for (int k = 0; k < N; ++k) {
            uint64_t eight;
            std::memcpy(&eight, idx[k] + x, 8);
            any |= eight;
        }
        if (any == 0) continue;
        const int32_t n = end - x < 8 ? end - x : 8;
        for (int32_t c = x; c < x + n; ++c) {
            LayerSample f = front[c];
            LayerSample b = kBehind ? behind[c] : 0;
            uint32_t m = 0x3F;
            LayerSample no_effects = 0;
            if constexpr (!kOpen) {
                m = mask[c];
                // No first target where the window disallows effects.
                no_effects = static_cast<LayerSample>(((m >> 5) & 1) ^ 1) * kSampleFirst;
                m |= forced_outside & (ComposeLine::outside_native(c - origin) ? 0x0F : 0);
            }
#pragma GCC unroll 4
            for (int k = 0; k < N; ++k) {
                const uint32_t index = idx[k][c];
                const bool shown = index != 0 && (m & bits[k]) != 0;
                LayerSample sample = (heads[k] | index) & ~no_effects;
                // shown: sample unchanged; else kNoSample.
                sample |= LayerSample{shown} - 1;
                insert_into<kBehind>(f, b, sample);
            }
            front[c] = colour(f);
            if constexpr (kBehind) behind[c] = colour(b);
        }
    }
}

template <bool kBehind, bool kOpen>
void insert_rows_n(ComposeLine& ctx, const TextRow* rows, uint32_t n, int32_t begin, int32_t end,
                   bool margin_content) {
    switch (n) {
        case 1:
            insert_rows<kBehind, kOpen, 1>(ctx, rows, begin, end, margin_content);
            break;
        case 2:
            insert_rows<kBehind, kOpen, 2>(ctx, rows, begin, end, margin_content);
            break;
        case 3:
            insert_rows<kBehind, kOpen, 3>(ctx, rows, begin, end, margin_content);
            break;
        default:
            insert_rows<kBehind, kOpen, 4>(ctx, rows, begin, end, margin_content);
            break;
    }
}

// Columns [x, x + n) of a byte row as 16 lanes, lanes from n on 0; reads
// no byte past x + n when n < 16.
[[gnu::always_inline]] inline __m128i load_lanes(const uint8_t* row, int32_t x, int32_t n) {
    if (n == 16) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
    alignas(16) uint8_t part[16] = {};
    std::memcpy(part, row + x, static_cast<size_t>(n));
    return _mm_load_si128(reinterpret_cast<const __m128i*>(part));
}

// Inserts the pixels of the N text rows over columns [begin, end) (no
// margin content): sixteen columns at a time the rows are layered from the
// back (largest key) to the front on palette-index bytes, which leaves each
// column's frontmost and second shown text pixel; only those two become
// samples. As insertion keeps the two smallest keys of all it is given,
// inserting the rows' two front pixels leaves what inserting every pixel
// would. Transparent and windowed-out pixels never win a lane.
template <bool kBehind, bool kOpen, int N>
void insert_rows_layered(ComposeLine& ctx, const TextRow* rows, int32_t begin, int32_t end) {
    int order[N];
    back_to_front_order<N>(rows, order);
    // Lane id j: the row drawn j-th from the back; id N: no shown pixel,
    // whose head makes the sample no column keeps.
    LayerSample heads[N + 1];
    const uint8_t* idx[N];
    __m128i bits[N];
    __m128i ids[N];
    for (int j = 0; j < N; ++j) {
        const TextRow& row = rows[order[j]];
        heads[j] = row.head_first;
        idx[j] = row.indices;
        bits[j] = _mm_set1_epi8(static_cast<char>(1u << row.bg));
        ids[j] = _mm_set1_epi8(static_cast<char>(j));
    }
    heads[N] = kNoSample;
    const __m128i none = _mm_set1_epi8(N);
    const __m128i zero = _mm_setzero_si128();
    LayerSample* front = ctx.front;
    LayerSample* behind = ctx.behind;
    const uint8_t* palette = ctx.palette;
    alignas(16) uint8_t top_id[16], top_index[16], second_id[16], second_index[16], masks[16];
    for (int32_t x = begin; x < end; x += 16) {
        const int32_t n = end - x < 16 ? end - x : 16;
        __m128i m = _mm_set1_epi8(0x3F);
        if constexpr (!kOpen) m = load_lanes(ctx.mask, x, n);
        __m128i tid = none, tix = zero, sid = none, six = zero;
#pragma GCC unroll 4
        for (int j = 0; j < N; ++j) {
            const __m128i v = load_lanes(idx[j], x, n);
            __m128i hidden = _mm_cmpeq_epi8(v, zero);
            if constexpr (!kOpen) {
                hidden = _mm_or_si128(hidden, _mm_cmpeq_epi8(_mm_and_si128(m, bits[j]), zero));
            }
            if constexpr (kBehind) {
                sid = select_lanes(hidden, sid, tid);
                six = select_lanes(hidden, six, tix);
            }
            tid = select_lanes(hidden, tid, ids[j]);
            tix = select_lanes(hidden, tix, v);
        }
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(tid, none)) == 0xFFFF) continue;
        _mm_store_si128(reinterpret_cast<__m128i*>(top_id), tid);
        _mm_store_si128(reinterpret_cast<__m128i*>(top_index), tix);
        if constexpr (kBehind) {
            _mm_store_si128(reinterpret_cast<__m128i*>(second_id), sid);
            _mm_store_si128(reinterpret_cast<__m128i*>(second_index), six);
        }
        // The first-target flag is dropped where the window disallows
        // effects: one choice for all sixteen columns when their masks
        // agree on it.
        const auto insert = [&](auto keep_of) {
            for (int32_t i = 0; i < n; ++i) {
                const LayerSample keep = keep_of(i);
                const LayerSample top =
                    (heads[top_id[i]] | load16(palette + top_index[i] * 2u)) & keep;
                LayerSample& f = front[x + i];
                if constexpr (kBehind) {
                    const LayerSample second =
                        (heads[second_id[i]] | load16(palette + second_index[i] * 2u)) & keep;
                    LayerSample& b = behind[x + i];
                    // The top pixel's key is the smaller.
                    insert_pair(f, b, top, second);
                } else {
                    insert_front(f, top);
                }
            }
        };
        if constexpr (kOpen) {
            insert([](int32_t) { return ~LayerSample{0}; });
        } else {
            // Bit i: column x + i allows effects (mask bit 5 moved to the lane's top bit).
            const uint32_t lanes = n == 16 ? 0xFFFFu : (1u << n) - 1;
            const uint32_t effects =
                static_cast<uint32_t>(_mm_movemask_epi8(_mm_slli_epi16(m, 2))) & lanes;
            if (effects == lanes) {
                insert([](int32_t) { return ~LayerSample{0}; });
            } else if (effects == 0) {
                insert([](int32_t) { return ~kSampleFirst; });
            } else {
                _mm_store_si128(reinterpret_cast<__m128i*>(masks), m);
                insert([&](int32_t i) {
                    return ~(LayerSample{((masks[i] >> 5) & 1) ^ 1u} * kSampleFirst);
                });
            }
        }
    }
}

template <bool kBehind, bool kOpen>
void insert_rows_layered_n(ComposeLine& ctx, const TextRow* rows, uint32_t n, int32_t begin,
                           int32_t end) {
    switch (n) {
        case 1:
            insert_rows_layered<kBehind, kOpen, 1>(ctx, rows, begin, end);
            break;
        case 2:
            insert_rows_layered<kBehind, kOpen, 2>(ctx, rows, begin, end);
            break;
        case 3:
            insert_rows_layered<kBehind, kOpen, 3>(ctx, rows, begin, end);
            break;
        default:
            insert_rows_layered<kBehind, kOpen, 4>(ctx, rows, begin, end);
            break;
    }
}

// The capture samples of a text row, drawn as insert_rows drew them.
void capture_row(ComposeLine& ctx, const TextRow& row) {
    const HleAffineView* capture = row.capture;
    const uint32_t ty = (row.vofs + static_cast<uint32_t>(ctx.line)) & (row.height - 1);
    for (int32_t c = row.begin; c < row.end; ++c) {
        const uint32_t index = row.indices[c];
        if (index == 0 || ((ctx.mask[c] >> row.bg) & 1) == 0) continue;
        const uint32_t tx = (row.hofs + static_cast<uint32_t>(c - ctx.origin)) & (row.width - 1);
        if (in_capture(ctx, capture, tx, ty, c)) {
            ctx.capture[c] =
                background_sample(ctx, row.bg, bg_colour(ctx, index), row.key, ctx.mask[c]);
        }
    }
}

// Fetches the fast span's palette indices into the next text row, for a map
// line that is not blank; they are inserted with the line's other text rows
// by insert_text_rows. Out of line in add_text_row, where the blank lines
// turned away before it are most of a usual picture's background lines; in
// line in the native renderer (add_native_text_row), whose blank-line test
// has already read the registers the fetch decodes.
[[gnu::always_inline]] inline void add_text_row_here(ComposeLine& ctx, const TextBackground& t,
                                                     int32_t begin, int32_t end,
                                                     bool margin_content,
                                                     const HleAffineView* capture) {
    // Rows of kIndexRowBytes, column 0 at byte 8 (whole tile rows are
    // written, starting up to 7 columns left of the span).
    uint8_t* idx = ctx.index_rows + ctx.text_row_count * kIndexRowBytes + 8;
    // A row with no shown pixel is left out: it would change nothing.
    if (!fetch_text_indices(ctx, t, begin, end, idx)) return;
    TextRow& row = ctx.text_rows[ctx.text_row_count];
    ++ctx.text_row_count;
    row.indices = idx;
    row.head_first =
        background_head(ctx, t.bg, t.key, 0) | (((ctx.bldcnt >> t.bg) & 1) != 0 ? kSampleFirst : 0);
    row.bg = t.bg;
    row.key = t.key;
    row.begin = begin;
    row.end = end;
    row.margin_content = margin_content;
    row.capture = capture;
    row.hofs = t.hofs;
    row.vofs = t.vofs;
    row.width = t.width;
    row.height = t.height;
}

[[gnu::noinline]] void add_text_row(ComposeLine& ctx, const TextBackground& t, int32_t begin,
                                    int32_t end, bool margin_content,
                                    const HleAffineView* capture) {
    add_text_row_here(ctx, t, begin, end, margin_content, capture);
}

// The fast span's text row (add_text_row), unless it is empty, windowed out
// or on a blank map line.
[[gnu::always_inline]] inline void draw_fast_span(ComposeLine& ctx, const TextBackground& t,
                                                  int32_t begin, int32_t end, bool margin_content,
                                                  const HleAffineView* capture) {
    if (begin >= end) return;
    if (((ctx.mask_any >> t.bg) & 1) == 0 && !margin_content) return;  // windowed out
    if (blank_map_line(ctx, t, (t.vofs + static_cast<uint32_t>(ctx.line)) & (t.height - 1))) return;
    add_text_row(ctx, t, begin, end, margin_content, capture);
}

// add_text_row over the native columns for the background whose registers
// lie at the offsets given, in line in the native renderer: a call there
// cost the fetch's whole set-up again for every row.
[[gnu::always_inline]] inline void add_native_text_row(ComposeLine& ctx, uint32_t bg,
                                                       uint32_t control_offset,
                                                       uint32_t scroll_offset,
                                                       const HleAffineView* capture) {
    add_text_row_here(ctx, decode_text_background(ctx, bg, control_offset, scroll_offset), 0, 240,
                      false, capture);
}

}  // namespace

void insert_text_rows(ComposeLine& ctx) {
    const TextRow* rows = ctx.text_rows;
    const uint32_t count = ctx.text_row_count;
    ctx.text_row_count = 0;
    // Rows over the same columns are inserted together (the usual case: the
    // span depends on the line, not the background).
    for (uint32_t first = 0; first < count;) {
        uint32_t n = 1;
        while (first + n < count && rows[first + n].begin == rows[first].begin &&
               rows[first + n].end == rows[first].end &&
               rows[first + n].margin_content == rows[first].margin_content) {
            ++n;
        }
        const TextRow* group = rows + first;
        const int32_t begin = group->begin;
        const int32_t end = group->end;
        const bool margin_content = group->margin_content;
        // With every mask 0x3F each column is drawn with the same flags.
        if (!margin_content) {
            if (ctx.need_behind) {
                if (ctx.mask_all) {
                    insert_rows_layered_n<true, true>(ctx, group, n, begin, end);
                } else {
                    insert_rows_layered_n<true, false>(ctx, group, n, begin, end);
                }
            } else if (ctx.mask_all) {
                insert_rows_layered_n<false, true>(ctx, group, n, begin, end);
            } else {
                insert_rows_layered_n<false, false>(ctx, group, n, begin, end);
            }
        } else if (ctx.need_behind) {
            if (ctx.mask_all) {
                insert_rows_n<true, true>(ctx, group, n, begin, end, margin_content);
            } else {
                insert_rows_n<true, false>(ctx, group, n, begin, end, margin_content);
            }
        } else if (ctx.mask_all) {
            insert_rows_n<false, true>(ctx, group, n, begin, end, margin_content);
        } else {
            insert_rows_n<false, false>(ctx, group, n, begin, end, margin_content);
        }
        first += n;
    }
    // In drawing order: a later background's capture replaces an earlier one's.
    for (uint32_t k = 0; k < count; ++k) {
        if (rows[k].capture != nullptr) capture_row(ctx, rows[k]);
    }
}

namespace {

// Where a text background's blank-line test reads on this line: the VRAM
// offset of its map row (in the row's first screen block) and, for 4-bit
// tiles, its character base plus the tile row's offset in a tile not
// flipped.
struct NativeTextLine {
    uint32_t map_row;
    uint32_t tile_rows;
};

// The native renderer's row of the background whose registers lie at the
// offsets given, unless its map line is blank (as draw_fast_span over the
// native columns; the caller has checked the window).
[[gnu::always_inline]] inline void native_text_row(ComposeLine& ctx, uint32_t bg,
                                                   uint32_t control_offset, uint32_t scroll_offset,
                                                   NativeTextLine at) {
    const uint16_t cnt = read16(ctx.regs, control_offset);
    uint16_t entry = 0;
    if (map_row_uniform_at(ctx.vram + at.map_row, cnt & 0x4000u, &entry)) {
        if ((cnt & 0x80u) == 0) {
            if (four_bit_tile_row_empty(ctx, at.tile_rows, entry)) return;
        } else {
            const TextBackground t = decode_text_background(ctx, bg, control_offset, scroll_offset);
            const uint32_t ty = (t.vofs + static_cast<uint32_t>(ctx.line)) & (t.height - 1);
            if (eight_bit_tile_row(ctx, t, entry, ty) == 0) return;
        }
    }
    const HleAffineView* capture = nullptr;
    if (ctx.capture_active && ((ctx.affine_view->capture_backgrounds >> bg) & 1) != 0) {
        capture = ctx.affine_view;
    }
    add_native_text_row(ctx, bg, control_offset, scroll_offset, capture);
}

}  // namespace

void draw_native_text_backgrounds(ComposeLine& ctx, uint32_t backgrounds) {
    // A background windowed out of every column draws nothing.
    backgrounds &= ctx.mask_any;
    if (backgrounds == 0) return;
    // The four backgrounds' map rows and tile rows of this line, worked out
    // together (as decode_text_background and map_row_of work them out for
    // one), a 32-bit lane each.
    const __m128i cnt =
        _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ctx.regs + kRegBg0Cnt)),
                           _mm_setzero_si128());
    // Each lane: HOFS in the low half, VOFS in the high one.
    const __m128i scroll =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(ctx.regs + kRegBg0Hofs));
    const __m128i vofs = _mm_and_si128(_mm_srli_epi32(scroll, 16), _mm_set1_epi32(0x1FF));
    const __m128i below_height = _mm_or_si128(
        _mm_and_si128(_mm_srli_epi32(cnt, 7), _mm_set1_epi32(0x100)), _mm_set1_epi32(0xFF));
    const __m128i ty = _mm_and_si128(_mm_add_epi32(vofs, _mm_set1_epi32(ctx.line)), below_height);
    const __m128i wide = _mm_and_si128(_mm_srli_epi32(cnt, 6), _mm_set1_epi32(0x100));
    const __m128i rows_below =
        _mm_add_epi32(_mm_and_si128(ty, _mm_set1_epi32(0x1F8)), _mm_and_si128(ty, wide));
    const __m128i map_rows =
        _mm_slli_epi32(_mm_add_epi32(_mm_and_si128(cnt, _mm_set1_epi32(0x1F00)), rows_below), 3);
    const __m128i tile_rows =
        _mm_or_si128(_mm_slli_epi32(_mm_and_si128(cnt, _mm_set1_epi32(0xC)), 12),
                     _mm_slli_epi32(_mm_and_si128(ty, _mm_set1_epi32(7)), 2));
    alignas(16) uint32_t map_row[4], tile_row[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(map_row), map_rows);
    _mm_store_si128(reinterpret_cast<__m128i*>(tile_row), tile_rows);
#pragma GCC unroll 4
    for (int n = 3; n >= 0; --n) {
        const uint32_t bg = static_cast<uint32_t>(n);
        if (((backgrounds >> bg) & 1) != 0) {
            native_text_row(ctx, bg, kRegBg0Cnt + 2 * bg, kRegBg0Hofs + 4 * bg,
                            NativeTextLine{map_row[n], tile_row[n]});
        }
    }
}

void GbaPpu::render_text_background_native(ComposeLine& ctx, uint32_t bg, uint32_t control_offset,
                                           uint32_t scroll_offset) {
    if (((ctx.mask_any >> bg) & 1) == 0) return;  // windowed out
    const TextBackground t = decode_text_background(ctx, bg, control_offset, scroll_offset);
    const uint32_t ty = (t.vofs + static_cast<uint32_t>(ctx.line)) & (t.height - 1);
    const auto map_row = static_cast<uint32_t>(map_row_of(ctx, t, ty) - ctx.vram);
    native_text_row(ctx, bg, control_offset, scroll_offset,
                    NativeTextLine{map_row, t.char_base + (ty & 7) * 4});
}

void GbaPpu::render_text_background(ComposeLine& ctx, uint32_t bg, uint32_t control_offset,
                                    uint32_t scroll_offset) {
    const PpuViewSettings& view = *ctx.view;
    const TextBackground t = decode_text_background(ctx, bg, control_offset, scroll_offset);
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
            const bool first =
                !unknown && ((at_source >> 5) & 1) != 0 && ((ctx.bldcnt >> bg) & 1) != 0;
            s = (s & ~kSampleFirst) | (first ? kSampleFirst : 0);
        }
        insert_at(ctx, x, s);
    }
}

}  // namespace gba
