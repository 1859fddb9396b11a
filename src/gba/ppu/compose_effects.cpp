// Colour special effects (alpha blending, brighten, darken) and the
// conversion of each column's final colour to RGB24.
#include <emmintrin.h>

#include <array>
#include <cstring>

#include "gba/ppu/compose_line.h"
#include "gba/ppu/rgb24_row.h"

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

constexpr uint32_t rgb24_of(uint32_t colour) {
    return uint32_t{expand5(colour & 31)} | uint32_t{expand5((colour >> 5) & 31)} << 8 |
           uint32_t{expand5((colour >> 10) & 31)} << 16;
}

struct Effects {
    uint32_t mode, eva, evb, evy;
};

// The low 32 bits of eight samples: columns 0-3 and 4-7.
struct LowHalves {
    __m128i first, second;
};
inline LowHalves low_halves_eight(const LayerSample* s) {
    auto four = [](const LayerSample* p) {
        const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2)));
        return _mm_castps_si128(_mm_shuffle_ps(a, b, 0x88));
    };
    return {four(s), four(s + 4)};
}
// The colours (bits 0-15) of the halves as 16-bit lanes: sign-extended from
// bit 15 first, so that the signed packing keeps all 16 bits.
inline __m128i colours_of(const LowHalves& h) {
    return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(h.first, 16), 16),
                           _mm_srai_epi32(_mm_slli_epi32(h.second, 16), 16));
}
// Bits 16-23 (layer, first, second, valid, semi) as 16-bit lanes.
inline __m128i flags_of(const LowHalves& h) {
    const __m128i byte = _mm_set1_epi32(0xFF);
    return _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(h.first, 16), byte),
                           _mm_and_si128(_mm_srli_epi32(h.second, 16), byte));
}

// RGB24 of every colour (bit 15 ignored), one lookup a pixel. A frame uses
// few colours, so the lines of the table it touches stay in cache.
constexpr auto kRgb24 = [] {
    std::array<uint32_t, 0x8000> t{};
    for (uint32_t c = 0; c < 0x8000; ++c) t[c] = rgb24_of(c);
    return t;
}();

// Columns [0, width) of a row from `width` values at `source`, the RGB24 of
// a value given by `rgb_of`: each pixel is stored as four bytes whose fourth
// the next pixel's store replaces, the last one as three, so no byte past
// the row is written.
template <typename Value, typename RgbOf>
[[gnu::always_inline]] inline void put_row(uint8_t* row, const Value* source, uint32_t width,
                                           RgbOf rgb_of) {
    if (width == 0) return;
    const Value* last = source + width - 1;
    for (; source + 4 <= last; source += 4, row += 12) {
        store32(row, rgb_of(source[0]));
        store32(row + 3, rgb_of(source[1]));
        store32(row + 6, rgb_of(source[2]));
        store32(row + 9, rgb_of(source[3]));
    }
    for (; source < last; ++source, row += 3) store32(row, rgb_of(*source));
    const uint32_t rgb = rgb_of(*last);
    std::memcpy(row, &rgb, 3);
}

// A row of palette indices or entries (values below 512) as RGB24, eight
// columns a step: the eight entries looked up, then laid side by side in
// three 8-byte stores (an entry's fourth byte is 0) that write exactly the
// step's 24 bytes; the last columns go through put_row. Half the stores of
// put_row, which pays where the table stays in the first-level cache (a
// palette's 2 KiB, not the 128 KiB colour table); gathering the eight with
// AVX2 was measured no faster on this kind of machine.
template <typename Value>
[[gnu::always_inline]] inline void put_eight_entries(uint8_t* row, const Value* v,
                                                     const uint32_t* rgb) {
    const uint64_t p0 = rgb[v[0]], p1 = rgb[v[1]], p2 = rgb[v[2]], p3 = rgb[v[3]];
    const uint64_t p4 = rgb[v[4]], p5 = rgb[v[5]], p6 = rgb[v[6]], p7 = rgb[v[7]];
    const uint64_t first = p0 | p1 << 24 | p2 << 48;
    const uint64_t second = p2 >> 16 | p3 << 8 | p4 << 32 | p5 << 56;
    const uint64_t third = p5 >> 8 | p6 << 16 | p7 << 40;
    std::memcpy(row, &first, 8);
    std::memcpy(row + 8, &second, 8);
    std::memcpy(row + 16, &third, 8);
}

