// Colour special effects (alpha blending, brighten, darken) and the
// conversion of each column's final colour to RGB24.
#include <emmintrin.h>

#include <array>
#include <cstring>

#include "gba/ppu/compose_line.h"

namespace gba {
namespace {

uint32_t green6(uint16_t c) { return ((c >> 5) & 31) * 2 + (c >> 15); }

uint16_t pack(uint32_t r, uint32_t g, uint32_t b) {
    return static_cast<uint16_t>(r | g << 5 | b << 10);
}

[[gnu::always_inline]] inline uint16_t alpha_blend(uint16_t f, uint16_t b, uint32_t eva,
                                                   uint32_t evb) {
    auto mix = [&](uint32_t x, uint32_t y, uint32_t limit) {
        const uint32_t v = (x * eva + y * evb + 8) >> 4;
        return v > limit ? limit : v;
    };
    const uint32_t r = mix(f & 31, b & 31, 31);
    const uint32_t bl = mix((f >> 10) & 31, (b >> 10) & 31, 31);
    const uint32_t g6 = mix(green6(f), green6(b), 63);
    return pack(r, g6 >> 1, bl);
}

uint16_t brighten(uint16_t f, uint32_t evy) {
    const uint32_t r = f & 31, b = (f >> 10) & 31, g6 = green6(f);
    return pack(r + (((31 - r) * evy + 8) >> 4), (g6 + (((63 - g6) * evy + 8) >> 4)) >> 1,
                b + (((31 - b) * evy + 8) >> 4));
}

uint16_t darken(uint16_t f, uint32_t evy) {
    const uint32_t r = f & 31, b = (f >> 10) & 31, g6 = green6(f);
    return pack(r - ((r * evy + 7) >> 4), (g6 - ((g6 * evy + 7) >> 4)) >> 1,
                b - ((b * evy + 7) >> 4));
}

constexpr uint8_t expand5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }

// expand5 of every 5-bit value.
constexpr auto kExpand5 = [] {
    std::array<uint8_t, 32> t{};
    for (uint32_t v = 0; v < 32; ++v) t[v] = expand5(v);
    return t;
}();

// The final colour of a column whose front sample is `f` and behind `b`
// under effect mode kMode: the effects are worked out and the one that
// applies is selected, so that the columns' changing flags cost no
// mispredicted branches.
template <uint32_t kMode>
[[gnu::always_inline]] inline uint16_t final_colour(LayerSample f, LayerSample b, uint32_t eva,
                                                    uint32_t evb, uint32_t evy) {
    const uint16_t colour = sample_colour(f);
    const bool blend_mode = kMode == 1 || sample_semi(f);
    const bool blend = sample_first(f) && blend_mode && sample_valid(b) && sample_second(b) &&
                       !(sample_layer(f) == 4 && sample_layer(b) == 4);
    const uint16_t blended = alpha_blend(colour, sample_colour(b), eva, evb);
    uint16_t unblended = colour;
    if constexpr (kMode == 2 || kMode == 3) {
        const bool bright = sample_first(f) && evy != 0;
        const uint16_t lit = kMode == 2 ? brighten(colour, evy) : darken(colour, evy);
        unblended = bright ? lit : colour;
    }
    return blend ? blended : unblended;
}

void put(uint8_t* out, uint16_t colour) {
    out[0] = kExpand5[colour & 31];
    out[1] = kExpand5[(colour >> 5) & 31];
    out[2] = kExpand5[(colour >> 10) & 31];
}

// RGB24 of a colour (bytes 0-2 red, green, blue) as the OR of a part looked
// up by its low byte and a part by bits 8-14: every bit of the expansion
// (v << 3) | (v >> 2) of a channel comes from one source bit, so the two
// halves' contributions never overlap.
constexpr uint32_t rgb24_of(uint32_t colour) {
    return uint32_t{expand5(colour & 31)} | uint32_t{expand5((colour >> 5) & 31)} << 8 |
           uint32_t{expand5((colour >> 10) & 31)} << 16;
}
constexpr auto kRgbLow = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t v = 0; v < 256; ++v) t[v] = rgb24_of(v);
    return t;
}();
constexpr auto kRgbHigh = [] {
    std::array<uint32_t, 128> t{};
    for (uint32_t v = 0; v < 128; ++v) t[v] = rgb24_of(v << 8);
    return t;
}();
static_assert([] {
    for (uint32_t c = 0; c < 0x8000; ++c) {
        if ((kRgbLow[c & 0xFF] | kRgbHigh[c >> 8]) != rgb24_of(c)) return false;
    }
    return true;
}());

