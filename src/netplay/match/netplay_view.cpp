/*
 * Maps view names to numbers, checks them against a game's policy and computes the width a view
 * presents. One table, kViews, drives the name lookup, the list of choices and the fixed widths,
 * while the adaptive width is worked out from the drawable's shape. Validation refuses a policy
 * maximum outside 240 to 1280, whereas the width computation clamps it into that range.
 */
#include "netplay/match/netplay_view.h"

#include <algorithm>
#include <stdexcept>

namespace gbaostrel {
namespace {

// A row's position in kViews must equal its view number, because validation and the width lookup
// index the table by view.
struct ViewRow {
    GbaNetplayView view;
    std::string_view name;
    uint32_t width;  // 0 for the adaptive view, whose width is computed
};

// The one table of views: names, fixed widths and the order of choices.
constexpr ViewRow kViews[] = {
    {0, "native", 240}, {1, "16:9", 284}, {2, "21:9", 373}, {3, "32:9", 569}, {4, "adaptive", 0},
};

bool max_width_in_range(uint32_t max_width) {
    return max_width >= kNetplayNativeWidth && max_width <= kNetplayWidestWidth;
}

uint32_t clamped_max(uint32_t max_width) {
    return std::clamp(max_width, kNetplayNativeWidth, kNetplayWidestWidth);
}

[[noreturn]] void refuse_view() {
    throw std::invalid_argument("this game does not authorize that netplay view");
}

[[noreturn]] void refuse_max_width() {
    throw std::invalid_argument("netplay view policy maximum width is out of range");
}

}  // namespace

GbaNetplayView netplay_view_from_name(std::string_view name) {
    for (const ViewRow& row : kViews)
        if (row.name == name) return row.view;
    throw std::invalid_argument("netplay view must be native, 16:9, 21:9, 32:9 or adaptive");
}

void validate_netplay_view(GbaNetplayView view, const GbaNetplayViewPolicy& policy) {
    if (view == kNetplayViewNative) {
        if (!max_width_in_range(policy.max_width)) refuse_max_width();
        return;
    }
    if (view == kNetplayViewAdaptive) {
        if (!policy.wide_views || !policy.adaptive_view) refuse_view();
        if (!max_width_in_range(policy.max_width)) refuse_max_width();
        return;
    }
    // This bound must come before the kViews[view] access below.
    if (view >= std::size(kViews)) refuse_view();
    if (!policy.wide_views) refuse_view();
    if (!max_width_in_range(policy.max_width)) refuse_max_width();
    if (policy.max_width < kViews[view].width)
        throw std::invalid_argument("this game does not authorize a netplay view that wide");
}

std::vector<GbaNetplayView> netplay_view_choices(const GbaNetplayViewPolicy& policy) {
    std::vector<GbaNetplayView> choices{kNetplayViewNative};
    if (!policy.wide_views) return choices;
    for (const ViewRow& row : kViews) {
        if (row.view == kNetplayViewNative) continue;
        if (row.view == kNetplayViewAdaptive) {
            if (policy.adaptive_view) choices.push_back(row.view);
        } else if (policy.max_width >= row.width) {
            choices.push_back(row.view);
        }
    }
    return choices;
}

uint32_t netplay_view_width(GbaNetplayView view, int64_t drawable_width, int64_t drawable_height,
                            uint32_t max_width) {
    if (view >= std::size(kViews)) throw std::invalid_argument("invalid netplay view");
    if (view != kNetplayViewAdaptive) return kViews[view].width;
    const int64_t most = clamped_max(max_width);
    // Without a usable drawable size, as with a zero height that could not be divided by, the 16:9
    // width is taken, or the maximum if that is smaller.
    if (drawable_width <= 0 || drawable_height <= 0)
        return static_cast<uint32_t>(std::min<int64_t>(most, 284));
    // Drawable sizes are window pixels, far below the range where this overflows.
    const int64_t fill = (drawable_width * 160 + drawable_height / 2) / drawable_height;
    // Adding half the height above rounds to the nearest pixel: 1920x1080 gives 307740 / 1080 =
    // 284. A narrow 1024x768 gives 213 and is raised to 240.
    if (fill < kNetplayNativeWidth) return kNetplayNativeWidth;
    return static_cast<uint32_t>(std::min(fill, most));
}

}  // namespace gbaostrel
