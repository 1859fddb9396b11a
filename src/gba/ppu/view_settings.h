// Process-wide settings and hook slots of the widened view. The widened
// compositor reads them once at the start of every line it composes; they
// are plain unsynchronised state of the guest thread, changed only between
// lines. The netplay presentation saves and restores the whole set per
// player view by copying the structure.
#pragma once

#include <cstdint>

namespace gba {

// One pixel of a margin sprite line.
struct MarginSpritePixel {
    uint16_t colour;           // BGR555 in bits 0-14; bit 15 set = no pixel
    uint8_t priority;          // 0-3; above 3 draws nothing
    uint8_t order;             // bits 0-6 are added to priority * 256 to form the key
    uint8_t semi_transparent;  // non-zero: first blend target where effects are allowed
};

// Hook signatures. Every out-parameter is pre-set to the value the
// compositor would use without the hook.
// Negative: transparent; 0: no change; positive: sample at (*x, *y).
using TextRemapHook = int (*)(int bg, int x_rel, int line, int* out_x, int* out_y);
// Negative: transparent; 0: no change; positive: sample source column *col.
using TextColumnHook = int (*)(int bg, int x, int line, int* out_column);
// 1: use *entry; 2: keep the fetched map entry; anything else: transparent.
using LayerPolicyHook = int (*)(int bg, int column, int line, uint16_t* out_entry);
// Non-zero: smooth this affine background line.
using AffineLineHook = int (*)(int bg, int line);
// Non-zero: the sprite's top line is *y (drawn also on extended lines).
using ObjYHook = int (*)(int oam_index, uint16_t attr0, uint16_t attr1, uint16_t attr2, int* out_y);
// Non-zero: the sprite's left column relative to the native screen is *x.
using ObjXHook = int (*)(int oam_index, uint16_t attr0, uint16_t attr1, uint16_t attr2, int* out_x);
using ObjXFallbackHook = int (*)(int raw_x, int* out_x);
// Entries for columns x_rel = *x0 + i, i < *count; null for none.
using MarginObjLineHook = const MarginSpritePixel* (*)(int line, int* out_x0, int* out_count);

struct PpuViewSettings {
    int32_t view_width = 240;
    uint32_t margin_left = 0;
    uint32_t margin_right = 0;
    uint32_t margin_max = 0;
    int32_t native_origin_x = -1;  // negative: the native screen starts after the left margin
    uint32_t margin_content = 0;
    uint32_t pillarbox = 0;
    uint32_t blank_left_margin = 0;
    uint32_t blank_right_margin = 0;
    uint32_t clip_objs_to_native = 0;
    uint32_t affine_smoothing = 0;
    uint32_t text_remap_mask = 15;
    uint32_t text_column_mask = 15;
    MarginObjLineHook margin_obj_line_hook = nullptr;
    ObjYHook obj_y_hook = nullptr;
    ObjXHook obj_x_hook = nullptr;
    ObjXFallbackHook obj_x_fallback_hook = nullptr;
    AffineLineHook affine_line_hook = nullptr;
    TextRemapHook text_remap_hook = nullptr;
    TextColumnHook text_column_hook = nullptr;
    LayerPolicyHook layer_policy_hook = nullptr;
};

// The one process-wide set.
PpuViewSettings& ppu_view_settings();

}  // namespace gba