struct Effects {
    uint32_t mode, eva, evb, evy;
};

// Four 24-bit pixels (32-bit lanes, top byte 0) as 12 bytes in the low
// bytes of the result, its top four bytes 0: each 64-bit lane's pair is
// joined into its low 6 bytes, then the high lane's moved next to the low.
inline __m128i pack_four_rgb24(__m128i x) {
    const __m128i low24 = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
    const __m128i next24 =
        _mm_set_epi32(0xFFFF, static_cast<int>(0xFF000000u), 0xFFFF, static_cast<int>(0xFF000000u));
    const __m128i pairs =
        _mm_or_si128(_mm_and_si128(x, low24), _mm_and_si128(_mm_srli_epi64(x, 8), next24));
    const __m128i low_lane = _mm_set_epi32(0, 0, -1, -1);
    return _mm_or_si128(_mm_and_si128(pairs, low_lane),
                        _mm_srli_si128(_mm_andnot_si128(low_lane, pairs), 2));
}

// Eight colours (16-bit lanes, bit 15 ignored) stored as 24 bytes of RGB24.
// A channel v expands to (v << 3) | (v >> 2), which is (v * 33) >> 2: red
// by a multiply and a shift, green by a multiply of its place (the low two
// bits of the product masked off) that leaves it in the high byte, blue by
// the high half of a multiply of its place.
inline void put_eight(uint8_t* out, __m128i c) {
    const __m128i red = _mm_srli_epi16(
        _mm_mullo_epi16(_mm_and_si128(c, _mm_set1_epi16(0x001F)), _mm_set1_epi16(33)), 2);
    const __m128i green =
        _mm_and_si128(_mm_mullo_epi16(_mm_and_si128(c, _mm_set1_epi16(0x03E0)), _mm_set1_epi16(66)),
                      _mm_set1_epi16(static_cast<short>(0xFF00)));
    const __m128i b =
        _mm_mulhi_epu16(_mm_and_si128(c, _mm_set1_epi16(0x7C00)), _mm_set1_epi16(33 << 4));
    const __m128i rg = _mm_or_si128(red, green);
    const __m128i low = pack_four_rgb24(_mm_unpacklo_epi16(rg, b));
    const __m128i high = pack_four_rgb24(_mm_unpackhi_epi16(rg, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(low, _mm_slli_si128(high, 12)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm_srli_si128(high, 4));
}

// The colours (bits 0-15) of eight samples as 16-bit lanes.
inline __m128i sample_colours_eight(const LayerSample* s) {
    auto low_halves = [](const LayerSample* p) {
        const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2)));
        // Sign-extended from bit 15, so that the signed packing keeps all 16 bits.
        const __m128i v = _mm_castps_si128(_mm_shuffle_ps(a, b, 0x88));
        return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);
    };
    return _mm_packs_epi32(low_halves(s), low_halves(s + 4));
}

// A row of colours as RGB24, eight columns at a time.
void put_colours(uint8_t* row, const uint16_t* colours, uint32_t width) {
    uint32_t c = 0;
    for (; c + 8 <= width; c += 8, row += 24) {
        put_eight(row, _mm_loadu_si128(reinterpret_cast<const __m128i*>(colours + c)));
    }
    for (; c < width; ++c, row += 3) put(row, colours[c]);
}

