// Private to the compositors: what one line composition works on, and the
// small helpers every layer shares.
#pragma once

#include <cstdint>

#include "gba/ppu/affine_descriptors.h"
#include "gba/ppu/compose.h"
#include "gba/ppu/view_settings.h"

namespace gba {

constexpr uint32_t kMaxRowWidth = 1280;
constexpr uint32_t kVramBytes = 0x18000;
constexpr uint32_t kObjTileBase = 0x10000;

// I/O register offsets read by the compositors.
enum : uint32_t {
    kRegBg0Cnt = 0x08,
    kRegBg0Hofs = 0x10,
    kRegBg2Pa = 0x20,
    kRegBg2X = 0x28,
    kRegBg2Y = 0x2C,
    kRegBg3Pa = 0x30,
    kRegBg3X = 0x38,
    kRegBg3Y = 0x3C,
    kRegWin0H = 0x40,
    kRegWin1H = 0x42,
    kRegWin0V = 0x44,
    kRegWin1V = 0x46,
    kRegWinIn = 0x48,
    kRegWinOut = 0x4A,
    kRegBldCnt = 0x50,
    kRegBldAlpha = 0x52,
    kRegBldY = 0x54,
};

inline uint16_t read16(const uint8_t* p, uint32_t offset) {
    return static_cast<uint16_t>(p[offset] | (p[offset + 1] << 8));
}
inline uint32_t read32(const uint8_t* p, uint32_t offset) {
    return uint32_t{p[offset]} | uint32_t{p[offset + 1]} << 8 | uint32_t{p[offset + 2]} << 16 |
           uint32_t{p[offset + 3]} << 24;
}
inline int32_t sign_extend28(uint32_t v) { return static_cast<int32_t>(v << 4) >> 4; }

// Windows of one line: extents and the layer masks they select.
struct WindowLine {
    bool any = false;  // some window enabled
    bool win0_enabled = false;
    bool win1_enabled = false;
    bool obj_enabled = false;
    bool win0_on_line = false;
    bool win1_on_line = false;
    uint32_t win0_left = 0, win0_right = 0, win1_left = 0, win1_right = 0;
    uint8_t win0_mask = 0x3F, win1_mask = 0x3F, obj_mask = 0x3F, outside_mask = 0x3F;
};

struct ComposeLine {
    int32_t line = 0;
    bool in_range = false;  // 0 <= line <= 159
    uint16_t dispcnt = 0;
    const uint8_t* regs = nullptr;
    const uint8_t* vram = nullptr;
    const uint8_t* oam = nullptr;
    const uint8_t* palette = nullptr;
    uint32_t width = 240;
    int32_t origin = 0;                          // column of native column 0
    bool native = false;                         // native compositor: no view settings consulted
    const PpuViewSettings* view = nullptr;       // all-off defaults for the native compositor
    const HleAffineView* affine_view = nullptr;  // valid view, or null
    uint16_t bldcnt = 0;

    WindowLine windows;
    bool obj_window_row_present = false;
    uint8_t obj_window_row[240] = {};

    LayerSample* front = nullptr;
    LayerSample* behind = nullptr;
    uint8_t* mask = nullptr;         // per output column
    LayerSample* capture = nullptr;  // native compositor: background capture row
    bool capture_active = false;

