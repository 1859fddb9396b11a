// The blank tile rows of a text background's map rows, worked out from VRAM
// as the row fetch (text_row_fetch.h) reads them, and the note of the last
// map row each background showed.
#include <cstring>

#include "gba/ppu/text_map.h"

namespace gba {

uint32_t map_row_blank_rows(const uint8_t* vram, uint32_t map_row, uint16_t cnt) {
    const uint32_t char_base = (cnt & 0xCu) << 12;
    const bool eight_bit = (cnt & 0x80u) != 0;
    const uint32_t entries = (cnt & 0x4000u) != 0 ? 64 : 32;
    // Bit r: some entry shows a texel on tile row r. The rows are read as
    // the fetch reads them (an 8-bit row past the end of VRAM is
    // transparent); a vertical flip shows stored row 7 - r on row r. Runs
    // of one entry are looked at once.
    uint32_t shown = 0;
    uint32_t previous = 0x10000;  // no entry
    for (uint32_t i = 0; i < entries; ++i) {
        const uint16_t entry = load16(vram + map_row + (i & 31) * 2 + (i >> 5) * 2048);
        if (entry == previous) continue;
        previous = entry;
        const uint32_t flip = ((entry >> 11) & 1u) * 7u;
        for (uint32_t r = 0; r < 8; ++r) {
            const uint32_t stored = r ^ flip;
            bool texel;
            if (eight_bit) {
                const uint32_t at = char_base + (entry & 0x3FFu) * 64 + stored * 8;
                uint64_t row = 0;
                if (at < kVramBytes) std::memcpy(&row, vram + at, 8);
                texel = row != 0;
            } else {
                texel = load32(vram + char_base + (entry & 0x3FFu) * 32 + stored * 4) != 0;
            }
            shown |= uint32_t{texel} << r;
        }
    }
    return ~shown & 0xFFu;
}

uint32_t note_map_line_blank(const uint8_t* vram, uint32_t bg, uint16_t cnt, uint32_t line_at,
                             MapRowBlanks& blanks, const uint64_t* vram_writes) {
    const uint32_t height = 256u + ((cnt >> 7) & 0x100u);
    const uint32_t ty = line_at & (height - 1);
    const uint32_t wide = (cnt >> 6) & 0x100u;
    uint16_t entry = 0;
    const uint32_t map_row = map_row_offset((cnt & 0x1F00u) << 3, wide, ty);
    const uint32_t blank = map_row_uniform_at(vram + map_row, wide, &entry)
                               ? uniform_row_blank_rows(vram, cnt, entry)
                               : map_row_blank_kept(blanks, vram, vram_writes, cnt, map_row,
                                                    blanks.sum_blocks, blanks.sum);
    LineBlankNote& note = blanks.last[bg];
    note.key = uint32_t{cnt} << 16 | line_at >> 3;
    note.blank = blank;
    note.vram_writes = blanks.sum_all;
    return blank;
}

}  // namespace gba
