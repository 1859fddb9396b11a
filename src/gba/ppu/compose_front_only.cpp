// Lines composed from their front pixels alone: the text rows layered on
// bytes into ranks and palette entries, then the front sprite texels put
// over them where they lie in front.
#include <emmintrin.h>

#include <cstring>
#include <type_traits>
#include <utility>

#include "gba/ppu/compose_line.h"
#include "gba/ppu/rgb24_row.h"

namespace gba {
namespace {

// Lanes of `take` where `keep_lanes` is clear, of `keep` where it is set.
[[gnu::always_inline]] inline __m128i select_lanes(__m128i keep_lanes, __m128i keep, __m128i take) {
    return _mm_or_si128(_mm_and_si128(keep_lanes, keep), _mm_andnot_si128(keep_lanes, take));
}

// N text rows layered from the back to the front on palette-index bytes,
// sixteen columns at a time: each column's front rank and palette index.
template <int N>
class FrontLayers {
public:
    explicit FrontLayers(const TextRow* rows) {
        int order[N > 0 ? N : 1];
        back_to_front_order<N>(rows, order);
        for (int j = 0; j < N; ++j) {
            const TextRow& row = rows[order[j]];
            idx_[j] = row.indices;
            bits_[j] = _mm_set1_epi8(static_cast<char>(1u << row.bg));
            ranks_[j] = _mm_set1_epi8(static_cast<char>(front_rank_of_key(row.key)));
        }
    }

    // Columns [x, x + 16) under the window mask bytes `mask`: transparent and
    // windowed-out pixels never win a lane. With kMaskAll (every column's
    // mask allows every layer) the mask is not read.
    template <bool kMaskAll = false>
    [[gnu::always_inline]] void layer(const uint8_t* mask, int32_t x, __m128i* rank,
                                      __m128i* index) const {
        const __m128i zero = _mm_setzero_si128();
        const __m128i m =
            kMaskAll ? zero : _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + x));
        __m128i r = _mm_set1_epi8(static_cast<char>(kFrontRankNone)), ix = zero;
#pragma GCC unroll 4
        for (int j = 0; j < N; ++j) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(idx_[j] + x));
            const __m128i transparent = _mm_cmpeq_epi8(v, zero);
            const __m128i hidden =
                kMaskAll
                    ? transparent
                    : _mm_or_si128(transparent, _mm_cmpeq_epi8(_mm_and_si128(m, bits_[j]), zero));
            r = select_lanes(hidden, r, ranks_[j]);
            if (j == 0) {
                // Over nothing, a hidden pixel leaves index 0; with every
                // layer allowed only transparent pixels (index 0) are hidden.
                ix = kMaskAll ? v : _mm_andnot_si128(hidden, v);
            } else {
                ix = select_lanes(hidden, ix, v);
            }
        }
        *rank = r;
        *index = ix;
    }

private:
    const uint8_t* idx_[N > 0 ? N : 1] = {};
    __m128i bits_[N > 0 ? N : 1];
    __m128i ranks_[N > 0 ? N : 1];
};

// front_text_entries for N rows.
template <int N>
void front_text_entries_n(ComposeLine& ctx, const TextRow* rows, uint8_t* rank, uint16_t* entry) {
    const FrontLayers<N> layers(rows);
    const __m128i zero = _mm_setzero_si128();
    const int32_t width = static_cast<int32_t>(ctx.width);
    for (int32_t x = 0; x < width; x += 16) {
        __m128i r, ix;
        layers.layer(ctx.mask, x, &r, &ix);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rank + x), r);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(entry + x), _mm_unpacklo_epi8(ix, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(entry + x + 8), _mm_unpackhi_epi8(ix, zero));
    }
}

// A sprite's rank is its priority times 8: over no text pixel it always wins.
static_assert(kFrontRankNone > 3 * 8);

// The front sprite texels of sixteen columns put over their text pixels
// where they lie in front (the entries as two rows of eight lanes).
class SpriteMerge {
public:
    SpriteMerge(const ComposeLine& ctx, const FrontSprites& sprites)
        : mask_(ctx.mask), slot0_(sprites.slot), index0_(sprites.index) {
        const uint32_t* per_priority = sprites.per_priority;
        // Slots [0, b3) have priority 3, [b3, b2) 2, [b2, b1) 1, the rest 0:
        // a slot's priority is 3 less the number of bounds it reaches.
        const uint32_t b3 = per_priority[3];
        const uint32_t b2 = b3 + per_priority[2];
        const uint32_t b1 = b2 + per_priority[1];
        auto below = [](uint32_t bound) { return _mm_set1_epi8(static_cast<char>(bound - 1)); };
        lim3_ = below(b3);
        lim2_ = below(b2);
        lim1_ = below(b1);
    }

