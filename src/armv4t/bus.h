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
    // A prefetch-buffer model hears of the instruction at pc through these,
    // whether or not cycles are wanted, and may keep state: callers make
    // exactly the calls the cycle rules name, in the order the cycles happen.
    // The instruction spends `cycles` off the cartridge bus (internal cycles,
    // a data access below or above the cartridge); returns them as counted.
    virtual int32_t prefetch_adjust(uint32_t cycles, uint32_t pc, bool thumb) {
        (void)pc;
        (void)thumb;
        return static_cast<int32_t>(cycles);
    }
    // The instruction at pc accesses the cartridge's data; returns the cycles
    // it waits for the buffer beyond the access's own.
    virtual uint32_t prefetch_cartridge_access(uint32_t pc) {
        (void)pc;
        return 0;
    }
    // Wait states of the opcode fetch that follows the instruction at pc,
    // which did not write R15; the instruction's own rule counts it as
    // fetch_waits(pc, thumb, sequential).
    virtual uint32_t prefetch_fetch_waits(uint32_t pc, bool thumb, bool sequential) {
        return fetch_waits(pc, thumb, sequential);
    }
    // Wait states after R15 was written: the pipeline refill's non-sequential
    // and sequential fetch at `target` and the sequential fetch after them.
    virtual uint32_t refill_waits(uint32_t target, bool thumb) {
        return fetch_waits(target, thumb, false) + 2 * fetch_waits(target, thumb, true);
    }
    // Wait states of a branch operation at pc (state from_thumb) to target:
    // a prefetch buffer that holds the target answers its fetches.
    virtual uint32_t branch_waits(uint32_t pc, bool from_thumb, uint32_t target, bool thumb) {
        (void)pc;
        (void)from_thumb;
        return refill_waits(target, thumb);
    }
    // Wait states of the second half of a Thumb BL at pc, which jumps to
    // the Thumb `target`: a target at the prefetch buffer's head is answered
    // as a branch operation's, any other refills.
    virtual uint32_t bl_second_half_waits(uint32_t pc, uint32_t target) {
        (void)pc;
        return refill_waits(target, true);
    }
    // The same for a BX, which may change the state (and which, where it
    // refills, waits as a jump does rather than as a B or BL).
    virtual uint32_t exchange_waits(uint32_t pc, bool from_thumb, uint32_t target, bool thumb) {
        (void)pc;
        (void)from_thumb;
        return refill_waits(target, thumb);
    }
};

}  // namespace armv4t
