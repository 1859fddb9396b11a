// The rows of a PPU's native frame that need not be drawn or presented
// again. A line drawn straight from a mode 4 bitmap row through the
// background palette, with nothing else on it, is kept with everything it
// was drawn from; the same inputs again give the same row, so the row the
// frame holds is left as it is. Beside that, each row remembers whether the
// presented frame already holds it, so the end of a frame copies only rows
// drawn since; a frame whose rows were all drawn since is handed over by
// swapping the two buffers, after which every row of the buffer drawn into
// next holds the frame before and stands for the presented row until it is
// drawn or brought up (`drawing_stale`).
//
// The owner of the frame forgets everything whenever its frame or presented
// frame is written other than through the native compositor with these rows.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace gba {

// Bytes of the I/O register image the compositors read.
constexpr uint32_t kComposeRegisterBytes = 0x60;

// Text rows a held front-only line may have.
constexpr uint32_t kKeptTextRows = 2;

// The VRAM a front-held line's text rows are fetched from, taken so that a
// drawing of the line can tell before the fetch that its rows would come
// out as they are: the owner's VRAM write generations (one per 16 KiB block,
// GbaBus::vram_writes), the sum of those of the blocks each shown
// background's tiles may lie in, and each shown background's map row, the
// whole map line the line shows.
struct KeptSources {
    static constexpr uint32_t kBlockShift = 14;
    static constexpr uint32_t kBlocks = 6;
    const uint64_t* vram_writes = nullptr;  // null: not taken
    uint64_t tile_writes = 0;
    uint32_t tile_blocks = 0;  // bit b: block b is summed
    // Map rows: per background shown (bit n of `shown`) the VRAM offset of
    // its map row in the first screen block, `wide` nonzero for a map 512
    // wide (the row's second half lies 2 KiB on), and a copy.
    uint32_t shown = 0;
    uint32_t rowed = 0;  // bit n: a text row of background n is kept (by keep_front_line)
    uint32_t wide = 0;
    uint32_t map_at[4] = {};
    alignas(16) uint8_t map_bytes[4][128] = {};
};

// The byte-wise equality of the 16 bytes at a and b, as a mask.
inline __m128i same_16_bytes(const uint8_t* a, const uint8_t* b) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
}

// Whether the 64 bytes at a and at the 16-byte aligned `kept` are the same
// (the aligned side is read as part of the compare).
[[gnu::always_inline]] inline bool same_64_bytes(const uint8_t* a, const uint8_t* kept) {
    const auto same_16 = [](const uint8_t* x, const uint8_t* y) {
        return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x)),
                              _mm_load_si128(reinterpret_cast<const __m128i*>(y)));
    };
    const __m128i same =
        _mm_and_si128(_mm_and_si128(same_16(a, kept), same_16(a + 16, kept + 16)),
                      _mm_and_si128(same_16(a + 32, kept + 32), same_16(a + 48, kept + 48)));
    return _mm_movemask_epi8(same) == 0xFFFF;
}

// The VRAM blocks (of KeptSources::kBlockShift) a text background with
// control register `cnt` may read tiles from: 32 KiB (4-bit) or 64 KiB
// (8-bit) from its character base, and the block before it. A store is
// counted at the block of its first byte: one that starts in the block
// before may run on into the tiles' first, and one at the very end of VRAM
// wraps into block 0. Bit b: block b. tile_blocks_of_form works them out
// for character block `char_block` (0-3) and 4- or 8-bit tiles, and
// tile_blocks_of looks them up so.
constexpr uint32_t tile_blocks_of_form(uint32_t char_block, bool eight_bit) {
    const uint32_t base = (char_block << 14) >> KeptSources::kBlockShift;
    uint32_t end = base + ((eight_bit ? 0x10000u : 0x8000u) >> KeptSources::kBlockShift);
    if (end > KeptSources::kBlocks) end = KeptSources::kBlocks;
    const uint32_t first = base == 0 ? KeptSources::kBlocks - 1 : base - 1;
    return ((1u << end) - (1u << base)) | (1u << first);
}
inline uint32_t tile_blocks_of(uint16_t cnt) {
    static constexpr uint8_t kOfForm[8] = {
        tile_blocks_of_form(0, false), tile_blocks_of_form(1, false), tile_blocks_of_form(2, false),
        tile_blocks_of_form(3, false), tile_blocks_of_form(0, true),  tile_blocks_of_form(1, true),
        tile_blocks_of_form(2, true),  tile_blocks_of_form(3, true),
    };
    return kOfForm[((cnt >> 2) & 3u) | ((cnt >> 5) & 4u)];
}

