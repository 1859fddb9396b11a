// The on-screen pad inside the host window: fingers on it press console keys
// directly, fingers on its toggle button show or hide it or drag it to a
// place that is remembered, other fingers go to TouchState. Also the window's
// overlay painter (game callback, pad, toggle button, long-press rings).
#include <algorithm>
#include <cmath>

#include "runtime/host/host_window.h"
#include "runtime/host/host_window_impl.h"
#include "runtime/host/runtime_menu.h"
#include "runtime/host/touch_state.h"

using gbaostrel::HostOverlay;
using gbaostrel::host::PadRect;
using gbaostrel::host::TouchPadInputs;
using gbaostrel::host::TouchPadLayout;

namespace {

// Red sits in the lowest byte and alpha in the highest: rgba(12, 16, 28, 150) is 0x961C100C.
constexpr uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return r | g << 8 | b << 16 | a << 24;
}

constexpr uint32_t kIdleFill = rgba(12, 16, 28, 150);
constexpr uint32_t kPressedFill = rgba(255, 214, 74, 230);
constexpr uint32_t kOutline = rgba(240, 244, 252, 210);
constexpr uint32_t kAIdle = rgba(196, 52, 64, 190);
constexpr uint32_t kBIdle = rgba(40, 120, 200, 190);
constexpr uint32_t kLabel = rgba(255, 255, 255, 235);
constexpr uint32_t kToggleDragging = rgba(80, 210, 255, 170);
constexpr uint32_t kToggleShown = rgba(255, 214, 74, 120);
constexpr uint32_t kToggleHidden = rgba(20, 26, 38, 110);
constexpr uint32_t kToggleOutline = rgba(230, 238, 248, 150);
constexpr uint32_t kToggleIcon = rgba(230, 238, 248, 190);
constexpr uint32_t kRing = rgba(80, 210, 255, 200);

void fill(HostOverlay& o, uint32_t colour, const PadRect& r, float rounding) {
    o.fill_rect(colour, true, r.x, r.y, r.w, r.h, rounding);
}

void outline(HostOverlay& o, const PadRect& r, float rounding, float t) {
    o.draw_rect(kOutline, true, r.x, r.y, r.w, r.h, rounding, t);
}

// Sizes follow p, the pixels per millimetre, so the label keeps its physical size across screens.
// It starts 2.6 mm above the centre, half of its 5.2 mm size, which centres it vertically.
void draw_button(HostOverlay& o, float x, float y, float radius, bool pressed, uint32_t idle,
                 const char* label, float p, float t) {
    o.fill_circle(pressed ? kPressedFill : idle, true, x, y, radius);
    o.draw_circle(kOutline, true, x, y, radius, t);
    if (o.supports_text()) o.draw_text(kLabel, label, 1, true, x, y - 2.6f * p, 5.2f * p);
}

void draw_box(HostOverlay& o, const PadRect& r, bool pressed, float rounding, const char* label,
              float p, float t) {
    fill(o, pressed ? kPressedFill : kIdleFill, r, rounding);
    outline(o, r, rounding, t);
    if (!o.supports_text()) return;
    // The label shrinks with a low box. At 4 pixels per millimetre and a height of 20, the limits
    // are 13.6 and 12.4, so 12.4 is used and 3.8 pixels remain above and below.
    const float size = std::min(3.4f * p, 0.62f * r.h);
    o.draw_text(kLabel, label, 1, true, r.x + r.w / 2, r.y + (r.h - size) / 2, size);
}

// Finds the slot that follows a finger, or null when the finger is not tracked. The active check
// is needed because a freed slot still holds a finger value that could equal a real id.
PadContact* contact_of(HostWindow::Impl& w, int64_t finger) {
    for (PadContact& c : w.pad_contacts) {
        if (c.active && c.finger == finger) return &c;
    }
    return nullptr;
}

}  // namespace

