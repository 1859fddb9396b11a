/*
 * Turns 15-bit console colours into monitor colours by table lookup. LcdColorTable::build first
 * empties the table, then stops there for the raw profile or fills RGB bytes, either with a fixed
 * channel mix or with a matrix derived from screen primaries, and can derive packed 32-bit pixels
 * from those bytes. The two per-pixel functions cut each RGB24 pixel down to its 15-bit index.
 * Without a table they pass the source colours through, so a default-constructed table works as no
 * correction.
 */
#include "gba/ppu/lcd_color.h"

#include <cmath>
#include <cstring>

namespace {

struct Vec3 {
    double v[3];
};
struct Mat3 {
    double m[3][3];
};

// CIE xy chromaticities of red, green, blue and white. The four sets below share one white point,
// so converting between them keeps greys neutral without a separate white adaptation.
struct Primaries {
    double rx, ry, gx, gy, bx, by, wx, wy;
};

constexpr Primaries kSrgb{0.64, 0.33, 0.3, 0.6, 0.15, 0.06, 0.3127, 0.329};
constexpr Primaries kDisplayP3{0.68, 0.32, 0.265, 0.69, 0.15, 0.06, 0.3127, 0.329};
constexpr Primaries kGbaLcd{0.4925, 0.31, 0.315, 0.4825, 0.1625, 0.1925, 0.3127, 0.329};
constexpr Primaries kBacklitLcd{0.6191, 0.3454, 0.3269, 0.6003, 0.1436, 0.0893, 0.3127, 0.329};

Mat3 multiply(const Mat3& a, const Mat3& b) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
    return r;
}

// Adjugate over determinant. c is filled with the cofactors already transposed, so the determinant
// is the first row of m times the first column of c. The matrix must not be singular, which for
// rgb_to_xyz means the three primaries may not lie on one line.
Mat3 inverse(const Mat3& a) {
    const auto& m = a.m;
    Mat3 c{};
    c.m[0][0] = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    c.m[0][1] = m[0][2] * m[2][1] - m[0][1] * m[2][2];
    c.m[0][2] = m[0][1] * m[1][2] - m[0][2] * m[1][1];
    c.m[1][0] = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    c.m[1][1] = m[0][0] * m[2][2] - m[0][2] * m[2][0];
    c.m[1][2] = m[0][2] * m[1][0] - m[0][0] * m[1][2];
    c.m[2][0] = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    c.m[2][1] = m[0][1] * m[2][0] - m[0][0] * m[2][1];
    c.m[2][2] = m[0][0] * m[1][1] - m[0][1] * m[1][0];
    const double det = m[0][0] * c.m[0][0] + m[0][1] * c.m[1][0] + m[0][2] * c.m[2][0];
    for (auto& row : c.m)
        for (double& v : row) v /= det;
    return c;
}

Vec3 apply(const Mat3& a, const Vec3& x) {
    Vec3 r{};
    for (int i = 0; i < 3; ++i)
        r.v[i] = a.m[i][0] * x.v[0] + a.m[i][1] * x.v[1] + a.m[i][2] * x.v[2];
    return r;
}

// RGB-to-XYZ matrix of the primaries, scaled so that RGB (1, 1, 1) is the
// white point with Y = 1.
Mat3 rgb_to_xyz(const Primaries& p) {
    // XYZ of a chromaticity at Y = 1, so y must not be zero. The white point (0.3127, 0.329)
    // becomes about (0.9505, 1, 1.0891).
    auto column = [](double x, double y) { return Vec3{{x / y, 1.0, (1.0 - x - y) / y}}; };
    const Vec3 r = column(p.rx, p.ry), g = column(p.gx, p.gy), b = column(p.bx, p.by);
    const Vec3 w = column(p.wx, p.wy);
    Mat3 m{};
    for (int i = 0; i < 3; ++i) {
        m.m[i][0] = r.v[i];
        m.m[i][1] = g.v[i];
        m.m[i][2] = b.v[i];
    }
    // Solves for the amount of each primary that together add up to white; scaling the columns by
    // it makes RGB (1, 1, 1) land there.
    const Vec3 s = apply(inverse(m), w);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m.m[i][j] *= s.v[j];
    return m;
}

