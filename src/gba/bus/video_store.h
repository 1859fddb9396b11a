// What a store does to palette RAM, VRAM and OAM once no observer took it:
// written once for the bus's write path and for translated code's memory
// entry points, which take it in line (a picture drawn by the CPU is
// thousands of such stores a frame).
#pragma once

#include <cstdint>
#include <cstring>

#include "gba/bus/address_map.h"
#include "gba/bus/gba_bus.h"

namespace gba {

// Little-endian store of sizeof(T) bytes at o; a span that would pass the end
// of the array (only unaligned accesses make one) wraps inside it.
template <typename T>
inline void store_le(uint8_t* mem, uint32_t size, uint32_t o, T value) {
    if (o + sizeof(T) <= size) {
        std::memcpy(mem + o, &value, sizeof(T));
        return;
    }
    for (uint32_t i = 0; i < sizeof(T); ++i) {
        mem[(o + i) % size] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
    }
}

// DISPCNT selects a bitmap layout of VRAM: modes 3-5 (the unused modes 6 and
// 7 count with them).
inline bool bitmap_layout(const GbaIo& io) { return (io.regs[io_reg::kDispcnt] & 7) >= 3; }

// The top 32 KiB of each 128 KiB VRAM window repeat object VRAM. In the
// bitmap modes the picture unit keeps 0x10000-0x13FFF for the bitmap, and
// the first half of that repeat, 0x18000-0x1BFFF, is backed by nothing:
// it reads 0 and takes no writes. 0x1C000-0x1FFFF still shows 0x14000.
inline bool vram_unbacked(const GbaIo& io, uint32_t address) {
    return (address & 0x1C000) == 0x18000 && bitmap_layout(io);
}

// Background tiles and maps end at 64 KiB in the tiled modes and at 80 KiB in
// the bitmap modes 3-5; above that is object VRAM.
inline uint32_t bg_vram_end(const GbaIo& io) { return bitmap_layout(io) ? 0x14000u : 0x10000u; }

// Stores of T; o is the address's region_offset.
template <typename T>
inline void store_palette(GbaBus& bus, uint32_t o, T value) {
    bus.note_video_write();
    if constexpr (sizeof(T) == 1) {
        // An 8-bit write lands in both bytes of its halfword.
        store_le<uint16_t>(bus.palette, GbaBus::kPaletteSize, o & ~1u,
                           static_cast<uint16_t>(value * 0x0101u));
    } else {
        store_le<T>(bus.palette, GbaBus::kPaletteSize, o, value);
    }
}

template <typename T>
inline void store_vram(GbaBus& bus, uint32_t o, uint32_t address, T value) {
    if (vram_unbacked(bus.io, address)) return;
    bus.note_vram_write(o);
    if constexpr (sizeof(T) == 1) {
        // Background VRAM takes the byte in both halves; object VRAM ignores
        // 8-bit writes.
        if (o < bg_vram_end(bus.io)) {
            store_le<uint16_t>(bus.vram, GbaBus::kVramSize, o & ~1u,
                               static_cast<uint16_t>(value * 0x0101u));
        }
    } else {
        store_le<T>(bus.vram, GbaBus::kVramSize, o, value);
    }
}

template <typename T>
inline void store_oam(GbaBus& bus, uint32_t o, T value) {
    bus.note_video_write();
    if constexpr (sizeof(T) != 1) {  // OAM ignores 8-bit writes
        store_le<T>(bus.oam, GbaBus::kOamSize, o, value);
    }
}

}  // namespace gba