// Drawing and hit testing both get their rectangles from here, so what is seen and what reacts to
// a finger agree. The result is computed on each call, so changed insets, drawable size or toggle
// position take effect at once.
TouchPadLayout HostWindow::Impl::pad_layout() const {
    TouchPadInputs in;
    in.px_per_mm = px_per_mm;
    in.drawable_w = logged_drawable_w;
    in.drawable_h = logged_drawable_h;
    std::copy(std::begin(insets), std::end(insets), in.insets);
    in.layout_x = layout.x;
    in.layout_y = layout.y;
    in.layout_w = layout.w;
    in.layout_h = layout.h;
    in.toggle_custom = toggle_custom;
    in.toggle_x = toggle_x;
    in.toggle_y = toggle_y;
    return gbaostrel::host::touch_pad_layout(in);
}

void HostWindow::draw_touch_pad(HostOverlay& o) {
    if (!is_open()) return;
    const Impl& w = *impl_;
    if (!w.touch_controls || !w.pad_visible) return;
    uint16_t pressed = 0;
    for (const PadContact& c : w.pad_contacts) {
        // Keys of several fingers are merged, so a direction held by one thumb and A held by the
        // other both light up.
        if (c.active && c.on_pad) pressed |= c.keys;
    }
    const TouchPadLayout pad = w.pad_layout();
    const float p = w.px_per_mm;
    // Lines scale with the screen but never get thinner than 2 pixels.
    const float t = std::max(0.45f * p, 2.0f);
    const float c = pad.dpad_width;
    const float d = pad.dpad_arm;
    const float x = pad.dpad_x;
    const float y = pad.dpad_y;
    // The cross is two overlapping bars: dpad_width is their thickness and dpad_arm the reach from
    // the centre to each tip.
    const PadRect vertical{x - c / 2, y - d, c, 2 * d};
    const PadRect horizontal{x - d, y - c / 2, 2 * d, c};
    fill(o, kIdleFill, vertical, 0.2f * c);
    fill(o, kIdleFill, horizontal, 0.2f * c);
    using namespace gbaostrel::host;
    // A lit arm runs from its tip to the edge of the centre square. With a thickness of 40 and an
    // arm of 60, the upper one covers 60 to 20 pixels above the centre, a length of 40. The lit
    // arms go over the idle bars and under the outlines.
    if (pressed & kPadUp) fill(o, kPressedFill, {x - c / 2, y - d, c, d - c / 2}, 0.2f * c);
    if (pressed & kPadDown) fill(o, kPressedFill, {x - c / 2, y + c / 2, c, d - c / 2}, 0.2f * c);
    if (pressed & kPadLeft) fill(o, kPressedFill, {x - d, y - c / 2, d - c / 2, c}, 0.2f * c);
    if (pressed & kPadRight) fill(o, kPressedFill, {x + c / 2, y - c / 2, d - c / 2, c}, 0.2f * c);
    outline(o, vertical, 0.2f * c, t);
    outline(o, horizontal, 0.2f * c, t);
    draw_button(o, pad.a_x, pad.a_y, pad.a_radius, pressed & kPadA, kAIdle, "A", p, t);
    draw_button(o, pad.b_x, pad.b_y, pad.b_radius, pressed & kPadB, kBIdle, "B", p, t);
    draw_box(o, pad.l_rect, pressed & kPadL, 2 * p, "L", p, t);
    draw_box(o, pad.r_rect, pressed & kPadR, 2 * p, "R", p, t);
    draw_box(o, pad.select_rect, pressed & kPadSelect, pad.select_rect.h / 2, "SELECT", p, t);
    draw_box(o, pad.start_rect, pressed & kPadStart, pad.start_rect.h / 2, "START", p, t);
}

