// Lines composed from their front pixels alone: the text rows layered on
// bytes into ranks and palette entries, then the front sprite texels put
// over them where they lie in front.
#include <emmintrin.h>

#include <cstring>
#include <utility>

#include "gba/ppu/compose_line.h"

namespace gba {
namespace {

// Lanes of `take` where `keep_lanes` is clear, of `keep` where it is set.
[[gnu::always_inline]] inline __m128i select_lanes(__m128i keep_lanes, __m128i keep, __m128i take) {
    return _mm_or_si128(_mm_and_si128(keep_lanes, keep), _mm_andnot_si128(keep_lanes, take));
}

// front_text_entries for N rows.
template <int N>
void front_text_entries_n(ComposeLine& ctx, const TextRow* rows, uint8_t* rank, uint16_t* entry) {
    int order[N];
    for (int k = 0; k < N; ++k) order[k] = k;
    for (int i = 1; i < N; ++i) {
        for (int j = i; j > 0 && rows[order[j - 1]].key < rows[order[j]].key; --j) {
            std::swap(order[j - 1], order[j]);
        }
    }
    const uint8_t* idx[N];
    __m128i bits[N];
    __m128i ranks[N];
    for (int j = 0; j < N; ++j) {
        const TextRow& row = rows[order[j]];
        idx[j] = row.indices;
        bits[j] = _mm_set1_epi8(static_cast<char>(1u << row.bg));
        ranks[j] = _mm_set1_epi8(static_cast<char>(front_rank_of_key(row.key)));
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i none = _mm_set1_epi8(static_cast<char>(kFrontRankNone));
    const int32_t width = static_cast<int32_t>(ctx.width);
    for (int32_t x = 0; x < width; x += 16) {
        const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ctx.mask + x));
        __m128i r = none, ix = zero;
#pragma GCC unroll 4
        for (int j = 0; j < N; ++j) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(idx[j] + x));
            const __m128i hidden = _mm_or_si128(_mm_cmpeq_epi8(v, zero),
                                                _mm_cmpeq_epi8(_mm_and_si128(m, bits[j]), zero));
            r = select_lanes(hidden, r, ranks[j]);
            ix = select_lanes(hidden, ix, v);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rank + x), r);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(entry + x), _mm_unpacklo_epi8(ix, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(entry + x + 8), _mm_unpackhi_epi8(ix, zero));
    }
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

void front_sprite_entries(ComposeLine& ctx, const uint8_t* rank, uint16_t* entry) {
    FrontSprites sprites;
    if (lay_front_sprites(ctx, &sprites)) put_front_sprites(ctx, sprites, rank, entry);
}

void put_front_sprites(const ComposeLine& ctx, const FrontSprites& sprites, const uint8_t* rank,
                       uint16_t* entry) {
    const uint32_t* per_priority = sprites.per_priority;
    // Slots [0, b3) have priority 3, [b3, b2) 2, [b2, b1) 1, the rest 0: a
    // slot's priority is 3 less the number of bounds it reaches.
    const uint32_t b3 = per_priority[3];
    const uint32_t b2 = b3 + per_priority[2];
    const uint32_t b1 = b2 + per_priority[1];
    auto below = [](uint32_t bound) { return _mm_set1_epi8(static_cast<char>(bound - 1)); };
    const __m128i lim3 = below(b3), lim2 = below(b2), lim1 = below(b1);
    const __m128i none = _mm_set1_epi8(static_cast<char>(kNoSlot));
    const __m128i obj_bit = _mm_set1_epi8(0x10);
    const __m128i three = _mm_set1_epi8(3);
    const __m128i sprite_entries = _mm_set1_epi16(0x100);
    const __m128i zero = _mm_setzero_si128();
    const uint8_t* slot0 = sprites.slot;
    const uint8_t* index0 = sprites.index;
    const int32_t width = static_cast<int32_t>(ctx.width);
    for (int32_t x = 0; x < width; x += 16) {
        const __m128i slot = _mm_loadu_si128(reinterpret_cast<const __m128i*>(slot0 + x));
        const __m128i absent = _mm_cmpeq_epi8(slot, none);
        if (_mm_movemask_epi8(absent) == 0xFFFF) continue;
        // Slots are below 128 (kNoSlot is left out): signed compares hold.
        const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ctx.mask + x));
        const __m128i shown =
            _mm_andnot_si128(absent, _mm_cmpeq_epi8(_mm_and_si128(m, obj_bit), obj_bit));
        const __m128i reached =
            _mm_add_epi8(_mm_add_epi8(_mm_cmpgt_epi8(slot, lim3), _mm_cmpgt_epi8(slot, lim2)),
                         _mm_cmpgt_epi8(slot, lim1));
        const __m128i priority = _mm_add_epi8(three, reached);
        const __m128i twice = _mm_add_epi8(priority, priority);
        const __m128i four_times = _mm_add_epi8(twice, twice);
        const __m128i sprite_rank = _mm_add_epi8(four_times, four_times);
        const __m128i text_rank = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rank + x));
        const __m128i wins = _mm_and_si128(shown, _mm_cmpgt_epi8(text_rank, sprite_rank));
        if (_mm_movemask_epi8(wins) == 0) continue;
        const __m128i index = _mm_loadu_si128(reinterpret_cast<const __m128i*>(index0 + x));
        auto merge = [&](uint16_t* at, __m128i take, __m128i indices) {
            const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            const __m128i fresh = _mm_or_si128(indices, sprite_entries);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at),
                             _mm_or_si128(_mm_and_si128(take, fresh), _mm_andnot_si128(take, old)));
        };
        merge(entry + x, _mm_unpacklo_epi8(wins, wins), _mm_unpacklo_epi8(index, zero));
        merge(entry + x + 8, _mm_unpackhi_epi8(wins, wins), _mm_unpackhi_epi8(index, zero));
    }
}

}  // namespace gba
