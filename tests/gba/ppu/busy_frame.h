// A busy frame for the compositor: lines 0-99 in mode 0 with four scrolled
// text backgrounds (4- and 8-bit tiles, every map size), lines 100-159 in
// mode 1 with two text backgrounds over a rotated, wrapping affine BG2;
// 128 sprites of every kind (regular, flipped, 8-bit, affine, double size,
// semi-transparent, OBJ window), windows 0 and 1 and the OBJ window, alpha
// blending, then brightening on the last lines. The scroll offsets change
// from line to line as an HBlank effect would change them.
#pragma once

#include <cstdint>

#include "recorded_frame.h"

namespace gba::test {

inline RecordedFrame busy_frame() {
    RecordedFrame f;
    uint32_t seed = 0x2545F491u;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    auto put16 = [](uint8_t* p, uint32_t off, uint32_t v) {
        p[off] = static_cast<uint8_t>(v);
        p[off + 1] = static_cast<uint8_t>(v >> 8);
    };

    // Background tiles (0x0000-0xBFFF): a quarter of the texels transparent.
    for (uint32_t i = 0; i < 0xC000; ++i) {
        uint8_t b = static_cast<uint8_t>(next());
        if ((i & 3) == 0) b &= 0xF0;
        f.vram[i] = b;
    }
    // Maps in screen blocks 24-31: any tile, flips and palette bank.
    for (uint32_t i = 0xC000; i < 0x10000; i += 2) put16(f.vram.data(), i, next() & 0xFFFF);
    // Sprite tiles.
    for (uint32_t i = 0x10000; i < 0x18000; ++i) {
        uint8_t b = static_cast<uint8_t>(next());
        if ((i & 7) == 0) b = 0;
        f.vram[i] = b;
    }
    for (uint32_t i = 0; i < 512; ++i) put16(f.palette.data(), i * 2, next() & 0xFFFF);

    // 128 sprites; the affine groups rotate and scale.
    for (uint32_t i = 0; i < 128; ++i) {
        const uint32_t y = (i * 13 + 7) % 180;
        const uint32_t x = (i * 29 + 3) % 300;
        const uint32_t shape = i % 3;
        const uint32_t size = (i / 3) % 4;
        uint32_t a0 = (y & 0xFF) | shape << 14;
        uint32_t a1 = (x & 0x1FF) | size << 14;
        const uint32_t a2 = ((i * 24) & 0x3FF) | ((i % 4) << 10) | ((i % 16) << 12);
        if (i % 5 == 0) a0 |= 1u << 13;  // 8-bit
        if (i % 7 == 0) {
            a0 |= 1u << 8;  // affine
            if (i % 14 == 0) a0 |= 1u << 9;
            a1 |= ((i / 7) % 32) << 9;
        } else {
            a1 |= ((i % 4) << 12);  // flips
        }
        if (i % 6 == 1) a0 |= 1u << 10;   // semi-transparent
        if (i % 17 == 3) a0 |= 2u << 10;  // OBJ window
        put16(f.oam.data(), i * 8, a0);
        put16(f.oam.data(), i * 8 + 2, a1);
        put16(f.oam.data(), i * 8 + 4, a2);
    }
    for (uint32_t g = 0; g < 32; ++g) {
        const int32_t c = 200 + static_cast<int32_t>(g * 9), s = static_cast<int32_t>(g * 17) - 256;
        put16(f.oam.data(), g * 32 + 6, static_cast<uint32_t>(c));
        put16(f.oam.data(), g * 32 + 14, static_cast<uint32_t>(s));
        put16(f.oam.data(), g * 32 + 22, static_cast<uint32_t>(-s));
        put16(f.oam.data(), g * 32 + 30, static_cast<uint32_t>(c));
    }

    for (uint32_t line = 0; line < 160; ++line) {
        uint8_t* r = f.regs[line].data();
        const bool affine_part = line >= 100;
        f.dispcnt[line] =
            static_cast<uint16_t>((affine_part ? 0x0701 : 0x0F00) | 0x1000 | 0x0040 | 0xE000);
        // BG0 4-bit 256x256, BG1 8-bit 512x256, BG2 256x512 (or affine
        // 512x512 wrapping), BG3 512x512.
        put16(r, 0x08, 0 | (0 << 2) | (24 << 8));
        put16(r, 0x0A, 1 | (1 << 2) | (1 << 7) | (25 << 8) | (1 << 14));
        put16(r, 0x0C,
              affine_part ? (2 | (1 << 2) | (26 << 8) | (1 << 13) | (2 << 14))
                          : (2 | (0 << 2) | (27 << 8) | (2u << 14)));
        put16(r, 0x0E, 3 | (1 << 2) | (28 << 8) | (3u << 14));
        for (uint32_t bg = 0; bg < 4; ++bg) {
            put16(r, 0x10 + 4 * bg, (line * (bg + 1) + bg * 37) & 0x1FF);
            put16(r, 0x12 + 4 * bg, (bg * 53 + line / 2) & 0x1FF);
        }
        // BG2 rotated by about 20 degrees and scaled by 0.8.
        put16(r, 0x20, 0x00F0);
        put16(r, 0x22, 0xFFA8);
        put16(r, 0x24, 0x0058);
        put16(r, 0x26, 0x00F0);
        put16(r, 0x28, 0x1234);
        put16(r, 0x2A, 0);
        put16(r, 0x2C, 0x0800);
        put16(r, 0x2E, 0);
        put16(r, 0x40, (20 << 8) | 120);
        put16(r, 0x42, (100 << 8) | 220);
        put16(r, 0x44, (10 << 8) | 90);
        put16(r, 0x46, (50 << 8) | 150);
        put16(r, 0x48, 0x3F | (0x17 << 8));
        put16(r, 0x4A, 0x3D | (0x2F << 8));
        if (line < 130) {
            put16(r, 0x50,
                  0x13 | (1 << 6) | (0x2C << 8));  // alpha: BG0, BG1, OBJ over BG2, BG3, BD
        } else {
            put16(r, 0x50, 0x25 | (2 << 6));  // brighten BG0, BG2, BD
        }
        put16(r, 0x52, 0x0A06);
        put16(r, 0x54, 9);
    }
    return f;
}

}  // namespace gba::test
