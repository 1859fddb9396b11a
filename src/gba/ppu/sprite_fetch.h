// When the sprite unit reads object VRAM and OAM, and what that costs a CPU
// access meeting it: the timing rule written once for every CPU mode.
//
// The sprite unit draws the sprites of line y + 1 while line y is shown: it
// reads OAM and object tile data for a fixed budget of cycles, 1210 a line,
// or 954 when DISPCNT bit 5 keeps H-blank free of object reads. A CPU access
// to object VRAM or OAM that meets one of those reads waits one cycle for it.
// The window's last cycle is where the timing cartridges put it, measured in
// cycles from dot 0 of line y at the first cycle of the instruction making
// the access: cycle 999 with H-blank free, and cycle 39 of line y + 1 without
// (the unit's reads for a line run into the first cycles of that line). The
// window starts one budget before its end. No window opens while sprites are
// off (DISPCNT bit 12) or in forced blank (bit 7), and the unit draws only for
// visible lines: it works in lines 227 and 0-158, the reads for line 0 ending
// in line 0 itself.
#pragma once

#include <cstdint>

#include "gba/ppu/gba_ppu.h"

namespace gba::sprite_fetch {

constexpr uint32_t kCyclesPerLine = GbaPpu::kCyclesPerLine;
constexpr uint32_t kLinesPerFrame = GbaPpu::kLinesPerFrame;
constexpr uint32_t kVisibleLines = GbaPpu::kVBlankLine;
constexpr uint16_t kDispcntForcedBlank = 1u << 7;
constexpr uint16_t kDispcntHBlankFree = 1u << 5;
constexpr uint16_t kDispcntSprites = 1u << 12;

// Cycles of the line before, from its dot 0, at which the reads for a line
// end (exclusive), and their budget.
constexpr uint32_t kEnd = 1272;
constexpr uint32_t kBudget = 1210;
constexpr uint32_t kEndHBlankFree = 1000;
constexpr uint32_t kBudgetHBlankFree = 954;

// Whether the sprite unit reads at cycle `cycle` (0..1231) of line `line`.
constexpr bool fetching(uint16_t dispcnt, uint32_t line, uint32_t cycle) {
    if ((dispcnt & (kDispcntSprites | kDispcntForcedBlank)) != kDispcntSprites) return false;
    const bool free = (dispcnt & kDispcntHBlankFree) != 0;
    const uint32_t end = free ? kEndHBlankFree : kEnd;
    const uint32_t begin = end - (free ? kBudgetHBlankFree : kBudget);
    // The reads for the next line, then the tail of those for this one.
    const uint32_t next = line + 1 == kLinesPerFrame ? 0 : line + 1;
    if (next < kVisibleLines && cycle >= begin && cycle < end) return true;
    return line < kVisibleLines && cycle + kCyclesPerLine < end;
}

// Whether an access at `offset` into the VRAM region (0x06xxxxxx, the
// region's mirror folded) or OAM (0x07xxxxxx) reaches the memory the sprite
// unit reads: object VRAM starts at 0x10000, at 0x14000 in the bitmap modes.
constexpr bool object_memory(uint32_t region, uint32_t offset, bool bitmap_modes) {
    if (region == 0x07) return true;
    return region == 0x06 && offset >= (bitmap_modes ? 0x14000u : 0x10000u);
}

// Wait cycles of a CPU access to `region` at `offset` whose instruction
// began at cycle `cycle` (may run past the line's end) of line `line`.
constexpr uint32_t stall(uint16_t dispcnt, uint32_t line, uint64_t cycle, uint32_t region,
                         uint32_t offset) {
    if (!object_memory(region, offset, (dispcnt & 7) >= 3)) return 0;
    const uint64_t lines = cycle / kCyclesPerLine;
    const uint32_t at = static_cast<uint32_t>((line + lines) % kLinesPerFrame);
    return fetching(dispcnt, at, static_cast<uint32_t>(cycle % kCyclesPerLine)) ? 1 : 0;
}

}  // namespace gba::sprite_fetch
