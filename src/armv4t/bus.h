// The CPU's view of memory: data accesses of 8, 16 and 32 bits plus the three
// timing queries the interpreter asks when it counts an instruction's cycles.
// The console bus, the forced-interpretation bus and test buses implement it.
#pragma once

#include <cstdint>

namespace armv4t {

class Bus {
public:
    virtual ~Bus() = default;

    virtual uint8_t read8(uint32_t address) = 0;
    virtual uint16_t read16(uint32_t address) = 0;
    virtual uint32_t read32(uint32_t address) = 0;
    virtual void write8(uint32_t address, uint8_t value) = 0;
    virtual void write16(uint32_t address, uint16_t value) = 0;
    virtual void write32(uint32_t address, uint32_t value) = 0;

    // Cycles of one data access of `width` bytes (1, 2 or 4). No side effects.
    virtual uint32_t mem_cycles(uint32_t address, uint8_t width, bool sequential) {
        (void)address;
        (void)width;
        (void)sequential;
        return 1;
    }
    // Wait states of an opcode fetch at `pc`. No side effects.
    virtual uint32_t fetch_waits(uint32_t pc, bool thumb, bool sequential) {
        (void)pc;
        (void)thumb;
        (void)sequential;
        return 0;
    }
    // Lets a prefetch-buffer model correct a data access's cycle count; may keep
    // state, so callers make exactly the calls the cycle rules name.
    virtual int32_t prefetch_adjust(uint32_t cycles, uint32_t pc, bool thumb) {
        (void)pc;
        (void)thumb;
        return static_cast<int32_t>(cycles);
    }
};

}  // namespace armv4t
