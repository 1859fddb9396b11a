// Private to the text-background code: a text background's registers as
// its rows are drawn, the blank-line test, and the fetch of a line's palette
// indices from the map and the tiles (text_row_fetch.h).
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "gba/ppu/compose_line.h"
#include "gba/ppu/kept_rows.h"

namespace gba {

// A text background's control and scroll registers, as its rows read them.
struct TextBackground {
    uint32_t bg;
    int32_t key;
    uint32_t char_base;
    uint32_t screen_base;
    bool eight_bit;
    uint32_t wide;    // 0x100 for a map 512 wide, else 0
    uint32_t width;   // 256 or 512
    uint32_t height;  // 256 or 512
    uint32_t hofs;
    uint32_t vofs;
};

// Background `bg` (0-3) from its control register and its scroll pair at
// the I/O offsets given.
[[gnu::always_inline]] inline TextBackground decode_text_background(const ComposeLine& ctx,
                                                                    uint32_t bg,
                                                                    uint32_t control_offset,
                                                                    uint32_t scroll_offset) {
    const uint16_t cnt = read16(ctx.regs, control_offset);
    TextBackground t;
    t.bg = bg;
    t.key = (cnt & 3) * 256 + 128 + static_cast<int32_t>(bg);
    t.char_base = (cnt & 0xCu) << 12;
    t.eight_bit = ((cnt >> 7) & 1) != 0;
    t.screen_base = (cnt & 0x1F00u) << 3;
    // As shifts and masks: the blank-line test of every background of every
    // line works these out.
    t.wide = (cnt >> 6) & 0x100u;
    t.width = 256u + t.wide;
    t.height = 256u + ((cnt >> 7) & 0x100u);
    t.hofs = read16(ctx.regs, scroll_offset) & 0x1FF;
    t.vofs = read16(ctx.regs, scroll_offset + 2) & 0x1FF;
    return t;
}

// The largest map base (screen block 31) plus four screen blocks stays in
// VRAM: map entries are read unchecked.
static_assert(31 * 0x800u + 4 * 2048 <= kVramBytes);

// The map row holding map line `ty` (below the map height) in its first
// screen block; map column m lies in block m / 32 of the row, 2 KiB apart.
// As a VRAM offset, from the map base and `wide` (TextBackground's).
inline uint32_t map_row_offset(uint32_t screen_base, uint32_t wide, uint32_t ty) {
    // A map row is 64 bytes, 32 of them to a screen block: map lines from
    // 256 on lie one block on, and in a map 512 wide one block further.
    const uint32_t rows_below = (ty & 0x1F8) + (ty & wide);
    return screen_base + rows_below * 8;
}
inline const uint8_t* map_row_of(const ComposeLine& ctx, const TextBackground& t, uint32_t ty) {
    return ctx.vram + map_row_offset(t.screen_base, t.wide, ty);
}

// Whether every entry of the map row at `row` (in its first screen block;
// `wide` nonzero for a map 512 wide) is the same, all 32 or 64 of them,
// whatever the scroll; sets *entry to it. Blank areas of a map are usually
// one entry over and over.
[[gnu::always_inline]] inline bool map_row_uniform_at(const uint8_t* row, uint32_t wide,
                                                      uint16_t* entry) {
    *entry = load16(row);
    const __m128i first = _mm_set1_epi16(static_cast<short>(*entry));
    // Lanes of the 32 entries of one screen block's row equal to the first.
    auto same_in_block = [first](const uint8_t* block_row) __attribute__((always_inline)) {
        auto at = [&](uint32_t i) {
            return _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block_row + i)),
                                   first);
        };
        return _mm_and_si128(_mm_and_si128(at(0), at(16)), _mm_and_si128(at(32), at(48)));
    };
    __m128i same = same_in_block(row);
    if (wide != 0) same = _mm_and_si128(same, same_in_block(row + 2048));
    return _mm_movemask_epi8(same) == 0xFFFF;
}

// Whether the 4-bit tile row that `entry` shows is transparent, where
// `rows` is the character base plus the tile row's offset (map line & 7,
// times 4) of a tile not flipped.
[[gnu::always_inline]] inline bool four_bit_tile_row_empty(const uint8_t* vram, uint32_t rows,
                                                           uint16_t entry) {
    // A vertical flip reads row 7 - r: offset 4r XOR 28.
    const uint32_t row = rows ^ (((entry >> 11) & 1u) * 28u);
    return load32(vram + row + (entry & 0x3FFu) * 32) == 0;
}
[[gnu::always_inline]] inline bool four_bit_tile_row_empty(const ComposeLine& ctx, uint32_t rows,
                                                           uint16_t entry) {
    return four_bit_tile_row_empty(ctx.vram, rows, entry);
}

