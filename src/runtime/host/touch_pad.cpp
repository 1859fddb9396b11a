/*
 * Lays out the on-screen pad and turns a point into the key bits it presses. The layout converts
 * millimetre sizes to pixels, places the controls inside the window's insets, and has separate
 * rules for portrait and landscape. The hit test reads only the finished layout, so both must be
 * given the same pixel space. Nothing is kept between calls, so equal inputs give equal results.
 */
#include "runtime/host/touch_pad.h"

#include <algorithm>
#include <cmath>

namespace gbaostrel::host {

TouchPadLayout touch_pad_layout(const TouchPadInputs& in) {
    // Held to at least 1 because the portrait scale divides by it.
    const float u = std::max(in.px_per_mm, 1.0f);
    const float W = static_cast<float>(in.drawable_w);
    const float H = static_cast<float>(in.drawable_h);
    const float left = static_cast<float>(in.insets[0]);
    const float top = static_cast<float>(in.insets[1]);
    const float right = W - static_cast<float>(in.insets[2]);
    const float bottom = H - static_cast<float>(in.insets[3]);
    const float view_bottom = static_cast<float>(in.layout_y + in.layout_h);
    const bool portrait = H > W;

    float s = 1.0f;
    if (portrait) {
        // Portrait shrinks the pad when the width is under 63.95 mm, down to 0.65: a width of 50
        // mm gives about 0.78.
        float s_w = ((right - left) / u) / 63.95f;
        s_w = std::min(std::max(s_w, 0.65f), 1.0f);
        // At full scale the pad needs 50 mm of height, so 40 mm below the view limits it to 0.8.
        // Under 32.5 mm, where the scale would fall below 0.65, height is ignored and the pad
        // overlaps the view.
        const float below = (bottom - view_bottom) / u;
        s = below >= 32.5f ? std::min(below / 50.0f, s_w) : s_w;
    }
    const float m = 4 * s * u;
    const float r = 6.5f * s * u;
    const float shoulder_w = 18 * s * u;
    const float shoulder_h = 7.5f * s * u;
    const float small_w = 11 * s * u;
    const float small_h = 4.5f * s * u;
    const float g = 3 * u;

    TouchPadLayout p{};
    p.dpad_arm = 11.5f * s * u;
    p.dpad_width = 9 * s * u;
    p.a_radius = p.b_radius = r;
    float row_y = 0.0f;
    if (!portrait) {
        const float layout_x = static_cast<float>(in.layout_x);
        const float left_gutter = std::max(layout_x - left, 0.0f);
        const float right_gutter =
            std::max(right - (layout_x + static_cast<float>(in.layout_w)), 0.0f);
        // The pad is centred in the gutter beside the view when it fits with its margins, which
        // takes 31 mm; otherwise it keeps to the left edge and covers part of the view.
        p.dpad_x =
            2 * (p.dpad_arm + m) <= left_gutter ? left + left_gutter / 2 : left + m + p.dpad_arm;
        p.dpad_y = bottom - m - p.dpad_arm - 6 * u;
        // 13.975 mm is half the width of the A and B pair: 1.15 radii to a centre plus one radius,
        // at 6.5 mm each. It is unscaled because s stays 1 in landscape.
        const float cx = right_gutter >= 2 * (m + 13.975f * u) ? right - right_gutter / 2
                                                               : right - m - 13.975f * u;
        p.a_x = cx + 1.15f * r;
        p.a_y = p.dpad_y - 0.9f * r;
        p.b_x = cx - 1.15f * r;
        p.b_y = p.dpad_y + 0.9f * r;
        p.l_rect = {left + m, top + m, shoulder_w, shoulder_h};
        p.r_rect = {right - m - shoulder_w, top + m, shoulder_w, shoulder_h};
        row_y = bottom - m - small_h;
    } else {
        // With too little room below the view, the shoulder buttons are pinned 50 scaled
        // millimetres above the bottom edge.
        const float shoulder_y =
            bottom - view_bottom < 50 * s * u ? bottom - 50 * s * u : view_bottom;
        p.l_rect = {left + m, shoulder_y, shoulder_w, shoulder_h};
        p.r_rect = {right - m - shoulder_w, shoulder_y, shoulder_w, shoulder_h};
        row_y = bottom - 0.75f * m - small_h;
        const float mid = (shoulder_y + shoulder_h + row_y) / 2;
        p.dpad_x = left + m + p.dpad_arm;
        p.dpad_y = mid;
        p.a_x = right - m - r;
        p.a_y = mid - 0.9f * r;
        p.b_x = p.a_x - 2.3f * r;
        p.b_y = mid + 0.9f * r;
    }
    p.select_rect = {(left + right) / 2 - small_w - g, row_y, small_w, small_h};
    p.start_rect = {(left + right) / 2 + g, row_y, small_w, small_h};

    const float hw = 4 * u;
    const float hh = 2.88f * u;
    float tx = in.toggle_custom ? left + (right - left) * in.toggle_x : right - g - hw;
    float ty = in.toggle_custom ? top + (bottom - top) * in.toggle_y : bottom - g - hh;
    // std::clamp needs its lower bound not above the upper one, so an area too small for the
    // toggle pins it to the left or top.
    tx = left + hw > right - hw ? left + hw : std::clamp(tx, left + hw, right - hw);
    ty = top + hh > bottom - hh ? top + hh : std::clamp(ty, top + hh, bottom - hh);
    p.toggle_rect = {tx - hw, ty - hh, 8 * u, 5.76f * u};
    return p;
}

bool inside(const PadRect& rect, float x, float y, float grow) {
    return x >= rect.x - grow && x <= rect.x + rect.w + grow && y >= rect.y - grow &&
           y <= rect.y + rect.h + grow;
}

uint16_t touch_pad_hit_test(const TouchPadLayout& p, float x, float y, float slack) {
    uint16_t keys = 0;
    const float dx = x - p.dpad_x;
    const float dy = y - p.dpad_y;
    const float reach = 1.35f * p.dpad_arm;
    if (std::fabs(dx) <= reach && std::fabs(dy) <= reach) {
        const float dead = 0.18f * p.dpad_arm;
        // The larger offset wins, so there are no diagonals, and a tie goes to the vertical axis.
        // With an arm of 100 the dead zone is 18: (30, 10) presses Right, (10, 10) nothing.
        if (std::fabs(dx) > std::fabs(dy)) {
            if (dx > dead) keys |= kPadRight;
            if (dx < -dead) keys |= kPadLeft;
        } else {
            if (dy < -dead) keys |= kPadUp;
            if (dy > dead) keys |= kPadDown;
        }
    }
    // In a computed layout A and B are about 2.92 radii apart, more than twice 1.3, so one point
    // cannot press both.
    if (std::hypot(x - p.a_x, y - p.a_y) <= 1.3f * p.a_radius) keys |= kPadA;
    if (std::hypot(x - p.b_x, y - p.b_y) <= 1.3f * p.b_radius) keys |= kPadB;
    const float grow = 2 * slack;
    if (inside(p.select_rect, x, y, grow)) keys |= kPadSelect;
    if (inside(p.start_rect, x, y, grow)) keys |= kPadStart;
    if (inside(p.r_rect, x, y, grow)) keys |= kPadR;
    if (inside(p.l_rect, x, y, grow)) keys |= kPadL;
    return keys;
}

}  // namespace gbaostrel::host
