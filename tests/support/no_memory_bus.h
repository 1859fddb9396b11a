// A CPU bus with no memory: every read gives 0 and every write is dropped.
// The timing queries keep the interface's base answers unless a test
// overrides them, so it serves tests that only count cycles or step code
// that touches no data.
#pragma once

#include <cstdint>

#include "armv4t/bus.h"

namespace gbaostrel::test {

class NoMemoryBus : public armv4t::Bus {
public:
    uint8_t read8(uint32_t) override { return 0; }
    uint16_t read16(uint32_t) override { return 0; }
    uint32_t read32(uint32_t) override { return 0; }
    void write8(uint32_t, uint8_t) override {}
    void write16(uint32_t, uint16_t) override {}
    void write32(uint32_t, uint32_t) override {}
};

}  // namespace gbaostrel::test
