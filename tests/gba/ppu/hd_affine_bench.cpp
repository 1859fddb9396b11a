// Frames per second of the internal-resolution renderer on a mode-1 road
// scene: a wrapping 1,024-pixel affine BG2 in perspective on the lower 100
// lines (reference point rewritten every line), a text BG0 sky, sprites.
#include <chrono>
#include <cstdio>

#include "gba/ppu/gba_ppu.h"
#include "gba/ppu/hd_renderer.h"
#include "video_fixture.h"

namespace {

int road_lines(int bg, int line) { return bg == 2 && line >= 60 ? 1 : 0; }

gba::test::VideoState road_scene() {
    gba::test::VideoState s;
    s.dispcnt = 0x1541;              // mode 1, BG0, BG2, sprites, 1-D mapping
    s.reg16(0x08, 0x1F00);           // BG0: map 31, tiles 0
    s.reg16(0x0C, 0xF004 | 0x2000);  // BG2: 1,024 square, wrap, map 16, tiles 16 KB
    for (uint32_t i = 0x4000; i < 0x8000; ++i) s.vram[i] = static_cast<uint8_t>(1 + i % 251);
    for (uint32_t i = 0x8000; i < 0x8000 + 0x4000; ++i) s.vram[i] = static_cast<uint8_t>(i * 7);
    for (uint32_t i = 0x10000; i < 0x18000; ++i) s.vram[i] = static_cast<uint8_t>(i * 11);
    for (uint32_t i = 0; i < 512; ++i) s.bg_colour(i, static_cast<uint16_t>(i * 1237));
    for (uint32_t i = 0; i < 32; ++i) {
        s.sprite(i, static_cast<uint16_t>(60 + (i * 13) % 100),
                 static_cast<uint16_t>((i * 29) % 240 | 0x4000), static_cast<uint16_t>(i * 8));
    }
    return s;
}

double frames_per_second(uint32_t scale) {
    gba::test::VideoState s = road_scene();
    gba::GbaPpu ppu;
    ppu.set_internal_resolution(scale, road_lines);
    constexpr int kFrames = 120;
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < kFrames; ++f) {
        for (uint32_t y = 0; y < 160; ++y) {
            // Perspective: the scale of each road line set at its HBlank.
            const int32_t depth = y >= 60 ? static_cast<int32_t>(y) - 59 : 1;
            const int16_t pa = static_cast<int16_t>(256 * 40 / depth);
            s.reg16(0x20, static_cast<uint16_t>(pa));
            s.reg16(0x26, 0);
            s.reg32(0x28, static_cast<uint32_t>((f * 512 - 120 * pa) & 0x0FFFFFFF));
            s.reg32(0x2C, static_cast<uint32_t>((f * 256 + 40 * 256 * 40 / depth) & 0x0FFFFFFF));
            ppu.note_affine_reference_write(2, false);
            ppu.note_affine_reference_write(2, true);
            ppu.render_line(y, s.dispcnt, s.regs.data(), s.vram.data(), s.oam.data(),
                            s.palette.data());
        }
        ppu.end_frame();
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (ppu.hd_renderer() == nullptr || ppu.hd_renderer()->complete_frames != kFrames) return 0;
    return kFrames / elapsed.count();
}

}  // namespace

int main() {
    std::printf("bench: hd_affine_scene_2x: %.1f frames/s\n", frames_per_second(2));
    std::printf("bench: hd_affine_scene_4x: %.1f frames/s\n", frames_per_second(4));
    return 0;
}
