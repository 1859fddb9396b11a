/*
 * Turns a system name and a display size into plain numbers for drawing the in-game menu. One
 * function fills a sixteen-entry palette chosen by the name, and the other works out window size,
 * row height, scale and pane count from the display. Neither keeps state or depends on the other
 * having run. The style's own row height keeps its default here, and only the frame's row height
 * follows the display.
 */
#include "runtime/host/runtime_menu_style.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iterator>

namespace gbaostrel::host {

namespace {

// Opaque black filler that keeps the palette's later entries at their fixed positions.
constexpr MenuColour kUnused{0, 0, 0, 1};

// A name shorter than three characters stops at its terminating zero, which matches no prefix
// letter, so nothing past the end is read. "GBA2" matches, "gb" does not.
bool is_gba(const char* system) {
    if (!system) return false;
    const char prefix[] = "gba";
    for (int i = 0; i < 3; ++i) {
        if (std::tolower(static_cast<unsigned char>(system[i])) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

RuntimeMenuStyle runtime_menu_style(const char* system) {
    RuntimeMenuStyle s;
    if (is_gba(system)) {
        const MenuColour c[16] = {{0.047f, 0.043f, 0.09f, 1},
                                  kUnused,
                                  {0.094f, 0.086f, 0.165f, 1},
                                  {0.145f, 0.133f, 0.247f, 1},
                                  {0.118f, 0.11f, 0.2f, 1},
                                  {0.161f, 0.149f, 0.271f, 1},
                                  {0.204f, 0.188f, 0.325f, 1},
                                  kUnused,
                                  {0.325f, 0.29f, 0.741f, 1},
                                  kUnused,
                                  {0.463f, 0.427f, 0.945f, 1},
                                  {0.922f, 0.918f, 0.957f, 1},
                                  {0.525f, 0.51f, 0.647f, 1},
                                  kUnused,
                                  kUnused,
                                  kUnused};
        std::copy(std::begin(c), std::end(c), s.colours);
    } else {
        const MenuColour c[16] = {{0.039f, 0.051f, 0.086f, 1},
                                  kUnused,
                                  {0.078f, 0.102f, 0.157f, 1},
                                  {0.125f, 0.165f, 0.243f, 1},
                                  {0.106f, 0.137f, 0.208f, 1},
                                  {0.145f, 0.188f, 0.278f, 1},
                                  {0.169f, 0.208f, 0.314f, 1},
                                  kUnused,
                                  {0.431f, 0.247f, 0.812f, 1},
                                  kUnused,
                                  {0.604f, 0.361f, 1, 1},
                                  {0.925f, 0.933f, 0.965f, 1},
                                  {0.529f, 0.565f, 0.659f, 1},
                                  kUnused,
                                  kUnused,
                                  kUnused};
        std::copy(std::begin(c), std::end(c), s.colours);
    }
    return s;
}

RuntimeMenuFrame runtime_menu_frame(float w, float h, bool touch_first, float dim) {
    RuntimeMenuFrame f{};
    // Clamping first keeps the rounded value within a byte: a dim of 0.5 gives 127.5, stored as
    // 128, and a dim of 3 gives 255.
    f.backdrop_alpha = static_cast<uint8_t>(std::lround(255.0f * std::clamp(dim, 0.0f, 1.0f)));
    if (touch_first) {
        const float m = std::min(w, h);
        // Rows take 8.5% of the shorter side within 92 to 124 pixels: 1440 gives 122.4 and a
        // factor near 2.78, while 1080 gives 91.8, raised to 92.
        f.row_height = std::clamp(0.085f * m, 92.0f, 124.0f);
        f.factor = f.row_height / 44.0f;
        // The margin is the total for both sides, at least 20 pixels each: a shorter side of 1080
        // gives 54, one of 600 gives 40.
        const float margin = 0.025f * m > 20.0f ? 2 * 0.025f * m : 40.0f;
        f.window_w = w - margin;
        f.window_h = h - margin;
        f.two_panes = f.window_w >= 900.0f;
    } else {
        f.factor = 1.0f;
        f.row_height = 44.0f;
        // The window stops growing at 780 x 680. On an 800 x 600 display it is 752 x 552, still
        // wide enough for two panes.
        f.window_w = std::min(w - 48.0f, 780.0f);
        f.window_h = std::min(h - 48.0f, 680.0f);
        f.two_panes = f.window_w >= 640.0f;
    }
    return f;
}

}  // namespace gbaostrel::host
