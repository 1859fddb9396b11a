// The record a game binding's touch handler (RunOptions::touch_handler) gets
// once per frame; it returns the console keys it synthesises (active low).
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/host/touch_state.h"

namespace gbaostrel {

struct GameTouchFrame {
    uint64_t frame;
    uint32_t clock_ms;
    uint16_t player_keys;  // the player's own key source, active low
    int32_t view_width;
    int32_t view_height;
    int32_t margin_left;
    int32_t margin_right;
    int32_t margin_top;
    int32_t margin_bottom;
    int32_t drawable_width;
    int32_t drawable_height;
    int32_t layout_x;
    int32_t layout_y;
    int32_t layout_width;
    int32_t layout_height;
    int32_t scale;
    float px_per_mm;
    float game_px_per_mm;  // view pixels per millimetre
    int32_t insets[4];     // left, top, right, bottom
    bool pad_visible;
    const TouchEvent* events;
    size_t event_count;
    const TouchGesture* gestures;
    size_t gesture_count;
    const TouchPointerInfo* pointers;
    size_t pointer_count;
};

}  // namespace gbaostrel
