// TouchState: the layout and its coordinate mapping, the logs and pending
// lists, the script queue with its clock, and the per-frame hand-out.
#include "runtime/host/touch_state.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

// New entries go to the back, so dropping from the front loses the oldest first.
template <typename T>
void keep_newest(std::deque<T>& list, size_t cap) {
    while (list.size() > cap) list.pop_front();
}

// True when the layout cannot be mapped; point_event_unlocked tests it before dividing by these
// sizes.
bool degenerate(const TouchLayout& l) {
    return l.layout_w <= 0 || l.layout_h <= 0 || l.view_w <= 0 || l.view_h <= 0;
}

}  // namespace

// The names are indexed by TouchPhase values, so the order must follow the enum, and a new value
// needs both a name and a higher bound.
const char* touch_phase_name(uint8_t phase) {
    static const char* const kNames[] = {"down", "move", "up", "cancel"};
    return phase < 4 ? kNames[phase] : "unknown";
}

const char* touch_source_name(uint8_t source) {
    static const char* const kNames[] = {"finger", "mouse", "tcp"};
    return source < 3 ? kNames[source] : "unknown";
}

const char* gesture_kind_name(uint8_t kind) {
    static const char* const kNames[] = {
        "tap",   "long_press",     "drag_begin",       "drag_move", "drag_end",
        "swipe", "two_finger_tap", "three_finger_tap", "back",      "cancel"};
    return kind < 10 ? kNames[kind] : "unknown";
}

// An out-of-range direction reads as "none", where the other name functions answer "unknown".
const char* swipe_direction_name(uint8_t direction) {
    static const char* const kNames[] = {"none", "left", "right", "up", "down"};
    return direction < 5 ? kNames[direction] : "none";
}

// The rings get their full size here, since the logging code assigns to slots by index and does
// not append.
TouchState::TouchState()
    : event_log_(kEventLog), gesture_log_(kGestureLog), key_synth_log_(kKeySynthLog) {
    update_derived();
}

// Must run after each change of layout_, with the mutex held once the object is shared. The
// default layout gives a view_scale of 240 / 960 = 0.25.
void TouchState::update_derived() {
    TouchGestureConfig& c = recognizer_.config;
    // The comparison is false for NaN too, so that also ends up as 0.5.
    c.px_per_mm = layout_.px_per_mm > 0.5f ? layout_.px_per_mm : 0.5f;
    c.view_scale = layout_.layout_w >= 1
                       ? static_cast<float>(layout_.view_w) / static_cast<float>(layout_.layout_w)
                       : 0.25f;
}

// Only points mapped from now on use the new layout; logged events keep the coordinates they were
// given.
void TouchState::set_layout(const TouchLayout& layout) {
    std::lock_guard<std::mutex> lock(mutex_);
    layout_ = layout;
    update_derived();
}

TouchLayout TouchState::layout() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return layout_;
}

void TouchState::set_claims(uint32_t claims) {
    std::lock_guard<std::mutex> lock(mutex_);
    claims_ = claims;
}

uint32_t TouchState::claims() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return claims_;
}

void TouchState::set_gesture_timing(uint32_t tap_window_ms, uint32_t long_press_ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    recognizer_.config.tap_window_ms = tap_window_ms;
    recognizer_.config.long_press_ms = long_press_ms;
    update_derived();
}

TouchGestureConfig TouchState::gesture_config() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return recognizer_.config;
}

// Pointers come in slot order, which need not be the order in which the fingers landed.
std::vector<TouchPointerInfo> TouchState::active_pointers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<TouchPointerInfo> out;
    for (const TouchPointerSlot& s : recognizer_.slots) {
        if (!s.active) continue;
        out.push_back({s.id, s.current.vx, s.current.vy, s.current.dx, s.current.dy, s.start.vx,
                       s.start.vy, s.down_ms, s.moved, s.long_pressed});
    }
    return out;
}

// Uses the event mapping as a plain calculator; phase, pointer and time are fillers. Either output
// may be null. With a degenerate layout the outputs are 0 and the result is false.
bool TouchState::window_to_view(float dx, float dy, float* vx, float* vy) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const TouchEvent e = point_event_unlocked(kTouchDown, 0, dx, dy, true, 0);
    if (vx) *vx = e.vx;
    if (vy) *vy = e.vy;
    return e.in_view;
}

void TouchState::view_to_window(float vx, float vy, float* dx, float* dy) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const TouchEvent e = point_event_unlocked(kTouchDown, 0, vx, vy, false, 0);
    if (dx) *dx = e.dx;
    if (dy) *dy = e.dy;
}

TouchEvent TouchState::point_event(uint8_t phase, int32_t pointer, float x, float y, bool drawable,
                                   uint32_t t_ms) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return point_event_unlocked(phase, pointer, x, y, drawable, t_ms);
}

