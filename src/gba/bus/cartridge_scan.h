// What setting up a cartridge's devices needs from a whole pass over its
// image: the real-time clock's signature and the MP2K sound drivers. Kept by
// whoever attaches one image to many machines, so that each attach reads the
// image's header bytes only instead of rescanning up to 32 MiB.
#pragma once

#include <cstdint>
#include <vector>

#include "gba/apu/mp2k/mp2k_driver_match.h"

namespace gba {

struct GbaCartridgeScan {
    // The image scanned; a scan applies only to these bytes.
    const uint8_t* rom = nullptr;
    uint64_t size = 0;
    bool rtc_signature = false;
    std::vector<Mp2kDriverMatch> mp2k_drivers;
};

GbaCartridgeScan scan_cartridge(const uint8_t* rom, uint64_t size);

}  // namespace gba
