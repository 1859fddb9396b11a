// The palette indices of a text background's line, fetched four tiles at a
// time from the line's map entries: the tile rows' offsets worked out on the
// entries, the rows read into vectors and spread (4-bit) or reversed where
// flipped (8-bit) there. In line where a row is fetched, so that the
// background's decoded registers stay in registers and the fetch's set-up
// is not done again behind a call.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "gba/ppu/text_map.h"

namespace gba {
namespace text_fetch {

// Every 4-bit tile row lies inside VRAM (largest character base, tile
// 1023); 8-bit tile rows of high tiles may lie past the end.
static_assert(3 * 0x4000u + 1023 * 32 + 7 * 4 + 4 <= kVramBytes);

// Lanes of `take` where `keep_lanes` is clear, of `keep` where it is set.
[[gnu::always_inline]] inline __m128i select_lanes(__m128i keep_lanes, __m128i keep, __m128i take) {
    return _mm_or_si128(_mm_and_si128(keep_lanes, keep), _mm_andnot_si128(keep_lanes, take));
}

// The byte offsets, from the character base, of the tile rows that four
// map entries show on map line `ty`: the tile number times the tile's size
// (kRowBytes * 8: 32 for 4-bit tiles, at most 32,736; 64 for 8-bit ones, at
// most 65,472) plus the row, counted from the bottom where bit 11 flips the
// tile vertically. Without kFlips no entry flips.
template <bool kFlips, uint32_t kRowBytes>
class TileRowOffsets {
public:
    explicit TileRowOffsets(uint32_t ty)
        : down_(_mm_set1_epi16(static_cast<short>((ty & 7) * kRowBytes))),
          up_(_mm_set1_epi16(static_cast<short>((7 - (ty & 7)) * kRowBytes))) {}
    [[gnu::always_inline]] __m128i of(__m128i entries) const {
        __m128i row = down_;
        if constexpr (kFlips)
            row = select_lanes(_mm_srai_epi16(_mm_slli_epi16(entries, 4), 15), up_, down_);
        constexpr int kTileShift = kRowBytes == 4 ? 5 : 6;
        return _mm_or_si128(
            _mm_slli_epi16(_mm_and_si128(entries, _mm_set1_epi16(0x3FF)), kTileShift), row);
    }

private:
    __m128i down_, up_;
};

// The entries of the map row holding map line `ty` into `entries`, the 32
// or 64 of the row (all its screen blocks), repeated after them so that the
// map columns from `column` on, `count` of them and eight more, lie in one
// stretch from entries[column]. Returns the row's entries ORed together.
[[gnu::always_inline]] inline __m128i load_map_row(const ComposeLine& ctx, const TextBackground& t,
                                                   uint32_t ty, uint32_t column, uint32_t count,
                                                   uint16_t* entries) {
    const uint8_t* row = map_row_of(ctx, t, ty);
    auto at = [row](uint32_t i) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    };
    auto* out = reinterpret_cast<__m128i*>(entries);
    const __m128i v0 = at(0), v1 = at(16), v2 = at(32), v3 = at(48);
    __m128i all = _mm_or_si128(_mm_or_si128(v0, v1), _mm_or_si128(v2, v3));
    // The first repeat is written without a test: a native span (31 tiles
    // at most, from a column below the row's end) needs no more.
    uint32_t written;
    auto put_row = [out, v0, v1, v2, v3](int at) {
        _mm_store_si128(out + at, v0);
        _mm_store_si128(out + at + 1, v1);
        _mm_store_si128(out + at + 2, v2);
        _mm_store_si128(out + at + 3, v3);
    };
    if (t.wide == 0) {
        put_row(0);
        put_row(4);
        _mm_store_si128(out + 8, v0);
        written = 72;
    } else {
        const __m128i w0 = at(2048), w1 = at(2064), w2 = at(2080), w3 = at(2096);
        all = _mm_or_si128(all, _mm_or_si128(_mm_or_si128(w0, w1), _mm_or_si128(w2, w3)));
        put_row(0);
        _mm_store_si128(out + 4, w0);
        _mm_store_si128(out + 5, w1);
        _mm_store_si128(out + 6, w2);
        _mm_store_si128(out + 7, w3);
        put_row(8);
        _mm_store_si128(out + 12, w0);
        written = 104;
    }
    // Wider spans repeat the row further.
    const uint32_t per_row = t.width / 8;
    const uint32_t needed = column + count + 8;
    for (uint32_t i = written; i < needed; i += 8) {
        _mm_store_si128(reinterpret_cast<__m128i*>(entries + i),
                        _mm_load_si128(reinterpret_cast<const __m128i*>(entries + i - per_row)));
    }
    return all;
}

// The 4-bit form, four tiles at a time: their map entries give the offsets
// of the tile rows shown (vertical flips applied), the four packed rows are
// read into one vector, and the texels are spread into palette indices with
// the bank of their tile (horizontal flips applied to the nibbles). Four
// transparent tile rows are written as zeros without spreading them.
// Without kFlips no entry of the span flips its tile; without kBanks every
// entry of the span names bank 0, so the texels are the indices.
template <bool kFlips, bool kBanks>
class FourBitTiles {
public:
    FourBitTiles(const ComposeLine& ctx, const TextBackground& t)
        : rows_((t.vofs + static_cast<uint32_t>(ctx.line)) & (t.height - 1)),
          tile_data_(ctx.vram + t.char_base) {}