    // Whether no sprite texel lies in columns x..x + 15.
    [[gnu::always_inline]] bool none_at(int32_t x) const {
        const __m128i slot = _mm_loadu_si128(reinterpret_cast<const __m128i*>(slot0_ + x));
        const __m128i absent = _mm_cmpeq_epi8(slot, _mm_set1_epi8(static_cast<char>(kNoSlot)));
        return _mm_movemask_epi8(absent) == 0xFFFF;
    }

    // Columns x..x + 15 with text ranks `text_rank`: bit c of the result is
    // set where a sprite texel wins column x + c; 0 (the entries left alone)
    // where none does. With kOverNothing every rank is kFrontRankNone, behind
    // every sprite: a shown texel wins whatever its priority.
    template <bool kOverNothing = false>
    [[gnu::always_inline]] uint32_t apply(int32_t x, __m128i text_rank, __m128i* lo,
                                          __m128i* hi) const {
        const __m128i none = _mm_set1_epi8(static_cast<char>(kNoSlot));
        const __m128i obj_bit = _mm_set1_epi8(0x10);
        const __m128i zero = _mm_setzero_si128();
        const __m128i slot = _mm_loadu_si128(reinterpret_cast<const __m128i*>(slot0_ + x));
        const __m128i absent = _mm_cmpeq_epi8(slot, none);
        if (_mm_movemask_epi8(absent) == 0xFFFF) return 0;
        // Slots are below 128 (kNoSlot is left out): signed compares hold.
        const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask_ + x));
        const __m128i shown =
            _mm_andnot_si128(absent, _mm_cmpeq_epi8(_mm_and_si128(m, obj_bit), obj_bit));
        __m128i wins = shown;
        if constexpr (!kOverNothing) {
            const __m128i reached =
                _mm_add_epi8(_mm_add_epi8(_mm_cmpgt_epi8(slot, lim3_), _mm_cmpgt_epi8(slot, lim2_)),
                             _mm_cmpgt_epi8(slot, lim1_));
            const __m128i priority = _mm_add_epi8(_mm_set1_epi8(3), reached);
            const __m128i twice = _mm_add_epi8(priority, priority);
            const __m128i four_times = _mm_add_epi8(twice, twice);
            const __m128i sprite_rank = _mm_add_epi8(four_times, four_times);
            wins = _mm_and_si128(shown, _mm_cmpgt_epi8(text_rank, sprite_rank));
        }
        const auto won = static_cast<uint32_t>(_mm_movemask_epi8(wins));
        if (won == 0) return 0;
        const __m128i index = _mm_loadu_si128(reinterpret_cast<const __m128i*>(index0_ + x));
        const __m128i sprite_entries = _mm_set1_epi16(0x100);
        auto merge = [&](__m128i old, __m128i take, __m128i indices) {
            return select_lanes(take, _mm_or_si128(indices, sprite_entries), old);
        };
        *lo = merge(*lo, _mm_unpacklo_epi8(wins, wins), _mm_unpacklo_epi8(index, zero));
        *hi = merge(*hi, _mm_unpackhi_epi8(wins, wins), _mm_unpackhi_epi8(index, zero));
        return won;
    }

private:
    const uint8_t* mask_;
    const uint8_t* slot0_;
    const uint8_t* index0_;
    __m128i lim3_, lim2_, lim1_;
};

// The 48 bytes of RGB24 of sixteen columns of one colour (`rgb`, red in
// bits 0-7) as three vectors. The pattern repeats every three bytes: as
// 64-bit lanes it is the eight bytes from phase 0, 1 or 2 of the colour, and
// the three vectors are lanes (0, 2), (1, 0) and (2, 1).
inline void sixteen_of_colour(uint32_t rgb, __m128i* pattern) {
    const uint64_t c = rgb & 0xFFFFFFu;
    const uint64_t phase0 = c | c << 24 | c << 48;
    const uint64_t phase1 = phase0 >> 8 | (phase0 >> 16 & 0xFF) << 56;
    const uint64_t phase2 = phase0 >> 16 | (phase0 >> 16 & 0xFFFF) << 48;
    auto lanes = [](uint64_t lo, uint64_t hi) {
        return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
    };
    pattern[0] = lanes(phase0, phase2);
    pattern[1] = lanes(phase1, phase0);
    pattern[2] = lanes(phase2, phase1);
}