// Sum of the generations `writes` of all blocks.
inline uint64_t all_writes_of(const uint64_t* writes) {
    static_assert(KeptSources::kBlocks == 6);
    return (writes[0] + writes[1]) + (writes[2] + writes[3]) + (writes[4] + writes[5]);
}

// Sum of the generations `writes` of the blocks `blocks` names.
inline uint64_t tile_writes_of(uint32_t blocks, const uint64_t* writes) {
    uint64_t sum = 0;
    for (uint32_t m = blocks; m != 0; m &= m - 1) sum += writes[__builtin_ctz(m)];
    return sum;
}

// Which tile rows of a map row show nothing on any of its columns, kept per
// map row so that a line of a scrolled background whose map row holds
// several tiles, all transparent on the line's tile row, is told blank
// without a fetch (star fields: a few tiles with one lit row each). An
// entry stands while its map row's bytes and the generations of a set of
// blocks holding its tiles (those of the line's shown backgrounds) are as
// they were when it was worked out.
struct MapRowBlank {
    uint32_t key = ~0u;  // map row offset | tile form bits of BGxCNT << 17; ~0: none
    uint32_t blank = 0;  // bit r: tile row r of every entry is transparent
    uint32_t tile_blocks = 0;
    uint32_t idle = 0;         // times told not blank unchecked (blank 0, tiles written since)
    uint64_t tile_writes = 0;  // sum of the generations of tile_blocks
    alignas(16) uint8_t map_bytes[128] = {};
};
// The blank tile rows of the map row one background's lines last showed,
// so that the next lines of that map row (the lines of a frame come one
// after another) are told without a look at the map: valid while the
// background's control register and map row (`key`) are the same and no
// VRAM block was written since (the generations of all of them sum as they
// did).
struct LineBlankNote {
    // BGxCNT << 16 | (BGxVOFS + native line) / 8, which names the map row
    // (the map height divides 512); ~0: none.
    uint32_t key = ~0u;
    uint32_t blank = 0;  // bit r: tile row r shows nothing
    uint64_t vram_writes = 0;
};
struct MapRowBlanks {
    static constexpr uint32_t kEntries = 256;
    // The VRAM and its owner's generations the entries were worked out
    // from; others forget them all.
    const uint8_t* vram = nullptr;
    const uint64_t* vram_writes = nullptr;
    MapRowBlank entry[kEntries];
    LineBlankNote last[4];  // per background
    // The sum of the generations of the blocks `sum_blocks` (~0: none) when
    // those of all blocks summed to `sum_all`: the lines of a frame ask for
    // the same blocks while nothing is written.
    uint32_t sum_blocks = ~0u;
    uint64_t sum_all = 0;
    uint64_t sum = 0;
};

// Makes `blanks` stand for `vram` and its owner's generations
// `vram_writes`: entries worked out from others are forgotten (by
// rebind_map_row_blanks, out of line: the check is asked every held line).
void rebind_map_row_blanks(MapRowBlanks& blanks, const uint8_t* vram, const uint64_t* vram_writes);
inline void bind_map_row_blanks(MapRowBlanks& blanks, const uint8_t* vram,
                                const uint64_t* vram_writes) {
    if (blanks.vram != vram || blanks.vram_writes != vram_writes) {
        rebind_map_row_blanks(blanks, vram, vram_writes);
    }
}