    // The tiles of `span` from `k`, four of them (kTail: `left` of them, 1
    // to 3, the rest nothing and the second half stored only with three),
    // into `out`; nonzero when any texel is.
    template <bool kTail>
    [[gnu::always_inline]] uint32_t group(const uint16_t* span, uint32_t left, uint8_t* out) const {
        const __m128i e = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(span));
        const __m128i meta = meta_pairs(e);
        return group_of<kTail, 0>(_mm_unpacklo_epi16(meta, meta), rows_.of(e), left, out);
    }

    // Eight whole tiles of `span` into `out`, their tile-row offsets and
    // entry bits worked out together.
    [[gnu::always_inline]] uint32_t eight(const uint16_t* span, uint8_t* out) const {
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(span));
        const __m128i offsets = rows_.of(e);
        const __m128i meta = meta_pairs(e);
        const uint32_t first = group_of<false, 0>(_mm_unpacklo_epi16(meta, meta), offsets, 4, out);
        return first | group_of<false, 4>(_mm_unpackhi_epi16(meta, meta), offsets, 4, out + 32);
    }

    // Eight tiles of `span` of which the last four are a group's first
    // `left` (1 to 3), as eight and group.
    [[gnu::always_inline]] uint32_t eight_ending(const uint16_t* span, uint32_t left,
                                                 uint8_t* out) const {
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(span));
        const __m128i offsets = rows_.of(e);
        const __m128i meta = meta_pairs(e);
        const uint32_t first = group_of<false, 0>(_mm_unpacklo_epi16(meta, meta), offsets, 4, out);
        return first | group_of<true, 4>(_mm_unpackhi_epi16(meta, meta), offsets, left, out + 32);
    }

private:
    // Each entry's high byte (the bank in the high nibble, the horizontal
    // flip in bit 2; only the bank without kFlips) in both bytes of its lane.
    [[gnu::always_inline]] static __m128i meta_pairs(__m128i e) {
        if constexpr (!kFlips && !kBanks) return _mm_setzero_si128();
        const __m128i high =
            _mm_and_si128(e, _mm_set1_epi16(static_cast<short>(kFlips ? 0xFF00 : 0xF000)));
        return _mm_or_si128(high, _mm_srli_epi16(high, 8));
    }

    // The four tiles whose entry high bytes are the 32-bit lanes of `meta`
    // (over their four packed bytes) and whose tile-row offsets are lanes
    // kLane to kLane + 3 of `offsets`, as group.
    template <bool kTail, int kLane>
    [[gnu::always_inline]] uint32_t group_of(__m128i meta, __m128i offsets, uint32_t left,
                                             uint8_t* out) const {
        const __m128i zero = _mm_setzero_si128();
        const __m128i low_nibbles = _mm_set1_epi8(0x0F);
        uint32_t p0 = load32(tile_data_ + _mm_extract_epi16(offsets, kLane));
        uint32_t p1 = load32(tile_data_ + _mm_extract_epi16(offsets, kLane + 1));
        uint32_t p2 = load32(tile_data_ + _mm_extract_epi16(offsets, kLane + 2));
        uint32_t p3 = load32(tile_data_ + _mm_extract_epi16(offsets, kLane + 3));
        if constexpr (kTail) {
            // Past the span's last tile: nothing.
            p1 = left > 1 ? p1 : 0;
            p2 = left > 2 ? p2 : 0;
            p3 = 0;
        }
        if ((p0 | p1 | p2 | p3) == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), zero);
            if (!kTail || left > 2) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), zero);
            return 0;
        }
        // Four tile rows: texel 2i in the low nibble of byte i, 2i + 1 high.
        __m128i v = _mm_unpacklo_epi64(_mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(p0)),
                                                          _mm_cvtsi32_si128(static_cast<int>(p1))),
                                       _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(p2)),
                                                          _mm_cvtsi32_si128(static_cast<int>(p3))));
        if constexpr (kFlips) {
            // Flipped rows: texel j is texel 7 - j, byte and nibble order reversed.
            const __m128i flip_bit = _mm_set1_epi8(0x04);
            __m128i f = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
            f = _mm_shufflehi_epi16(_mm_shufflelo_epi16(f, 0xB1), 0xB1);
            f = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(f, 4), low_nibbles),
                             _mm_andnot_si128(low_nibbles, _mm_slli_epi16(f, 4)));
            const __m128i flipped = _mm_cmpeq_epi8(_mm_and_si128(meta, flip_bit), flip_bit);
            v = select_lanes(flipped, f, v);
        }
        __m128i lo = _mm_and_si128(v, low_nibbles);
        __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), low_nibbles);
        if constexpr (kBanks) {
            // The bank joins each shown texel while the texels are still in
            // the tiles' packed order, the same bank over a tile's four bytes.
            const __m128i bank =
                kFlips ? _mm_and_si128(meta, _mm_set1_epi8(static_cast<char>(0xF0))) : meta;
            lo = _mm_add_epi8(lo, _mm_andnot_si128(_mm_cmpeq_epi8(lo, zero), bank));
            hi = _mm_add_epi8(hi, _mm_andnot_si128(_mm_cmpeq_epi8(hi, zero), bank));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(lo, hi));
        if (!kTail || left > 2) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi8(lo, hi));
        }
        return 1;
    }

    TileRowOffsets<kFlips, 4> rows_;
    const uint8_t* tile_data_;
};