// The front colours of a row of samples as RGB24, eight columns at a time.
void put_front_colours(uint8_t* row, const LayerSample* front, uint32_t width) {
    uint32_t c = 0;
    for (; c + 8 <= width; c += 8, row += 24) put_eight(row, sample_colours_eight(front + c));
    for (; c < width; ++c, row += 3) put(row, sample_colour(front[c]));
}

// Every column of a row into `colours`; `blank` (or null) marks columns
// drawn black (colour 0).
template <uint32_t kMode>
void resolve_columns(const LayerSample* front, const LayerSample* behind, uint32_t width,
                     const uint8_t* blank, uint16_t* colours, const Effects& e) {
    const uint32_t eva = e.eva, evb = e.evb, evy = e.evy;
    for (uint32_t c = 0; c < width; ++c) {
        const uint16_t colour = final_colour<kMode>(front[c], behind[c], eva, evb, evy);
        colours[c] = blank != nullptr && blank[c] != 0 ? 0 : colour;
    }
}

uint16_t final_colour_of_mode(LayerSample f, LayerSample b, const Effects& e) {
    switch (e.mode) {
        case 0:
            return final_colour<0>(f, b, e.eva, e.evb, e.evy);
        case 1:
            return final_colour<1>(f, b, e.eva, e.evb, e.evy);
        case 2:
            return final_colour<2>(f, b, e.eva, e.evb, e.evy);
        default:
            return final_colour<3>(f, b, e.eva, e.evb, e.evy);
    }
}

}  // namespace

EffectParams effect_params(uint16_t bldcnt, uint16_t bldalpha, uint16_t bldy) {
    auto clamp16 = [](uint32_t v) { return v > 16 ? 16u : v; };
    EffectParams p;
    p.mode = (bldcnt >> 6) & 3;
    p.eva = clamp16(bldalpha & 31);
    p.evb = clamp16((bldalpha >> 8) & 31);
    p.evy = clamp16(bldy & 31);
    return p;
}

uint16_t resolve_pair(LayerSample f, LayerSample b, const EffectParams& p) {
    return final_colour_of_mode(f, b, Effects{p.mode, p.eva, p.evb, p.evy});
}

uint32_t colour_rgb24(uint16_t colour) {
    return kRgbLow[colour & 0xFF] | kRgbHigh[(colour >> 8) & 0x7F];
}

void resolve_row(const ComposeLine& ctx, uint8_t* row, const uint8_t* blank) {
    auto clamp16 = [](uint32_t v) { return v > 16 ? 16u : v; };
    const uint16_t alpha = read16(ctx.regs, kRegBldAlpha);
    Effects e;
    e.evy = clamp16(read16(ctx.regs, kRegBldY) & 31);
    e.eva = clamp16(alpha & 31);
    e.evb = clamp16((alpha >> 8) & 31);
    e.mode = (ctx.bldcnt >> 6) & 3;
    const LayerSample* front = ctx.front;
    const LayerSample* behind = ctx.behind;
    const uint32_t width = ctx.width;
    // Without behind samples nothing blends (no alpha targets, no semi-
    // transparent sprites); then only brightening or darkening of a first
    // target with a non-zero EVY changes a front colour.
    const bool lit = (e.mode == 2 || e.mode == 3) && e.evy != 0 && (ctx.bldcnt & 0x3F) != 0;
    if (blank == nullptr && !ctx.need_behind && !lit) {
        // Every column shows its front colour.
        put_front_colours(row, front, width);
        return;
    }
    uint16_t colours[kMaxRowWidth];
    switch (e.mode) {
        case 0:
            resolve_columns<0>(front, behind, width, blank, colours, e);
            break;
        case 1:
            resolve_columns<1>(front, behind, width, blank, colours, e);
            break;
        case 2:
            resolve_columns<2>(front, behind, width, blank, colours, e);
            break;
        default:
            resolve_columns<3>(front, behind, width, blank, colours, e);
            break;
    }
    put_colours(row, colours, width);
}

}  // namespace gba