// Paints from back to front: the game's own overlay, the pad, the toggle button, then the
// long-press rings.
void HostWindow::paint_overlays(HostOverlay& o) {
    if (!is_open()) return;
    const Impl& w = *impl_;
    if (w.overlay_painter) w.overlay_painter(&o);
    draw_touch_pad(o);
    // This does not depend on pad_visible, so the button stays on screen to bring a hidden pad
    // back.
    if (w.game_touch && (w.touch_controls || w.touch_emulation)) {
        bool dragging = false;
        for (const PadContact& c : w.pad_contacts) dragging |= c.active && c.toggle_drag;
        const PadRect r = w.pad_layout().toggle_rect;
        const uint32_t colour =
            dragging ? kToggleDragging : (w.pad_visible ? kToggleShown : kToggleHidden);
        o.fill_rect(colour, true, r.x, r.y, r.w, r.h, 0.3f * r.h);
        o.draw_rect(kToggleOutline, true, r.x, r.y, r.w, r.h, 0.3f * r.h, 1.5f);
        // The icon is a small gamepad: two crossed bars on the left and two dots on the right, all
        // measured in q so that it scales with the button's height.
        const float q = 0.18f * r.h;
        const float px = r.x + 0.32f * r.w;
        const float py = r.y + r.h / 2;
        o.fill_rect(kToggleIcon, true, px - 0.4f * q, py - 1.2f * q, 0.8f * q, 2.4f * q, 0);
        o.fill_rect(kToggleIcon, true, px - 1.2f * q, py - 0.4f * q, 2.4f * q, 0.8f * q, 0);
        o.fill_circle(kToggleIcon, true, r.x + 0.68f * r.w, py - 0.5f * q, 0.55f * q);
        o.fill_circle(kToggleIcon, true, r.x + 0.8f * r.w, py + 0.5f * q, 0.55f * q);
    }
    if (!(w.touch_claims & kTouchClaimLongPress) && w.runtime_menu) {
        TouchState& touch = touch_state();
        const uint32_t hold = touch.gesture_config().long_press_ms;
        const uint32_t now = touch_clock_ms();
        for (const TouchPointerInfo& pointer : touch.active_pointers()) {
            if (pointer.moved || pointer.long_pressed) continue;
            // Unsigned subtraction gives the right duration even when the millisecond clock wraps
            // round between press and now.
            const uint32_t held = now - pointer.down_ms;
            // Short taps draw no ring, and a hold time of zero would otherwise be a divisor below.
            if (held <= 149 || hold == 0) continue;
            // With a hold time of 650 ms, a finger down for 325 ms shows half a ring; from 650 ms
            // on it is full.
            const float part = std::min(static_cast<float>(held) / static_cast<float>(hold), 1.0f);
            o.draw_arc(kRing, true, pointer.dx, pointer.dy, 7 * w.px_per_mm, 1.2f * w.px_per_mm,
                       0.0f, part);
        }
    }
}