template <bool kFlips, bool kBanks>
[[gnu::always_inline]] inline bool four_bit_tiles(const ComposeLine& ctx, const TextBackground& t,
                                                  const uint16_t* span, int32_t x0, uint32_t tiles,
                                                  uint8_t* idx) {
    const FourBitTiles<kFlips, kBanks> form(ctx, t);
    uint32_t any = 0;
    uint8_t* out = idx + x0;
    // Whole groups of eight with no test of the span's end, then the rest:
    // five to seven tiles as one group of eight, four as a whole group,
    // fewer as a group's first tiles.
    const uint32_t whole = tiles & ~7u;
    uint32_t k = 0;
    for (; k < whole; k += 8, out += 64) any |= form.eight(span + k, out);
    const uint32_t rest = tiles - k;
    if (rest > 4) {
        any |= form.eight_ending(span + k, rest - 4, out);
    } else if (rest == 4) {
        any |= form.template group<false>(span + k, 4, out);
    } else if (rest != 0) {
        any |= form.template group<true>(span + k, rest, out);
    }
    return any != 0;
}

// The 8-bit form, four tiles at a time as four_bit_tiles: the offsets of
// the tile rows shown from the map entries, the rows (eight indices each)
// read two to a vector and byte-reversed where the entry flips its tile
// horizontally. With kChecked the character base lets tile rows lie past the
// end of VRAM, which are transparent.
template <bool kFlips, bool kChecked>
inline bool eight_bit_tiles(const ComposeLine& ctx, const TextBackground& t, const uint16_t* span,
                            int32_t x0, uint32_t tiles, uint8_t* idx) {
    const uint32_t ty = (t.vofs + static_cast<uint32_t>(ctx.line)) & (t.height - 1);
    const TileRowOffsets<kFlips, 8> rows(ty);
    const uint8_t* tile_data = ctx.vram + t.char_base;
    // Offsets from `limit` on lie past the end of VRAM (rows are 8-aligned).
    const uint32_t limit = kVramBytes - t.char_base;
    const __m128i zero = _mm_setzero_si128();
    auto tile_row = [&](uint32_t offset) {
        uint64_t v;
        if constexpr (kChecked) {
            const bool inside = offset < limit;
            std::memcpy(&v, tile_data + (inside ? offset : 0), 8);
            return v & -static_cast<uint64_t>(inside);
        }
        std::memcpy(&v, tile_data + offset, 8);
        return v;
    };
    // The eight bytes of each 64-bit lane in reverse order.
    auto reversed = [](__m128i v) {
        v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0x1B), 0x1B);
        return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    };
    uint64_t any = 0;
    uint8_t* out = idx + x0;
    for (uint32_t k = 0; k < tiles; k += 4, out += 32) {
        const __m128i e = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(span + k));
        const __m128i offsets = rows.of(e);
        const uint64_t r0 = tile_row(static_cast<uint32_t>(_mm_extract_epi16(offsets, 0)));
        uint64_t r1 = tile_row(static_cast<uint32_t>(_mm_extract_epi16(offsets, 1)));
        uint64_t r2 = tile_row(static_cast<uint32_t>(_mm_extract_epi16(offsets, 2)));
        uint64_t r3 = tile_row(static_cast<uint32_t>(_mm_extract_epi16(offsets, 3)));
        if (k + 4 > tiles) {
            // Past the span's last tile: nothing.
            const uint32_t left = tiles - k;
            r1 = left > 1 ? r1 : 0;
            r2 = left > 2 ? r2 : 0;
            r3 = 0;
        }
        const uint64_t some = r0 | r1 | r2 | r3;
        any |= some;
        __m128i first = zero, second = zero;
        if (some != 0) {
            first = _mm_set_epi64x(static_cast<long long>(r1), static_cast<long long>(r0));
            second = _mm_set_epi64x(static_cast<long long>(r3), static_cast<long long>(r2));
            if constexpr (kFlips) {
                // Bit 10 of each entry over its tile's 64-bit lane.
                __m128i flipped = _mm_srai_epi16(_mm_slli_epi16(e, 5), 15);
                flipped = _mm_unpacklo_epi16(flipped, flipped);
                first = select_lanes(_mm_unpacklo_epi32(flipped, flipped), reversed(first), first);
                second =
                    select_lanes(_mm_unpackhi_epi32(flipped, flipped), reversed(second), second);
            }
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), first);
        if (k + 2 < tiles) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), second);
    }
    return any != 0;
}

}  // namespace text_fetch