// The three vectors of the colour last asked for: backdrop rows come one
// after another in the colour of one palette entry.
struct LastPattern {
    uint32_t rgb = ~0u;  // no colour: the pattern is unset
    __m128i pattern[3] = {};
};
thread_local LastPattern t_last_pattern;

// A row of `width` columns (a multiple of 16) in one colour.
void fill_row_of_colour(uint8_t* row, uint32_t width, uint32_t rgb) {
    LastPattern& last = t_last_pattern;
    if (last.rgb != rgb) {
        sixteen_of_colour(rgb, last.pattern);
        last.rgb = rgb;
    }
    const __m128i a = last.pattern[0], b = last.pattern[1], c = last.pattern[2];
    auto put = [&](uint8_t* at) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 16), b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 32), c);
    };
    if (width == 240) {
        // A native row as fifteen puts, no loop kept.
#pragma GCC unroll 15
        for (int k = 0; k < 15; ++k) put(row + 48 * k);
        return;
    }
    uint32_t x = 0;
    for (; x + 48 <= width; x += 48, row += 144) {
        put(row);
        put(row + 48);
        put(row + 96);
    }
    for (; x < width; x += 16, row += 48) put(row);
}

// Sixteen columns of one palette entry: their 48 bytes of RGB24 as three
// stores, the pattern worked out again only when the entry changes (blank
// stretches and filled areas are one entry over many columns).
class SameSixteen {
public:
    explicit SameSixteen(const uint32_t* rgb) : rgb_(rgb) {}

    // Whether the sixteen entries (two rows of eight lanes) are all the same.
    [[gnu::always_inline]] static bool same(__m128i lo, __m128i hi) {
        const __m128i first = _mm_shuffle_epi32(_mm_shufflelo_epi16(lo, 0), 0);
        const __m128i equal = _mm_and_si128(_mm_cmpeq_epi16(lo, first), _mm_cmpeq_epi16(hi, first));
        return _mm_movemask_epi8(equal) == 0xFFFF;
    }

    // Whether the sixteen background palette indices (bytes) are all the same.
    [[gnu::always_inline]] static bool same_indices(__m128i ix) {
        const __m128i pair = _mm_unpacklo_epi8(ix, ix);
        const __m128i first = _mm_shuffle_epi32(_mm_shufflelo_epi16(pair, 0), 0);
        return _mm_movemask_epi8(_mm_cmpeq_epi8(ix, first)) == 0xFFFF;
    }

    // The 48 bytes at `out` for sixteen columns of the entry in lane 0 of `lo`.
    [[gnu::always_inline]] void put(uint8_t* out, __m128i lo) {
        put_entry(out, static_cast<uint32_t>(_mm_cvtsi128_si32(lo)) & 0xFFFF);
    }

    // The 48 bytes at `out` for sixteen columns of the index in byte 0 of `ix`.
    [[gnu::always_inline]] void put_index(uint8_t* out, __m128i ix) {
        put_entry(out, static_cast<uint32_t>(_mm_cvtsi128_si32(ix)) & 0xFF);
    }

private:
    [[gnu::always_inline]] void put_entry(uint8_t* out, uint32_t e) {
        if (e != entry_) {
            sixteen_of_colour(rgb_[e], pattern_);
            entry_ = e;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), pattern_[0]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), pattern_[1]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), pattern_[2]);
    }

    const uint32_t* rgb_;
    uint32_t entry_ = ~0u;  // no entry: the pattern is unset
    __m128i pattern_[3] = {};
};

// The 24 bytes at `from` (eight pixels) again at `to`; the two do not overlap.
[[gnu::always_inline]] inline void copy_24(uint8_t* to, const uint8_t* from) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    uint64_t last;
    std::memcpy(&last, from + 16, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), first);
    std::memcpy(to + 16, &last, 8);
}

