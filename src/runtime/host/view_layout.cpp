/*
 * Fits a logical view into a drawable and picks sizes for frames the renderer cannot hold.
 * compute_view_layout selects a fitting rule by mode, then may move the picture up in a portrait
 * drawable. The resulting scale tells sharp_prescale whether the picture is already an exact
 * multiple. fit_upload_size gives the reduced size that decimate_rgb24 can fill. No state is kept
 * between calls.
 */
#include "runtime/host/view_layout.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace gbaostrel::host {
namespace {

// The free side is rounded down: 240x160 in 1000x600 gives h = 600, w = 900 and x = 50. scale
// stays 0 here, even for an exact multiple.
ViewLayout sdl_logical_layout(int dw, int dh, int lw, int lh) {
    ViewLayout layout;
    if (dw <= 0 || dh <= 0 || lw <= 0 || lh <= 0) return layout;
    const float view_ratio = static_cast<float>(lw) / static_cast<float>(lh);
    const float drawable_ratio = static_cast<float>(dw) / static_cast<float>(dh);
    if (std::fabs(view_ratio - drawable_ratio) < 0.0001f) {
        layout.w = dw;
        layout.h = dh;
    } else if (view_ratio > drawable_ratio) {
        layout.w = dw;
        layout.h = static_cast<int>(std::floor(static_cast<float>(dw) / lw * lh));
        layout.y = (dh - layout.h) / 2;
    } else {
        layout.h = dh;
        layout.w = static_cast<int>(std::floor(static_cast<float>(dh) / lh * lw));
        layout.x = (dw - layout.w) / 2;
    }
    return layout;
}

ViewLayout whole_ratio_layout(int dw, int dh, int lw, int lh) {
    ViewLayout layout;
    if (dw <= 0 || dh <= 0 || lw <= 0 || lh <= 0) return layout;
    const int g = std::gcd(lw, lh);
    const int aw = lw / g;
    const int ah = lh / g;
    const int k = std::min(dw / aw, dh / ah);
    // A drawable smaller than the reduced ratio leaves the rectangle empty. For 284x160 the ratio
    // is 71x40, so 1920x1080 gives k = 27 and a 1917x1080 picture.
    if (k == 0) return layout;
    layout.w = aw * k;
    layout.h = ah * k;
    layout.x = (dw - layout.w) / 2;
    layout.y = (dh - layout.h) / 2;
    // One whole scale takes g steps of k: with g = 4, k = 28 is scale 7 and k = 27 is none.
    layout.scale = (k % g == 0) ? k / g : 0;
    return layout;
}

ViewLayout resize_driven_layout(int dw, int dh, int lw, int lh) {
    ViewLayout layout;
    if (dw <= 0 || dh <= 0 || lw <= 0 || lh <= 0) return layout;
    // Cross products in 64 bits compare the ratios exactly and cannot overflow.
    const int64_t wide = static_cast<int64_t>(dw) * lh;
    const int64_t tall = static_cast<int64_t>(dh) * lw;
    if (wide > tall) {
        // The free side is rounded to nearest and held at 1 or more, so a very thin drawable still
        // gets a picture.
        layout.h = dh;
        layout.w =
            std::max<int>(1, static_cast<int>((static_cast<int64_t>(dh) * lw + lh / 2) / lh));
        layout.x = (dw - layout.w) / 2;
    } else {
        layout.w = dw;
        layout.h =
            std::max<int>(1, static_cast<int>((static_cast<int64_t>(dw) * lh + lw / 2) / lw));
        layout.y = (dh - layout.h) / 2;
    }
    if (layout.w % lw == 0 && layout.h % lh == 0 && layout.w / lw == layout.h / lh) {
        layout.scale = layout.w / lw;
    }
    return layout;
}

}  // namespace

ViewLayout compute_view_layout(LayoutMode mode, int dw, int dh, int lw, int lh, bool view_hint,
                               int top_inset) {
    if (mode == LayoutMode::SdlLogical) return sdl_logical_layout(dw, dh, lw, lh);
    ViewLayout layout = mode == LayoutMode::WholeRatio ? whole_ratio_layout(dw, dh, lw, lh)
                                                       : resize_driven_layout(dw, dh, lw, lh);
    // The min keeps the bottom edge inside: dh = 2000, h = 700 and an inset of 1500 give y = 1300.
    if (view_hint && dh > dw && layout.h > 0 && layout.h < dh) {
        layout.y = std::min(dh - layout.h, top_inset);
    }
    return layout;
}

int halve_extent(int extent) { return extent > 3 ? extent / 2 : 1; }

void fit_upload_size(int w, int h, int max_w, int max_h, int* uw, int* uh) {
    int width = w;
    int height = h;
    // Both sides halve even if only one is too large: 1000x300 under a width limit of 512 becomes
    // 500x150.
    while ((max_w > 0 && width > max_w) || (max_h > 0 && height > max_h)) {
        if (width == 1 && height == 1) break;
        width = halve_extent(width);
        height = halve_extent(height);
    }
    *uw = width;
    *uh = height;
}

void decimate_rgb24(const uint8_t* source, int w, int h, uint8_t* destination, int uw, int uh) {
    for (int y = 0; y < uh; ++y) {
        // Rounding down keeps sy below h. Rows are packed, with no padding between them.
        const int sy = static_cast<int>(static_cast<int64_t>(y) * h / uh);
        for (int x = 0; x < uw; ++x) {
            const int sx = static_cast<int>(static_cast<int64_t>(x) * w / uw);
            const uint8_t* from = source + (static_cast<size_t>(sy) * w + sx) * 3;
            uint8_t* to = destination + (static_cast<size_t>(y) * uw + x) * 3;
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
        }
    }
}

int sharp_prescale(const ViewLayout& layout, int frame_w, int frame_h, int logical_w,
                   int logical_h) {
    if (logical_w <= 0 || logical_h <= 0 || frame_w != logical_w || frame_h != logical_h) return 0;
    if (layout.scale != 0) return 0;
    const int k = std::min(layout.h / frame_h, layout.w / frame_w);
    return k >= 2 ? k : 0;
}

}  // namespace gbaostrel::host