uint8_t to_byte(double v) {
    // Both ends are cut off before the cast, since converting an out-of-range double to uint8_t is
    // undefined. Adding 0.5 rounds to nearest: 1.0 gives 255.5, which truncates to 255.
    if (v < 0.0) return 0;
    if (v > 1.0) return 255;
    return static_cast<uint8_t>(v * 255.0 + 0.5);
}

double srgb_encode(double v) {
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

double clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

// Decodes with exponent 4, mixes the channels, then encodes with 1 / 2.2. The rows add up to 305,
// 270 and 280 rather than 255, so white is not neutral: entry 32767 comes out as 252, 238, 242.
void fill_classic(uint8_t* rgb) {
    constexpr double kScale = 0.9107142857142857;
    constexpr double kExponent = 1.0 / 2.2;
    for (uint32_t i = 0; i < LcdColorTable::kEntries; ++i) {
        const double r = std::pow((i & 31) / 31.0, 4.0);
        const double g = std::pow(((i >> 5) & 31) / 31.0, 4.0);
        // Needs no mask: i stays below 32768, so the shift leaves at most 31.
        const double b = std::pow((i >> 10) / 31.0, 4.0);
        rgb[i * 3 + 0] = to_byte(std::pow((255 * r + 50 * g + 0 * b) / 255, kExponent) * kScale);
        rgb[i * 3 + 1] = to_byte(std::pow((10 * r + 230 * g + 30 * b) / 255, kExponent) * kScale);
        rgb[i * 3 + 2] = to_byte(std::pow((50 * r + 10 * g + 220 * b) / 255, kExponent) * kScale);
    }
}

// Models the screen in linear light: decode with the panel's gamma, convert primaries, add the
// lift, encode as sRGB. A profile that is neither backlit nor unlit takes the frontlit values.
void fill_colorimetric(uint8_t* rgb, const LcdColorSettings& settings) {
    const bool backlit = settings.profile == kLcdProfileBacklit;
    const Primaries& source = backlit ? kBacklitLcd : kGbaLcd;
    double gamma = 2.2;
    double gain = 0.935;
    double lift = 0.002;
    if (!backlit) {
        const double default_strength = settings.profile == kLcdProfileUnlit ? 0.7 : 0.15;
        // Strength only steers the gamma of the profiles without backlight. The unlit default 0.7
        // gives 2.2 + 1.6 * 0.7 = 3.32, the frontlit default 2.44.
        double strength = settings.strength < 0.0 ? default_strength : settings.strength;
        if (strength > 1.0) strength = 1.0;
        gamma = 2.2 + 1.6 * strength;
        gain = 0.91;
        lift = settings.profile == kLcdProfileUnlit ? 0.055 : 0.03;
    }
    const Primaries& output = settings.target == 1 ? kDisplayP3 : kSrgb;
    // Read right to left: source RGB to XYZ, then XYZ to output RGB. One combined matrix serves
    // all entries.
    const Mat3 m = multiply(inverse(rgb_to_xyz(output)), rgb_to_xyz(source));
    for (uint32_t i = 0; i < LcdColorTable::kEntries; ++i) {
        const uint32_t channels[3] = {i & 31, (i >> 5) & 31, i >> 10};
        Vec3 linear{};
        for (int k = 0; k < 3; ++k) {
            const double l = std::pow(channels[k] / 31.0, gamma) * gain;
            linear.v[k] = l > 1.0 ? 1.0 : l;
        }
        const Vec3 out = apply(m, linear);
        for (int k = 0; k < 3; ++k) {
            // Colours outside the output gamut are clamped before the lift, which raises black
            // while keeping 1 at 1. Unlit black is 0.055 in linear light and ends up as byte 66.
            const double v = clamp01(out.v[k]) * (1.0 - lift) + lift;
            rgb[i * 3 + k] = to_byte(srgb_encode(v));
        }
    }
}

uint32_t pack_pixel(uint8_t r, uint8_t g, uint8_t b, bool abgr) {
    return abgr ? 0xFF000000u | uint32_t{b} << 16 | uint32_t{g} << 8 | r
                : 0xFF000000u | uint32_t{r} << 16 | uint32_t{g} << 8 | b;
}

}  // namespace

