// Sprites: regular, affine and scaled, the OBJ window and margin sprites.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "gba/ppu/compose_line.h"
#include "gba/ppu/sprite_oam.h"

namespace gba {
namespace {

// Palette index of texel (col, row) of the sprite's w x h picture; 0 when
// transparent or past the end of VRAM.
uint32_t sprite_texel(const uint8_t* vram, const Sprite& s, bool one_d, int32_t col, int32_t row) {
    const uint32_t units = s.eight_bit ? 2 : 1;
    const uint32_t tcol = static_cast<uint32_t>(col) >> 3;
    const uint32_t trow = static_cast<uint32_t>(row) >> 3;
    const uint32_t unit = one_d ? s.tile + (tcol + trow * static_cast<uint32_t>(s.w / 8)) * units
                                : s.tile + trow * 32 + tcol * units;
    const uint32_t in_row = static_cast<uint32_t>(row) & 7, in_col = static_cast<uint32_t>(col) & 7;
    if (s.eight_bit) {
        const uint32_t addr = kObjTileBase + unit * 32 + in_row * 8 + in_col;
        return addr + 1 > kVramBytes ? 0 : vram[addr];
    }
    const uint32_t addr = kObjTileBase + unit * 32 + in_row * 4 + in_col / 2;
    if (addr + 1 > kVramBytes) return 0;
    const uint32_t nibble = (in_col & 1) != 0 ? vram[addr] >> 4 : vram[addr] & 15;
    return nibble == 0 ? 0 : nibble + s.bank * 16;
}

// Calls plot(i, palette index) for every opaque texel of the sprite's row on
// `line`, i counting columns from the sprite's left edge. `scale` (8.8)
// resizes regular sprites.
template <class Plot>
void for_each_row_texel(const uint8_t* vram, const uint8_t* oam, const Sprite& s, bool one_d,
                        int32_t line, int32_t y, int32_t scale, Plot plot) {
    if (s.affine) {
        const int32_t bw = box_width(s);
        const int32_t bh = box_height(s);
        const int32_t r = line - y;
        if (r < 0 || r >= bh) return;
        const auto [pa, pb, pc, pd] = sprite_affine(oam, s.attr1);
        const int32_t d = r - bh / 2;
        int32_t u = pb * d - pa * (bw / 2);
        int32_t v = pd * d - pc * (bw / 2);
        for (int32_t i = 0; i < bw; ++i, u += pa, v += pc) {
            const int32_t tx = s.w / 2 + (u >> 8);
            const int32_t ty = s.h / 2 + (v >> 8);
            if (tx < 0 || tx >= s.w || ty < 0 || ty >= s.h) continue;
            const uint32_t index = sprite_texel(vram, s, one_d, tx, ty);
            if (index != 0) plot(i, index);
        }
        return;
    }
    const int32_t hs = s.h * scale, ws = s.w * scale;
    const int32_t out_h = hs >= 384 ? (hs + 128) >> 8 : 1;
    const int32_t out_w = ws >= 384 ? (ws + 128) >> 8 : 1;
    const int32_t r = line - y;
    if (r < 0 || r >= out_h) return;
    int32_t row = s.h * (2 * r + 1) / (2 * out_h);
    if (((s.attr1 >> 13) & 1) != 0) row = s.h - 1 - row;
    const bool hflip = ((s.attr1 >> 12) & 1) != 0;
    if (scale == 256) {
        // 1:1: output column i shows source column i (w - 1 - i flipped),
        // fetched a tile row (8 texels) at a time.
        const int32_t tiles = s.w / 8;
        for (int32_t k = 0; k < tiles; ++k) {
            const uint32_t tcol = static_cast<uint32_t>(hflip ? tiles - 1 - k : k);
            const uint32_t trow = static_cast<uint32_t>(row) >> 3;
            const uint32_t units = s.eight_bit ? 2 : 1;
            const uint32_t unit =
                one_d ? s.tile + (tcol + trow * static_cast<uint32_t>(tiles)) * units
                      : s.tile + trow * 32 + tcol * units;
            const uint32_t in_row = static_cast<uint32_t>(row) & 7;
            uint64_t texels = 0;  // byte j: palette index of source column j of the tile
            if (s.eight_bit) {
                const uint32_t addr = kObjTileBase + unit * 32 + in_row * 8;
                if (addr >= kVramBytes) continue;
                std::memcpy(&texels, vram + addr, 8);
            } else {
                const uint32_t addr = kObjTileBase + unit * 32 + in_row * 4;
                if (addr >= kVramBytes) continue;
                uint32_t packed;
                std::memcpy(&packed, vram + addr, 4);
                if (packed == 0) continue;
                texels = spread_nibbles(packed, s.bank * 16);
            }
            if (texels == 0) continue;
            if (hflip) texels = __builtin_bswap64(texels);
            for (uint32_t j = 0; j < 8; ++j) {
                const uint32_t index = static_cast<uint32_t>(texels >> (8 * j)) & 0xFF;
                if (index != 0) plot(k * 8 + static_cast<int32_t>(j), index);
            }
        }
        return;
    }
    for (int32_t i = 0; i < out_w; ++i) {
        int32_t col = s.w * (2 * i + 1) / (2 * out_w);
        if (hflip) col = s.w - 1 - col;
        const uint32_t index = sprite_texel(vram, s, one_d, col, row);
        if (index != 0) plot(i, index);
    }
}

// The sprite's left column relative to the native screen.
int32_t settle_x(const PpuViewSettings& view, const Sprite& s) {
    const uint32_t x9 = s.attr1 & 0x1FF;
    int out = static_cast<int>(x9);
    if (view.obj_x_hook != nullptr &&
        view.obj_x_hook(static_cast<int>(s.index), s.attr0, s.attr1, s.attr2, &out) != 0) {
        return out;
    }
    out = static_cast<int>(x9);
    if (view.obj_x_fallback_hook != nullptr &&
        view.obj_x_fallback_hook(static_cast<int>(x9), &out) != 0) {
        return out;
    }
    return sign_extended_x(x9);
}

// The plain sprites of a line layered on bytes before any becomes a sample:
// per column the slot (place in drawing order, kNoSlot for none) and palette
// index of the frontmost opaque texel and, where the behind samples are
// kept, of the one under it. Column c is at [kPad + c], so that a tile row
// starting up to 7 columns left of the line is written without a branch.
constexpr int32_t kPad = 8;
struct ObjectRows {
    uint8_t slot[2][kPad + kMaxRowWidth + 8];
    uint8_t index[2][kPad + kMaxRowWidth + 8];
    // An affine sprite's row of palette indices (0 transparent) before it
    // is laid eight columns at a time, at the same places.
    uint8_t affine[kPad + kMaxRowWidth + 8];
};
thread_local ObjectRows t_objects;

inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline void store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// Lays the opaque texels among eight (byte j for column c0 + j) over what
// the earlier slots left. Columns off the line land in the padding, which no
// sample is made from.
// Eight texels in the low lanes of an SSE2 register (the high lanes 0), and
// the lanes where they are transparent (0).
struct EightTexels {
    __m128i index, hidden;
};

inline __m128i load8_lanes(const uint8_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline void store8_lanes(uint8_t* p, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}
inline EightTexels eight_texels(__m128i index) {
    return {index, _mm_cmpeq_epi8(index, _mm_setzero_si128())};
}
// Whether none of the eight is opaque.
inline bool none_opaque(const EightTexels& t) { return _mm_movemask_epi8(t.hidden) == 0xFFFF; }

// The eight columns are the low lanes of SSE2 registers: a transparent
// texel's lanes keep what they held.
template <bool kBehind>
[[gnu::always_inline]] inline void layer_eight(ObjectRows& rows, int32_t c0,
                                               const EightTexels& texels, uint8_t slot) {
    const auto load = load8_lanes;
    const auto store = store8_lanes;
    const __m128i t = texels.index;
    const __m128i hidden = texels.hidden;
    // Lanes of `keep` where the texel is transparent, of `take` elsewhere.
    auto pick = [hidden](__m128i keep, __m128i take) {
        return _mm_or_si128(_mm_and_si128(hidden, keep), _mm_andnot_si128(hidden, take));
    };
    uint8_t* slot0 = rows.slot[0] + kPad + c0;
    uint8_t* index0 = rows.index[0] + kPad + c0;
    const __m128i s0 = load(slot0);
    const __m128i i0 = load(index0);
    if constexpr (kBehind) {
        uint8_t* slot1 = rows.slot[1] + kPad + c0;
        uint8_t* index1 = rows.index[1] + kPad + c0;
        store(slot1, pick(load(slot1), s0));
        store(index1, pick(load(index1), i0));
    }
    store(slot0, pick(s0, _mm_set1_epi8(static_cast<char>(slot))));
    // A transparent texel is 0: the kept index is ORed in.
    store(index0, _mm_or_si128(_mm_and_si128(hidden, i0), t));
}

// Lays row r of an affine sprite's box, its left edge at output column
// `left`, into the object rows: fetched into the scratch row, then laid
// eight columns at a time.
template <bool kBehind>
void layer_affine_sprite(ObjectRows& rows, const ComposeLine& ctx, const Sprite& s, bool one_d,
                         int32_t r, int32_t left, uint8_t slot) {
    const ColumnSpan groups = fetch_affine_row(rows.affine + kPad, ctx.vram, ctx.oam,
                                               static_cast<int32_t>(ctx.width), s, one_d, r, left);
    for (int32_t c0 = groups.begin; c0 < groups.end; c0 += 8) {
        const EightTexels texels = eight_texels(load8_lanes(rows.affine + kPad + c0));
        if (!none_opaque(texels)) layer_eight<kBehind>(rows, c0, texels, slot);
    }
}

// Calls lay(c0, texels) for each tile row of row r of an unscaled regular
// sprite's box whose eight columns c0..c0 + 7 (its left edge at column
// `left`) reach [0, width): lane j of `texels` the palette index of column
// c0 + j, 0 transparent; rows wholly transparent are left out.
template <class Lay>
[[gnu::always_inline]] inline void plain_tile_rows(const uint8_t* vram, const Sprite& s, bool one_d,
                                                   int32_t r, int32_t left, int32_t width,
                                                   Lay lay) {
    if (r < 0 || r >= s.h) return;
    // Unscaled: box row r shows picture row r (h - 1 - r flipped).
    const int32_t row = ((s.attr1 >> 13) & 1) != 0 ? s.h - 1 - r : r;
    const bool hflip = ((s.attr1 >> 12) & 1) != 0;
    // Output column i shows source column i (w - 1 - i flipped), fetched a
    // tile row (8 texels) at a time: tile k of the box is source tile
    // column k (tiles - 1 - k flipped), `unit_bytes` apart in VRAM.
    // Sizes and counts are not negative: shifts, not signed divisions.
    const int32_t tiles = static_cast<int32_t>(static_cast<uint32_t>(s.w) >> 3);
    const uint32_t trow = static_cast<uint32_t>(row) >> 3;
    const uint32_t units = s.eight_bit ? 2 : 1;
    const uint32_t row_units = one_d ? static_cast<uint32_t>(tiles) * units : 32;
    const uint32_t row_bytes = s.eight_bit ? 8 : 4;
    const uint32_t unit_bytes = units * 32;
    // The tiles whose columns reach [0, width).
    const int32_t k_begin = left > -8 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(-left) >> 3);
    const int32_t k_end_cut =
        width - left > 0 ? static_cast<int32_t>(static_cast<uint32_t>(width - left + 7) >> 3) : 0;
    const int32_t k_end = tiles < k_end_cut ? tiles : k_end_cut;
    const uint32_t first_col = static_cast<uint32_t>(hflip ? tiles - 1 - k_begin : k_begin);
    uint32_t addr = kObjTileBase + (s.tile + trow * row_units + first_col * units) * 32 +
                    (static_cast<uint32_t>(row) & 7) * row_bytes;
    const __m128i bank = _mm_set1_epi8(static_cast<char>(s.bank * 16));
    const __m128i low_nibbles = _mm_set1_epi8(0x0F);
    const int32_t step =
        hflip ? -static_cast<int32_t>(unit_bytes) : static_cast<int32_t>(unit_bytes);
    int32_t c0 = left + k_begin * 8;
    for (int32_t k = k_begin; k < k_end; ++k, c0 += 8, addr += static_cast<uint32_t>(step)) {
        // Past the end of VRAM (also a flipped step below the start, which
        // wraps) nothing is drawn.
        if (addr >= kVramBytes) continue;
        // Lane j: palette index of source column j of the tile.
        EightTexels texels;
        if (s.eight_bit) {
            texels = eight_texels(load8_lanes(vram + addr));
            if (none_opaque(texels)) continue;
        } else {
            uint32_t packed;
            std::memcpy(&packed, vram + addr, 4);
            if (packed == 0) continue;
            // Column 2i in the low nibble of byte i, 2i + 1 in the high one;
            // the bank joins the opaque ones.
            const __m128i v = _mm_cvtsi32_si128(static_cast<int>(packed));
            texels = eight_texels(_mm_unpacklo_epi8(
                _mm_and_si128(v, low_nibbles), _mm_and_si128(_mm_srli_epi16(v, 4), low_nibbles)));
            texels.index = _mm_add_epi8(texels.index, _mm_andnot_si128(texels.hidden, bank));
        }
        if (hflip) {
            // The eight low lanes in reverse order.
            const __m128i w = _mm_shufflelo_epi16(texels.index, 0x1B);
            texels = eight_texels(_mm_or_si128(_mm_slli_epi16(w, 8), _mm_srli_epi16(w, 8)));
        }
        lay(c0, texels);
    }
}

// Lays the row of a sprite on the line, its left edge at output column
// `left`, into the object rows, without branches on the texels.
template <bool kBehind>
void layer_plain_sprite(ObjectRows& rows, const ComposeLine& ctx, const Sprite& s, bool one_d,
                        int32_t y, int32_t left, uint8_t slot) {
    const int32_t r = ctx.line - y;
    if (s.affine) {
        layer_affine_sprite<kBehind>(rows, ctx, s, one_d, r, left, slot);
        return;
    }
    plain_tile_rows(ctx.vram, s, one_d, r, left, static_cast<int32_t>(ctx.width),
                    [&](int32_t c0, const EightTexels& texels) {
                        layer_eight<kBehind>(rows, c0, texels, slot);
                    });
}

// Sample heads of the laid slots by what a column's window allows: row
// (mask >> 4) & 3, bit 0 sprites shown, bit 1 effects allowed. The rows
// where sprites are hidden hold kNoSample, which inserting leaves out (a
// colour OR'd into it changes nothing).
struct SlotHeads {
    LayerSample row[4][256];
};

// Inserts the object rows' texels of columns [begin, end) as samples,
// row_of(c) giving the head row for column c; kPair when some column has a
// second sprite texel (else those are all left out).
template <bool kBehind, bool kPair, class RowOf>
[[gnu::always_inline]] inline void insert_columns(ComposeLine& ctx, const ObjectRows& rows,
                                                  int32_t begin, int32_t end, RowOf row_of) {
    LayerSample* front = ctx.front;
    LayerSample* behind = ctx.behind;
    const uint8_t* obj_palette = ctx.palette + 0x200;
    const uint8_t* slot0 = rows.slot[0] + kPad;
    const uint8_t* index0 = rows.index[0] + kPad;
    const uint8_t* slot1 = rows.slot[1] + kPad;
    const uint8_t* index1 = rows.index[1] + kPad;
#pragma GCC unroll 8
    for (int32_t c = begin; c < end; ++c) {
        const LayerSample* row = row_of(c);
        const LayerSample top = row[slot0[c]] | load16(obj_palette + index0[c] * 2u);
        if constexpr (kPair) {
            const LayerSample under = row[slot1[c]] | load16(obj_palette + index1[c] * 2u);
            // The top texel's key is the smaller.
            insert_pair(front[c], behind[c], top, under);
        } else if constexpr (kBehind) {
            insert_sample(front[c], behind[c], top);
        } else {
            insert_front(front[c], top);
        }
    }
}

// Inserts the object rows' texels as samples: where the window shows
// sprites (mask bit 4), with their effects where it allows them (bit 5).
// A group of eight columns whose masks agree on both bits takes one head
// row, and none at all where the window hides sprites.
template <bool kBehind, bool kOpen>
void insert_object_rows(ComposeLine& ctx, const ObjectRows& rows, const SlotHeads& heads) {
    const uint8_t* mask = ctx.mask;
    const int32_t width = static_cast<int32_t>(ctx.width);
    const uint8_t* slot0 = rows.slot[0] + kPad;
    const uint8_t* slot1 = rows.slot[1] + kPad;
    const auto per_column = [&](int32_t c) { return heads.row[kOpen ? 3 : (mask[c] >> 4) & 3]; };
    for (int32_t x = 0; x < width; x += 8) {
        if (load64(slot0 + x) == ~uint64_t{0}) continue;  // no sprite texel
        const bool pair = kBehind && load64(slot1 + x) != ~uint64_t{0};
        if (width - x < 8) {
            if (pair) {
                insert_columns<kBehind, kBehind>(ctx, rows, x, width, per_column);
            } else {
                insert_columns<kBehind, false>(ctx, rows, x, width, per_column);
            }
            continue;
        }
        uint32_t row_id = 3;
        if constexpr (!kOpen) {
            constexpr uint64_t kBits = 0x3030303030303030ull;
            const uint64_t bits = load64(mask + x) & kBits;
            if (bits != (bits & 0xFF) * 0x0101010101010101ull) {
                if (pair) {
                    insert_columns<kBehind, kBehind>(ctx, rows, x, x + 8, per_column);
                } else {
                    insert_columns<kBehind, false>(ctx, rows, x, x + 8, per_column);
                }
                continue;
            }
            row_id = static_cast<uint32_t>(bits >> 4) & 3;
            if ((row_id & 1) == 0) continue;  // sprites hidden by the window
        }
        const LayerSample* row = heads.row[row_id];
        const auto fixed = [row](int32_t) { return row; };
        if (pair) {
            insert_columns<kBehind, kBehind>(ctx, rows, x, x + 8, fixed);
        } else {
            insert_columns<kBehind, false>(ctx, rows, x, x + 8, fixed);
        }
    }
}

// The plain sprites of the line (no hook, no affine view, no clipping) laid
// into the object rows in drawing order, from the largest key (priority,
// then OAM index) to the smallest, so each column's last two opaque texels
// are its two front sprites. on_slot(slot, priority, entry) is called for
// each sprite laid and gives the byte laid for it (its slot, or a code);
// slots of priority p come before those of p - 1. Returns
// the number laid (the rows are left untouched when 0).
template <bool kBehind, typename OnSlot>
uint32_t lay_plain_sprites(ComposeLine& ctx, const DecodedOam& decoded, ObjectRows& rows,
                           OnSlot on_slot) {
    const bool bitmap_mode = (ctx.dispcnt & 7) >= 3;
    const bool one_d = ((ctx.dispcnt >> 6) & 1) != 0;
    // The line's drawn sprites (the covering sets hold no OBJ-window one);
    // bitmap modes show no tile below 512.
    EntrySet on_line = decoded.covering[ctx.line];
    if (bitmap_mode) on_line = on_line.without(decoded.low_tiles);
    if ((on_line.low | on_line.high) == 0) return 0;

    const size_t bytes = size_t{kPad} + ctx.width + 8;
    std::memset(rows.slot[0], kNoSlot, bytes);
    if constexpr (kBehind) std::memset(rows.slot[1], kNoSlot, bytes);
    uint8_t slot = 0;
    // By priority, each from the largest OAM index down; always in line,
    // so that no sprite of a line pays for a call.
    int priority = 3;
    auto lay = [&](uint32_t i) __attribute__((always_inline)) {
        const Sprite& s = decoded.sprites[i];
        const uint8_t laid = on_slot(slot, static_cast<uint32_t>(priority), i, s);
        const int32_t left = ctx.origin + sign_extended_x(s.attr1 & 0x1FF);
        layer_plain_sprite<kBehind>(rows, ctx, s, one_d, raw_y(s), left, laid);
        ++slot;
    };
    for (; priority >= 0; --priority) {
        for_each_entry_down(on_line & decoded.of_priority[priority], lay);
    }
    return slot;
}

// The plain sprites of the line laid (lay_plain_sprites) and their two front
// texels inserted as samples. Insertion keeps the two smallest keys of all
// it is given, so this leaves what inserting every texel would.
template <bool kBehind>
void render_plain_sprites(ComposeLine& ctx, const DecodedOam& decoded) {
    const uint8_t second = (ctx.bldcnt >> 12) & 1;
    const uint8_t obj_first = (ctx.bldcnt >> 4) & 1;
    ObjectRows& rows = t_objects;
    SlotHeads heads;
    const uint32_t laid = lay_plain_sprites<kBehind>(
        ctx, decoded, rows, [&](uint8_t slot, uint32_t priority, uint32_t i, const Sprite& s) {
            const int32_t key = static_cast<int32_t>(priority * 256 + i);
            const uint8_t semi = s.mode == 1 ? 1 : 0;
            // Semi-transparent sprites are always upper blend candidates;
            // other sprites are when BLDCNT selects OBJ as first target.
            heads.row[0][slot] = kNoSample;
            heads.row[1][slot] = sample_head(key, 4, 0, second, 0);
            heads.row[2][slot] = kNoSample;
            heads.row[3][slot] = sample_head(key, 4, semi | obj_first, second, semi);
            return slot;
        });
    if (laid == 0) return;
    for (auto& row : heads.row) row[kNoSlot] = kNoSample;
    if (ctx.mask_all) {
        insert_object_rows<kBehind, true>(ctx, rows, heads);
    } else {
        insert_object_rows<kBehind, false>(ctx, rows, heads);
    }
}

}  // namespace

bool lay_front_sprites(ComposeLine& ctx, FrontSprites* out) {
    if (((ctx.dispcnt >> 12) & 1) == 0 || (ctx.mask_any & 0x10) == 0) return false;
    const DecodedOam& decoded =
        ctx.oam_decoded ? last_decoded_oam() : decoded_oam(ctx.oam, ctx.video_writes);
    // Most lines of a picture lie under no sprite's box.
    const EntrySet& on_line = decoded.covering[ctx.line];
    if ((on_line.low | on_line.high) == 0) return false;
    out->any_box = true;
    ObjectRows& rows = t_objects;
    for (uint32_t& n : out->per_priority) n = 0;
    const int32_t width = static_cast<int32_t>(ctx.width);
    int32_t begin = width, end = 0;
    const uint32_t laid = lay_plain_sprites<false>(
        ctx, decoded, rows, [&](uint8_t slot, uint32_t priority, uint32_t, const Sprite& s) {
            ++out->per_priority[priority];
            // The box, as lay_plain_sprites places it.
            const int32_t left = ctx.origin + sign_extended_x(s.attr1 & 0x1FF);
            begin = std::min(begin, left);
            end = std::max(end, left + box_width(s));
            return slot;
        });
    out->slot = rows.slot[0] + kPad;
    out->index = rows.index[0] + kPad;
    out->begin = std::max(begin, 0);
    out->end = std::min(end, width);
    return laid != 0;
}

bool lay_pair_sprites(ComposeLine& ctx, PairSprites* out) {
    if (((ctx.dispcnt >> 12) & 1) == 0 || (ctx.mask_any & 0x10) == 0) return false;
    const DecodedOam& decoded =
        ctx.oam_decoded ? last_decoded_oam() : decoded_oam(ctx.oam, ctx.video_writes);
    ObjectRows& rows = t_objects;
    const uint32_t laid = lay_plain_sprites<true>(
        ctx, decoded, rows, [](uint8_t, uint32_t priority, uint32_t, const Sprite& s) {
            return static_cast<uint8_t>(priority * 8 + (s.mode == 1 ? 1 : 0));
        });
    for (int k = 0; k < 2; ++k) {
        out->code[k] = rows.slot[k] + kPad;
        out->index[k] = rows.index[k] + kPad;
    }
    return laid != 0;
}

void render_obj_window_line(uint8_t* row240, int32_t line, uint16_t dispcnt, const uint8_t* vram,
                            const uint8_t* oam, uint64_t video_writes) {
    const bool bitmap_mode = (dispcnt & 7) >= 3;
    const bool one_d = ((dispcnt >> 6) & 1) != 0;
    const DecodedOam& decoded = decoded_oam(oam, video_writes);
    // Opaque texels are marked eight columns at a time in a padded row
    // (column c at [kPad + c]), then put into row240.
    const __m128i ones = _mm_set1_epi8(1);
    uint8_t marks[kPad + 240 + 8] = {};
    auto mark_eight = [&](int32_t c0, const EightTexels& texels) {
        uint8_t* at = marks + kPad + c0;
        store8_lanes(at, _mm_or_si128(load8_lanes(at), _mm_andnot_si128(texels.hidden, ones)));
    };
    auto draw = [&](uint32_t i) {
        const Sprite& s = decoded.sprites[i];
        if (bitmap_mode && s.tile < 512) return;
        const int32_t x = sign_extended_x(s.attr1 & 0x1FF);
        const int32_t r = line - raw_y(s);
        if (s.affine) {
            uint8_t* scratch = t_objects.affine + kPad;
            const ColumnSpan groups = fetch_affine_row(scratch, vram, oam, 240, s, one_d, r, x);
            for (int32_t c0 = groups.begin; c0 < groups.end; c0 += 8) {
                mark_eight(c0, eight_texels(load8_lanes(scratch + c0)));
            }
            return;
        }
        plain_tile_rows(vram, s, one_d, r, x, 240, mark_eight);
    };
    if (line >= 0 && line <= 159) {
        for_each_entry_down(decoded.window_covering[line], draw);
    } else {
        // Lines below the screen, which a box starting on its last lines
        // still reaches: every OBJ-window sprite is looked at.
        for (uint32_t i = 128; i-- > 0;) {
            const Sprite& s = decoded.sprites[i];
            if (decoded.drawn[i] && s.mode == 2) draw(i);
        }
    }
    for (int32_t c = 0; c < 240; c += 8) {
        const uint64_t m = load64(marks + kPad + c);
        if (m == 0) continue;
        // Marked bytes become 1, the others keep their value.
        store64(row240 + c, (load64(row240 + c) & ~(m * 0xFF)) | m);
    }
}

void render_sprites(ComposeLine& ctx) {
    if (((ctx.dispcnt >> 12) & 1) == 0) return;
    const PpuViewSettings& view = *ctx.view;
    if (!ctx.in_range && view.obj_y_hook == nullptr) return;
    const bool bitmap_mode = (ctx.dispcnt & 7) >= 3;
    const bool one_d = ((ctx.dispcnt >> 6) & 1) != 0;
    const uint8_t second = (ctx.bldcnt >> 12) & 1;
    const uint8_t obj_first = (ctx.bldcnt >> 4) & 1;
    const int32_t width = static_cast<int32_t>(ctx.width);
    // Without hooks and the affine view nothing moves a sprite: only the
    // sprites whose box covers the line are looked at (the line is then in
    // range, as no obj_y_hook is installed).
    const bool plain = view.obj_y_hook == nullptr && view.obj_x_hook == nullptr &&
                       view.obj_x_fallback_hook == nullptr && ctx.affine_view == nullptr;
    if (plain && (ctx.mask_any & 0x10) == 0) return;  // windowed out of the whole line
    const DecodedOam& decoded =
        ctx.oam_decoded ? last_decoded_oam() : decoded_oam(ctx.oam, ctx.video_writes);
    if (plain && view.clip_objs_to_native == 0) {
        if (ctx.need_behind) {
            render_plain_sprites<true>(ctx, decoded);
        } else {
            render_plain_sprites<false>(ctx, decoded);
        }
        return;
    }
    LayerSample* front = ctx.front;
    LayerSample* behind = ctx.behind;
    const uint8_t* mask = ctx.mask;

    auto draw = [&](uint32_t index) {
        const int32_t i = static_cast<int32_t>(index);
        const Sprite& s = decoded.sprites[i];
        if (!decoded.drawn[i] || s.mode == 2) return;
        int32_t y = raw_y(s);
        bool moved = false;
        if (view.obj_y_hook != nullptr) {
            int out = y;
            if (view.obj_y_hook(i, s.attr0, s.attr1, s.attr2, &out) != 0) {
                y = out;
                moved = true;
            }
        }
        if (!ctx.in_range && !moved) return;
        if (bitmap_mode && s.tile < 512) return;

        int32_t x = settle_x(view, s);
        int32_t scale = 256;
        if (ctx.affine_view != nullptr) {
            const int32_t bw = box_width(s);
            const int32_t bh = box_height(s);
            const SpriteTransform t = hle_affine_view_map_sprite(
                ctx.affine_view, &x, &y, bw, bh, s.tile, !s.affine, static_cast<uint32_t>(i));
            if (t.status == 2) return;
            if (t.status == 1) scale = t.scale;
        }

        const int32_t key = static_cast<int32_t>((s.attr2 >> 10) & 3) * 256 + i;
        const uint8_t semi = s.mode == 1 ? 1 : 0;
        // Semi-transparent sprites are always upper blend candidates; other
        // sprites are when BLDCNT selects OBJ as first target.
        const uint8_t wants_first = semi | obj_first;
        const LayerSample with_effects = sample_head(key, 4, wants_first, second, semi);
        const LayerSample without_effects = sample_head(key, 4, 0, second, 0);
        const int32_t left = ctx.origin + x;
        for_each_row_texel(
            ctx.vram, ctx.oam, s, one_d, ctx.line, y, scale, [&](int32_t k, uint32_t index) {
                const int32_t c = left + k;
                if (c < 0 || c >= width) return;
                const bool outside = ctx.outside_native(x + k);
                if (view.clip_objs_to_native != 0 && (c < ctx.origin || x + k > 239)) return;
                bool effects_allowed = false;
                if (moved && view.margin_content != 0 && (!ctx.in_range || outside)) {
                    effects_allowed = true;
                } else if (((mask[c] >> 4) & 1) == 0) {
                    return;
                }
                const bool effects = effects_allowed || ((mask[c] >> 5) & 1) != 0;
                insert_sample(front[c], behind[c],
                              (effects ? with_effects : without_effects) | obj_colour(ctx, index));
            });
    };
    if (plain) {
        for_each_entry_down(decoded.covering[ctx.line], draw);
    } else {
        for (uint32_t i = 128; i-- > 0;) draw(i);
    }
}

void render_margin_sprites(ComposeLine& ctx) {
    const PpuViewSettings& view = *ctx.view;
    if (((ctx.dispcnt >> 12) & 1) == 0 || view.margin_obj_line_hook == nullptr ||
        view.pillarbox != 0) {
        return;
    }
    int x0 = 0;
    int count = 0;
    const MarginSpritePixel* pixels = view.margin_obj_line_hook(ctx.line, &x0, &count);
    if (pixels == nullptr || count < 1 || count > 1280 || x0 < -1280 || x0 > 1280) return;
    const uint8_t second = (ctx.bldcnt >> 12) & 1;
    const uint8_t obj_first = (ctx.bldcnt >> 4) & 1;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t x_rel = x0 + i;
        if (ctx.in_range && !ctx.outside_native(x_rel)) continue;
        const int32_t c = ctx.origin + x_rel;
        if (c < 0 || c >= static_cast<int32_t>(ctx.width)) continue;
        const MarginSpritePixel& p = pixels[i];
        if ((p.colour & 0x8000) != 0 || p.priority > 3) continue;
        if (((ctx.mask[c] >> 4) & 1) == 0 && view.margin_content == 0) continue;
        const uint8_t effects = (ctx.mask[c] >> 5) & 1;
        const uint8_t semi = p.semi_transparent != 0 ? 1 : 0;
        const int32_t key = p.priority * 256 + (p.order & 0x7F);
        insert_at(
            ctx, c,
            sample_head(key, 4, (semi | obj_first) & effects, second, semi & effects) | p.colour);
    }
}

}  // namespace gba
