// LCD colour profiles: a table, computed once, mapping each of the 32,768
// console colours to what a chosen screen model shows on an sRGB (or
// Display P3) monitor, optionally also packed as 32-bit texture pixels so
// that correction and packing are one lookup per pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

enum LcdProfile : uint32_t {
    kLcdProfileRaw = 0,
    kLcdProfileUnlit = 1,
    kLcdProfileFrontlit = 2,
    kLcdProfileBacklit = 3,
    kLcdProfileClassic = 4,
};

// Exact, case-sensitive: "raw", "unlit", "frontlit", "backlit", "classic".
// Anything else answers false and leaves *out alone.
bool parse_lcd_profile(const char* text, size_t length, LcdProfile* out);

struct LcdColorSettings {
    uint32_t profile = kLcdProfileRaw;
    double strength = -1.0;  // negative: the profile's default
    uint32_t target = 0;     // 1: Display P3 primaries, else sRGB
};

enum LcdPacking : uint32_t {
    kLcdPackingNone = 0,
    kLcdPackingArgb8888 = 1,  // 0xFF000000 | R << 16 | G << 8 | B
    kLcdPackingAbgr8888 = 2,  // 0xFF000000 | B << 16 | G << 8 | R
};

struct LcdColorTable {
    static constexpr size_t kEntries = 32768;

    std::unique_ptr<uint8_t[]> rgb;      // kEntries * 3 bytes, index r5 | g5 << 5 | b5 << 10
    bool raw = false;                    // profile 0: no correction
    std::unique_ptr<uint32_t[]> packed;  // kEntries pixels, same indexing
    uint32_t packing = kLcdPackingNone;

    void build(const LcdColorSettings& settings, uint32_t packing_format);

    // RGB24 to RGB24 through the table (a plain copy without one).
    static void apply_rgb24(const LcdColorTable& table, const uint8_t* source, uint8_t* destination,
                            int width, int height);
    // RGB24 to 32-bit pixels, ABGR8888 when `abgr`, else ARGB8888.
    static void pack_rgb24(const LcdColorTable& table, const uint8_t* source, uint32_t* destination,
                           int width, int height, bool abgr);
};

const char* presentation_backend_name();
