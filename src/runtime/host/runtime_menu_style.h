// The in-game menu renderer's look and frame geometry, apart from ImGui so
// the numbers can be checked on their own.
#pragma once

#include <cstdint>

namespace gbaostrel::host {

struct MenuColour {
    float r, g, b, a;
};

// Colours by position: 0 window, 2 pane and toast background, 3 hovered row,
// 4 button, 5 selected row and hovered button, 6 border, 8 pressed, 10
// accent, 11 text, 12 dim text; the others are unused by this renderer.
struct RuntimeMenuStyle {
    MenuColour colours[16];
    float gap = 8;
    float text_inset = 16;
    float padding = 24;
    float small_rounding = 6;
    float window_rounding = 14;
    float row_height = 44;
};

// The GBA theme for names beginning "gba" (any case), else the default one.
RuntimeMenuStyle runtime_menu_style(const char* system);

// Where the open menu's window goes on a W x H display.
struct RuntimeMenuFrame {
    float factor;  // metric scale (touch-first: row height / 44)
    float row_height;
    float window_w;
    float window_h;
    bool two_panes;
    uint8_t backdrop_alpha;  // round(255 x dim)
};
RuntimeMenuFrame runtime_menu_frame(float display_w, float display_h, bool touch_first, float dim);

}  // namespace gbaostrel::host

struct RuntimeMenu;

// The renderer's parts (inside an ImGui frame).
void runtime_menu_draw_sections(RuntimeMenu* menu, const gbaostrel::host::RuntimeMenuStyle& style,
                                bool single_pane, float row_height);
void runtime_menu_draw_items(RuntimeMenu* menu, const gbaostrel::host::RuntimeMenuStyle& style,
                             bool touch, float factor);
void runtime_menu_draw_toast(RuntimeMenu* menu, const gbaostrel::host::RuntimeMenuStyle& style);