template <typename Value>
void put_entry_row(uint8_t* row, const Value* source, const uint32_t* rgb, uint32_t width) {
    uint32_t c = 0;
    for (; c + 8 <= width; c += 8, row += 24) put_eight_entries(row, source + c, rgb);
    put_row(row, source + c, width - c, [rgb](Value e) { return rgb[e]; });
}

// RGB24 of a colour or of a sample's colour (bit 15 ignored).
template <typename Value>
uint32_t rgb_of_colour(Value v) {
    return kRgb24[static_cast<uint32_t>(v) & 0x7FFF];
}

// A row of colours as RGB24.
void put_colours(uint8_t* row, const uint16_t* colours, uint32_t width) {
    put_row(row, colours, width, rgb_of_colour<uint16_t>);
}

// The front colours of a row of samples as RGB24.
void put_front_colours(uint8_t* row, const LayerSample* front, uint32_t width) {
    put_row(row, front, width, rgb_of_colour<LayerSample>);
}

// RGB24 of the 512 palette entries with the palette RAM they were worked out
// from. Brought up to date before a row is written from entries: the RAM is
// compared with the copy, and where it differs the entries are worked out
// again eight at a time, so a line after a palette write pays for the
// entries written. The compare is skipped when the owner's write
// generation of this same palette RAM is the one the copy was taken at.
struct PaletteRgb {
    bool filled = false;
    const uint8_t* source = nullptr;
    // Generations (0 unknown) at which the whole copy and its background
    // half were last brought up to date with `source`.
    uint64_t writes_whole = 0, writes_background = 0;
    alignas(16) uint8_t ram[1024];
    uint32_t rgb[512];
};
thread_local PaletteRgb t_palette_rgb;

// Out of line: most rows find the entries current by generation alone
// (palette_rgb's test), and only the others compare the RAM.
[[gnu::noinline]] const uint32_t* refresh_palette_rgb(PaletteRgb& p, const uint8_t* palette,
                                                      uint64_t video_writes, uint32_t bytes) {
    const bool whole = bytes == sizeof p.ram;
    if (p.source != palette) p.writes_whole = p.writes_background = 0;
    p.source = palette;
    p.writes_background = video_writes;
    // A half brought up to date leaves the other half's generation unknown.
    p.writes_whole = whole ? video_writes : 0;
    if (p.filled && std::memcmp(p.ram, palette, bytes) == 0) return p.rgb;
    const uint32_t end = p.filled ? bytes : sizeof p.ram;
    for (uint32_t at = 0; at < end; at += 16) {
        if (p.filled && std::memcmp(p.ram + at, palette + at, 16) == 0) continue;
        std::memcpy(p.ram + at, palette + at, 16);
        for (uint32_t e = at / 2; e < at / 2 + 8; ++e) {
            p.rgb[e] = kRgb24[load16(p.ram + e * 2) & 0x7FFF];
        }
    }
    p.filled = true;
    return p.rgb;
}

// Only the first `bytes` of the palette (the background half for rows of
// background indices) need to be current; the rest may lag, its copy and
// entries stale together, until a call that needs it.
const uint32_t* palette_rgb(const uint8_t* palette, uint64_t video_writes,
                            uint32_t bytes = sizeof(PaletteRgb::ram)) {
    PaletteRgb& p = t_palette_rgb;
    const bool whole = bytes == sizeof p.ram;
    if (video_writes != 0 && p.filled && p.source == palette &&
        (p.writes_whole == video_writes || (!whole && p.writes_background == video_writes)))
        [[likely]] {
        return p.rgb;
    }
    return refresh_palette_rgb(p, palette, video_writes, bytes);
}

