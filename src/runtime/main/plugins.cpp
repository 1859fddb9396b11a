// The game's trusted plugins' apply and reset functions. Each reads its
// feature's options only through mods_option_value and sets the runtime
// values the session driver reads after activation; each reset returns those
// values to neutral. game_plugins.cpp registers them.
#include <cstdlib>
#include <cstring>

#include "runtime/main/game_hooks.h"
#include "runtime/mods/mods_runtime.h"

namespace gbaostrel {

void adaptive_view_apply() {
    const char* view =
        mods_option_value("tarvolo.enhancement.adaptive-view", "adaptive-view", "view");
    const bool widescreen = view != nullptr && std::strcmp(view, "16:9") == 0;
    mods_set_adaptive_view(widescreen ? 0 : 1);
    mods_set_view_width(widescreen ? 284 : 0);
}

void adaptive_view_reset() {
    mods_set_adaptive_view(0);
    mods_set_view_width(0);
}

void internal_resolution_apply() {
    const char* scale = mods_option_value("tarvolo.enhancement.internal-resolution",
                                          "internal-resolution", "scale");
    if (scale == nullptr) return;
    for (const char* text : {"2", "3", "4", "8", "16"})
        if (std::strcmp(scale, text) == 0)
            mods_set_internal_resolution(static_cast<uint32_t>(std::atoi(text)));
}

void internal_resolution_reset() { mods_set_internal_resolution(0); }

}  // namespace gbaostrel
