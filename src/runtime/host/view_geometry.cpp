/*
 * Computes the size of the game view for a drawable, and how the area beyond 240 by 160 is split
 * into margins. One path follows the window's aspect ratio, the other a scale in drawable pixels
 * per view pixel; `density` selects between them. An empty drawable yields a default ViewSize, and
 * no state is kept between calls.
 */
#include "runtime/host/view_geometry.h"

#include <algorithm>
#include <cmath>

namespace gbaostrel::host {
namespace {

ViewSize sized_by_aspect(const AdaptiveViewInputs& in) {
    ViewSize size;
    const int64_t w = in.drawable_w;
    const int64_t h = in.drawable_h;
    if (w <= 0 || h <= 0) return size;
    const int64_t widest = std::clamp(in.max_view_width, 240, 1280);
    // Adding h / 2 rounds to nearest: 1920 by 1080 gives 284.
    const int64_t candidate = (w * 160 + h / 2) / h;
    size.width = static_cast<uint32_t>(candidate < 240 ? 240 : std::min(candidate, widest));
    if (candidate <= 240 && in.view_height >= 160) {
        // A window of at most 3:2 keeps the native width and grows taller.
        const int64_t tallest = std::min(in.view_height, 864);
        size.height =
            static_cast<uint32_t>(std::clamp<int64_t>((h * 240 + w / 2) / w, 160, tallest));
    }
    return size;
}

ViewSize sized_by_density(const AdaptiveViewInputs& in) {
    ViewSize size;
    if (in.drawable_w <= 0 || in.drawable_h <= 0) return size;
    const double w = in.drawable_w;
    const double h = in.drawable_h;
    const double widest = std::clamp(in.max_view_width, 240, 1280);
    const double tallest = std::clamp(in.view_height, 160, 864);
    const double density = std::max(in.px_per_mm, 0.25f) * std::max(in.density_factor, 0.05f) *
                           std::max(in.zoom, 0.25f);
    double scale = std::max({w / widest, h / tallest, density});
    // The native minimum is applied last and wins: a 960 by 640 drawable with density 6 is held to
    // scale 4, giving 240 by 160.
    scale = std::min({scale, w / 240.0, h / 160.0});
    if (!(scale > 0.0)) return size;
    size.width = static_cast<uint32_t>(std::clamp(std::floor(w / scale + 0.5), 240.0, widest));
    size.height = static_cast<uint32_t>(std::clamp(std::floor(h / scale + 0.5), 160.0, tallest));
    return size;
}

}  // namespace

ViewSize adaptive_view_size(const AdaptiveViewInputs& inputs) {
    return inputs.density ? sized_by_density(inputs) : sized_by_aspect(inputs);
}

// An odd pixel goes right or down: width 285 leaves 45, split into 22 and 23.
ViewMargins split_view_margins(uint32_t width, uint32_t height) {
    ViewMargins margins;
    if (width > 240) {
        margins.left = (width - 240) / 2;
        margins.right = width - 240 - margins.left;
    }
    if (height > 160) {
        margins.top = (height - 160) / 2;
        margins.bottom = height - 160 - margins.top;
    }
    return margins;
}

}  // namespace gbaostrel::host