bool parse_lcd_profile(const char* text, size_t length, LcdProfile* out) {
    static constexpr const char* kNames[] = {"raw", "unlit", "frontlit", "backlit", "classic"};
    if (text == nullptr) return false;
    // The index is cast to LcdProfile, so the names must stay in the order of the enum's values.
    // Comparing lengths first keeps memcmp inside text, which needs no terminator.
    for (uint32_t i = 0; i < 5; ++i) {
        if (std::strlen(kNames[i]) == length && std::memcmp(kNames[i], text, length) == 0) {
            *out = static_cast<LcdProfile>(i);
            return true;
        }
    }
    return false;
}

void LcdColorTable::build(const LcdColorSettings& settings, uint32_t packing_format) {
    raw = false;
    rgb.reset();
    packed.reset();
    packing = kLcdPackingNone;
    if (settings.profile == kLcdProfileRaw) {
        raw = true;
        return;
    }
    // Filled in a local owner and moved in at the end: if an allocation throws, the members keep
    // the empty state set above.
    std::unique_ptr<uint8_t[]> table(new uint8_t[kEntries * 3]());
    if (settings.profile == kLcdProfileClassic) {
        fill_classic(table.get());
    } else {
        fill_colorimetric(table.get(), settings);
    }
    if (packing_format == kLcdPackingArgb8888 || packing_format == kLcdPackingAbgr8888) {
        std::unique_ptr<uint32_t[]> pixels(new uint32_t[kEntries]);
        const bool abgr = packing_format == kLcdPackingAbgr8888;
        for (size_t i = 0; i < kEntries; ++i) {
            pixels[i] = pack_pixel(table[i * 3], table[i * 3 + 1], table[i * 3 + 2], abgr);
        }
        packed = std::move(pixels);
        packing = packing_format;
    }
    // Must follow the packing loop, which still reads through table.
    rgb = std::move(table);
}

void LcdColorTable::apply_rgb24(const LcdColorTable& table, const uint8_t* source,
                                uint8_t* destination, int width, int height) {
    if (width <= 0 || height <= 0) return;
    const size_t pixels = size_t(width) * size_t(height);
    if (!table.rgb) {
        // memmove allows the two buffers to overlap.
        if (source != destination) std::memmove(destination, source, pixels * 3);
        return;
    }
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* s = source + i * 3;
        // The low three bits of each channel are dropped: (255, 128, 0) gives 31 | 16 << 5 = 543.
        // The index is taken before the writes, so correcting in place works.
        const size_t index = (s[0] >> 3) | (s[1] >> 3) << 5 | (s[2] >> 3) << 10;
        const uint8_t* c = table.rgb.get() + index * 3;
        uint8_t* d = destination + i * 3;
        d[0] = c[0];
        d[1] = c[1];
        d[2] = c[2];
    }
}

void LcdColorTable::pack_rgb24(const LcdColorTable& table, const uint8_t* source,
                               uint32_t* destination, int width, int height, bool abgr) {
    if (width <= 0 || height <= 0) return;
    const size_t pixels = size_t(width) * size_t(height);
    const uint32_t wanted = abgr ? kLcdPackingAbgr8888 : kLcdPackingArgb8888;
    auto index_of = [source](size_t i) {
        const uint8_t* s = source + i * 3;
        return size_t(s[2] >> 3) * 1024 + size_t(s[1] >> 3) * 32 + size_t(s[0] >> 3);
    };
    // Packed pixels serve only the channel order they were built for; for the other order each
    // pixel is packed from the RGB bytes instead.
    if (table.packed && table.packing == wanted) {
        const uint32_t* packed = table.packed.get();
        for (size_t i = 0; i < pixels; ++i) destination[i] = packed[index_of(i)];
    } else if (table.rgb) {
        for (size_t i = 0; i < pixels; ++i) {
            const uint8_t* c = table.rgb.get() + index_of(i) * 3;
            destination[i] = pack_pixel(c[0], c[1], c[2], abgr);
        }
    } else {
        for (size_t i = 0; i < pixels; ++i) {
            const uint8_t* s = source + i * 3;
            destination[i] = pack_pixel(s[0], s[1], s[2], abgr);
        }
    }
}

const char* presentation_backend_name() {
    return "HLE (fused native texture packing; RGB24 capability fallback)";
}