// The palette indices of the 8-bit tile row that map row `ty` shows of the tile
// named by `entry`, byte c for screen column c of the tile (flips applied);
// 0 is transparent, and so is a row whose data lies past the end of VRAM.
// No branch on the data: empty and filled tiles mix unpredictably.
[[gnu::always_inline]] inline uint64_t eight_bit_tile_row(const uint8_t* vram, uint32_t char_base,
                                                          uint16_t entry, uint32_t ty) {
    const uint32_t row = (ty & 7) ^ (((entry >> 11) & 1) * 7);
    const uint32_t addr = char_base + (entry & 0x3FFu) * 64 + row * 8;
    const bool inside = addr < kVramBytes;
    uint64_t texels;
    std::memcpy(&texels, vram + (inside ? addr : 0), 8);
    texels &= -static_cast<uint64_t>(inside);
    const uint64_t flipped = __builtin_bswap64(texels);
    return ((entry >> 10) & 1) != 0 ? flipped : texels;
}
[[gnu::always_inline]] inline uint64_t eight_bit_tile_row(const ComposeLine& ctx,
                                                          const TextBackground& t, uint16_t entry,
                                                          uint32_t ty) {
    return eight_bit_tile_row(ctx.vram, t.char_base, entry, ty);
}

// Whether map line `ty` shows nothing on any column: its map row holds one
// entry throughout, whose tile row is transparent (blank areas of a map are
// usually one entry over and over).
[[gnu::always_inline]] inline bool blank_map_line(const ComposeLine& ctx, const TextBackground& t,
                                                  uint32_t ty) {
    uint16_t entry = 0;
    if (!map_row_uniform_at(map_row_of(ctx, t, ty), t.wide, &entry)) return false;
    if (t.eight_bit) return eight_bit_tile_row(ctx, t, entry, ty) == 0;
    return four_bit_tile_row_empty(ctx, t.char_base + (ty & 7) * 4, entry);
}

// The blank tile rows of the map row at VRAM offset `map_row` of a text
// background with control register `cnt` (MapRowBlank::blank), worked out
// from its entries and tiles.
uint32_t map_row_blank_rows(const uint8_t* vram, uint32_t map_row, uint16_t cnt);

// The tile rows of the map row at VRAM offset `map_row` of a text
// background with control register `cnt` that show nothing on any column
// (bit r: every entry of the row is transparent on tile row r). Told from
// the row's kept entry in `blanks` (whose entries are forgotten when VRAM
// or its owner's generations `vram_writes` are other ones) while its map
// bytes and the blocks `tile_blocks` (holding the background's tiles; their
// generations sum to `tile_writes` now) are unchanged, else worked out
// again; a map row of one entry throughout is for map_row_uniform_at's
// test, before this one. 0 (none blank) is always a safe answer.
[[gnu::always_inline]] inline uint32_t map_row_blank_kept(MapRowBlanks& blanks, const uint8_t* vram,
                                                          const uint64_t* vram_writes, uint16_t cnt,
                                                          uint32_t map_row, uint32_t tile_blocks,
                                                          uint64_t tile_writes) {
    bind_map_row_blanks(blanks, vram, vram_writes);
    const uint32_t wide = cnt & 0x4000u;
    const uint32_t key = map_row | (uint32_t{cnt & 0x408Cu} << 17);
    // The map rows of eight neighbouring screen blocks fall on distinct
    // entries, and those of one map read by two backgrounds with other
    // character bases or tile forms mostly do too.
    MapRowBlank& e = blanks.entry[((map_row >> 6) + ((cnt & 0xCu) << 4) + ((cnt & 0x80u) >> 2)) &
                                  (MapRowBlanks::kEntries - 1)];
    const uint8_t* row = vram + map_row;
    const bool same_row = e.key == key && same_64_bytes(row, e.map_bytes) &&
                          (wide == 0 || same_64_bytes(row + 2048, e.map_bytes + 64));
    if (same_row && e.tile_blocks == tile_blocks && e.tile_writes == tile_writes) return e.blank;
    // A map row none of whose tile rows was blank is taken to stay so while
    // only tiles are written; it is worked out again every 64th time.
    if (same_row && e.blank == 0 && (++e.idle & 63u) != 0) return 0;
    e.key = key;
    e.tile_blocks = tile_blocks;
    e.tile_writes = tile_writes;
    std::memcpy(e.map_bytes, row, 64);
    if (wide != 0) std::memcpy(e.map_bytes + 64, row + 2048, 64);
    e.blank = map_row_blank_rows(vram, map_row, cnt);
    return e.blank;
}

