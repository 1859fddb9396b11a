// A read of the BIOS while it reads as itself (the CPU runs inside it): its
// bytes, and a word read is noted as the last BIOS word, which is what the
// BIOS reads as once the CPU has left it. Halfword and byte reads leave the
// note alone. The bus's reads and the forced step's opcode fetches share it.
#pragma once

#include <cstdint>

#include "gba/bus/gba_bus.h"
#include "gba/image/bios_image.h"

namespace gba {

template <typename T>
inline T read_bios_as_itself(GbaBus& bus, uint32_t offset) {
    if constexpr (sizeof(T) == 1) {
        return bus.bios->read8(offset);
    } else if constexpr (sizeof(T) == 2) {
        return bus.bios->read16(offset);
    } else {
        bus.last_bios_word = bus.bios->read32(offset);
        return bus.last_bios_word;
    }
}

}  // namespace gba
