// Cartridge page mapper for images larger than the 32 MiB address space.
//
// While on, the first 8 KiB of cartridge space is a window of sixteen 512-byte
// pages, each showing any 512-byte-aligned part of the image, programmed
// through four registers at 0x08800100-0x0880010C (and their mirrors in the
// other cartridge wait-state regions). translate() is on every cartridge read:
// it applies the window and checks the span against the image size, also for
// ordinary cartridges with the mapper off.
#pragma once

#include <cstdint>

#include "gba/state/snapshot_stream.h"

namespace gba {

class GbaMatrixMapper {
public:
    static constexpr uint32_t kPageSize = 0x200;
    static constexpr uint32_t kWindowSize = 0x2000;
    static constexpr uint32_t kPageCount = 16;
    static constexpr size_t kStateSize = 97;

    uint8_t enabled = 0;
    uint64_t rom_size = 0;
    uint32_t command = 0;
    uint32_t physical_offset = 0;
    uint32_t virtual_offset = 0;
    uint32_t size = 0x1000;  // as after reset(), so an unconfigured mapper round-trips
    uint32_t maps = 0;
    uint32_t highest_physical_end = 0;
    uint32_t pages[kPageCount] = {};

    void configure(const uint8_t* bytes, uint64_t image_size);
    void reset();

    static constexpr bool is_register_address(uint32_t address) {
        return (address & 0x1FFFF00) == 0x800100;
    }
    void write16(uint32_t address, uint16_t value);
    void write32(uint32_t address, uint32_t value);
    void write_register(uint32_t reg, uint32_t value);
    bool map_pages();

    // Cartridge offset and length to an offset inside the image; false when
    // the span does not fit in the image. A span is translated by its first
    // byte.
    bool translate(uint64_t offset, uint64_t length, uint64_t* out) const {
        if (out == nullptr || length == 0) {
            return false;
        }
        if (enabled && offset < kWindowSize) {
            offset = pages[offset >> 9] + (offset & (kPageSize - 1));
        }
        if (offset <= rom_size && rom_size - offset >= length) {
            *out = offset;
            return true;
        }
        return false;
    }

    void save_state(SnapshotWriter& w) const;
    // Reads the 97-byte state. Returns false and changes nothing when the
    // reader runs short. A state saved for another image size, or with the
    // mapper off, leaves it off and reset.
    bool load_state(SnapshotReader& r);
};

}  // namespace gba
