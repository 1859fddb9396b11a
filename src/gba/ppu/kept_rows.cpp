// Kept native rows: the inputs a line was drawn from, compared before it is
// drawn again, and the rows the presented frame already holds.
#include "gba/ppu/kept_rows.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstring>

#include "gba/ppu/sprite_oam.h"
#include "gba/ppu/text_map.h"

namespace gba {
// Leaves `drawing_stale` as it stands, and `map_row_blanks` too, whose entries carry their own map
// bytes and tile generations to be checked by.
void KeptRows::forget_all() {
    for (KeptLine& l : line) {
        l.held = false;
        l.front_held = false;
    }
    std::memset(presented_same, 0, sizeof presented_same);
    std::memset(buffers_same, 0, sizeof buffers_same);
    // Generation 0 never takes the quick path of held_palette_serial, so the next ask compares the
    // bytes. `serial` is not reset: a serial started over could equal one noted for other colours.
    palette.writes = 0;
    boxes.writes = 0;
}

void rebind_map_row_blanks(MapRowBlanks& blanks, const uint8_t* vram, const uint64_t* vram_writes) {
    for (MapRowBlank& e : blanks.entry) e.key = ~0u;
    for (LineBlankNote& n : blanks.last) n.key = ~0u;
    // No real block mask is ~0, so the cached sum is worked out anew. Generations of another owner
    // could add up to the same `sum_all`.
    blanks.sum_blocks = ~0u;
    blanks.vram = vram;
    blanks.vram_writes = vram_writes;
}

void refresh_held_boxes(HeldBoxes& boxes, const uint8_t* oam, uint64_t video_writes) {
    const DecodedOam& d = decoded_oam(oam, video_writes);
    std::memcpy(boxes.lines, d.boxed, sizeof boxes.lines);
    boxes.oam = oam;
    boxes.writes = video_writes;
}

// A changed `source` takes a new serial even over equal bytes, which costs a redraw at worst. The
// 512 bytes are the 256 background colours; sprite colours play no part.
uint64_t refresh_held_palette(HeldPalette& held, const uint8_t* palette, uint64_t video_writes) {
    if (held.serial == 0 || held.source != palette ||
        std::memcmp(held.bytes, palette, sizeof held.bytes) != 0) {
        std::memcpy(held.bytes, palette, sizeof held.bytes);
        held.source = palette;
        ++held.serial;
    }
    // Noted after an equal compare too, so that the following lines of this generation skip the
    // memcmp.
    held.writes = video_writes;
    return held.serial;
}

// The indices are compared byte by byte because `video_writes` counts OAM and palette writes, not
// VRAM. They come last, once `held` and the matching `vram` vouch for `source_at`.
bool kept_line_current(const KeptLine& kept, uint16_t dispcnt, const uint8_t* regs,
                       const uint8_t* vram, const uint8_t* oam, const uint8_t* palette,
                       uint64_t video_writes) {
    // Equal generations of one owner mean equal OAM and palette RAM; equal
    // registers mean the same bitmap row, transform, windows and effects.
    return kept.held && kept.video_writes == video_writes && kept.dispcnt == dispcnt &&
           kept.vram == vram && kept.oam == oam && kept.palette == palette &&
           std::memcmp(kept.regs, regs, kComposeRegisterBytes) == 0 &&
           std::memcmp(kept.indices, vram + kept.source_at, sizeof kept.indices) == 0;
}

void keep_line(KeptLine& kept, uint16_t dispcnt, const uint8_t* regs, const uint8_t* vram,
               const uint8_t* oam, const uint8_t* palette, uint64_t video_writes,
               uint32_t source_at) {
    // Both flags are settled before the early return, so a refused line is held in neither way and
    // its leftover fields are not consulted.
    kept.front_held = false;
    kept.held = video_writes != 0 && (dispcnt & 0x8000) == 0;
    if (!kept.held) return;
    kept.dispcnt = dispcnt;
    kept.video_writes = video_writes;
    kept.vram = vram;
    kept.oam = oam;
    kept.palette = palette;
    kept.source_at = source_at;
    std::memcpy(kept.regs, regs, kComposeRegisterBytes);
    std::memcpy(kept.indices, vram + source_at, sizeof kept.indices);
}

bool front_line_current(const KeptLine& kept, uint16_t dispcnt, const uint8_t* regs,
                        const uint8_t* palette, uint64_t palette_serial, const KeptTextRow* rows,
                        uint32_t count) {
    // The scroll registers made the rows; of the others the background
    // controls (priorities) and the windows and effects (0x40 on) are
    // compared. With no sprite's box on the line the rows and the palette
    // are what is shown.
    if (kept.dispcnt != dispcnt || kept.palette != palette ||
        kept.bg_palette_serial != palette_serial || kept.text_row_count != count ||
        std::memcmp(kept.regs + 0x08, regs + 0x08, 8) != 0 ||
        std::memcmp(kept.regs + 0x40, regs + 0x40, kComposeRegisterBytes - 0x40) != 0) {
        return false;
    }
    // `count` equals `text_row_count` here, which keep_front_line bounds by kKeptTextRows, so the
    // index stays inside the kept arrays. Rows are matched by position: the same rows in another
    // order count as changed.
    for (uint32_t k = 0; k < count; ++k) {
        if (kept.text_bg[k] != rows[k].bg || kept.text_key[k] != rows[k].key ||
            std::memcmp(kept.text_indices[k], rows[k].indices, 240) != 0) {
            return false;
        }
    }
    return true;
}

void keep_front_line(KeptLine& kept, uint16_t dispcnt, const uint8_t* regs, const uint8_t* palette,
                     uint64_t palette_serial, const KeptTextRow* rows, uint32_t count) {
    kept.held = false;
    kept.front_held = (dispcnt & 0x8000) == 0 && count <= kKeptTextRows;
    if (!kept.front_held) return;
    kept.dispcnt = dispcnt;
    kept.video_writes = 0;
    kept.vram = nullptr;
    kept.oam = nullptr;
    kept.palette = palette;
    std::memcpy(kept.regs, regs, kComposeRegisterBytes);
    kept.bg_palette_serial = palette_serial;
    // Null marks the sources as not taken, so line_sources_current refuses this line until
    // take_line_sources has run. That call must come after this one, since it relies on `rowed`
    // and would otherwise have its pointer wiped.
    kept.sources.vram_writes = nullptr;
    kept.text_row_count = count;
    uint32_t rowed = 0;
    for (uint32_t k = 0; k < count; ++k) {
        kept.text_bg[k] = static_cast<uint8_t>(rows[k].bg);
        // Rows of backgrounds 0 and 2 give 0b101. A shown background without its bit gave no row,
        // and may later pass by being blank.
        rowed |= 1u << rows[k].bg;
        kept.text_key[k] = rows[k].key;
        std::memcpy(kept.text_indices[k], rows[k].indices, 240);
    }
    // Told here with the rows, for take_line_sources.
    kept.sources.rowed = rowed;
}

void take_line_sources(KeptLine& kept, int32_t line, uint16_t dispcnt, const uint8_t* regs,
                       const uint8_t* vram, const uint64_t* vram_writes) {
    KeptSources& s = kept.sources;
    // Taken again because front_line_current ignores the scroll registers: a line may be found
    // unchanged under a new scroll, and the kept scroll must belong to the map rows copied below.
    std::memcpy(kept.regs, regs, kComposeRegisterBytes);
    kept.vram = vram;
    s.vram_writes = vram_writes;
    s.tile_blocks = 0;
    s.shown = (dispcnt >> 8) & 0xF;
    s.wide = 0;
#pragma GCC unroll 4
    for (uint32_t bg = 0; bg < 4; ++bg) {
        if (((s.shown >> bg) & 1) == 0) continue;
        // As the text fetch reads it: the map line the line shows.
        const uint16_t cnt = read16(regs, kRegBg0Cnt + 2 * bg);
        const uint32_t wide = (cnt >> 6) & 0x100u;
        const uint32_t height = 256u + ((cnt >> 7) & 0x100u);
        const uint32_t vofs = read16(regs, kRegBg0Hofs + 4 * bg + 2) & 0x1FF;
        const uint32_t ty = (vofs + static_cast<uint32_t>(line)) & (height - 1);
        // The screen base counts 2 KiB steps from bit 8, so shifting by 3 gives bytes: 0x0100
        // becomes 0x800.
        s.map_at[bg] = map_row_offset((cnt & 0x1F00u) << 3, wide, ty);
        std::memcpy(s.map_bytes[bg], vram + s.map_at[bg], 64);
        if (wide != 0) {
            s.wide |= 1u << bg;
            std::memcpy(s.map_bytes[bg] + 64, vram + s.map_at[bg] + 2048, 64);
        }
        // Blocks are gathered as bits so that a shared one is summed once. With 4-bit tiles,
        // character block 0 gives blocks 0, 1 and 5, and character block 1 gives 0, 1 and 2;
        // together 0, 1, 2 and 5.
        s.tile_blocks |= tile_blocks_of(cnt);
    }
    s.tile_writes = tile_writes_of(s.tile_blocks, vram_writes);
}

// Stale rows are passed over because `drawing_stale` is set only along with `presented_same`;
// copying one would put an older picture back on show.
void present_rows(KeptRows& rows, const uint8_t* frame, uint8_t* presented) {
    // Runs of rows drawn since go in one copy each.
    uint32_t r = 0;
    while (r < KeptRows::kLines) {
        if (rows.presented_same[r] != 0) {
            ++r;
            continue;
        }
        // Flags 1, 0, 0, 1 give r = 1 and end = 3: one copy of 1,440 bytes at offset 720.
        uint32_t end = r + 1;
        while (end < KeptRows::kLines && rows.presented_same[end] == 0) ++end;
        const size_t at = size_t{r} * KeptRows::kRowBytes;
        std::memcpy(presented + at, frame + at, size_t{end - r} * KeptRows::kRowBytes);
        r = end;
    }
    std::memset(rows.presented_same, 1, sizeof rows.presented_same);
}

// A single row left alone makes this false, since its set flag survives the OR; the frame then has
// to go through present_rows.
bool every_row_drawn(const KeptRows& rows) {
    uint64_t any = 0;
    for (uint32_t r = 0; r < KeptRows::kLines; r += 8) {
        uint64_t eight;
        std::memcpy(&eight, rows.presented_same + r, 8);
        any |= eight;
    }
    return any == 0;
}

// `buffers_same` is left alone, as equality of two rows holds whichever buffer is which.
void note_swapped(KeptRows& rows) {
    std::memset(rows.presented_same, 1, sizeof rows.presented_same);
    std::memset(rows.drawing_stale, 1, sizeof rows.drawing_stale);
}

// Copies the opposite way to present_rows. Whoever draws a row must clear its stale flag, or the
// fresh row is overwritten here. `presented_same` stays set and is now true of the bytes
// themselves.
void bring_up_stale_rows(KeptRows& rows, uint8_t* frame, const uint8_t* presented) {
    uint32_t r = 0;
    while (r < KeptRows::kLines) {
        if (rows.drawing_stale[r] == 0) {
            ++r;
            continue;
        }
        uint32_t end = r + 1;
        while (end < KeptRows::kLines && rows.drawing_stale[end] != 0) ++end;
        const size_t at = size_t{r} * KeptRows::kRowBytes;
        std::memcpy(frame + at, presented + at, size_t{end - r} * KeptRows::kRowBytes);
        r = end;
    }
    std::memset(rows.drawing_stale, 0, sizeof rows.drawing_stale);
}

}  // namespace gba
