// Text (tiled) backgrounds of both compositors: the fast path over the
// native columns or the whole line, and the widened compositor's slow path
// that asks the view hooks.
#include <emmintrin.h>

#include <cstring>
#include <utility>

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

[[gnu::always_inline]] inline TextBackground decode(const ComposeLine& ctx, uint32_t bg,
                                                    uint32_t control_offset,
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
inline uint16_t map_entry(const ComposeLine& ctx, const TextBackground& t, uint32_t tx,
                          uint32_t ty) {
    const uint32_t block = (ty >> 8) * (t.width / 256) + (tx >> 8);
    const uint32_t addr =
        t.screen_base + 2 * (block * 1024 + ((ty >> 3) & 31) * 32 + ((tx >> 3) & 31));
    return load16(ctx.vram + addr);
}
// Whether every entry of the map row holding map line `ty` is the same
// (all 32 or 64 of them, whatever the scroll); sets *entry to it. Blank
// areas of a map are usually one entry over and over.
[[gnu::always_inline]] inline bool map_row_uniform(const ComposeLine& ctx, const TextBackground& t,
                                                   uint32_t ty, uint16_t* entry) {
    const uint32_t blocks = t.width / 256;
    const uint8_t* row =
        ctx.vram + t.screen_base + 2 * ((ty >> 8) * blocks * 1024 + ((ty >> 3) & 31) * 32);
    *entry = load16(row);
    const __m128i first = _mm_set1_epi16(static_cast<short>(*entry));
    __m128i same = _mm_set1_epi8(-1);
    for (uint32_t b = 0; b < blocks; ++b, row += 2048) {
#pragma GCC unroll 4
        for (uint32_t i = 0; i < 64; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
            same = _mm_and_si128(same, _mm_cmpeq_epi16(v, first));
        }
    }
    return _mm_movemask_epi8(same) == 0xFFFF;
}

// The largest map base (screen block 31) plus four screen blocks stays in
// VRAM: map entries are read unchecked.
static_assert(31 * 0x800u + 4 * 2048 <= kVramBytes);
// So does every 4-bit tile row (largest character base, tile 1023); 8-bit
// tile rows of high tiles may lie past the end.
static_assert(3 * 0x4000u + 1023 * 32 + 7 * 4 + 4 <= kVramBytes);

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

// The palette indices of the 8-bit tile row that map row `ty` shows of the tile
// named by `entry`, byte c for screen column c of the tile (flips applied);
// 0 is transparent, and so is a row whose data lies past the end of VRAM.
// No branch on the data: empty and filled tiles mix unpredictably.
[[gnu::always_inline]] inline uint64_t eight_bit_tile_row(const ComposeLine& ctx,
                                                          const TextBackground& t, uint16_t entry,
                                                          uint32_t ty) {
    const uint32_t row = (ty & 7) ^ (((entry >> 11) & 1) * 7);
    const uint32_t addr = t.char_base + (entry & 0x3FFu) * 64 + row * 8;
    const bool inside = addr < kVramBytes;
    uint64_t texels;
    std::memcpy(&texels, ctx.vram + (inside ? addr : 0), 8);
    texels &= -static_cast<uint64_t>(inside);
    const uint64_t flipped = __builtin_bswap64(texels);
    return ((entry >> 10) & 1) != 0 ? flipped : texels;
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

// Palette indices of columns [begin, end) of the line, map column
// hofs + x - origin, into idx[begin..end), a tile row at a time from one map
// read. Whole tile rows are written: up to 7 bytes before `begin` and 15
// past `end` are overwritten. False when every index is 0 (nothing shown).
bool fetch_eight_bit(const ComposeLine& ctx, const TextBackground& t, int32_t begin, int32_t end,
                     uint8_t* idx) {
    const uint32_t ty = (t.vofs + static_cast<uint32_t>(ctx.line)) & (t.height - 1);
    const uint32_t tx0 = (t.hofs + static_cast<uint32_t>(begin - ctx.origin)) & (t.width - 1);
    // The map row of line ty in its first screen block; map column m lies in
    // block m / 32 of the row, 2 KiB apart (as fetch_four_bit steps it).
    const uint8_t* map_row =
        ctx.vram + t.screen_base + 2 * ((ty >> 8) * (t.width / 256) * 1024 + ((ty >> 3) & 31) * 32);
    const uint32_t column_mask = t.width / 8 - 1;
    uint32_t column = tx0 >> 3;
    uint64_t any = 0;
    // In runs of consecutive map entries, each within one screen block.
    for (int32_t x = begin - static_cast<int32_t>(tx0 & 7); x < end;) {
        const uint32_t tiles_left = static_cast<uint32_t>(end - x + 7) / 8;
        const uint32_t left_in_block = 32 - (column & 31);
        const uint32_t run = left_in_block < tiles_left ? left_in_block : tiles_left;
        const uint8_t* entries = map_row + (column >> 5) * 2048 + (column & 31) * 2;
        for (uint32_t j = 0; j < run; ++j, x += 8) {
            const uint64_t texels = eight_bit_tile_row(ctx, t, load16(entries + 2 * j), ty);
            std::memcpy(idx + x, &texels, 8);
            any |= texels;
        }
        column = (column + run) & column_mask;
    }
    return any != 0;
}

// The entries of the map row holding map line `ty` into `entries`: the 32
// or 64 of the row, all its screen blocks.
[[gnu::always_inline]] inline void load_map_row(const ComposeLine& ctx, const TextBackground& t,
                                                uint32_t ty, uint16_t* entries) {
    const uint32_t blocks = t.width / 256;
    const uint8_t* row =
        ctx.vram + t.screen_base + 2 * ((ty >> 8) * blocks * 1024 + ((ty >> 3) & 31) * 32);
    auto* out = reinterpret_cast<__m128i*>(entries);
    for (uint32_t b = 0; b < blocks; ++b, row += 2048) {
#pragma GCC unroll 4
        for (uint32_t i = 0; i < 64; i += 16, ++out) {
            _mm_store_si128(out, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)));
        }
    }
}

