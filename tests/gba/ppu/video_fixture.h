// A console video state in plain arrays (I/O register image, VRAM, OAM,
// palette RAM) with small writers, and helpers that compose one line and
// read back pixels.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "gba/ppu/compose.h"
#include "gba/ppu/view_settings.h"

namespace gba::test {

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

// The RGB24 form of a BGR555 colour: each channel v becomes (v << 3) | (v >> 2).
inline Rgb rgb_of(uint16_t c) {
    auto e = [](uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); };
    return {e(c & 31), e((c >> 5) & 31), e((c >> 10) & 31)};
}

inline uint16_t bgr(uint32_t r, uint32_t g, uint32_t b) {
    return static_cast<uint16_t>(r | g << 5 | b << 10);
}

struct VideoState {
    std::array<uint8_t, 1024> regs{};
    std::vector<uint8_t> vram = std::vector<uint8_t>(0x18000, 0);
    std::array<uint8_t, 1024> oam{};
    std::array<uint8_t, 1024> palette{};
    uint16_t dispcnt = 0;

    // Every OAM entry starts hidden (an all-zero entry is a visible sprite).
    VideoState() {
        for (uint32_t i = 0; i < 128; ++i) put16(oam.data(), i * 8, 0x0200);
    }

    static void put16(uint8_t* p, uint32_t off, uint16_t v) {
        p[off] = static_cast<uint8_t>(v);
        p[off + 1] = static_cast<uint8_t>(v >> 8);
    }
    void reg16(uint32_t off, uint16_t v) { put16(regs.data(), off, v); }
    void reg32(uint32_t off, uint32_t v) {
        reg16(off, static_cast<uint16_t>(v));
        reg16(off + 2, static_cast<uint16_t>(v >> 16));
    }
    void bg_colour(uint32_t index, uint16_t c) { put16(palette.data(), index * 2, c); }
    void obj_colour(uint32_t index, uint16_t c) { put16(palette.data(), 0x200 + index * 2, c); }
    void vram16(uint32_t off, uint16_t v) { put16(vram.data(), off, v); }
    // 4-bit tile: every pixel of row `row` takes `nibble`.
    void fill_tile4_row(uint32_t base, uint32_t tile, uint32_t row, uint8_t nibble) {
        for (uint32_t i = 0; i < 4; ++i) vram[base + tile * 32 + row * 4 + i] = nibble * 0x11;
    }
    void fill_tile4(uint32_t base, uint32_t tile, uint8_t nibble) {
        for (uint32_t r = 0; r < 8; ++r) fill_tile4_row(base, tile, r, nibble);
    }
    void set_tile4_pixel(uint32_t base, uint32_t tile, uint32_t x, uint32_t y, uint8_t nibble) {
        uint8_t& b = vram[base + tile * 32 + y * 4 + x / 2];
        b = (x & 1) ? static_cast<uint8_t>((b & 0x0F) | nibble << 4)
                    : static_cast<uint8_t>((b & 0xF0) | nibble);
    }
    void sprite(uint32_t i, uint16_t a0, uint16_t a1, uint16_t a2) {
        put16(oam.data(), i * 8, a0);
        put16(oam.data(), i * 8 + 2, a1);
        put16(oam.data(), i * 8 + 4, a2);
    }
    void affine_group(uint32_t g, int16_t pa, int16_t pb, int16_t pc, int16_t pd) {
        put16(oam.data(), g * 32 + 6, static_cast<uint16_t>(pa));
        put16(oam.data(), g * 32 + 14, static_cast<uint16_t>(pb));
        put16(oam.data(), g * 32 + 22, static_cast<uint16_t>(pc));
        put16(oam.data(), g * 32 + 30, static_cast<uint16_t>(pd));
    }
    // Identity matrix for BG2 (PA = PD = 1.0) at reference point (x, y) in pixels.
    void bg2_identity(int32_t x, int32_t y) {
        reg16(0x20, 256);
        reg16(0x22, 0);
        reg16(0x24, 0);
        reg16(0x26, 256);
        reg32(0x28, static_cast<uint32_t>(x * 256) & 0x0FFFFFFF);
        reg32(0x2C, static_cast<uint32_t>(y * 256) & 0x0FFFFFFF);
    }
};

// One native line, composed by the native compositor.
struct NativeLine {
    std::vector<uint8_t> frame = std::vector<uint8_t>(240 * 160 * 3, 0xAA);
    int32_t line = 0;
    Rgb at(int x) const {
        const uint8_t* p = frame.data() + (line * 240 + x) * 3;
        return {p[0], p[1], p[2]};
    }
};

// `video_writes`: the write generation of the state's OAM and palette RAM
// (0 unknown).
inline NativeLine compose_native(const VideoState& s, int32_t line, uint64_t video_writes = 0) {
    NativeLine out;
    out.line = line;
    compose_native_scanline(out.frame.data(), line, s.dispcnt, s.regs.data(), s.vram.data(),
                            s.oam.data(), s.palette.data(), video_writes);
    return out;
}

// One row of the widened compositor; `line` may be a margin line.
struct WideRow {
    std::vector<uint8_t> frame;
    uint32_t width = 240;
    uint32_t row = 0;
    Rgb at(int column) const {
        const uint8_t* p = frame.data() + (size_t(row) * width + size_t(column)) * 3;
        return {p[0], p[1], p[2]};
    }
};

inline WideRow compose_wide(const VideoState& s, int32_t line, uint32_t width, uint32_t left,
                            uint32_t top) {
    WideRow out;
    out.width = width;
    out.row = static_cast<uint32_t>(static_cast<int32_t>(top) + line);
    out.frame.assign(size_t(width) * (out.row + 1) * 3, 0xAA);
    compose_scanline(out.frame.data(), line, s.dispcnt, s.regs.data(), s.vram.data(), s.oam.data(),
                     s.palette.data(), width, left, top);
    return out;
}

// Puts the process-wide view settings back to their start values when a
// test ends.
struct ViewSettingsGuard {
    PpuViewSettings saved = ppu_view_settings();
    ViewSettingsGuard() { ppu_view_settings() = PpuViewSettings{}; }
    ~ViewSettingsGuard() { ppu_view_settings() = saved; }
};

}  // namespace gba::test
