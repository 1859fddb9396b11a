// Frames and scanlines per second of whole-frame line rendering: a mode 0
// scene with four text backgrounds, 128 sprites and alpha blending, native
// and widened.
#include <chrono>
#include <cstdio>

#include "gba/ppu/gba_ppu.h"
#include "video_fixture.h"

namespace {

gba::test::VideoState busy_scene() {
    gba::test::VideoState s;
    s.dispcnt = 0x1F40;  // BG0-BG3, sprites, 1-D mapping
    // Background n gets priority n and map block 28 + n, so BG1's control value is 0x1D01 and its
    // map starts at 0xE800, above the tile bytes filled below.
    for (uint32_t bg = 0; bg < 4; ++bg)
        s.reg16(0x08 + 2 * bg, static_cast<uint16_t>(((28 + bg) << 8) | bg));
    for (uint32_t i = 0; i < 0x8000; ++i) s.vram[i] = static_cast<uint8_t>(i * 37);
    for (uint32_t i = 0x10000; i < 0x18000; ++i) s.vram[i] = static_cast<uint8_t>(i * 11);
    // Indices 256 to 511 land from offset 0x200 of palette RAM on, so this loop fills the sprite
    // colours too.
    for (uint32_t i = 0; i < 512; ++i) s.bg_colour(i, static_cast<uint16_t>(i * 1237));
    for (uint32_t i = 0; i < 128; ++i) {
        s.sprite(i, static_cast<uint16_t>((i * 13) % 160 | 0x4000),
                 static_cast<uint16_t>((i * 29) % 240 | 0x4000), static_cast<uint16_t>(i * 8));
    }
    // BG0 blends over whichever layer lies beneath it, each side weighted 8/16.
    s.reg16(0x50, 0x3F41);
    s.reg16(0x52, 0x0808);
    return s;
}

// Times a fixed 300 frames of unchanged input, closing each with end_frame as its 160 lines are
// done.
double frames_per_second(gba::GbaPpu& ppu, const gba::test::VideoState& s) {
    constexpr int kFrames = 300;
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < kFrames; ++f) {
        for (uint32_t y = 0; y < 160; ++y) {
            ppu.render_line(y, s.dispcnt, s.regs.data(), s.vram.data(), s.oam.data(),
                            s.palette.data());
        }
        ppu.end_frame();
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return kFrames / elapsed.count();
}

void report(const char* name, double frames) {
    std::printf("bench: ppu_frame_%s: %.1f frames/s\n", name, frames);
    std::printf("bench: ppu_scanlines_%s: %.0f scanlines/s\n", name, frames * 160);
}

}  // namespace

int main() {
    const gba::test::VideoState s = busy_scene();
    gba::GbaPpu native;
    report("native", frames_per_second(native, s));
    gba::GbaPpu wide;
    // 80 + 240 + 80 columns make the 400 of the reported name.
    wide.set_view_margins(80, 80, 0, 0);
    report("widened_400x160", frames_per_second(wide, s));
    return 0;
}
