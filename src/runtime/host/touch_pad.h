// The on-screen console pad: its geometry in drawable pixels, computed afresh
// from the window's state by every user, and the hit test that turns a point
// into the console keys it presses (KEYINPUT bit order: 0 A, 1 B, 2 SELECT,
// 3 START, 4 Right, 5 Left, 6 Up, 7 Down, 8 R, 9 L). Sizes are millimetres
// times the display's pixels per millimetre.
#pragma once

#include <cstdint>

namespace gbaostrel::host {

struct PadRect {
    float x, y, w, h;
};

struct TouchPadLayout {
    float dpad_x, dpad_y, dpad_arm, dpad_width;
    float a_x, a_y, a_radius;
    float b_x, b_y, b_radius;
    PadRect l_rect, r_rect, select_rect, start_rect, toggle_rect;
};

// What the layout reads of the host window.
struct TouchPadInputs {
    float px_per_mm = 3.7795277f;
    int32_t drawable_w = 0;
    int32_t drawable_h = 0;
    int32_t insets[4] = {0, 0, 0, 0};  // left, top, right, bottom
    int32_t layout_x = 0, layout_y = 0, layout_w = 0, layout_h = 0;
    bool toggle_custom = false;
    float toggle_x = 0.0f;  // the toggle's centre as fractions of the safe area
    float toggle_y = 0.0f;
};

enum PadKeyBit : uint16_t {
    kPadA = 1u << 0,
    kPadB = 1u << 1,
    kPadSelect = 1u << 2,
    kPadStart = 1u << 3,
    kPadRight = 1u << 4,
    kPadLeft = 1u << 5,
    kPadUp = 1u << 6,
    kPadDown = 1u << 7,
    kPadR = 1u << 8,
    kPadL = 1u << 9,
};

TouchPadLayout touch_pad_layout(const TouchPadInputs& in);
// The keys the point presses; `slack` grows the rectangular buttons by 2x on
// every side (callers pass px_per_mm). The toggle button is not hit-tested.
uint16_t touch_pad_hit_test(const TouchPadLayout& pad, float x, float y, float slack);
bool inside(const PadRect& rect, float x, float y, float grow);

}  // namespace gbaostrel::host