// The caller holds the mutex, which lets advance_script map its steps while pump_script has it
// locked. Fills both coordinate pairs from the one given and marks the source as tcp, for script
// steps as well.
TouchEvent TouchState::point_event_unlocked(uint8_t phase, int32_t pointer, float x, float y,
                                            bool drawable, uint32_t t_ms) const {
    const TouchLayout& l = layout_;
    TouchEvent e;
    e.t_ms = t_ms;
    e.pointer = pointer;
    e.phase = phase;
    e.source = kTouchTcp;
    const bool flat = degenerate(l);
    const float vw = static_cast<float>(l.view_w);
    const float vh = static_cast<float>(l.view_h);
    if (drawable) {
        e.dx = x;
        e.dy = y;
        if (!flat) {
            // With the default layout, drawable (480, 320) becomes 480 * 240 / 960 = 120 and 320 *
            // 160 / 640 = 80.
            e.vx = (x - static_cast<float>(l.layout_x)) * vw / static_cast<float>(l.layout_w);
            e.vy = (y - static_cast<float>(l.layout_y)) * vh / static_cast<float>(l.layout_h);
            // The far edges are exclusive: in a view 240 wide, 239.75 is inside and 240 is
            // outside.
            e.in_view = e.vx >= 0 && e.vy >= 0 && e.vx < vw && e.vy < vh;
        }
    } else {
        e.vx = x;
        e.vy = y;
        if (!flat) {
            e.dx = static_cast<float>(l.layout_w) * x / vw + static_cast<float>(l.layout_x);
            e.dy = static_cast<float>(l.layout_h) * y / vh + static_cast<float>(l.layout_y);
        }
        // This test needs only the view size, so a point can be in view while an empty layout
        // rectangle leaves dx and dy at 0.
        e.in_view = x >= 0 && y >= 0 && x < vw && y < vh;
    }
    return e;
}

// Needs the mutex held. Overwrites any number the producer set, stores the event, then lets the
// recognizer derive gestures from it, which are logged in the same step.
void TouchState::log_event(TouchEvent event) {
    event.seq = next_event_seq_++;
    event_log_[(event.seq - 1) % kEventLog] = event;
    ++events_total_;
    pending_events_.push_back(event);
    // Bounds the list when no frame is pumped: the oldest events then never reach the game, though
    // events_total_ has counted them.
    keep_newest(pending_events_, kEventLog);
    std::vector<TouchGesture> gestures;
    recognizer_.on_event(event, gestures);
    log_gestures(gestures);
}

// Needs the mutex held. Every gesture goes to the ring and to the game's list; some are also
// queued for the host interface.
void TouchState::log_gestures(std::vector<TouchGesture>& gestures) {
    for (TouchGesture& g : gestures) {
        g.seq = next_gesture_seq_++;
        gesture_log_[(g.seq - 1) % kGestureLog] = g;
        ++gestures_total_;
        pending_gestures_.push_back(g);
        // Claims are applied when a gesture is logged, not when it is taken. With claims 0x02 a
        // long press goes to the game alone, while back still reaches both; a three-finger tap
        // cannot be claimed.
        const bool for_ui = g.kind == kGestureThreeFingerTap ||
                            (g.kind == kGestureLongPress && !(claims_ & kTouchClaimLongPress)) ||
                            (g.kind == kGestureBack && !(claims_ & kTouchClaimBack));
        if (for_ui) ui_gestures_.push_back(g);
    }
    keep_newest(pending_gestures_, kGestureLog);
    keep_newest(ui_gestures_, kUiGestures);
}

void TouchState::push_event(TouchEvent event) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_event(event);
}

// Enters a finished gesture without passing the recognizer, so the pointer slots stay as they are.
void TouchState::push_gesture(TouchGesture gesture) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<TouchGesture> one{gesture};
    log_gestures(one);
}

// While the script clock runs, contacts carry its times, and comparing them with the host's `now`
// would give wrong hold durations.
void TouchState::poll_long_press(uint32_t now) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (script_clock_active_) return;  // script playback polls with its own clock
    std::vector<TouchGesture> gestures;
    recognizer_.poll_long_press(now, gestures);
    log_gestures(gestures);
}

void TouchState::cancel_all(uint32_t now) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<TouchGesture> gestures;
    recognizer_.cancel_all(now, gestures);
    log_gestures(gestures);
}

// Empties only the interface's queue; the game's copies stay in pending_gestures_ until the next
// pump.
std::vector<TouchGesture> TouchState::take_ui_gestures() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<TouchGesture> out(ui_gestures_.begin(), ui_gestures_.end());
    ui_gestures_.clear();
    return out;
}

void TouchState::push_key_synth_sample(const KeySynthSample& sample) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Indexing by the total before it is incremented puts sample 0 in slot 0; key_synth_json
    // relies on this.
    key_synth_log_[key_synth_total_ % kKeySynthLog] = sample;
    ++key_synth_total_;
}

void TouchState::set_script(std::vector<TouchScriptStep> steps) {
    // The sort must be stable so that steps sharing a frame, such as a down and its up, keep their
    // given order.
    std::stable_sort(steps.begin(), steps.end(),
                     [](const TouchScriptStep& a, const TouchScriptStep& b) { return a.f < b.f; });
    std::lock_guard<std::mutex> lock(mutex_);
    script_.assign(steps.begin(), steps.end());
    // Replaces any script in progress; the next pump becomes frame 0 of the new one.
    script_started_ = false;
}

