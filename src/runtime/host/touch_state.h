// The process-wide touch record as far as the host window and the session
// driver use it so far: the layout from drawable pixels to view pixels, the
// claims mask, the gesture timing and the touch clock. Finger tracking,
// gestures and key synthesis join it later; their entry points here are the
// null forms (nothing recorded, nothing reported).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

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

class TouchState {
public:
    void set_layout(const TouchLayout& layout);
    TouchLayout layout() const;
    void set_claims(uint32_t claims);
    uint32_t claims() const;
    void set_gesture_timing(uint32_t tap_window_ms, uint32_t long_press_ms);
    uint32_t long_press_ms() const;
    // Releases every pointer that is down (nothing is tracked yet).
    void cancel_all(uint32_t now_ms);
    // Gestures the game does not claim and that the host acts on (none yet).
    bool take_ui_gestures();

private:
    mutable std::mutex mutex_;
    TouchLayout layout_;
    uint32_t claims_ = 0;
    uint32_t tap_window_ms_ = 350;
    uint32_t long_press_ms_ = 650;
};

TouchState& touch_state();

// Milliseconds on the steady clock since the first call in the process.
uint32_t touch_clock_ms();

// Debug-server touch requests; none are answered yet.
bool touch_debug_command(const char* request, std::string* answer);
