// The scanline compositors: console video state (I/O register image, VRAM,
// OAM, palette RAM) in, one row of RGB24 pixels out. They read the machine
// state and never write it, allocate nothing and cannot fail.
#pragma once

#include <cstdint>

namespace gba {

// Widened compositor: writes row `top` + `line` of `out` (rows of `width` * 3
// bytes, width 240..1,280). Native column 0 lies at column `left` unless the
// view settings give a native origin. Lines -top..-1 and 160.. are margins.
void compose_scanline(uint8_t* out, int32_t line, uint16_t dispcnt, const uint8_t* regs,
                      const uint8_t* vram, const uint8_t* oam, const uint8_t* palette,
                      uint32_t width, uint32_t left, uint32_t top);

struct HdLayerRows;

// The widened compositor's layers of one native line, for the internal-
// resolution renderer: front and behind samples, window masks and black
// columns are left in `rows` (view width entries), without the backgrounds
// the renderer draws itself; no pixel is output.
void compose_scanline_layers(const HdLayerRows& rows, int32_t line, uint16_t dispcnt,
                             const uint8_t* regs, const uint8_t* vram, const uint8_t* oam,
                             const uint8_t* palette, uint32_t width, uint32_t left, uint32_t top);

struct KeptRows;

// Native compositor: writes row `line` (0..159) of a 240-pixel frame (720
// bytes a row); no view setting or hook is consulted. The compositor keeps
// copies of OAM and palette RAM, compared with them line by line; a
// `video_writes` not 0 is their owner's write generation (equal ones mean
// equal contents at these addresses), which spares the compare. With `kept`
// (the rows of this same `out`, kept_rows.h) a line drawn again from the
// inputs it was kept with is left as `out` holds it, and any line drawn is
// marked as not yet presented. Returns true for a front-only text line left
// so: its row stands as the frame holds it, or (stale) as the presented row,
// and once brought up counts as drawn. `vram_writes`, when not null (and
// `video_writes` not 0), is the owner's VRAM write generations
// (GbaBus::vram_writes): with them a kept front-only text line whose
// registers, palette and VRAM sources are unchanged is left so before its
// rows are fetched.
bool compose_native_scanline(uint8_t* out, int32_t line, uint16_t dispcnt, const uint8_t* regs,
                             const uint8_t* vram, const uint8_t* oam, const uint8_t* palette,
                             uint64_t video_writes = 0, KeptRows* kept = nullptr,
                             const uint64_t* vram_writes = nullptr);

// Sets byte x of `row240` to 1 wherever an OBJ-window sprite has an opaque
// texel on `line` (other bytes are left alone).
void render_obj_window_line(uint8_t* row240, int32_t line, uint16_t dispcnt, const uint8_t* vram,
                            const uint8_t* oam, uint64_t video_writes = 0);

}  // namespace gba