// The row of a front-only line from N text rows and, with kSprites, the
// laid sprites: text ranks and entries as front_text_entries_n works them
// out, the sprites put over them as put_front_sprites does, and each
// column's RGB24 written from its entry without a row of entries between.
// kMaskAll: the line's mask allows every layer on every column.
template <int N, bool kSprites, bool kMaskAll>
void front_rows_n(const ComposeLine& ctx, const TextRow* rows, const FrontSprites* sprites,
                  const uint32_t* rgb, uint8_t* row) {
    const FrontLayers<N> layers(rows);
    const SpriteMerge merge = kSprites ? SpriteMerge(ctx, *sprites) : SpriteMerge(ctx, {});
    SameSixteen same_sixteen(rgb);
    const __m128i zero = _mm_setzero_si128();
    const int32_t width = static_cast<int32_t>(ctx.width);
    // Without text rows every column is the backdrop but where a sprite
    // texel lies: the row is filled with it first, and only the stretches
    // with a sprite texel are written again, each within its 48 bytes.
    if constexpr (N == 0) fill_row_of_colour(row, ctx.width, rgb[0]);
    uint8_t* out = row;
    int32_t x = 0;
    // The indices of the previous stretch drawn from its indices alone: an
    // eight-column half equal to the eight columns before it is their 24
    // bytes again.
    __m128i before = zero;
    // The stretch at `out` from its text indices `ix` alone; `after_text`:
    // the stretch before it was drawn so too (its indices are `before`);
    // `last`: it ends the row.
    auto put_text = [&](__m128i ix, bool after_text, bool last) __attribute__((always_inline)) {
        // Bits 0-7: the first half repeats the previous stretch's second,
        // bits 8-15: the second repeats the first.
        const __m128i previous_eight =
            _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(before), _mm_castsi128_pd(ix), 1));
        const int repeats = _mm_movemask_epi8(_mm_cmpeq_epi8(ix, previous_eight));
        before = ix;
        if (repeats == 0xFFFF && after_text) {
            // Both halves are the eight columns before them.
            copy_24(out, out - 24);
            copy_24(out + 24, out - 24);
            return;
        }
        // A run of one index is told from the bytes before they are
        // widened, and only where the second half repeats the first.
        if (repeats >= 0xFF00 && SameSixteen::same_indices(ix)) {
            same_sixteen.put_index(out, ix);
            return;
        }
        if ((repeats & 0xFF) == 0xFF && after_text) {
            copy_24(out, out - 24);
        } else {
            put_eight_rgb24(out, _mm_unpacklo_epi8(ix, zero), rgb, false);
        }
        if (repeats >= 0xFF00) {
            copy_24(out + 24, out);
        } else {
            put_eight_rgb24(out + 24, _mm_unpackhi_epi8(ix, zero), rgb, last);
        }
    };
    if constexpr (!kSprites) {
        // Without sprites the entries are the indices. Only the first
        // stretch has none drawn before it and only the last ends the row:
        // both are drawn outside the loop, which asks neither.
        if (width <= 0) return;
        __m128i r, ix;
        layers.template layer<kMaskAll>(ctx.mask, 0, &r, &ix);
        put_text(ix, false, width == 16);
        for (x = 16, out += 48; x < width - 16; x += 16, out += 48) {
            layers.template layer<kMaskAll>(ctx.mask, x, &r, &ix);
            put_text(ix, true, false);
        }
        if (x < width) {
            layers.template layer<kMaskAll>(ctx.mask, x, &r, &ix);
            put_text(ix, true, true);
        }
        return;
    }
    // Only the stretches that the laid boxes reach can hold a sprite texel.
    // Over no text row the others keep the backdrop they were filled with;
    // over text rows they are drawn from the text alone.
    int32_t boxes_begin = 0, boxes_end = width;
    if constexpr (kSprites) {
        boxes_begin = sprites->begin & ~15;
        boxes_end = sprites->end;
    }
    bool after_text = false;
    auto text_alone_until = [&](int32_t end) __attribute__((always_inline)) {
        for (; x < end; x += 16, out += 48) {
            __m128i r, ix;
            layers.template layer<kMaskAll>(ctx.mask, x, &r, &ix);
            put_text(ix, after_text, x + 16 >= width);
            after_text = true;
        }
    };
    if constexpr (N > 0) {
        text_alone_until(boxes_begin);
    } else {
        x = boxes_begin;
        out = row + 3 * x;
    }
    for (; x < boxes_end; x += 16, out += 48) {
        if constexpr (N == 0) {
            if (merge.none_at(x)) continue;
        }
        __m128i r, ix;
        layers.template layer<kMaskAll>(ctx.mask, x, &r, &ix);
        __m128i lo = _mm_unpacklo_epi8(ix, zero), hi = _mm_unpackhi_epi8(ix, zero);
        if constexpr (kSprites) {
            const uint32_t won = merge.template apply<N == 0>(x, r, &lo, &hi);
            if constexpr (N > 0) {
                // Where no sprite texel wins the entries are the indices.
                if (won == 0) {
                    put_text(ix, after_text, x + 16 >= width);
                    after_text = true;
                    continue;
                }
                after_text = false;
            }
            if (SameSixteen::same(lo, hi)) {
                same_sixteen.put(out, lo);
                continue;
            }
            if constexpr (N == 0) {
                // Where no sprite texel wins the row is left as filled: an
                // eight-column half without one is not written, and the
                // first half's last pixel does not reach into such a second.
                if ((won & 0xFFu) != 0) put_eight_rgb24(out, lo, rgb, (won >> 8) == 0);
                if ((won >> 8) != 0) put_eight_rgb24(out + 24, hi, rgb, true);
                continue;
            }
        }
        put_eight_rgb24(out, lo, rgb, false);
        put_eight_rgb24(out + 24, hi, rgb, x + 16 >= width);
    }
    if constexpr (N > 0) text_alone_until(width);
}

}  // namespace

