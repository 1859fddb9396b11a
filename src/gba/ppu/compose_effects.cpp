// Colour special effects (alpha blending, brighten, darken) and the
// conversion of each column's final colour to RGB24.
#include <array>

#include "gba/ppu/compose_line.h"

namespace gba {
namespace {

uint32_t green6(uint16_t c) { return ((c >> 5) & 31) * 2 + (c >> 15); }

uint16_t pack(uint32_t r, uint32_t g, uint32_t b) {
    return static_cast<uint16_t>(r | g << 5 | b << 10);
}

uint16_t alpha_blend(uint16_t f, uint16_t b, uint32_t eva, uint32_t evb) {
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

// The final colour of a column whose front sample is `f` and behind `b`.
[[gnu::always_inline]] inline uint16_t final_colour(LayerSample f, LayerSample b, uint32_t mode,
                                                    uint32_t eva, uint32_t evb, uint32_t evy) {
    const uint16_t colour = sample_colour(f);
    if (!sample_first(f)) return colour;
    const bool blend_mode = mode == 1 || sample_semi(f);
    if (blend_mode && sample_valid(b) && sample_second(b) &&
        !(sample_layer(f) == 4 && sample_layer(b) == 4)) {
        return alpha_blend(colour, sample_colour(b), eva, evb);
    }
    if ((mode == 2 || mode == 3) && evy != 0) {
        return mode == 2 ? brighten(colour, evy) : darken(colour, evy);
    }
    return colour;
}

}  // namespace

void resolve_row(const ComposeLine& ctx, uint8_t* row, const uint8_t* blank) {
    auto clamp16 = [](uint32_t v) { return v > 16 ? 16u : v; };
    const uint16_t alpha = read16(ctx.regs, kRegBldAlpha);
    const uint32_t evy = clamp16(read16(ctx.regs, kRegBldY) & 31);
    const uint32_t eva = clamp16(alpha & 31);
    const uint32_t evb = clamp16((alpha >> 8) & 31);
    const uint32_t mode = (ctx.bldcnt >> 6) & 3;
    // Locals: the byte stores into the row could otherwise alias the context.
    const LayerSample* front = ctx.front;
    const LayerSample* behind = ctx.behind;
    const uint32_t width = ctx.width;
    auto put = [](uint8_t* out, uint16_t colour) {
        out[0] = kExpand5[colour & 31];
        out[1] = kExpand5[(colour >> 5) & 31];
        out[2] = kExpand5[(colour >> 10) & 31];
    };
    auto resolve_column = [&](uint32_t c, uint8_t* out) {
        const LayerSample f = front[c];
        // A column whose front is no first target keeps its colour.
        put(out,
            sample_first(f) ? final_colour(f, behind[c], mode, eva, evb, evy) : sample_colour(f));
    };
    if (blank == nullptr) {
        if ((ctx.bldcnt & 0x3F) == 0 && !ctx.need_behind) {
            // No first target anywhere: every column shows its front colour.
            for (uint32_t c = 0; c < width; ++c, row += 3) put(row, sample_colour(front[c]));
            return;
        }
        for (uint32_t c = 0; c < width; ++c, row += 3) resolve_column(c, row);
        return;
    }
    for (uint32_t c = 0; c < width; ++c, row += 3) {
        if (blank[c] != 0) {
            row[0] = row[1] = row[2] = 0;
        } else {
            resolve_column(c, row);
        }
    }
}

}  // namespace gba
