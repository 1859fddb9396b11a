// The gesture recognizer: tap, long press, drag, swipe, two- and
// three-finger taps and cancels, from contact events of up to ten pointers.
// A contact has moved once its squared drawable distance from the start
// point is strictly beyond (slop_mm * px_per_mm) squared. Velocities are
// measured over the newest samples no older than 100 ms.
#include <cmath>

#include "runtime/host/touch_state.h"

namespace {

constexpr uint32_t kHistory = 6;
constexpr uint32_t kVelocityWindowMs = 100;

// Lifted contacts leave their id behind in the slot, so only active slots may match.
TouchPointerSlot* find_slot(TouchGestureRecognizer& r, int32_t id) {
    for (TouchPointerSlot& slot : r.slots) {
        if (slot.active && slot.id == id) return &slot;
    }
    return nullptr;
}

// An id that is already down gets its own slot back, so no id holds two. A free slot is wiped
// first because lifting a finger clears only its active flag. Returns null when every slot is
// taken.
TouchPointerSlot* acquire_slot(TouchGestureRecognizer& r, int32_t id) {
    if (TouchPointerSlot* slot = find_slot(r, id)) return slot;
    for (TouchPointerSlot& slot : r.slots) {
        if (!slot.active) {
            slot = TouchPointerSlot{};
            slot.active = true;
            slot.id = id;
            return &slot;
        }
    }
    return nullptr;
}

// x and y are view positions, while dx and dy are the current drawable position, not a distance
// travelled. The unsigned subtraction keeps the duration right when the millisecond clock wraps.
TouchGesture make_gesture(const TouchPointerSlot& slot, uint8_t kind, uint32_t t) {
    TouchGesture g;
    g.kind = kind;
    g.pointer = slot.id;
    g.t_ms = t;
    g.x = slot.current.vx;
    g.y = slot.current.vy;
    g.start_x = slot.start.vx;
    g.start_y = slot.start.vy;
    g.dx = slot.current.dx;
    g.dy = slot.current.dy;
    g.start_dx = slot.start.dx;
    g.start_dy = slot.start.dy;
    g.duration_ms = t - slot.down_ms;
    g.fingers = 1;
    g.start_in_view = slot.start_in_view;
    g.source = slot.source;
    return g;
}

TouchPoint point_of(const TouchEvent& e) { return {e.dx, e.dy, e.vx, e.vy}; }

bool beyond_slop(const TouchGestureConfig& c, const TouchPointerSlot& slot) {
    const float ddx = slot.current.dx - slot.start.dx;
    const float ddy = slot.current.dy - slot.start.dy;
    const float slop = c.slop_mm * c.px_per_mm;
    return ddx * ddx + ddy * ddy > slop * slop;
}

// A ring whose head is the newest sample: the head advances before the write, and once six samples
// are held the oldest is overwritten.
void push_history(TouchPointerSlot& slot, float x, float y, uint32_t t) {
    slot.hist_head = (slot.hist_head + 1) % kHistory;
    slot.hist_x[slot.hist_head] = x;
    slot.hist_y[slot.hist_head] = y;
    slot.hist_t[slot.hist_head] = t;
    slot.hist_count = slot.hist_count + 1 < kHistory ? slot.hist_count + 1 : kHistory;
}

// drag_end, and a swipe when the flick was long, fast and along one axis.
void emit_drag_end(const TouchGestureConfig& c, const TouchPointerSlot& slot, uint32_t t,
                   std::vector<TouchGesture>& out) {
    // Walks back from the newest sample, which the lifting event has just stored, to the oldest
    // one within the window. With samples at 40, 80, 120 and 150 and a lift at 150, the ages are
    // 110, 70, 30 and 0, so the one at 80 is the reference.
    uint32_t ref = slot.hist_head;
    for (uint32_t k = 1; k < slot.hist_count; ++k) {
        const uint32_t i = (slot.hist_head + kHistory - k) % kHistory;
        if (t - slot.hist_t[i] > kVelocityWindowMs) break;
        ref = i;
    }
    const uint32_t dt = t - slot.hist_t[ref];
    float vx = 0.0f;
    float vy = 0.0f;
    // Without elapsed time the velocity stays zero instead of dividing by zero.
    if (dt != 0) {
        vx = (slot.current.dx - slot.hist_x[ref]) * 1000.0f / static_cast<float>(dt);
        vy = (slot.current.dy - slot.hist_y[ref]) * 1000.0f / static_cast<float>(dt);
    }
    TouchGesture end = make_gesture(slot, kGestureDragEnd, t);
    // Reported velocities are scaled to the view, while the swipe test below uses the unscaled
    // drawable ones, as its limits are converted from millimetres.
    end.velocity_x = vx * c.view_scale;
    end.velocity_y = vy * c.view_scale;
    out.push_back(end);

    const float ddx = slot.current.dx - slot.start.dx;
    const float ddy = slot.current.dy - slot.start.dy;
    const bool far = std::sqrt(ddx * ddx + ddy * ddy) >= c.swipe_min_mm * c.px_per_mm;
    const bool fast = std::sqrt(vx * vx + vy * vy) >= c.swipe_min_mm_per_s * c.px_per_mm;
    // One axis must be at least twice the other: (40, 20) passes, (40, 25) does not.
    const bool one_axis =
        std::fabs(ddx) >= 2 * std::fabs(ddy) || std::fabs(ddy) >= 2 * std::fabs(ddx);
    if (!far || !fast || !one_axis) return;
    TouchGesture swipe = end;
    // The swipe copies the drag end, velocities included, and follows it in the output.
    swipe.kind = kGestureSwipe;
    if (std::fabs(ddx) > std::fabs(ddy)) {
        swipe.swipe = ddx < 0 ? kSwipeLeft : kSwipeRight;
    } else {
        swipe.swipe = ddy < 0 ? kSwipeUp : kSwipeDown;
    }
    out.push_back(swipe);
}

void end_sequence(TouchGestureRecognizer& r) {
    r.sequence_active = false;
    r.multi = false;
}

// Frees the contact, and once the last finger is up closes the sequence. Only then can a
// multi-finger tap be reported, and only if no finger moved and the whole sequence was short
// enough.
void release(TouchGestureRecognizer& r, TouchPointerSlot& slot, uint32_t t,
             std::vector<TouchGesture>& out) {
    const TouchPointerSlot lifted = slot;
    slot.active = false;
    if (r.active_count() > 0) return;
    if (r.multi && !r.sequence_moved && t - r.sequence_start_ms <= r.config.multi_tap_max_ms) {
        // The position is that of the last finger lifted, but the duration runs from the first
        // press. Three or more fingers share one kind, with the peak number in fingers.
        TouchGesture g = make_gesture(
            lifted, r.max_fingers == 2 ? kGestureTwoFingerTap : kGestureThreeFingerTap, t);
        g.duration_ms = t - r.sequence_start_ms;
        g.fingers = static_cast<uint8_t>(r.max_fingers > 255 ? 255 : r.max_fingers);
        out.push_back(g);
    }
    end_sequence(r);
}

// The first press opens a sequence; a further one while it is open makes it a multi-finger
// sequence, which lasts until every finger is gone.
void on_down(TouchGestureRecognizer& r, const TouchEvent& e, std::vector<TouchGesture>& out) {
    TouchPointerSlot* slot = acquire_slot(r, e.pointer);
    if (!slot) return;  // all ten busy: logged, otherwise ignored
    const uint32_t t = e.t_ms;
    slot->source = e.source;
    slot->start = slot->current = point_of(e);
    slot->start_in_view = e.in_view;
    slot->down_ms = slot->last_ms = t;
    slot->hist_x[0] = e.dx;
    slot->hist_y[0] = e.dy;
    slot->hist_t[0] = t;
    slot->hist_count = 1;
    slot->hist_head = 0;
    // The count includes the contact just stored.
    const uint32_t n = static_cast<uint32_t>(r.active_count());
    if (!r.sequence_active) {
        r.sequence_moved = false;
        r.multi = false;
        r.sequence_active = true;
        r.sequence_start_ms = t;
        r.max_fingers = n > 1 ? n : 1;
        return;
    }
    if (n >= 2) {
        // At the switch to several fingers, a drag or long press in progress is ended with a
        // cancel, since single-finger gestures are no longer reported from here on.
        if (!r.multi) {
            for (TouchPointerSlot& other : r.slots) {
                if (!other.active || &other == slot) continue;
                if (other.dragging || other.long_pressed) {
                    out.push_back(make_gesture(other, kGestureCancel, t));
                }
                other.dragging = false;
            }
        }
        r.multi = true;
        // A finger that joins too late is recorded as movement, which is enough to rule out the
        // multi-finger tap in release.
        if (t - r.sequence_start_ms > r.config.multi_tap_stagger_ms) r.sequence_moved = true;
    }
    // Keeps the peak, because the active count has dropped by the time the tap is judged.
    if (n > r.max_fingers) r.max_fingers = n;
}

// A lift carries a final position, so it first updates the contact like a move and may itself
// cross the slop.
void on_move_or_up(TouchGestureRecognizer& r, const TouchEvent& e, std::vector<TouchGesture>& out) {
    TouchPointerSlot* slot = find_slot(r, e.pointer);
    if (!slot) return;
    const uint32_t t = e.t_ms;
    const bool up = e.phase == kTouchUp;
    slot->current = point_of(e);
    slot->last_ms = t;
    push_history(*slot, e.dx, e.dy, t);
    if (!slot->moved && beyond_slop(r.config, *slot)) {
        slot->moved = true;
        r.sequence_moved = true;
    }
    // Holds even after all but one finger has lifted, so the remaining finger cannot start a drag
    // or become a tap.
    if (r.multi) {
        if (up) release(r, *slot, t, out);
        return;
    }
    // A contact already reported as a long press never turns into a drag, however far it moves.
    if (slot->moved && !slot->long_pressed) {
        if (!slot->dragging) {
            slot->dragging = true;
            out.push_back(make_gesture(*slot, kGestureDragBegin, t));
            // When the lift itself crosses the slop, control falls through so that the drag begin
            // is followed by its end.
            if (!up) return;
        } else if (!up) {
            out.push_back(make_gesture(*slot, kGestureDragMove, t));
            return;
        }
    }
    if (!up) return;
    if (slot->dragging) {
        emit_drag_end(r.config, *slot, t, out);
    } else if (!slot->moved && !slot->long_pressed) {
        out.push_back(make_gesture(*slot, kGestureTap, t));
    }
    release(r, *slot, t, out);
}

// In a multi-finger sequence the slot is freed silently, as any drag or long press was already
// cancelled when the second finger landed.
void on_cancel(TouchGestureRecognizer& r, const TouchEvent& e, std::vector<TouchGesture>& out) {
    TouchPointerSlot* slot = find_slot(r, e.pointer);
    if (!slot) return;
    if (!r.multi && (slot->dragging || slot->long_pressed)) {
        out.push_back(make_gesture(*slot, kGestureCancel, e.t_ms));
    }
    slot->active = false;
    if (r.active_count() == 0) end_sequence(r);
}

}  // namespace