// What one native line was drawn from when it was drawn straight from a
// bitmap row of palette indices (held), with the row's indices; or, when it
// was a front-only text line under no sprite's box (front_held), with the
// text rows it was drawn from. A line is held in one way at most.
struct KeptLine {
    bool held = false;
    bool front_held = false;
    uint16_t dispcnt = 0;
    // The owner's write generation of OAM and palette RAM (never 0 here).
    uint64_t video_writes = 0;
    const uint8_t* vram = nullptr;
    const uint8_t* oam = nullptr;
    const uint8_t* palette = nullptr;
    uint32_t source_at = 0;  // VRAM offset of the row's indices
    uint8_t regs[kComposeRegisterBytes] = {};
    uint8_t indices[240] = {};
    // front_held: the serial of the background palette (KeptRows::palette)
    // it was drawn with, and the text rows in the order they were fetched,
    // each as background, priority key and the 240 columns' palette indices.
    uint64_t bg_palette_serial = 0;
    uint32_t text_row_count = 0;
    uint8_t text_bg[kKeptTextRows] = {};
    int32_t text_key[kKeptTextRows] = {};
    uint8_t text_indices[kKeptTextRows][240] = {};
    KeptSources sources;
};

// One text row of a front-only line as the compositor fetched it.
struct KeptTextRow {
    uint32_t bg;
    int32_t key;
    const uint8_t* indices;  // 240 columns
};

// The background palette front-held lines are told by: a copy of it and
// its serial, moved whenever the copy is taken again from other contents.
// Lines of one frame with no OAM or palette write between them share one
// compare (by the owner's write generation) instead of one each.
struct HeldPalette {
    alignas(16) uint8_t bytes[512] = {};
    const uint8_t* source = nullptr;
    uint64_t writes = 0;  // generation the copy was last found equal at (0: none)
    uint64_t serial = 0;  // 0 until the first copy
};

// The native lines some sprite's box covers (DecodedOam::boxed) as OAM at
// `oam` stood at its owner's write generation `writes` (0: none), so that
// the lines of a frame with no OAM or palette write between them are told
// by one comparison each instead of a look at the decoded OAM.
struct HeldBoxes {
    const uint8_t* oam = nullptr;
    uint64_t writes = 0;
    uint64_t lines[3] = {};  // bit l % 64 of word l / 64: line l
};

struct KeptRows {
    static constexpr uint32_t kLines = 160;
    static constexpr uint32_t kRowBytes = 240 * 3;
    KeptLine line[kLines];
    HeldPalette palette;
    HeldBoxes boxes;
    MapRowBlanks map_row_blanks;
    // presented_same[r]: row r of the presented frame equals row r of the
    // frame being drawn.
    uint8_t presented_same[kLines] = {};
    // drawing_stale[r]: row r of the frame being drawn still holds the
    // frame before the presented one; what it stands for is row r of the
    // presented frame. Set only with presented_same[r].
    uint8_t drawing_stale[kLines] = {};
    // buffers_same[r]: row r of the frame being drawn and row r of the
    // presented frame hold the same bytes, whichever of them is stale (a
    // row left alone again after a swap then needs no copy). Cleared by
    // every drawing of the row.
    uint8_t buffers_same[kLines] = {};
    static_assert(kLines % 8 == 0, "rows are scanned eight flags a step");

    // Forgets the kept lines and which rows the presented frame holds; the
    // caller brings stale rows up first (`bring_up_stale_rows`).
    void forget_all();
};

// Whether drawing the line of `kept` again from these inputs gives the row
// it was drawn as (given that no affine descriptor is drawn).
bool kept_line_current(const KeptLine& kept, uint16_t dispcnt, const uint8_t* regs,
                       const uint8_t* vram, const uint8_t* oam, const uint8_t* palette,
                       uint64_t video_writes);
