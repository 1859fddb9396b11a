#pragma once
// Reads of guest memory through the raw views, as the sound-driver model does
// them: never through the bus, and every read bounded by the area it lands in.
//
// An address with bits 24-31 = 3 reads IWRAM at (address & 0x7FFF), 2 reads
// EWRAM at (address & 0x3FFFF), 8-13 read the cartridge at (address &
// 0x1FFFFFF); anything else fails. n bytes at offset o are readable when the
// area exists, o <= its size and size - o >= n. Nothing wraps around an area.

#include <cstddef>
#include <cstdint>

#include "gba/apu/mp2k/mp2k_driver_match.h"

namespace gba {

// The n bytes at `address`, or null when they are not all readable.
inline const uint8_t* guest_view_bytes(const GuestMemoryViews& v, uint32_t address, size_t n) {
    const uint32_t region = address >> 24;
    const uint8_t* base = nullptr;
    size_t size = 0;
    size_t offset = 0;
    if (region == 3) {
        base = v.iwram;
        size = v.iwram_size;
        offset = address & 0x7FFFu;
    } else if (region == 2) {
        base = v.ewram;
        size = v.ewram_size;
        offset = address & 0x3FFFFu;
    } else if (region >= 8 && region <= 13) {
        base = v.rom;
        size = v.rom_size;
        offset = address & 0x1FFFFFFu;
    } else {
        return nullptr;
    }
    if (base == nullptr || offset > size || size - offset < n) return nullptr;
    return base + offset;
}

inline uint16_t load_u16le(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t load_u32le(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Bits 24-31 name EWRAM or IWRAM.
inline bool in_work_ram(uint32_t address) {
    const uint32_t region = address >> 24;
    return region == 2 || region == 3;
}

}  // namespace gba
