// The video state of one whole frame as the line renderer was given it: the
// display control and I/O register image of every line, and VRAM, OAM and
// palette RAM as they stood when the frame began. Composing it again draws
// the frame without running the machine.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "gba/ppu/gba_ppu.h"

namespace gba::test {

struct RecordedFrame {
    std::array<uint16_t, 160> dispcnt{};
    std::vector<std::array<uint8_t, 1024>> regs = std::vector<std::array<uint8_t, 1024>>(160);
    std::vector<uint8_t> vram = std::vector<uint8_t>(0x18000, 0);
    std::array<uint8_t, 1024> oam{};
    std::array<uint8_t, 1024> palette{};
};

// Renders every line of `frame` through `ppu` (no end_frame).
inline void compose_recorded_frame(GbaPpu& ppu, const RecordedFrame& frame) {
    for (uint32_t y = 0; y < 160; ++y) {
        ppu.render_line(y, frame.dispcnt[y], frame.regs[y].data(), frame.vram.data(),
                        frame.oam.data(), frame.palette.data());
    }
}

// FNV-1a over `bytes` bytes of `p`.
inline uint64_t picture_digest(const uint8_t* p, size_t bytes) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

}  // namespace gba::test
