// Private to the native compositor: the check that a front-held text line
// is left as it is before its rows are fetched, in line at its callers (the
// native compositor and the line renderer, which asks it before the call).
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "gba/ppu/kept_rows.h"
#include "gba/ppu/text_map.h"

namespace gba {

static_assert(kComposeRegisterBytes == 0x60, "windows and effects end at 0x60");

// Whether a front-held line whose sources were taken, drawn again from these
// registers, palette (by serial) and VRAM, fetches the rows it holds and is
// the row it was drawn as, given that no sprite's box lies on the line (or
// sprites are off) and no affine descriptor is set: the same DISPCNT,
// controls, windows and effects, background palette and no write to the
// blocks the tiles lie in; and of each background shown, either a blank map
// line where no row was kept, or the same scroll and map row.
// A blank map line of a background is told with the kept blank tile rows
// `blanks`.
[[gnu::always_inline]] inline bool line_sources_current(
    const KeptLine& kept, int32_t line, uint16_t dispcnt, const uint8_t* regs, const uint8_t* vram,
    const uint64_t* vram_writes, const uint8_t* palette, uint64_t palette_serial,
    MapRowBlanks& blanks) {
    const KeptSources& s = kept.sources;
    // Of the registers, the scroll registers are compared for the
    // backgrounds that show something alone (as front_line_current's, the
    // affine ones play no part in mode 0).
    if (s.vram_writes != vram_writes || kept.vram != vram || kept.dispcnt != dispcnt ||
        kept.palette != palette || kept.bg_palette_serial != palette_serial ||
        std::memcmp(kept.regs + 0x08, regs + 0x08, 8) != 0 ||
        _mm_movemask_epi8(_mm_and_si128(same_16_bytes(kept.regs + 0x40, regs + 0x40),
                                        same_16_bytes(kept.regs + 0x50, regs + 0x50))) != 0xFFFF) {
        return false;
    }
    bind_map_row_blanks(blanks, vram, vram_writes);
    const uint64_t all_writes = all_writes_of(vram_writes);
    if (blanks.sum_blocks != s.tile_blocks || blanks.sum_all != all_writes) {
        blanks.sum_blocks = s.tile_blocks;
        blanks.sum_all = all_writes;
        blanks.sum = tile_writes_of(s.tile_blocks, vram_writes);
    }
    if (blanks.sum != s.tile_writes) return false;
#pragma GCC unroll 4
    for (uint32_t bg = 0; bg < 4; ++bg) {
        if (((s.shown >> bg) & 1) == 0) continue;
        // With its scroll, map row and tiles as kept the background gives
        // the row kept (or none); otherwise a blank line of the map shows
        // nothing wherever it is scrolled to.
        const uint32_t scroll = kRegBg0Hofs + 4 * bg;
        const uint8_t* row = vram + s.map_at[bg];
        if (load32(kept.regs + scroll) == load32(regs + scroll) &&
            same_64_bytes(row, s.map_bytes[bg]) &&
            (((s.wide >> bg) & 1) == 0 || same_64_bytes(row + 2048, s.map_bytes[bg] + 64))) {
            continue;
        }
        if (((s.rowed >> bg) & 1) != 0 ||
            !blank_text_line(vram, regs, bg, line, blanks, vram_writes)) {
            return false;
        }
    }
    return true;
}

// Whether native line `line` (0..159) of the frame whose kept rows are
// `kept` is a front-held line whose sources were taken and are unchanged,
// with no sprite's box on it (or sprites off) and no affine descriptor set:
// the row is left as it is (compose_native_scanline's answer true) without
// a fetch. Otherwise draw_native_scanline draws it.
[[gnu::always_inline]] inline bool front_line_left(KeptRows& kept, int32_t line, uint16_t dispcnt,
                                                   const uint8_t* regs, const uint8_t* vram,
                                                   const uint8_t* oam, const uint8_t* palette,
                                                   uint64_t video_writes,
                                                   const uint64_t* vram_writes) {
    const KeptLine& held = kept.line[static_cast<uint32_t>(line)];
    return held.front_held && vram_writes != nullptr && video_writes != 0 &&
           hle_affine_slots_empty() &&
           line_sources_current(held, line, dispcnt, regs, vram, vram_writes, palette,
                                held_palette_serial(kept.palette, palette, video_writes),
                                kept.map_row_blanks) &&
           (((dispcnt >> 12) & 1) == 0 || !held_box_on_line(kept.boxes, oam, line, video_writes));
}

}  // namespace gba