void front_text_entries(ComposeLine& ctx, uint8_t* rank, uint16_t* entry) {
    const uint32_t count = ctx.text_row_count;
    ctx.text_row_count = 0;
    switch (count) {
        case 0:
            std::memset(rank, kFrontRankNone, ctx.width);
            std::memset(entry, 0, size_t{ctx.width} * 2);
            break;
        case 1:
            front_text_entries_n<1>(ctx, ctx.text_rows, rank, entry);
            break;
        case 2:
            front_text_entries_n<2>(ctx, ctx.text_rows, rank, entry);
            break;
        case 3:
            front_text_entries_n<3>(ctx, ctx.text_rows, rank, entry);
            break;
        default:
            front_text_entries_n<4>(ctx, ctx.text_rows, rank, entry);
            break;
    }
}

void put_front_sprites(const ComposeLine& ctx, const FrontSprites& sprites, const uint8_t* rank,
                       uint16_t* entry) {
    const SpriteMerge merge(ctx, sprites);
    const int32_t width = static_cast<int32_t>(ctx.width);
    for (int32_t x = 0; x < width; x += 16) {
        auto at = [&](int k) { return reinterpret_cast<__m128i*>(entry + x + 8 * k); };
        __m128i lo = _mm_loadu_si128(at(0)), hi = _mm_loadu_si128(at(1));
        if (!merge.apply(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(rank + x)), &lo, &hi))
            continue;
        _mm_storeu_si128(at(0), lo);
        _mm_storeu_si128(at(1), hi);
    }
}

void put_backdrop_row(const ComposeLine& ctx, uint8_t* row) {
    // Palette entry 0's RGB24 as the palette's table holds it.
    fill_row_of_colour(row, ctx.width, colour_rgb24(bg_colour(ctx, 0)));
}

void put_front_row(ComposeLine& ctx, const FrontSprites* sprites, uint8_t* row) {
    const uint32_t count = ctx.text_row_count;
    ctx.text_row_count = 0;
    if (count == 0 && sprites == nullptr) {
        // Nothing shown on the line: the backdrop throughout.
        put_backdrop_row(ctx, row);
        return;
    }
    const uint32_t* rgb = palette_entry_rgb(ctx.palette, ctx.video_writes);
    auto rows = [&](auto n) {
        constexpr int kN = decltype(n)::value;
        // Without text rows the mask is never read for them.
        const bool mask_all = kN > 0 && ctx.mask_all;
        if (sprites != nullptr) {
            if (mask_all) {
                front_rows_n<kN, true, true>(ctx, ctx.text_rows, sprites, rgb, row);
            } else {
                front_rows_n<kN, true, false>(ctx, ctx.text_rows, sprites, rgb, row);
            }
        } else if (mask_all) {
            front_rows_n<kN, false, true>(ctx, ctx.text_rows, nullptr, rgb, row);
        } else {
            front_rows_n<kN, false, false>(ctx, ctx.text_rows, nullptr, rgb, row);
        }
    };
    switch (count) {
        case 0:
            rows(std::integral_constant<int, 0>{});
            break;
        case 1:
            rows(std::integral_constant<int, 1>{});
            break;
        case 2:
            rows(std::integral_constant<int, 2>{});
            break;
        case 3:
            rows(std::integral_constant<int, 3>{});
            break;
        default:
            rows(std::integral_constant<int, 4>{});
            break;
    }
}

}  // namespace gba
