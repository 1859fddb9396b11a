// When the sprite unit reads object VRAM and OAM, and what that costs an
// access meeting it: the timing rule written once for every CPU mode and for
// DMA transfers.
//
// The sprite unit draws the sprites of line y + 1 while line y is shown. It
// begins at cycle 40 of line y (46 with DISPCNT bit 5, H-blank free) and reads
// OAM and object tile data for as many cycles as that line's sprites take
// (line_work): 2 for each of the 128 OAM entries, and for each sprite drawn on
// the line 1 more (its third attribute), 4 more when affine (its parameters)
// and its pixels, 1 a pixel of its width when regular, 10 + 2 a pixel of its
// box width when affine (the box twice the sprite with the double-size bit).
// It stops at cycle 39 of line y + 1 (the timing cartridges' last read), or
// at cycle 999 of line y with H-blank free, however much work is left. An
// access to object VRAM or OAM that meets those reads waits one cycle for
// them. The cycles are measured from dot 0 of line y at the first cycle of
// the access (an instruction's first cycle for the CPU). No reads happen
// while sprites are off (DISPCNT bit 12) or in forced blank (bit 7), and the
// unit draws only visible lines: it works in lines 227 and 0-158, the reads
// for line 0 ending in line 0 itself.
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
// begin and at which they stop at the latest (exclusive).
constexpr uint32_t kBegin = 40;
constexpr uint32_t kEnd = 1272;
constexpr uint32_t kBeginHBlankFree = 46;
constexpr uint32_t kEndHBlankFree = 1000;

// What each OAM entry and each sprite drawn costs the unit.
constexpr uint32_t kCyclesPerEntry = 2;
constexpr uint32_t kCyclesThirdAttribute = 1;
constexpr uint32_t kCyclesAffineParameters = 4;
constexpr uint32_t kCyclesAffineSetUp = 10;
constexpr uint32_t kOamEntries = 128;

// Width and height in pixels by shape (attribute 0 bits 14-15) and size
// (attribute 1 bits 14-15); shape 3 is not drawn.
constexpr uint8_t kWidth[3][4] = {{8, 16, 32, 64}, {16, 32, 32, 64}, {8, 8, 16, 32}};
constexpr uint8_t kHeight[3][4] = {{8, 16, 32, 64}, {8, 8, 16, 32}, {16, 32, 32, 64}};

// Cycles the sprite unit needs for the sprites of line `line` (0..159), from
// the 1 KiB of OAM, before any stop.
constexpr uint32_t line_work(const uint8_t* oam, uint32_t line) {
    uint32_t cycles = kOamEntries * kCyclesPerEntry;
    for (uint32_t i = 0; i < kOamEntries; ++i) {
        const uint8_t* entry = oam + i * 8;
        const uint32_t attr0 = entry[0] | uint32_t{entry[1]} << 8;
        const uint32_t attr1 = entry[2] | uint32_t{entry[3]} << 8;
        const bool affine = (attr0 & 0x100) != 0;
        const bool doubled = (attr0 & 0x200) != 0;
        const uint32_t shape = attr0 >> 14;
        // Hidden (bit 9 without bit 8), the forbidden mode 3 and shape 3
        // cost only their entry.
        if ((!affine && doubled) || ((attr0 >> 10) & 3) == 3 || shape == 3) continue;
        uint32_t width = kWidth[shape][attr1 >> 14];
        uint32_t height = kHeight[shape][attr1 >> 14];
        if (affine && doubled) {
            width *= 2;
            height *= 2;
        }
        // Y is 8 bits wide: a sprite below line 255 goes on from line 0.
        if (((line - (attr0 & 0xFF)) & 0xFF) >= height) continue;
        cycles += kCyclesThirdAttribute +
                  (affine ? kCyclesAffineParameters + kCyclesAffineSetUp + 2 * width : width);
    }
    return cycles;
}

// Whether the sprite unit reads at cycle `cycle` (0..1231) of line `line`;
// `work(frames_ahead, target)` gives line_work for the line `target` whose
// reads the cycle falls among, in the frame `frames_ahead` (0 or 1) after
// the one of `line`.
template <class Work>
constexpr bool fetching(uint16_t dispcnt, uint32_t line, uint32_t cycle, Work&& work) {
    if ((dispcnt & (kDispcntSprites | kDispcntForcedBlank)) != kDispcntSprites) return false;
    const bool free = (dispcnt & kDispcntHBlankFree) != 0;
    const uint32_t begin = free ? kBeginHBlankFree : kBegin;
    const uint32_t end = free ? kEndHBlankFree : kEnd;
    // The reads for the next line, or the tail of those for this one.
    uint32_t target = line;
    uint32_t at = cycle + kCyclesPerLine;
    uint32_t frames_ahead = 0;
    if (cycle >= begin) {
        target = line + 1 == kLinesPerFrame ? 0 : line + 1;
        frames_ahead = target == 0 ? 1 : 0;
        at = cycle;
    }
    if (target >= kVisibleLines || at >= end) return false;
    const uint32_t needed = work(frames_ahead, target);
    return at - begin < needed;
}

// Whether an access at `offset` into the VRAM region (0x06xxxxxx, the
// region's mirror folded) or OAM (0x07xxxxxx) reaches the memory the sprite
// unit reads: object VRAM starts at 0x10000, at 0x14000 in the bitmap modes.
constexpr bool object_memory(uint32_t region, uint32_t offset, bool bitmap_modes) {
    if (region == 0x07) return true;
    return region == 0x06 && offset >= (bitmap_modes ? 0x14000u : 0x10000u);
}

// Wait cycles of an access to `region` at `offset` beginning at cycle
// `cycle` (may run past the line's end) of line `line`; `work` as for
// fetching, with frames counted from the frame of `line`.
template <class Work>
constexpr uint32_t stall(uint16_t dispcnt, uint32_t line, uint64_t cycle, uint32_t region,
                         uint32_t offset, Work&& work) {
    if (!object_memory(region, offset, (dispcnt & 7) >= 3)) return 0;
    const uint64_t lines = cycle / kCyclesPerLine;
    const uint64_t reached = line + lines;
    const uint32_t at = static_cast<uint32_t>(reached % kLinesPerFrame);
    const uint32_t frames = static_cast<uint32_t>(reached / kLinesPerFrame);
    const auto work_from_line = [&](uint32_t ahead, uint32_t target) {
        return work(frames + ahead, target);
    };
    return fetching(dispcnt, at, static_cast<uint32_t>(cycle % kCyclesPerLine), work_from_line)
               ? 1
               : 0;
}

}  // namespace gba::sprite_fetch
