// The views a player may watch their own console through during a netplay
// match: the names the command line gives them, what a game's policy
// authorises, and the width in pixels each view presents. Every peer still
// renders every machine at the native 240 pixels; a view only widens the
// local player's own presentation.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace gbaostrel {

// 0 native, 1 16:9, 2 21:9, 3 32:9, 4 adaptive (from the window's size).
using GbaNetplayView = uint32_t;

inline constexpr GbaNetplayView kNetplayViewNative = 0;
inline constexpr GbaNetplayView kNetplayViewAdaptive = 4;
inline constexpr uint32_t kNetplayNativeWidth = 240;
inline constexpr uint32_t kNetplayWidestWidth = 1280;

// What is handed to the game's frame hook at the start of each wide frame.
struct GbaNetplayViewFrame {
    uint64_t frame = 0;
    uint32_t width = 0;
    uint32_t margin_left = 0;
    uint32_t margin_right = 0;
    uint32_t height = 160;
    uint32_t margin_top = 0;
    uint32_t margin_bottom = 0;
    const uint8_t* io_registers = nullptr;
    uint64_t io_size = 1024;
    uint64_t generation = 0;
};

// What a game authorises for the local player's view, and the game's hooks
// that widen a view.
struct GbaNetplayViewPolicy {
    bool wide_views = false;
    bool adaptive_view = false;
    void (*install_margin_hooks)(int left, int right) = nullptr;
    void (*frame_view_hook)(const GbaNetplayViewFrame* frame) = nullptr;
    void (*release_view_hooks)() = nullptr;
    uint32_t max_width = 576;
    bool (*hd_line_predicate)(int line) = nullptr;
};

// The view named exactly by `name` ("native", "16:9", "21:9", "32:9",
// "adaptive"); any other text throws std::invalid_argument.
GbaNetplayView netplay_view_from_name(std::string_view name);

// Throws std::invalid_argument unless `policy` authorises `view`.
void validate_netplay_view(GbaNetplayView view, const GbaNetplayViewPolicy& policy);

// The views `policy` authorises, in increasing order; native always.
std::vector<GbaNetplayView> netplay_view_choices(const GbaNetplayViewPolicy& policy);

// The width in pixels `view` presents; the adaptive view fills a drawable
// area of width x height at 160 lines within 240..max_width. Throws
// std::invalid_argument for a view above 4.
uint32_t netplay_view_width(GbaNetplayView view, int64_t drawable_width, int64_t drawable_height,
                            uint32_t max_width);

}  // namespace gbaostrel