// The bits of the byte `b` in the reverse order (bit 0 to bit 7).
inline uint32_t reversed_byte(uint32_t b) {
    b = (b & 0x0Fu) << 4 | (b & 0xF0u) >> 4;
    b = (b & 0x33u) << 2 | (b & 0xCCu) >> 2;
    return (b & 0x55u) << 1 | (b & 0xAAu) >> 1;
}

// The blank tile rows (as MapRowBlank::blank) of a map row holding `entry`
// throughout, of a text background with control register `cnt`.
[[gnu::always_inline]] inline uint32_t uniform_row_blank_rows(const uint8_t* vram, uint16_t cnt,
                                                              uint16_t entry) {
    const uint32_t char_base = (cnt & 0xCu) << 12;
    uint32_t blank = 0;
    if (((cnt >> 7) & 1) != 0) {
        for (uint32_t r = 0; r < 8; ++r) {
            blank |= uint32_t{eight_bit_tile_row(vram, char_base, entry, r) == 0} << r;
        }
        return blank;
    }
    // The tile's eight 4-byte rows, each told zero in one compare of its
    // word; a vertical flip shows data row 7 - r as tile row r.
    const uint8_t* tile = vram + char_base + (entry & 0x3FFu) * 32;
    const __m128i zero = _mm_setzero_si128();
    const auto empty_rows = [zero](const uint8_t* rows) {
        return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(
            _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows)), zero))));
    };
    blank = empty_rows(tile) | empty_rows(tile + 16) << 4;
    return ((entry >> 11) & 1) != 0 ? reversed_byte(blank) : blank;
}

// The blank tile rows (as MapRowBlank::blank) of the map row that text
// background `bg` with control register `cnt` shows where its vertical
// scroll register plus the native line is `line_at`, worked out from VRAM
// (a map row of several entries by map_row_blank_kept, with the blocks and
// sum of blanks.sum_blocks and blanks.sum) and noted as the background's
// last map row (blanks.last[bg], at blanks.sum_all).
// Out of line: blank_text_line asks it on the first line of a map row only,
// and its hit path, in line at every held line, keeps nothing for it.
uint32_t note_map_line_blank(const uint8_t* vram, uint32_t bg, uint16_t cnt, uint32_t line_at,
                             MapRowBlanks& blanks, const uint64_t* vram_writes);

// Whether text background `bg` shows nothing on native line `line` by the
// same test as blank_map_line, from its registers in `regs` and VRAM alone.
// `blanks` is bound to `vram` and `vram_writes` (bind_map_row_blanks) by the
// caller, and its tile sum stands for them as they are now: sum_all is
// all_writes_of(vram_writes), sum the sum of the generations of the blocks
// sum_blocks, which hold the tiles of the line's shown backgrounds. The note
// of the background's last map row answers while it stands,
// note_map_line_blank otherwise.
[[gnu::always_inline]] inline bool blank_text_line(const uint8_t* vram, const uint8_t* regs,
                                                   uint32_t bg, int32_t line, MapRowBlanks& blanks,
                                                   const uint64_t* vram_writes) {
    const uint16_t cnt = read16(regs, kRegBg0Cnt + 2 * bg);
    // The map line is line_at modulo the map height, which divides 512 and
    // is a multiple of 8: line_at / 8 names the map row without the height,
    // and line_at % 8 is the tile row.
    const uint32_t line_at = read16(regs, kRegBg0Hofs + 4 * bg + 2) + static_cast<uint32_t>(line);
    const uint32_t key = uint32_t{cnt} << 16 | line_at >> 3;
    const LineBlankNote& note = blanks.last[bg];
    // The note stands for all but the first line of each map row.
    uint32_t blank;
    if (note.key == key && note.vram_writes == blanks.sum_all) [[likely]] {
        blank = note.blank;
    } else {
        blank = note_map_line_blank(vram, bg, cnt, line_at, blanks, vram_writes);
    }
    return ((blank >> (line_at & 7)) & 1) != 0;
}

}  // namespace gba
