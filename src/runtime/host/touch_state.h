// The process-wide touch record. Every producer of touch contacts feeds it
// (the host window's finger and emulated-mouse events, the debug server's
// touch commands, scripted steps); it tracks up to ten pointers, runs the
// gesture recognizer over every event, keeps numbered rings of events,
// gestures and key-synthesis samples, and hands each frame's events,
// gestures and pointer snapshot to the session's frame touch hook.
//
// Times are unsigned 32-bit milliseconds of touch_clock_ms, or of the script
// clock while a script plays (16.7427 ms per frame, so a script yields the
// same gestures whatever the host's timing). One mutex guards everything;
// every operation copies in or out under it and no reference escapes.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

enum TouchPhase : uint8_t { kTouchDown = 0, kTouchMove = 1, kTouchUp = 2, kTouchCancel = 3 };
enum TouchSource : uint8_t { kTouchFinger = 0, kTouchMouse = 1, kTouchTcp = 2 };
enum TouchGestureKind : uint8_t {
    kGestureTap = 0,
    kGestureLongPress = 1,
    kGestureDragBegin = 2,
    kGestureDragMove = 3,
    kGestureDragEnd = 4,
    kGestureSwipe = 5,
    kGestureTwoFingerTap = 6,
    kGestureThreeFingerTap = 7,  // three or more fingers
    kGestureBack = 8,            // pushed by the host window or the debug server
    kGestureCancel = 9,
};
enum SwipeDirection : uint8_t {
    kSwipeNone = 0,
    kSwipeLeft = 1,
    kSwipeRight = 2,
    kSwipeUp = 3,
    kSwipeDown = 4,
};

const char* touch_phase_name(uint8_t phase);
const char* touch_source_name(uint8_t source);
const char* gesture_kind_name(uint8_t kind);
const char* swipe_direction_name(uint8_t direction);

// Claims: gestures the game consumes itself instead of the host interface.
constexpr uint32_t kTouchClaimLongPress = 0x02;
constexpr uint32_t kTouchClaimBack = 0x20;

// Drawable coordinates (dx, dy) are host pixels; view coordinates (vx, vy)
// are game-view pixels.
struct TouchEvent {
    uint64_t seq = 0;  // assigned when logged, from 1
    uint32_t t_ms = 0;
    uint64_t frame = 0;  // stamped when handed to the game
    int32_t pointer = 0;
    uint8_t phase = kTouchDown;
    uint8_t source = kTouchFinger;
    float dx = 0, dy = 0, vx = 0, vy = 0;
    bool in_view = false;
};

struct TouchGesture {
    uint64_t seq = 0;
    uint8_t kind = kGestureTap;
    int32_t pointer = 0;
    uint32_t t_ms = 0;
    uint64_t frame = 0;
    float x = 0, y = 0, start_x = 0, start_y = 0;      // view
    float dx = 0, dy = 0, start_dx = 0, start_dy = 0;  // drawable
    float velocity_x = 0, velocity_y = 0;              // view pixels/s: drag_end, swipe
    uint32_t duration_ms = 0;
    uint8_t swipe = kSwipeNone;
    uint8_t fingers = 1;
    bool start_in_view = false;
    uint8_t source = kTouchFinger;
};

struct TouchPointerInfo {
    int32_t id;
    float vx, vy, dx, dy, start_vx, start_vy;
    uint32_t down_ms;
    bool moved;
    bool long_pressed;
};

// Key masks are KEYINPUT's 10-bit active-low layout (0x3FF: nothing pressed).
struct KeySynthSample {
    uint64_t frame = 0;
    uint16_t host = 0x3FF;
    uint16_t synth = 0x3FF;
    uint16_t composed = 0x3FF;  // host & synth & 0x3FF, what the game reads
};

struct TouchLayout {
    int32_t drawable_w = 960;
    int32_t drawable_h = 640;
    int32_t layout_x = 0;
    int32_t layout_y = 0;
    int32_t layout_w = 960;
    int32_t layout_h = 640;
    int32_t scale = 4;
    int32_t view_w = 240;
    int32_t view_h = 160;
    uint32_t margin_left = 0;
    uint32_t margin_right = 0;
    uint32_t margin_top = 0;
    uint32_t margin_bottom = 0;
    float px_per_mm = 6.0f;
    int32_t insets[4] = {0, 0, 0, 0};  // left, top, right, bottom
};
static_assert(sizeof(TouchLayout) == 18 * 4, "TouchLayout is eighteen 32-bit values");

struct TouchGestureConfig {
    float px_per_mm = 6.0f;    // derived: the layout's, at least 0.5
    float view_scale = 0.25f;  // derived: view pixels per drawable pixel
    float slop_mm = 2.5f;
    uint32_t tap_window_ms = 350;  // handed out; no decision depends on it
    uint32_t long_press_ms = 450;
    float swipe_min_mm = 8.0f;
    float swipe_min_mm_per_s = 120.0f;
    uint32_t multi_tap_stagger_ms = 200;
    uint32_t multi_tap_max_ms = 450;
};

struct TouchPoint {
    float dx = 0, dy = 0, vx = 0, vy = 0;
};