inline __m128i select16(__m128i take, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(take, a), _mm_andnot_si128(take, b));
}
inline __m128i has_bits(__m128i v, int bits) {
    const __m128i m = _mm_set1_epi16(static_cast<short>(bits));
    return _mm_cmpeq_epi16(_mm_and_si128(v, m), m);
}

// final_colour of eight columns at once, every lane worked out as the
// scalar form works out one column.
// Lanes: the front and behind colours (fc, bc) and flags (ff, bf: bits
// 16-23 of their samples).
// The lanes of eight columns that blend, and those whose front colour is
// lit (brightened or darkened), by their flags alone.
struct EffectLanes {
    __m128i blend, lit_front;
    // Whether no lane blends or is lit: the front colours show unchanged.
    [[gnu::always_inline]] bool none() const {
        return _mm_movemask_epi8(_mm_or_si128(blend, lit_front)) == 0;
    }
};

template <uint32_t kMode>
[[gnu::always_inline]] inline EffectLanes effect_lanes(__m128i ff, __m128i bf, __m128i evy_on) {
    constexpr int kFirst = static_cast<int>(kSampleFirst >> kSampleLayerShift);
    constexpr int kSecond = static_cast<int>(kSampleSecond >> kSampleLayerShift);
    constexpr int kValid = static_cast<int>(kSampleValid >> kSampleLayerShift);
    constexpr int kSemi = static_cast<int>(kSampleSemi >> kSampleLayerShift);
    const __m128i seven = _mm_set1_epi16(7), four = _mm_set1_epi16(4);
    const __m128i first = has_bits(ff, kFirst);
    const __m128i blend_mode = kMode == 1 ? _mm_set1_epi16(-1) : has_bits(ff, kSemi);
    const __m128i sprites = _mm_and_si128(_mm_cmpeq_epi16(_mm_and_si128(ff, seven), four),
                                          _mm_cmpeq_epi16(_mm_and_si128(bf, seven), four));
    const __m128i blend = _mm_andnot_si128(
        sprites, _mm_and_si128(_mm_and_si128(first, blend_mode), has_bits(bf, kSecond | kValid)));
    const __m128i lit_front =
        kMode == 2 || kMode == 3 ? _mm_and_si128(first, evy_on) : _mm_setzero_si128();
    return {blend, lit_front};
}

// The colours of eight columns with their effect lanes applied: blended
// with the behind colours (bc) where `lanes.blend`, lit where
// `lanes.lit_front`, else the front colours (fc).
template <uint32_t kMode>
[[gnu::always_inline]] inline __m128i mixed_colours_eight(__m128i fc, __m128i bc,
                                                          const EffectLanes& lanes, __m128i eva,
                                                          __m128i evb, __m128i evy) {
    const __m128i blend = lanes.blend, lit_front = lanes.lit_front;
    const __m128i five = _mm_set1_epi16(31), six = _mm_set1_epi16(63);
    const __m128i round = _mm_set1_epi16(8);
    auto red = [&](__m128i c) { return _mm_and_si128(c, five); };
    auto blue = [&](__m128i c) { return _mm_and_si128(_mm_srli_epi16(c, 10), five); };
    // Green with bit 15 below it: six bits.
    auto green6 = [&](__m128i c) {
        return _mm_or_si128(_mm_and_si128(_mm_srli_epi16(c, 4), _mm_set1_epi16(0x3E)),
                            _mm_srli_epi16(c, 15));
    };
    auto mix = [&](__m128i x, __m128i y, __m128i limit) {
        const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(x, eva), _mm_mullo_epi16(y, evb));
        return _mm_min_epi16(_mm_srli_epi16(_mm_add_epi16(sum, round), 4), limit);
    };
    auto pack = [](__m128i r, __m128i g6, __m128i b) {
        return _mm_or_si128(_mm_or_si128(r, _mm_slli_epi16(_mm_srli_epi16(g6, 1), 5)),
                            _mm_slli_epi16(b, 10));
    };
    const __m128i blended = pack(mix(red(fc), red(bc), five), mix(green6(fc), green6(bc), six),
                                 mix(blue(fc), blue(bc), five));
    __m128i unblended = fc;
    if constexpr (kMode == 2 || kMode == 3) {
        auto lit = [&](__m128i v, __m128i limit) {
            if constexpr (kMode == 2) {
                const __m128i up = _mm_mullo_epi16(_mm_sub_epi16(limit, v), evy);
                return _mm_add_epi16(v, _mm_srli_epi16(_mm_add_epi16(up, round), 4));
            } else {
                const __m128i seven = _mm_set1_epi16(7);
                const __m128i down = _mm_mullo_epi16(v, evy);
                return _mm_sub_epi16(v, _mm_srli_epi16(_mm_add_epi16(down, seven), 4));
            }
        };
        const __m128i lit_colour =
            pack(lit(red(fc), five), lit(green6(fc), six), lit(blue(fc), five));
        unblended = select16(lit_front, lit_colour, fc);
    }
    return select16(blend, blended, unblended);
}

