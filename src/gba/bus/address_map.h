// The console's address map: which region a guest address falls in and where
// inside the region's memory it lands.
#pragma once

#include <cstdint>

namespace gba {

enum GbaRegion : uint32_t {
    kRegionBios = 0,
    kRegionEwram = 1,
    kRegionIwram = 2,
    kRegionIo = 3,
    kRegionPalette = 4,
    kRegionVram = 5,
    kRegionOam = 6,
    kRegionRom = 7,
    kRegionSave = 8,
    kRegionOpenBus = 9,
    kRegionUnknown = 10,
};

constexpr uint32_t classify_address(uint32_t address) {
    switch (address >> 24) {
        case 0x00:
            return address <= 0x3FFF ? kRegionBios : kRegionOpenBus;
        case 0x02:
            return kRegionEwram;
        case 0x03:
            return kRegionIwram;
        case 0x04:
            return kRegionIo;
        case 0x05:
            return kRegionPalette;
        case 0x06:
            return kRegionVram;
        case 0x07:
            return kRegionOam;
        case 0x08:
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
            return kRegionRom;
        case 0x0E:
        case 0x0F:
            return kRegionSave;
        default:
            return kRegionOpenBus;
    }
}

// VRAM is 96 KiB in a 128 KiB window: its last 32 KiB show the object tiles
// at 0x10000-0x17FFF again. (In the bitmap modes the bus leaves the first
// 16 KiB of that repeat unbacked: GbaBus::vram_unbacked.)
constexpr uint32_t vram_offset(uint32_t address) {
    const uint32_t o = address & 0x1FFFF;
    return o >= 0x18000 ? o - 0x8000 : o;
}

constexpr uint32_t region_offset(uint32_t address) {
    switch (classify_address(address)) {
        case kRegionBios:
            return address;
        case kRegionEwram:
            return address & 0x3FFFF;
        case kRegionIwram:
            return address & 0x7FFF;
        case kRegionIo:
            return address - 0x04000000;
        case kRegionPalette:
            return address & 0x3FF;
        case kRegionVram:
            return vram_offset(address);
        case kRegionOam:
            return address & 0x3FF;
        case kRegionRom:
            return address & 0x1FFFFFF;
        case kRegionSave:
            return address - 0x0E000000;
        default:
            return 0;
    }
}

const char* region_name(uint32_t region);

}  // namespace gba