// The row's entries loaded by load_map_row repeated after them, so that the
// map columns from `column` on, `count` of them and eight more, lie in one
// stretch from entries[column].
[[gnu::always_inline]] inline void repeat_map_row(const TextBackground& t, uint32_t column,
                                                  uint32_t count, uint16_t* entries) {
    const uint32_t per_row = t.width / 8;
    const uint32_t needed = column + count + 8;
    for (uint32_t i = per_row; i < needed; i += 8) {
        _mm_store_si128(reinterpret_cast<__m128i*>(entries + i),
                        _mm_load_si128(reinterpret_cast<const __m128i*>(entries + i - per_row)));
    }
}

// The 4-bit form, four tiles at a time: their map entries give the offsets
// of the tile rows shown (vertical flips applied), the four packed rows are
// read into one vector, and the texels are spread into palette indices with
// the bank of their tile (horizontal flips applied to the nibbles). Four
// transparent tile rows are written as zeros without spreading them.
// Without kFlips no entry of the span flips its tile.
template <bool kFlips>
bool four_bit_tiles(const ComposeLine& ctx, const TextBackground& t, const uint16_t* span,
                    int32_t x0, uint32_t tiles, uint8_t* idx) {
    const uint32_t ty = (t.vofs + static_cast<uint32_t>(ctx.line)) & (t.height - 1);
    // Byte offset of the tile row shown, unflipped and flipped vertically.
    const uint32_t row_down = (ty & 7) * 4, row_up = (7 - (ty & 7)) * 4;
    const uint8_t* tile_data = ctx.vram + t.char_base;
    const __m128i tile_bits = _mm_set1_epi16(0x3FF);
    const __m128i down = _mm_set1_epi16(static_cast<short>(row_down));
    const __m128i up = _mm_set1_epi16(static_cast<short>(row_up));
    const __m128i low_nibbles = _mm_set1_epi8(0x0F);
    const __m128i zero = _mm_setzero_si128();
    const __m128i flip_bit = _mm_set1_epi8(0x04);
    const __m128i bank_bits = _mm_set1_epi8(static_cast<char>(0xF0));
    uint32_t any = 0;
    for (uint32_t k = 0; k < tiles; k += 4) {
        const __m128i e = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(span + k));
        // Offsets into the character base: tile * 32 (at most 32,736) plus
        // the row, up where bit 11 flips the tile vertically.
        __m128i row = down;
        if constexpr (kFlips)
            row = select_lanes(_mm_srai_epi16(_mm_slli_epi16(e, 4), 15), up, down);
        const __m128i offsets = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(e, tile_bits), 5), row);
        const uint64_t o = static_cast<uint64_t>(_mm_cvtsi128_si64(offsets));
        uint32_t p0 = load32(tile_data + (o & 0xFFFF));
        uint32_t p1 = load32(tile_data + ((o >> 16) & 0xFFFF));
        uint32_t p2 = load32(tile_data + ((o >> 32) & 0xFFFF));
        uint32_t p3 = load32(tile_data + (o >> 48));
        if (k + 4 > tiles) {
            // Past the span's last tile: nothing.
            const uint32_t left = tiles - k;
            p1 = left > 1 ? p1 : 0;
            p2 = left > 2 ? p2 : 0;
            p3 = 0;
        }
        uint8_t* out = idx + x0 + 8 * static_cast<int32_t>(k);
        if ((p0 | p1 | p2 | p3) == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), zero);
            if (k + 2 < tiles) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), zero);
            continue;
        }
        any = 1;
        // Four tile rows: texel 2i in the low nibble of byte i, 2i + 1 high.
        __m128i v = _mm_unpacklo_epi64(_mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(p0)),
                                                          _mm_cvtsi32_si128(static_cast<int>(p1))),
                                       _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(p2)),
                                                          _mm_cvtsi32_si128(static_cast<int>(p3))));
        // Each tile's entry high byte (the bank in the high nibble, the
        // horizontal flip in bit 2) over its four packed bytes.
        __m128i meta = _mm_packus_epi16(_mm_srli_epi16(e, 8), zero);
        meta = _mm_unpacklo_epi8(meta, meta);
        meta = _mm_unpacklo_epi16(meta, meta);
        if constexpr (kFlips) {
            // Flipped rows: texel j is texel 7 - j, byte and nibble order reversed.
            __m128i f = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
            f = _mm_shufflehi_epi16(_mm_shufflelo_epi16(f, 0xB1), 0xB1);
            f = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(f, 4), low_nibbles),
                             _mm_andnot_si128(low_nibbles, _mm_slli_epi16(f, 4)));
            const __m128i flipped = _mm_cmpeq_epi8(_mm_and_si128(meta, flip_bit), flip_bit);
            v = select_lanes(flipped, f, v);
        }
        const __m128i lo = _mm_and_si128(v, low_nibbles);
        const __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), low_nibbles);
        __m128i first = _mm_unpacklo_epi8(lo, hi);   // tiles k, k + 1
        __m128i second = _mm_unpackhi_epi8(lo, hi);  // tiles k + 2, k + 3
        // The four tiles' banks, each spread over its tile's eight bytes.
        const __m128i bank = _mm_and_si128(meta, bank_bits);
        const __m128i bank_first = _mm_unpacklo_epi32(bank, bank);
        const __m128i bank_second = _mm_unpackhi_epi32(bank, bank);
        first = _mm_add_epi8(first, _mm_andnot_si128(_mm_cmpeq_epi8(first, zero), bank_first));
        second = _mm_add_epi8(second, _mm_andnot_si128(_mm_cmpeq_epi8(second, zero), bank_second));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), first);
        if (k + 2 < tiles) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), second);
    }
    return any != 0;
}