template <uint32_t kMode>
[[gnu::always_inline]] inline __m128i effect_colours_eight(__m128i fc, __m128i bc, __m128i ff,
                                                           __m128i bf, __m128i eva, __m128i evb,
                                                           __m128i evy, __m128i evy_on) {
    const EffectLanes lanes = effect_lanes<kMode>(ff, bf, evy_on);
    // Eight columns none of which blends or is lit show their front colours,
    // without the effect arithmetic (the usual run of columns on most lines).
    if (lanes.none()) return fc;
    return mixed_colours_eight<kMode>(fc, bc, lanes, eva, evb, evy);
}

template <uint32_t kMode>
[[gnu::always_inline]] inline __m128i final_colours_eight(const LayerSample* front,
                                                          const LayerSample* behind, __m128i eva,
                                                          __m128i evb, __m128i evy,
                                                          __m128i evy_on) {
    const LowHalves fh = low_halves_eight(front);
    const LowHalves bh = low_halves_eight(behind);
    return effect_colours_eight<kMode>(colours_of(fh), colours_of(bh), flags_of(fh), flags_of(bh),
                                       eva, evb, evy, evy_on);
}

// Every column of a row into `colours`, eight at a time; `blank` (or null)
// marks columns drawn black (colour 0).
template <uint32_t kMode>
void resolve_columns(const LayerSample* front, const LayerSample* behind, uint32_t width,
                     const uint8_t* blank, uint16_t* colours, const Effects& e) {
    const __m128i eva = _mm_set1_epi16(static_cast<short>(e.eva));
    const __m128i evb = _mm_set1_epi16(static_cast<short>(e.evb));
    const __m128i evy = _mm_set1_epi16(static_cast<short>(e.evy));
    const __m128i evy_on = _mm_set1_epi16(e.evy != 0 ? -1 : 0);
    uint32_t c = 0;
    for (; c + 8 <= width; c += 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(colours + c),
                         final_colours_eight<kMode>(front + c, behind + c, eva, evb, evy, evy_on));
    }
    for (; c < width; ++c)
        colours[c] = final_colour<kMode>(front[c], behind[c], e.eva, e.evb, e.evy);
    if (blank == nullptr) return;
    for (c = 0; c < width; ++c) colours[c] = blank[c] != 0 ? 0 : colours[c];
}