    // Native x of output column c, and whether it lies outside 0..239.
    int32_t native_x(int32_t c) const { return c - origin; }
    static bool outside_native(int32_t x_rel) { return static_cast<uint32_t>(x_rel) > 239; }
};

// Puts a sample into a column: in front when its key is smaller than the
// front key (the old front moves behind whole), else behind when smaller
// than the behind key, else it is dropped. Taking the fields one by one keeps
// a sample made a moment ago from being stored and reloaded as a whole.
inline void insert_fields(LayerSample& front, LayerSample& behind, uint16_t colour, int32_t key,
                          uint8_t layer, uint8_t first_target, uint8_t second_target,
                          uint8_t semi_transparent) {
    LayerSample* dst;
    if (key < front.key) {
        behind = front;
        dst = &front;
    } else if (key < behind.key) {
        dst = &behind;
    } else {
        return;
    }
    dst->colour = colour;
    dst->key = key;
    dst->layer = layer;
    dst->first_target = first_target;
    dst->second_target = second_target;
    dst->valid = 1;
    dst->semi_transparent = semi_transparent;
}

inline void insert_sample(LayerSample& front, LayerSample& behind, const LayerSample& s) {
    insert_fields(front, behind, s.colour, s.key, s.layer, s.first_target, s.second_target,
                  s.semi_transparent);
}

inline void insert_at(ComposeLine& ctx, int32_t c, const LayerSample& s) {
    insert_sample(ctx.front[c], ctx.behind[c], s);
}

// A background pixel (n 0-3) at output column c, with the target flags the
// column's window mask and BLDCNT give it.
inline void insert_background(ComposeLine& ctx, int32_t c, uint32_t n, uint16_t colour,
                              int32_t key) {
    const uint8_t first = ((ctx.mask[c] >> 5) & 1) & ((ctx.bldcnt >> n) & 1);
    const uint8_t second = (ctx.bldcnt >> (8 + n)) & 1;
    insert_fields(ctx.front[c], ctx.behind[c], colour, key, static_cast<uint8_t>(n), first, second,
                  0);
}

inline uint16_t bg_colour(const ComposeLine& ctx, uint32_t index) {
    return read16(ctx.palette, (index & 0xFF) * 2);
}
inline uint16_t obj_colour(const ComposeLine& ctx, uint32_t index) {
    return read16(ctx.palette, 0x200 + (index & 0xFF) * 2);
}

// A background pixel (n 0-3) at output column c with the mask of that column.
inline LayerSample background_sample(const ComposeLine& ctx, uint32_t n, uint16_t colour,
                                     int32_t key, uint8_t column_mask) {
    LayerSample s;
    s.colour = colour;
    s.key = key;
    s.layer = static_cast<uint8_t>(n);
    s.first_target = ((column_mask >> 5) & 1) & ((ctx.bldcnt >> n) & 1);
    s.second_target = (ctx.bldcnt >> (8 + n)) & 1;
    s.valid = 1;
    return s;
}

// Windows (compose_windows.cpp).
void setup_windows(ComposeLine& ctx);
// Mask of native column x (0..239) on the line being composed.
uint8_t native_window_mask(const ComposeLine& ctx, int32_t x);
// Layer mask of the window covering native column m on line l, for a pixel
// sampled from another place. Sets *skip when it cannot be known (another
// line with the OBJ window enabled).
uint8_t source_window_mask(const ComposeLine& ctx, int32_t m, int32_t l, bool* skip);
// Fills ctx.mask for every output column and tells whether the line's
// native masks are uniform (always true when that does not matter).
void fill_window_masks(ComposeLine& ctx, bool* uniform);

// Layers (compose_layers.cpp).
void reset_layer_rows(ComposeLine& ctx);
void render_affine_background(ComposeLine& ctx, uint32_t bg);
void render_bitmap_background(ComposeLine& ctx, uint32_t mode);
void render_tile_source_overlay(ComposeLine& ctx);
void apply_affine_surface(ComposeLine& ctx, const uint16_t* surface);

// Sprites (compose_sprites.cpp).
void render_sprites(ComposeLine& ctx);
void render_margin_sprites(ComposeLine& ctx);

// Final colour of each column (compose_effects.cpp); `blank` marks columns
// output black (null: none).
void resolve_row(const ComposeLine& ctx, uint8_t* row, const uint8_t* blank);
uint16_t resolve_colour(const LayerSample& f, const LayerSample& b, uint32_t mode, uint32_t eva,
                        uint32_t evb, uint32_t evy);

}  // namespace gba
