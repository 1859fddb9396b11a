// Decoded wait states and the game-pak prefetch buffer model.
//
// WAITCNT (I/O 0x204) sets the cartridge regions' waits and the prefetch
// enable; the internal memory control register (0x04000800) bits 24-27 set the
// EWRAM wait. Decoding happens once per register write; every access then
// costs one table lookup. Indices 0, 1 and 3-7 never change after reset.
#pragma once

#include <cstdint>

#include "gba/bus/runtime_waits.h"

namespace gba {

struct GbaWaitStates : GbaRuntimeWaits {
    // Defaults: WAITCNT 0, memory control 0x0D000020, prefetch off.
    constexpr void reset() {
        for (int i = 0; i < 16; ++i) {
            n16[i] = s16[i] = n32[i] = s32[i] = 0;
        }
        n32[5] = s32[5] = 1;  // palette: 16-bit bus
        n32[6] = s32[6] = 1;  // VRAM: 16-bit bus
        prefetch_enabled = 0;
        prefetch_state = GBA_PREFETCH_STEADY;
        waited_fetch_pc = 0;
        waited_fetch_cycles = 0;
        late_data_pc = 0;
        late_data_state = 0;
        away_head = 0;
        away_state = 0;
        away_since = 0;
        clock = nullptr;
        set_ewram_wait(2);
        set_waitcnt(0);
    }

    constexpr void set_waitcnt(uint16_t v) {
        constexpr uint8_t kNonSeq[4] = {4, 3, 2, 8};
        constexpr uint8_t kSeq[3][2] = {{2, 1}, {4, 1}, {8, 1}};
        const uint8_t sram = kNonSeq[v & 3];
        const uint8_t ns[3] = {kNonSeq[(v >> 2) & 3], kNonSeq[(v >> 5) & 3], kNonSeq[(v >> 8) & 3]};
        const uint8_t sq[3] = {kSeq[0][(v >> 4) & 1], kSeq[1][(v >> 7) & 1],
                               kSeq[2][(v >> 10) & 1]};
        for (int ws = 0; ws < 3; ++ws) {
            for (int r = 8 + 2 * ws; r < 10 + 2 * ws; ++r) {
                n16[r] = ns[ws];
                s16[r] = sq[ws];
                n32[r] = static_cast<uint8_t>(ns[ws] + sq[ws] + 1);
                s32[r] = static_cast<uint8_t>(2 * sq[ws] + 1);
            }
        }
        for (int r = 14; r < 16; ++r) {
            n16[r] = s16[r] = sram;
            n32[r] = s32[r] = static_cast<uint8_t>(2 * sram + 1);
        }
        prefetch_enabled = (v >> 14) & 1;
        away_head = 0;
    }

    // Returns false (and changes nothing) when bits 24-27 are all set.
    constexpr bool set_memory_control(uint32_t v) {
        const uint32_t wait = 15 - ((v >> 24) & 0xF);
        if (wait == 0) {
            return false;
        }
        set_ewram_wait(static_cast<uint8_t>(wait));
        return true;
    }

    // Whether the entries at region index r keep their reset values for good
    // (all but EWRAM's and the cartridge's and save memory's).
    static constexpr bool fixed_region(uint32_t r) { return r != 2 && (r < 8 || r > 15); }

    // Whole cycles (base cycle included) of one data access.
    uint32_t access_cycles(uint32_t address, uint8_t width, bool sequential) const;
    // Wait states only, without the base cycle, of an opcode fetch at pc.
    uint32_t fetch_waits(uint32_t pc, bool thumb, bool sequential) const;
    // The game-pak prefetch buffer as the interpreter's bus tells it (the rule:
    // gba_prefetch_* in runtime_waits.h). The instruction at pc spends c
    // cycles off the cartridge bus: returns c.
    int32_t prefetch_adjust(uint32_t c, uint32_t pc, bool thumb);
    // It accesses cartridge data: returns the cycles it waits for the buffer.
    uint32_t prefetch_cartridge_access(uint32_t pc);
    // Wait states of the opcode fetch that follows it.
    uint32_t prefetch_fetch_waits(uint32_t pc, bool thumb, bool sequential);
    // Wait states of a jump to target (empties the buffer): gba_jump_waits.
    uint32_t refill_waits(uint32_t target, bool thumb);
    // Wait states of a Thumb BL's second half at pc to target:
    // gba_take_bl_second_half.
    uint32_t bl_second_half_waits(uint32_t pc, uint32_t target);
    // A DMA transfer takes the bus while the CPU waits: the read that the
    // buffer running empty had just begun gives way to it. The buffer is
    // then steady: the next opcode fetch costs the same, and a jump waits
    // for no read under way. What it holds, and a read further on, stay.
    // In line: every step of a transfer asks it.
    void prefetch_yield_to_dma() {
        if ((prefetch_state & ~GBA_PREFETCH_READING_AREA) == GBA_PREFETCH_READING)
            prefetch_state = GBA_PREFETCH_STEADY;
    }

private:
    constexpr void set_ewram_wait(uint8_t wait) {
        n16[2] = s16[2] = wait;
        n32[2] = s32[2] = static_cast<uint8_t>(2 * wait + 1);
    }
};

static_assert(sizeof(GbaWaitStates) == sizeof(GbaRuntimeWaits),
              "GbaWaitStates adds no data to the C layout");

constexpr GbaWaitStates make_reset_wait_states() {
    GbaWaitStates w{};
    w.reset();
    return w;
}

}  // namespace gba

// The active machine's tables (one object with process lifetime).
extern "C" gba::GbaWaitStates g_runtime_waits;