bool fetch_four_bit(const ComposeLine& ctx, const TextBackground& t, int32_t begin, int32_t end,
                    uint8_t* idx) {
    constexpr uint32_t kMaxTiles = kMaxRowWidth / 8 + 2;
    // Map column below 64, the span's tiles and eight more, in steps of 8.
    alignas(16) uint16_t entries[(64 + kMaxTiles + 8 + 7) / 8 * 8];
    const uint32_t ty = (t.vofs + static_cast<uint32_t>(ctx.line)) & (t.height - 1);
    const uint32_t tx0 = (t.hofs + static_cast<uint32_t>(begin - ctx.origin)) & (t.width - 1);
    const int32_t x0 = begin - static_cast<int32_t>(tx0 & 7);
    const uint32_t tiles = static_cast<uint32_t>(end - x0 + 7) / 8;
    const uint32_t column = tx0 >> 3;
    load_map_row(ctx, t, ty, entries);
    repeat_map_row(t, column, tiles, entries);
    const uint16_t* span = entries + column;
    // Flip bits of the span's entries (and a few past them).
    __m128i flips = _mm_setzero_si128();
    for (uint32_t k = 0; k < tiles; k += 8)
        flips = _mm_or_si128(flips, _mm_loadu_si128(reinterpret_cast<const __m128i*>(span + k)));
    const bool any_flip = (_mm_movemask_epi8(_mm_slli_epi16(flips, 4)) |
                           _mm_movemask_epi8(_mm_slli_epi16(flips, 5))) &
                          0xAAAA;
    return any_flip ? four_bit_tiles<true>(ctx, t, span, x0, tiles, idx)
                    : four_bit_tiles<false>(ctx, t, span, x0, tiles, idx);
}

