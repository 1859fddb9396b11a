// Lines that keep behind pixels, composed on bytes: the backdrop and the
// background rows layered sixteen columns at a time into each column's two
// front pixels, then the two front sprite texels put among them by the
// insertion rule of the samples.
#include <emmintrin.h>

#include <utility>

#include "gba/ppu/compose_line.h"

namespace gba {
namespace {

// Lanes of `a` where `take` is set, of `b` where it is clear.
[[gnu::always_inline]] inline __m128i pick(__m128i take, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(take, a), _mm_andnot_si128(take, b));
}

inline __m128i load16_bytes(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store16_bytes(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
// Lanes where every bit of `bits` is set in v.
inline __m128i has_all(__m128i v, __m128i bits) {
    return _mm_cmpeq_epi8(_mm_and_si128(v, bits), bits);
}

constexpr uint8_t kFlagFirst = static_cast<uint8_t>(kSampleFirst >> kSampleLayerShift);
constexpr uint8_t kFlagSecond = static_cast<uint8_t>(kSampleSecond >> kSampleLayerShift);
constexpr uint8_t kFlagValid = static_cast<uint8_t>(kSampleValid >> kSampleLayerShift);
constexpr uint8_t kFlagSemi = static_cast<uint8_t>(kSampleSemi >> kSampleLayerShift);

inline __m128i splat(uint32_t v) { return _mm_set1_epi8(static_cast<char>(v)); }

// pair_text_entries for N rows, inserted from the back to the front: each
// shown pixel moves the column's front pixel behind.
template <int N>
void pair_rows_n(const ComposeLine& ctx, const TextRow* rows, const PairRows& out) {
    int order[N > 0 ? N : 1];
    back_to_front_order<N>(rows, order);
    const uint8_t* idx[N > 0 ? N : 1];
    __m128i bits[N > 0 ? N : 1], ranks[N > 0 ? N : 1], flags[N > 0 ? N : 1], firsts[N > 0 ? N : 1];
    for (int j = 0; j < N; ++j) {
        const TextRow& row = rows[order[j]];
        idx[j] = row.indices;
        bits[j] = splat(1u << row.bg);
        ranks[j] = splat(front_rank_of_key(row.key));
        flags[j] = splat(row.bg | kFlagValid | (((ctx.bldcnt >> (8 + row.bg)) & 1) * kFlagSecond));
        firsts[j] = splat(((ctx.bldcnt >> row.bg) & 1) * kFlagFirst);
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i effects_bit = splat(0x20);
    const __m128i backdrop_rank = splat(kPairRankBackdrop);
    const __m128i backdrop_flags = splat(5 | kFlagValid | ((ctx.bldcnt >> 13) & 1) * kFlagSecond);
    const __m128i backdrop_first = splat(((ctx.bldcnt >> 5) & 1) * kFlagFirst);
    const __m128i empty_rank = splat(kPairRankEmpty);
    const __m128i empty_flags = splat(5);
    const int32_t width = static_cast<int32_t>(ctx.width);
    for (int32_t x = 0; x < width; x += 16) {
        const __m128i m = load16_bytes(ctx.mask + x);
        const __m128i effects = has_all(m, effects_bit);
        __m128i r0 = backdrop_rank,
                f0 = _mm_or_si128(backdrop_flags, _mm_and_si128(effects, backdrop_first));
        __m128i e0 = zero, r1 = empty_rank, f1 = empty_flags, e1 = zero;
#pragma GCC unroll 4
        for (int j = 0; j < N; ++j) {
            const __m128i v = load16_bytes(idx[j] + x);
            const __m128i hidden = _mm_or_si128(_mm_cmpeq_epi8(v, zero),
                                                _mm_cmpeq_epi8(_mm_and_si128(m, bits[j]), zero));
            // Ranks fall from the back to the front (the backdrop's below
            // "no pixel", each row's below all before it): a shown pixel's
            // rank is the smaller, a hidden one's (all ones) the larger.
            r1 = _mm_min_epu8(r1, _mm_or_si128(hidden, r0));
            f1 = pick(hidden, f1, f0);
            e1 = pick(hidden, e1, e0);
            r0 = _mm_min_epu8(r0, _mm_or_si128(hidden, ranks[j]));
            f0 = pick(hidden, f0, _mm_or_si128(flags[j], _mm_and_si128(effects, firsts[j])));
            e0 = pick(hidden, e0, v);
        }
        store16_bytes(out.rank[0] + x, r0);
        store16_bytes(out.rank[1] + x, r1);
        store16_bytes(out.flags[0] + x, f0);
        store16_bytes(out.flags[1] + x, f1);
        auto store_entries = [&](uint16_t* at, __m128i e) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_unpacklo_epi8(e, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 8), _mm_unpackhi_epi8(e, zero));
        };
        store_entries(out.entry[0] + x, e0);
        store_entries(out.entry[1] + x, e1);
    }
}

}  // namespace

void pair_text_entries(ComposeLine& ctx, const PairRows& rows) {
    const uint32_t count = ctx.text_row_count;
    ctx.text_row_count = 0;
    switch (count) {
        case 0:
            pair_rows_n<0>(ctx, ctx.text_rows, rows);
            break;
        case 1:
            pair_rows_n<1>(ctx, ctx.text_rows, rows);
            break;
        case 2:
            pair_rows_n<2>(ctx, ctx.text_rows, rows);
            break;
        case 3:
            pair_rows_n<3>(ctx, ctx.text_rows, rows);
            break;
        default:
            pair_rows_n<4>(ctx, ctx.text_rows, rows);
            break;
    }
}

void put_pair_sprites(const ComposeLine& ctx, const PairSprites& sprites, const PairRows& rows) {
    const __m128i none = splat(kNoSlot);
    const __m128i obj_bit = splat(0x10), effects_bit = splat(0x20);
    const __m128i priority_bits = splat(0x18), semi_bit = splat(1);
    const __m128i empty_rank = splat(kPairRankEmpty);
    // A sprite texel's flags without the window: layer 4, valid, second
    // target as BLDCNT gives it; first target where effects are allowed
    // and the sprite is semi-transparent or OBJ a first target.
    const __m128i base_flags = splat(4 | kFlagValid | ((ctx.bldcnt >> 12) & 1) * kFlagSecond);
    // Where effects are allowed: a semi-transparent sprite adds both flags,
    // any sprite the first target when OBJ is one.
    const __m128i semi_flags = splat(kFlagFirst | kFlagSemi);
    const __m128i obj_first = splat(((ctx.bldcnt >> 4) & 1) * kFlagFirst);
    const __m128i sprite_entries = _mm_set1_epi16(0x100);
    const __m128i zero = _mm_setzero_si128();
    const int32_t width = static_cast<int32_t>(ctx.width);
    for (int32_t x = 0; x < width; x += 16) {
        const __m128i top_code = load16_bytes(sprites.code[0] + x);
        const __m128i top_absent = _mm_cmpeq_epi8(top_code, none);
        if (_mm_movemask_epi8(top_absent) == 0xFFFF) continue;
        const __m128i m = load16_bytes(ctx.mask + x);
        const __m128i shown = has_all(m, obj_bit);
        const __m128i top_in = _mm_andnot_si128(top_absent, shown);
        if (_mm_movemask_epi8(top_in) == 0) continue;
        const __m128i effects = has_all(m, effects_bit);
        const __m128i under_code = load16_bytes(sprites.code[1] + x);
        const __m128i under_in = _mm_andnot_si128(_mm_cmpeq_epi8(under_code, none), shown);
        // An absent texel's code is kNoSlot: its rank becomes "no pixel".
        auto rank_of = [&](__m128i code, __m128i in) {
            return _mm_or_si128(_mm_and_si128(code, priority_bits),
                                _mm_andnot_si128(in, empty_rank));
        };
        auto flags_of = [&](__m128i code) {
            const __m128i semi = _mm_and_si128(has_all(code, semi_bit), semi_flags);
            return _mm_or_si128(base_flags, _mm_and_si128(effects, _mm_or_si128(semi, obj_first)));
        };
        const __m128i tr = rank_of(top_code, top_in), ur = rank_of(under_code, under_in);
        const __m128i tf = flags_of(top_code), uf = flags_of(under_code);
        const __m128i r0 = load16_bytes(rows.rank[0] + x), r1 = load16_bytes(rows.rank[1] + x);
        const __m128i f0 = load16_bytes(rows.flags[0] + x), f1 = load16_bytes(rows.flags[1] + x);
        // Ranks are below 128: signed compares hold. No two ranks compared
        // here are equal but an absent texel's and "no pixel", where the
        // column keeps what it had.
        const __m128i in_front = _mm_cmpgt_epi8(r0, tr);
        const __m128i xr = pick(in_front, r0, r1), xf = pick(in_front, f0, f1);
        const __m128i yr = pick(in_front, ur, tr), yf = pick(in_front, uf, tf);
        const __m128i y_wins = _mm_cmpgt_epi8(xr, yr);
        store16_bytes(rows.rank[0] + x, pick(in_front, tr, r0));
        store16_bytes(rows.flags[0] + x, pick(in_front, tf, f0));
        store16_bytes(rows.rank[1] + x, pick(y_wins, yr, xr));
        store16_bytes(rows.flags[1] + x, pick(y_wins, yf, xf));
        const __m128i top_index = load16_bytes(sprites.index[0] + x);
        const __m128i under_index = load16_bytes(sprites.index[1] + x);
        auto entries = [&](int half, uint16_t* front_at, uint16_t* behind_at) {
            auto widen = [&](__m128i v) {
                return half == 0 ? _mm_unpacklo_epi8(v, v) : _mm_unpackhi_epi8(v, v);
            };
            auto widen_index = [&](__m128i v) {
                return _mm_or_si128(sprite_entries, half == 0 ? _mm_unpacklo_epi8(v, zero)
                                                              : _mm_unpackhi_epi8(v, zero));
            };
            const __m128i e0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(front_at));
            const __m128i e1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(behind_at));
            const __m128i front16 = widen(in_front), y16 = widen(y_wins);
            const __m128i te = widen_index(top_index), ue = widen_index(under_index);
            const __m128i xe = pick(front16, e0, e1), ye = pick(front16, ue, te);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(front_at), pick(front16, te, e0));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(behind_at), pick(y16, ye, xe));
        };
        entries(0, rows.entry[0] + x, rows.entry[1] + x);
        entries(1, rows.entry[0] + x + 8, rows.entry[1] + x + 8);
    }
}

}  // namespace gba
