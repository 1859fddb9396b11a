// Stores of RGB24 pixels into a row, shared by the compositor's passes.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace gba {

// A pixel's RGB24 (red in the low byte) as four bytes at `out`: the next
// pixel's store replaces the fourth.
inline void store32(uint8_t* out, uint32_t v) { std::memcpy(out, &v, 4); }

// The RGB24 of eight colours (the 16-bit lanes of `e`, looked up in `rgb`)
// into the row at `out`: four bytes a pixel, the next pixel's store
// replacing the fourth; the row's last pixel (when `last`) as three, so no
// byte past the row is written.
[[gnu::always_inline]] inline void put_eight_rgb24(uint8_t* out, __m128i e, const uint32_t* rgb,
                                                   bool last) {
    store32(out + 0, rgb[_mm_extract_epi16(e, 0)]);
    store32(out + 3, rgb[_mm_extract_epi16(e, 1)]);
    store32(out + 6, rgb[_mm_extract_epi16(e, 2)]);
    store32(out + 9, rgb[_mm_extract_epi16(e, 3)]);
    store32(out + 12, rgb[_mm_extract_epi16(e, 4)]);
    store32(out + 15, rgb[_mm_extract_epi16(e, 5)]);
    store32(out + 18, rgb[_mm_extract_epi16(e, 6)]);
    const uint32_t seventh = rgb[_mm_extract_epi16(e, 7)];
    if (last) {
        std::memcpy(out + 21, &seventh, 3);
    } else {
        store32(out + 21, seventh);
    }
}

}  // namespace gba
