// Where the console picture goes in the window's drawable, and the sizes the
// upload path falls back to when the renderer cannot hold a frame.
#pragma once

#include <cstdint>

namespace gbaostrel::host {

struct ViewLayout {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    int scale = 0;  // integer scale of the picture, 0 when not an exact multiple
};

enum class LayoutMode {
    SdlLogical,    // native 240x160: SDL's logical scaling letterboxes
    WholeRatio,    // widened view: largest multiple of the reduced ratio
    ResizeDriven,  // the view follows the window
};

// The picture rectangle for a drawable of dw x dh and a logical view of
// lw x lh. With `view_hint` (not in SdlLogical mode) a portrait drawable puts
// the picture at the top, below `top_inset`.
ViewLayout compute_view_layout(LayoutMode mode, int dw, int dh, int lw, int lh, bool view_hint,
                               int top_inset);

// Halving used while a size exceeds the renderer: half when above 3, else 1.
int halve_extent(int extent);
// The upload size for a w x h frame under a renderer limit (0 or less = none).
void fit_upload_size(int w, int h, int max_w, int max_h, int* uw, int* uh);
// Nearest-pixel decimation of an RGB24 picture to uw x uh.
void decimate_rgb24(const uint8_t* source, int w, int h, uint8_t* destination, int uw, int uh);

// The sharp scaler's integer prescale for a frame of w x h drawn into the
// layout: min(lh / h, lw / w) when the layout is not itself an exact multiple,
// the frame has the logical size and the factor is at least 2; 0 otherwise.
int sharp_prescale(const ViewLayout& layout, int frame_w, int frame_h, int logical_w,
                   int logical_h);

}  // namespace gbaostrel::host
