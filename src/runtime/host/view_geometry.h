// The view size a resize-driven (adaptive) view asks for, given the window's
// drawable, and the split of a view's margins. Pure arithmetic; the session
// driver applies the result to the picture unit and the window.
#pragma once

#include <cstdint>

namespace gbaostrel::host {

struct AdaptiveViewInputs {
    int drawable_w = 0;
    int drawable_h = 0;
    int max_view_width = 240;  // the game's widest adaptive view
    int view_height = 160;     // the game's tallest view
    bool density = false;      // size the view by the display's pixel density
    float px_per_mm = 3.7795277f;
    float density_factor = 0.3f;
    float zoom = 1.0f;
};

struct ViewSize {
    uint32_t width = 240;
    uint32_t height = 160;
};

ViewSize adaptive_view_size(const AdaptiveViewInputs& inputs);

struct ViewMargins {
    uint32_t left = 0;
    uint32_t right = 0;
    uint32_t top = 0;
    uint32_t bottom = 0;
};

// Left (top) gets the smaller half of the extra width (height).
ViewMargins split_view_margins(uint32_t width, uint32_t height);

}  // namespace gbaostrel::host