// Stays true after the last step until a later pump finds no finger down and stops the script
// clock.
bool TouchState::is_script_busy() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !script_.empty() || script_clock_active_;
}

// Plays the steps due at `frame` and returns the clock of this frame.
uint32_t TouchState::advance_script(uint64_t frame, uint32_t now) {
    if (!script_.empty()) {
        uint64_t elapsed = 0;
        if (!script_started_) {
            script_started_ = true;
            script_start_frame_ = frame;
            // If the script clock is still running, the new script continues from it, so time does
            // not jump for fingers already down.
            script_base_ms_ = script_clock_active_ ? script_clock_ms_ : now;
            script_clock_active_ = true;
        } else {
            // The difference is unsigned, so frame numbers must not go below the start frame or it
            // would wrap to a huge value.
            elapsed = frame - script_start_frame_;
        }
        // Computed from the script's start so that rounding does not add up: 100 frames give 1674
        // ms, where adding 17 each time would give 1700.
        const uint32_t clock =
            script_base_ms_ +
            static_cast<uint32_t>(std::llround(static_cast<double>(elapsed) * kScriptFrameMs));
        script_clock_ms_ = clock;
        // If frames were skipped, all overdue steps play now, in order and with this frame's
        // clock.
        while (!script_.empty() && elapsed >= script_.front().f) {
            const TouchScriptStep step = script_.front();
            script_.pop_front();
            log_event(point_event_unlocked(step.phase, step.pointer, step.x, step.y, step.drawable,
                                           clock));
        }
        return clock;
    }
    // The steps are used up, but the clock keeps going in whole 17 ms steps so that a finger left
    // down can still become a long press.
    if (script_clock_active_) {
        const uint32_t clock = script_clock_ms_ + 17;
        script_clock_ms_ = clock;
        // Takes effect from the next pump; this frame still returns the script's time.
        if (recognizer_.active_count() == 0) script_clock_active_ = false;
        return clock;
    }
    return now;
}

// Meant to run once per frame. Script steps and the long-press poll come first, so what they
// produce is stamped and handed out in this same frame.
TouchFrameInput TouchState::pump_script(uint64_t frame, uint32_t now) {
    std::lock_guard<std::mutex> lock(mutex_);
    TouchFrameInput input;
    input.clock_ms = advance_script(frame, now);
    std::vector<TouchGesture> gestures;
    recognizer_.poll_long_press(input.clock_ms, gestures);
    log_gestures(gestures);
    for (TouchEvent& e : pending_events_) {
        e.frame = frame;
        TouchEvent& logged = event_log_[(e.seq - 1) % kEventLog];
        // Numbers a ring length apart share a slot, so the number is compared before the logged
        // copy is stamped.
        if (logged.seq == e.seq) logged.frame = frame;
    }
    for (TouchGesture& g : pending_gestures_) {
        g.frame = frame;
        TouchGesture& logged = gesture_log_[(g.seq - 1) % kGestureLog];
        if (logged.seq == g.seq) logged.frame = frame;
    }
    input.events.assign(pending_events_.begin(), pending_events_.end());
    input.gestures.assign(pending_gestures_.begin(), pending_gestures_.end());
    pending_events_.clear();
    pending_gestures_.clear();
    for (const TouchPointerSlot& s : recognizer_.slots) {
        if (!s.active) continue;
        input.pointers.push_back({s.id, s.current.vx, s.current.vy, s.current.dx, s.current.dy,
                                  s.start.vx, s.start.vy, s.down_ms, s.moved, s.long_pressed});
    }
    return input;
}

// Clears the logs, queues, script and claims, but assigns neither the layout nor the gesture
// settings.
void TouchState::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<TouchGesture> dropped;
    // Ends open contacts in the recognizer; the resulting gestures are discarded, unlike in
    // cancel_all.
    recognizer_.cancel_all(0, dropped);
    // Numbering restarts at 1, so a reader that keeps an old, higher `since` gets nothing until
    // the new numbers pass it.
    next_event_seq_ = next_gesture_seq_ = 1;
    events_total_ = gestures_total_ = key_synth_total_ = 0;
    std::fill(event_log_.begin(), event_log_.end(), TouchEvent{});
    std::fill(gesture_log_.begin(), gesture_log_.end(), TouchGesture{});
    std::fill(key_synth_log_.begin(), key_synth_log_.end(), KeySynthSample{});
    pending_events_.clear();
    pending_gestures_.clear();
    ui_gestures_.clear();
    script_.clear();
    script_started_ = false;
    script_clock_active_ = false;
    script_clock_ms_ = 0;
    claims_ = 0;
}

TouchState& touch_state() {
    // Built on the first call; C++ guarantees one construction even if several threads arrive
    // together.
    static TouchState state;
    return state;
}

uint32_t touch_clock_ms() {
    static const std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
    const auto elapsed = std::chrono::steady_clock::now() - origin;
    // The cast wraps after 2^32 ms, about 49.7 days.
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}