// Whether map line `ty` shows nothing on any column: its map row holds one
// entry throughout, whose tile row is transparent (blank areas of a map are
// usually one entry over and over).
[[gnu::always_inline]] inline bool blank_map_line(const ComposeLine& ctx, const TextBackground& t,
                                                  uint32_t ty) {
    uint16_t entry = 0;
    if (!map_row_uniform(ctx, t, ty, &entry)) return false;
    if (t.eight_bit) return eight_bit_tile_row(ctx, t, entry, ty) == 0;
    const uint32_t row = (ty & 7) ^ (((entry >> 11) & 1) * 7);
    return load32(ctx.vram + t.char_base + (entry & 0x3FFu) * 32 + row * 4) == 0;
}

// The span's palette indices, as fetch_eight_bit and fetch_four_bit give
// them; asked only for map lines that are not blank.
bool fetch_indices(const ComposeLine& ctx, const TextBackground& t, int32_t begin, int32_t end,
                   uint8_t* idx) {
    return t.eight_bit ? fetch_eight_bit(ctx, t, begin, end, idx)
                       : fetch_four_bit(ctx, t, begin, end, idx);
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
// by insert_text_rows. Out of line: the blank lines that draw_fast_span
// turns away are most of a usual picture's background lines.
[[gnu::noinline]] void add_text_row(ComposeLine& ctx, const TextBackground& t, int32_t begin,
                                    int32_t end, bool margin_content,
                                    const HleAffineView* capture) {
    // Rows of kIndexRowBytes, column 0 at byte 8 (whole tile rows are
    // written, starting up to 7 columns left of the span).
    uint8_t* idx = ctx.index_rows + ctx.text_row_count * kIndexRowBytes + 8;
    // A row with no shown pixel is left out: it would change nothing.
    if (!fetch_indices(ctx, t, begin, end, idx)) return;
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
            const bool first =
                !unknown && ((at_source >> 5) & 1) != 0 && ((ctx.bldcnt >> bg) & 1) != 0;
            s = (s & ~kSampleFirst) | (first ? kSampleFirst : 0);
        }
        insert_at(ctx, x, s);
    }
}

}  // namespace gba