struct TouchPointerSlot {
    bool active = false;
    int32_t id = 0;
    uint8_t source = kTouchFinger;
    TouchPoint start;
    TouchPoint current;
    bool start_in_view = false;
    uint32_t down_ms = 0;
    uint32_t last_ms = 0;
    bool moved = false;
    bool dragging = false;
    bool long_pressed = false;
    // Ring of the last six drawable samples; hist_head is the newest.
    float hist_x[6] = {};
    float hist_y[6] = {};
    uint32_t hist_t[6] = {};
    uint32_t hist_count = 0;
    uint32_t hist_head = 0;
};

constexpr int kTouchPointerSlots = 10;

// Turns contact events into gestures. A sequence runs from the first finger
// down to the last finger up.
struct TouchGestureRecognizer {
    TouchGestureConfig config;
    TouchPointerSlot slots[kTouchPointerSlots];
    bool sequence_active = false;
    uint32_t sequence_start_ms = 0;
    uint32_t max_fingers = 0;
    bool sequence_moved = false;  // some finger moved, or one landed late
    bool multi = false;           // two or more fingers have been down at once

    void on_event(const TouchEvent& event, std::vector<TouchGesture>& out);
    void poll_long_press(uint32_t now, std::vector<TouchGesture>& out);
    void cancel_all(uint32_t now, std::vector<TouchGesture>& out);
    int active_count() const;
};

struct TouchScriptStep {
    uint32_t f = 0;  // frame offset from the first pump of the script
    uint8_t phase = kTouchDown;
    int32_t pointer = 0;
    float x = 0, y = 0;
    bool drawable = false;  // x, y are drawable (else view) coordinates
};

// One frame's hand-out to the game.
struct TouchFrameInput {
    std::vector<TouchEvent> events;
    std::vector<TouchGesture> gestures;
    std::vector<TouchPointerInfo> pointers;
    uint32_t clock_ms = 0;
};

class TouchState {
public:
    static constexpr size_t kEventLog = 8192;
    static constexpr size_t kGestureLog = 4096;
    static constexpr size_t kKeySynthLog = 16384;
    static constexpr size_t kUiGestures = 64;
    static constexpr double kScriptFrameMs = 16.7427;

    TouchState();
    TouchState(const TouchState&) = delete;
    TouchState& operator=(const TouchState&) = delete;

    void set_layout(const TouchLayout& layout);
    TouchLayout layout() const;
    void set_claims(uint32_t claims);
    uint32_t claims() const;
    void set_gesture_timing(uint32_t tap_window_ms, uint32_t long_press_ms);
    TouchGestureConfig gesture_config() const;
    std::vector<TouchPointerInfo> active_pointers() const;
    bool window_to_view(float dx, float dy, float* vx, float* vy) const;
    void view_to_window(float vx, float vy, float* dx, float* dy) const;
    // An event of the debug server or a script at a point given in drawable
    // or view coordinates, mapped through the current layout.
    TouchEvent point_event(uint8_t phase, int32_t pointer, float x, float y, bool drawable,
                           uint32_t t_ms) const;

    void push_event(TouchEvent event);
    void push_gesture(TouchGesture gesture);
    void poll_long_press(uint32_t now);
    void cancel_all(uint32_t now);
    std::vector<TouchGesture> take_ui_gestures();
    void push_key_synth_sample(const KeySynthSample& sample);
    TouchFrameInput pump_script(uint64_t frame, uint32_t now);
    void reset();

    void set_script(std::vector<TouchScriptStep> steps);
    bool is_script_busy() const;

    std::string status_json() const;
    std::string events_json(uint64_t since, uint64_t limit) const;
    std::string gestures_json(uint64_t since, uint64_t limit) const;
    std::string key_synth_json(uint64_t since_frame, uint64_t limit) const;

private:
    void update_derived();
    TouchEvent point_event_unlocked(uint8_t phase, int32_t pointer, float x, float y, bool drawable,
                                    uint32_t t_ms) const;
    void log_event(TouchEvent event);
    void log_gestures(std::vector<TouchGesture>& gestures);
    uint32_t advance_script(uint64_t frame, uint32_t now);

    mutable std::mutex mutex_;
    TouchGestureRecognizer recognizer_;
    TouchLayout layout_;
    uint32_t claims_ = 0;
    uint64_t next_event_seq_ = 1;
    uint64_t next_gesture_seq_ = 1;
    uint64_t events_total_ = 0;
    uint64_t gestures_total_ = 0;
    uint64_t key_synth_total_ = 0;
    std::vector<TouchEvent> event_log_;
    std::vector<TouchGesture> gesture_log_;
    std::vector<KeySynthSample> key_synth_log_;
    std::deque<TouchEvent> pending_events_;
    std::deque<TouchGesture> pending_gestures_;
    std::deque<TouchGesture> ui_gestures_;
    std::deque<TouchScriptStep> script_;
    bool script_started_ = false;
    uint64_t script_start_frame_ = 0;
    uint32_t script_base_ms_ = 0;
    bool script_clock_active_ = false;
    uint32_t script_clock_ms_ = 0;
};

TouchState& touch_state();

// Milliseconds on the steady clock since the first call in the process.
uint32_t touch_clock_ms();

// Answers debug-server requests naming a touch command ("touch_…" or
// "key_synth"); false, with `reply` untouched, for any other request.
bool touch_debug_command(std::string_view request, std::string* reply);
bool touch_debug_command(TouchState& state, std::string_view request, std::string* reply);

// {"status":…,"events":…,"gestures":…,"key_synth":…}
std::string touch_report_json(const TouchState& state);