int TouchGestureRecognizer::active_count() const {
    int n = 0;
    for (const TouchPointerSlot& slot : slots) n += slot.active ? 1 : 0;
    return n;
}

void TouchGestureRecognizer::on_event(const TouchEvent& event, std::vector<TouchGesture>& out) {
    switch (event.phase) {
        case kTouchDown:
            on_down(*this, event, out);
            break;
        case kTouchMove:
        case kTouchUp:
            on_move_or_up(*this, event, out);
            break;
        case kTouchCancel:
            on_cancel(*this, event, out);
            break;
        default:
            break;
    }
}

// A resting finger may send no events, so the caller has to poll with the current time. The flag
// set here limits the report to one per contact.
void TouchGestureRecognizer::poll_long_press(uint32_t now, std::vector<TouchGesture>& out) {
    if (multi) return;
    for (TouchPointerSlot& slot : slots) {
        if (!slot.active || slot.moved || slot.long_pressed) continue;
        const uint32_t held = now - slot.down_ms;
        // If now is earlier than the press, the difference wraps: 95 - 100 gives 4294967291, which
        // is -5 when signed, and is rejected instead of passing as a very long hold.
        if (held >= config.long_press_ms && static_cast<int32_t>(held) >= 0) {
            slot.long_pressed = true;
            out.push_back(make_gesture(slot, kGestureLongPress, now));
        }
    }
}

// Drops every contact at once without taps or drag ends. Cancels are reported only for
// single-finger drags and long presses, and the next press opens a new sequence.
void TouchGestureRecognizer::cancel_all(uint32_t now, std::vector<TouchGesture>& out) {
    for (TouchPointerSlot& slot : slots) {
        if (!slot.active) continue;
        if (!multi && (slot.dragging || slot.long_pressed)) {
            out.push_back(make_gesture(slot, kGestureCancel, now));
        }
        slot.active = false;
    }
    end_sequence(*this);
}
