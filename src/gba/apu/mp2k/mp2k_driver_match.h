#pragma once
// Where a cartridge's MP2K sound driver was found, and the raw guest memory
// the sound unit may read for it.

#include <cstddef>
#include <cstdint>

struct Mp2kDriverMatch {
    uint64_t sound_main_off = 0;  // byte offset of the match in the cartridge image
    uint32_t sound_main_ram = 0;  // guest address of the main mixing routine; bit 0 = Thumb
};

namespace gba {

// Pointer and size of the cartridge bytes, of EWRAM and of IWRAM.
struct GuestMemoryViews {
    const uint8_t* rom = nullptr;
    size_t rom_size = 0;
    const uint8_t* ewram = nullptr;
    size_t ewram_size = 0;
    const uint8_t* iwram = nullptr;
    size_t iwram_size = 0;
};

}  // namespace gba