// Holds the inputs of a line drawn straight from the 240 indices at VRAM
// offset `source_at`; a line whose inputs cannot be told equal later (no
// write generation, an OBJ window whose mask follows sprite texels) is not
// held.
void keep_line(KeptLine& kept, uint16_t dispcnt, const uint8_t* regs, const uint8_t* vram,
               const uint8_t* oam, const uint8_t* palette, uint64_t video_writes,
               uint32_t source_at);

// The serial of the background palette at `palette` as it is now: equal
// serials of one KeptRows mean equal background palettes.
// refresh_held_palette is its slow part: the bytes compared, and copied
// under a new serial when they differ.
uint64_t refresh_held_palette(HeldPalette& held, const uint8_t* palette, uint64_t video_writes);
inline uint64_t held_palette_serial(HeldPalette& held, const uint8_t* palette,
                                    uint64_t video_writes) {
    // An unmoved generation of the same owner means no palette write since
    // the copy was last found equal.
    if (video_writes != 0 && held.writes == video_writes && held.source == palette) {
        return held.serial;
    }
    return refresh_held_palette(held, palette, video_writes);
}

// Whether some sprite's box lies on native line `line` (0..159) of OAM at
// `oam`, whose owner's write generation is `video_writes` (not 0).
// refresh_held_boxes is its slow part: the lines taken from the decoded OAM.
void refresh_held_boxes(HeldBoxes& boxes, const uint8_t* oam, uint64_t video_writes);
[[gnu::always_inline]] inline bool held_box_on_line(HeldBoxes& boxes, const uint8_t* oam,
                                                    int32_t line, uint64_t video_writes) {
    if (boxes.writes != video_writes || boxes.oam != oam) {
        refresh_held_boxes(boxes, oam, video_writes);
    }
    return ((boxes.lines[line >> 6] >> (line & 63)) & 1) != 0;
}

// Whether drawing the front-only text line of `kept` (front_held before this
// drawing: the caller asks only then) again, with these text
// rows fetched and no sprite's box on the line, gives the row it was drawn
// as (given that no affine descriptor is drawn): the same background
// controls, windows and effects, background palette (by its serial) and
// rows (which the scroll registers and VRAM made). OAM is not compared: with no box on the
// line and no OBJ window, no sprite has a part in it.
bool front_line_current(const KeptLine& kept, uint16_t dispcnt, const uint8_t* regs,
                        const uint8_t* palette, uint64_t palette_serial, const KeptTextRow* rows,
                        uint32_t count);
// Holds the inputs of a front-only text line under no sprite's box, drawn
// from `count` text rows; a line whose inputs cannot be told equal later (an
// OBJ window, more rows than are kept) is not held.
void keep_front_line(KeptLine& kept, uint16_t dispcnt, const uint8_t* regs, const uint8_t* palette,
                     uint64_t palette_serial, const KeptTextRow* rows, uint32_t count);

// A front-held line drawn from the registers `regs` at `line`: its rows'
// sources as `vram` (whose owner's generations are `vram_writes`, not null)
// holds them now, and `regs` as the registers it was drawn from.
void take_line_sources(KeptLine& kept, int32_t line, uint16_t dispcnt, const uint8_t* regs,
                       const uint8_t* vram, const uint64_t* vram_writes);

// Whether every native row was drawn (or forgotten) since the last hand-over,
// so that the frame can be handed over by a swap.
bool every_row_drawn(const KeptRows& rows);
// Brings the 160 native rows of `presented` up to those of `frame` (rows of
// 720 bytes), copying only rows not known to be equal; afterwards every row
// is.
void present_rows(KeptRows& rows, const uint8_t* frame, uint8_t* presented);
// After the two buffers were swapped: every row of the new frame being drawn
// stands for the presented one.
void note_swapped(KeptRows& rows);
// Copies the stale rows of `frame` from `presented`; afterwards none is.
void bring_up_stale_rows(KeptRows& rows, uint8_t* frame, const uint8_t* presented);

}  // namespace gba
