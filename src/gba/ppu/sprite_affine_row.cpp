// An affine sprite's row of palette indices, fetched only over the columns
// whose texture position falls inside the picture.
#include <emmintrin.h>

#include <cstring>

#include "gba/ppu/compose_line.h"
#include "gba/ppu/sprite_oam.h"

namespace gba {

// The columns whose texture position falls inside the picture are found
// once for the row, so the texel loop only steps the position and fetches.
ColumnSpan fetch_affine_row(uint8_t* scratch, const uint8_t* vram, const uint8_t* oam,
                            int32_t width, const Sprite& s, bool one_d, int32_t r, int32_t left) {
    // Locals: the byte stores into the scratch row could otherwise alias
    // the sprite's fields.
    const int32_t w = s.w, h = s.h;
    const bool eight_bit = s.eight_bit;
    const uint32_t tile = s.tile;
    const uint32_t bank = s.bank * 16;
    const bool double_size = ((s.attr0 >> 9) & 1) != 0;
    const int32_t bw = double_size ? 2 * w : w;
    const int32_t bh = double_size ? 2 * h : h;
    if (r < 0 || r >= bh) return {0, 0};
    const auto [pa, pb, pc, pd] = sprite_affine(oam, s.attr1);
    const int32_t d = r - bh / 2;
    // Texture position of box column 0 relative to the picture's centre.
    const int64_t u0 = int64_t{pb} * d - int64_t{pa} * (bw / 2);
    const int64_t v0 = int64_t{pd} * d - int64_t{pc} * (bw / 2);
    // Column i shows texel (w/2 + (u >> 8), h/2 + (v >> 8)), inside the
    // picture while -w/2 * 256 <= u < w/2 * 256, likewise v.
    const ColumnSpan in_u = inside_span(u0, pa, -int64_t{w / 2} * 256, int64_t{w / 2} * 256, bw);
    const ColumnSpan in_v = inside_span(v0, pc, -int64_t{h / 2} * 256, int64_t{h / 2} * 256, bw);
    int32_t i_begin = left < 0 ? -left : 0;
    int32_t i_end = width - left < bw ? width - left : bw;
    i_begin = i_begin > in_u.begin ? i_begin : in_u.begin;
    i_begin = i_begin > in_v.begin ? i_begin : in_v.begin;
    i_end = i_end < in_u.end ? i_end : in_u.end;
    i_end = i_end < in_v.end ? i_end : in_v.end;
    if (i_begin >= i_end) return {0, 0};
    // Positions offset by the half sizes: (u >> 8) + w/2 is (u + w/2 * 256) >> 8.
    int32_t u = static_cast<int32_t>(u0 + int64_t{pa} * i_begin) + (w / 2) * 256;
    int32_t v = static_cast<int32_t>(v0 + int64_t{pc} * i_begin) + (h / 2) * 256;
    const uint32_t units = eight_bit ? 2 : 1;
    const uint32_t row_units = one_d ? static_cast<uint32_t>(w / 8) * units : 32;
    const uint32_t base = kObjTileBase + tile * 32;
    // The groups of eight the row touches are cleared first.
    const int32_t group_begin = (left + i_begin) & ~7;
    const int32_t group_end = (left + i_end + 7) & ~7;
    std::memset(scratch + group_begin, 0, static_cast<size_t>(group_end - group_begin));
    if (eight_bit) {
        for (int32_t i = i_begin; i < i_end; ++i, u += pa, v += pc) {
            const uint32_t tx = static_cast<uint32_t>(u) >> 8;
            const uint32_t ty = static_cast<uint32_t>(v) >> 8;
            const uint32_t addr =
                base + ((ty >> 3) * row_units + (tx >> 3) * 2) * 32 + (ty & 7) * 8 + (tx & 7);
            scratch[left + i] = addr < kVramBytes ? vram[addr] : 0;
        }
    } else {
        int32_t i = i_begin;
        // Four columns at a time: each lane worked out to its texel's byte
        // address << 3 | the nibble's shift; rows of tiles are a power of two
        // of units apart (32, or w / 8).
        auto lanes = [](int32_t from, int32_t by) {
            const uint32_t f = static_cast<uint32_t>(from), b = static_cast<uint32_t>(by);
            return _mm_set_epi32(static_cast<int>(f + 3 * b), static_cast<int>(f + 2 * b),
                                 static_cast<int>(f + b), static_cast<int>(f));
        };
        __m128i us = lanes(u, pa), vs = lanes(v, pc);
        const __m128i u_step = _mm_set1_epi32(static_cast<int>(4u * static_cast<uint32_t>(pa)));
        const __m128i v_step = _mm_set1_epi32(static_cast<int>(4u * static_cast<uint32_t>(pc)));
        const __m128i row_shift = _mm_cvtsi32_si128(__builtin_ctz(row_units));
        const __m128i base_lanes = _mm_set1_epi32(static_cast<int>(base));
        const __m128i seven = _mm_set1_epi32(7), one = _mm_set1_epi32(1);
        for (; i + 4 <= i_end;
             i += 4, us = _mm_add_epi32(us, u_step), vs = _mm_add_epi32(vs, v_step)) {
            const __m128i tx = _mm_srli_epi32(us, 8), ty = _mm_srli_epi32(vs, 8);
            const __m128i unit = _mm_add_epi32(_mm_sll_epi32(_mm_srli_epi32(ty, 3), row_shift),
                                               _mm_srli_epi32(tx, 3));
            const __m128i addr =
                _mm_add_epi32(_mm_add_epi32(base_lanes, _mm_slli_epi32(unit, 5)),
                              _mm_add_epi32(_mm_slli_epi32(_mm_and_si128(ty, seven), 2),
                                            _mm_srli_epi32(_mm_and_si128(tx, seven), 1)));
            const __m128i lane =
                _mm_or_si128(_mm_slli_epi32(addr, 3), _mm_slli_epi32(_mm_and_si128(tx, one), 2));
            const uint64_t low = static_cast<uint64_t>(_mm_cvtsi128_si64(lane));
            const uint64_t high =
                static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(lane, lane)));
            auto texel = [&](uint32_t l) {
                const uint32_t a = l >> 3;
                const uint32_t nibble = a < kVramBytes ? (vram[a] >> (l & 4)) & 15 : 0;
                return static_cast<uint8_t>(nibble != 0 ? nibble + bank : 0);
            };
            scratch[left + i] = texel(static_cast<uint32_t>(low));
            scratch[left + i + 1] = texel(static_cast<uint32_t>(low >> 32));
            scratch[left + i + 2] = texel(static_cast<uint32_t>(high));
            scratch[left + i + 3] = texel(static_cast<uint32_t>(high >> 32));
        }
        u = _mm_cvtsi128_si32(us);
        v = _mm_cvtsi128_si32(vs);
        for (; i < i_end; ++i, u += pa, v += pc) {
            const uint32_t tx = static_cast<uint32_t>(u) >> 8;
            const uint32_t ty = static_cast<uint32_t>(v) >> 8;
            const uint32_t addr =
                base + ((ty >> 3) * row_units + (tx >> 3)) * 32 + (ty & 7) * 4 + ((tx & 7) >> 1);
            const uint32_t nibble = addr < kVramBytes ? (vram[addr] >> ((tx & 1) * 4)) & 15 : 0;
            scratch[left + i] = static_cast<uint8_t>(nibble != 0 ? nibble + bank : 0);
        }
    }
    return {group_begin, group_end};
}

}  // namespace gba