// Palette indices of columns [begin, end) of the line, map column
// hofs + x - origin, into idx[begin..end), four tile rows at a time from the
// line's map entries. Whole tile rows are written: up to 7 bytes before
// `begin` and 15 past `end` are overwritten. False when every index is 0
// (nothing shown). Asked only for map lines that are not blank.
[[gnu::always_inline]] inline bool fetch_text_indices(const ComposeLine& ctx,
                                                      const TextBackground& t, int32_t begin,
                                                      int32_t end, uint8_t* idx) {
    constexpr uint32_t kMaxTiles = kMaxRowWidth / 8 + 2;
    // Map column below 64, the span's tiles and eight more, in steps of 8.
    alignas(16) uint16_t entries[(64 + kMaxTiles + 8 + 7) / 8 * 8];
    const uint32_t ty = (t.vofs + static_cast<uint32_t>(ctx.line)) & (t.height - 1);
    const uint32_t tx0 = (t.hofs + static_cast<uint32_t>(begin - ctx.origin)) & (t.width - 1);
    const int32_t x0 = begin - static_cast<int32_t>(tx0 & 7);
    const uint32_t tiles = static_cast<uint32_t>(end - x0 + 7) / 8;
    const uint32_t column = tx0 >> 3;
    // Flip bits of the whole map row: a flip outside the span only takes
    // the form that tests each entry.
    const __m128i row_bits = text_fetch::load_map_row(ctx, t, ty, column, tiles, entries);
    const uint16_t* span = entries + column;
    const bool any_flip = (_mm_movemask_epi8(_mm_slli_epi16(row_bits, 4)) |
                           _mm_movemask_epi8(_mm_slli_epi16(row_bits, 5))) &
                          0xAAAA;
    if (t.eight_bit) {
        // The last row of tile 1023 ends inside VRAM only below character base 3.
        if (t.char_base + 1023 * 64 + 64 > kVramBytes) {
            return any_flip
                       ? text_fetch::eight_bit_tiles<true, true>(ctx, t, span, x0, tiles, idx)
                       : text_fetch::eight_bit_tiles<false, true>(ctx, t, span, x0, tiles, idx);
        }
        return any_flip ? text_fetch::eight_bit_tiles<true, false>(ctx, t, span, x0, tiles, idx)
                        : text_fetch::eight_bit_tiles<false, false>(ctx, t, span, x0, tiles, idx);
    }
    // Banks of the whole map row as the flips: a bank outside the span
    // only takes the form that adds them.
    const bool any_bank = _mm_movemask_epi8(_mm_cmpeq_epi16(
                              _mm_and_si128(row_bits, _mm_set1_epi16(static_cast<short>(0xF000))),
                              _mm_setzero_si128())) != 0xFFFF;
    if (any_bank) {
        return any_flip ? text_fetch::four_bit_tiles<true, true>(ctx, t, span, x0, tiles, idx)
                        : text_fetch::four_bit_tiles<false, true>(ctx, t, span, x0, tiles, idx);
    }
    return any_flip ? text_fetch::four_bit_tiles<true, false>(ctx, t, span, x0, tiles, idx)
                    : text_fetch::four_bit_tiles<false, false>(ctx, t, span, x0, tiles, idx);
}

}  // namespace gba