// A finger gets its role when it goes down (toggle button, pad, or forwarded touch) and keeps it
// until it lifts. Later events look up its slot and act by that role, wherever the finger has
// moved. Any type other than down or up is handled as a move.
void HostWindow::Impl::handle_finger(HostWindow& window, const SDL_TouchFingerEvent& f,
                                     uint32_t type) {
    if (runtime_menu_is_open(runtime_menu)) {
        // An open menu stops finger events here, but a release must still free the slot, or keys
        // held when the menu opened would stay set after the finger has gone.
        if (type == SDL_FINGERUP) {
            if (PadContact* c = contact_of(*this, static_cast<int64_t>(f.fingerId))) *c = {};
        }
        return;
    }
    // SDL gives finger positions as fractions of the window: 0.5 across a 1280-pixel drawable is
    // 640.
    const float x = f.x * static_cast<float>(logged_drawable_w);
    const float y = f.y * static_cast<float>(logged_drawable_h);
    const TouchPadLayout pad = pad_layout();
    const float p = px_per_mm;
    const int64_t id = static_cast<int64_t>(f.fingerId);
    const bool toggle_on = game_touch && (touch_controls || touch_emulation);
    auto forward = [&](uint8_t phase) {
        TouchState& touch = touch_state();
        TouchEvent e;
        e.t_ms = touch_clock_ms();
        // Masking to 31 bits keeps the pointer number from turning negative in the 32-bit field.
        e.pointer = static_cast<int32_t>(id & 0x7FFFFFFF);
        e.phase = phase;
        e.source = f.touchId == SDL_MOUSE_TOUCHID ? kTouchMouse : kTouchFinger;
        e.dx = x;
        e.dy = y;
        e.in_view = touch.window_to_view(x, y, &e.vx, &e.vy);
        touch.push_event(e);
    };

    if (type == SDL_FINGERDOWN) {
        PadContact* c = contact_of(*this, id);
        if (!c) {
            for (PadContact& free : pad_contacts) {
                if (!free.active) {
                    c = &free;
                    break;
                }
            }
            if (!c) return;  // ten fingers already
            *c = {};
            c->active = true;
            c->finger = id;
        }
        c->start_x = c->x = x;
        c->start_y = c->y = y;
        const PadRect& t = pad.toggle_rect;
        // The button reacts up to 2 mm outside its drawn edge, and the release test for a tap uses
        // the same margin.
        const bool on_toggle = toggle_on && gbaostrel::host::inside(t, x, y, 2 * p);
        auto grab = [&] {
            c->toggle_drag = true;
            // Remembers how far the button's centre lies from the finger, so the button does not
            // jump under it when a drag starts. A centre at 100 touched at 90 gives 10, which is
            // added to later positions.
            c->grab_x = t.x + t.w / 2 - x;
            c->grab_y = t.y + t.h / 2 - y;
        };
        if (pad_visible && touch_controls) {
            const uint16_t keys = gbaostrel::host::touch_pad_hit_test(pad, x, y, p);
            // The toggle button is tested before the pad's keys, so it wins where the two overlap.
            // A press that hits neither goes on as an ordinary touch.
            if (on_toggle) {
                grab();
                return;
            }
            if (keys != 0) {
                c->on_pad = true;
                c->keys = keys;
                return;
            }
        } else if (on_toggle) {
            grab();
            return;
        }
        c->forwarded = true;
        forward(kTouchDown);
        return;
    }

    PadContact* c = contact_of(*this, id);
    if (!c) return;
    c->x = x;
    c->y = y;
    const bool up = type == SDL_FINGERUP;
    if (c->on_pad) {
        // Sliding changes keys without lifting, for example from one direction to the next. Off
        // the keys the finger presses nothing, yet it remains a pad finger and is not handed to
        // TouchState.
        c->keys = gbaostrel::host::touch_pad_hit_test(pad, x, y, p);
    } else if (c->forwarded) {
        forward(up ? kTouchUp : kTouchMove);
    } else if (c->toggle_drag) {
        // Small tremors must not turn a tap into a drag: at 4 pixels per millimetre the finger has
        // to travel more than 10 pixels. Once passed, the threshold is not checked again, so
        // moving back does not make it a tap.
        if (!c->toggle_moved && std::hypot(x - c->start_x, y - c->start_y) > 2.5f * p) {
            c->toggle_moved = true;
        }
        if (c->toggle_moved) {
            const float sw = static_cast<float>(logged_drawable_w - insets[0] - insets[2]);
            const float sh = static_cast<float>(logged_drawable_h - insets[1] - insets[3]);
            // The position is stored as a fraction of the area inside the insets, so it carries
            // over to other window sizes. With a width of 1000 and insets of 50 on both sides, a
            // centre at 500 gives 450 / 900 = 0.5. The lower limit of 1 prevents division by zero.
            toggle_x = std::clamp(
                (x + c->grab_x - static_cast<float>(insets[0])) / std::max(sw, 1.0f), 0.0f, 1.0f);
            toggle_y = std::clamp(
                (y + c->grab_y - static_cast<float>(insets[1])) / std::max(sh, 1.0f), 0.0f, 1.0f);
            toggle_custom = true;
            // Saved once on release, since writing the file on every move would be costly.
            if (up) window.save_touch_audio_settings();
        } else if (up && gbaostrel::host::inside(pad.toggle_rect, x, y, 2 * p)) {
            window.set_touch_pad_visible(!pad_visible);
        }
    }
    // Comes last, because the branches above still need the finger's role and start position when
    // it lifts.
    if (up) *c = {};
}