// resolve_pair_row's columns under effect mode kMode, eight at a time, each
// column's final colour written to the row `out` as RGB24 (width a multiple
// of 8); `rgb` the palette's entries as RGB24.
template <uint32_t kMode>
void resolve_pair_columns(const PairRows& rows, const uint8_t* palette, const uint32_t* rgb,
                          uint32_t width, uint8_t* out, const Effects& e) {
    const __m128i eva = _mm_set1_epi16(static_cast<short>(e.eva));
    const __m128i evb = _mm_set1_epi16(static_cast<short>(e.evb));
    const __m128i evy = _mm_set1_epi16(static_cast<short>(e.evy));
    const __m128i evy_on = _mm_set1_epi16(e.evy != 0 ? -1 : 0);
    const __m128i zero = _mm_setzero_si128();
    // Eight colours of palette entries, put into their lanes in registers.
    auto colours_at = [palette](const uint16_t* e) {
        __m128i v = _mm_cvtsi32_si128(load16(palette + e[0] * 2u));
        v = _mm_insert_epi16(v, load16(palette + e[1] * 2u), 1);
        v = _mm_insert_epi16(v, load16(palette + e[2] * 2u), 2);
        v = _mm_insert_epi16(v, load16(palette + e[3] * 2u), 3);
        v = _mm_insert_epi16(v, load16(palette + e[4] * 2u), 4);
        v = _mm_insert_epi16(v, load16(palette + e[5] * 2u), 5);
        v = _mm_insert_epi16(v, load16(palette + e[6] * 2u), 6);
        return _mm_insert_epi16(v, load16(palette + e[7] * 2u), 7);
    };
    for (uint32_t c = 0; c < width; c += 8) {
        auto flags = [&](const uint8_t* f) {
            return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(f + c)),
                                     zero);
        };
        const __m128i ff = flags(rows.flags[0]), bf = flags(rows.flags[1]);
        const EffectLanes lanes = effect_lanes<kMode>(ff, bf, evy_on);
        uint8_t* at = out + 3 * c;
        if (lanes.none()) {
            // The front entries' colours unchanged, from the palette's RGB24.
            put_eight_entries(at, rows.entry[0] + c, rgb);
            continue;
        }
        // Elsewhere than where it blends the behind colour is never used.
        const __m128i fc = colours_at(rows.entry[0] + c);
        const __m128i bc =
            _mm_movemask_epi8(lanes.blend) != 0 ? colours_at(rows.entry[1] + c) : zero;
        // Straight to RGB24: four bytes a pixel, the next pixel's store
        // replacing the fourth, the row's last pixel as three.
        // Bit 15 of the colours (a front colour may have it) cleared in
        // all lanes at once.
        const __m128i v = _mm_and_si128(mixed_colours_eight<kMode>(fc, bc, lanes, eva, evb, evy),
                                        _mm_set1_epi16(0x7FFF));
        put_eight_rgb24(at, v, kRgb24.data(), c + 8 >= width);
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

uint32_t colour_rgb24(uint16_t colour) { return kRgb24[colour & 0x7FFF]; }

void put_colour_row(uint8_t* row, const uint16_t* colours, uint32_t width) {
    put_colours(row, colours, width);
}

const uint32_t* palette_entry_rgb(const uint8_t* palette, uint64_t video_writes) {
    return palette_rgb(palette, video_writes);
}

void put_palette_entries(uint8_t* row, const uint16_t* entry, const uint8_t* palette,
                         uint64_t video_writes, uint32_t width) {
    put_entry_row(row, entry, palette_rgb(palette, video_writes), width);
}

void put_palette_indices(uint8_t* row, const uint8_t* index, const uint8_t* palette,
                         uint64_t video_writes, uint32_t width) {
    put_entry_row(row, index, palette_rgb(palette, video_writes, 512), width);
}

namespace {
Effects line_effects(const ComposeLine& ctx) {
    const EffectParams p =
        effect_params(ctx.bldcnt, read16(ctx.regs, kRegBldAlpha), read16(ctx.regs, kRegBldY));
    return Effects{p.mode, p.eva, p.evb, p.evy};
}
}  // namespace

void resolve_pair_row(const ComposeLine& ctx, const PairRows& rows, uint8_t* row) {
    const Effects e = line_effects(ctx);
    const uint32_t* rgb = palette_rgb(ctx.palette, ctx.video_writes);
    switch (e.mode) {
        case 0:
            resolve_pair_columns<0>(rows, ctx.palette, rgb, ctx.width, row, e);
            break;
        case 1:
            resolve_pair_columns<1>(rows, ctx.palette, rgb, ctx.width, row, e);
            break;
        case 2:
            resolve_pair_columns<2>(rows, ctx.palette, rgb, ctx.width, row, e);
            break;
        default:
            resolve_pair_columns<3>(rows, ctx.palette, rgb, ctx.width, row, e);
            break;
    }
}

void resolve_row(const ComposeLine& ctx, uint8_t* row, const uint8_t* blank) {
    const Effects e = line_effects(ctx);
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
