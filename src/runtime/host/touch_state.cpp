#include "runtime/host/touch_state.h"

#include <chrono>

void TouchState::set_layout(const TouchLayout& layout) {
    std::lock_guard<std::mutex> lock(mutex_);
    layout_ = layout;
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
    tap_window_ms_ = tap_window_ms;
    long_press_ms_ = long_press_ms;
}

uint32_t TouchState::long_press_ms() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return long_press_ms_;
}

void TouchState::cancel_all(uint32_t) {}

bool TouchState::take_ui_gestures() { return false; }

TouchState& touch_state() {
    static TouchState state;
    return state;
}

uint32_t touch_clock_ms() {
    static const std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
    const auto elapsed = std::chrono::steady_clock::now() - origin;
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

bool touch_debug_command(const char*, std::string*) { return false; }
